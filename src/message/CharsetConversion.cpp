#include "message/CharsetConversion.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "hostsdk/Fmx.h"
#include "message/ISO2022JP.h"
#include "message/clsHostText.h"
#include "message/clsSMTPEmail.h"
#include "message/clsSMTPEmailPart.h"

namespace {

struct stcCharSetEntry {
    const char16_t* Name;
    int Encoding;
};

constexpr stcCharSetEntry kCharSets[] = {
    {u"UTF-8", hteISO_8859_1},         {u"ISO-8859-1", hteISO_8859_1},
    {u"ISO-8859-2", hteISO_8859_2},    {u"ISO-8859-3", hteISO_8859_3},
    {u"ISO-8859-4", hteISO_8859_4},    {u"ISO-8859-5", hteISO_8859_5},
    {u"ISO-8859-6", hteISO_8859_6},    {u"ISO-8859-9", hteISO_8859_9},
    {u"ISO-8859-15", hteISO_8859_15},  {u"WINDOWS-1250", hteEasternEuropean},
    {u"WINDOWS-1251", hteCyrillic},    {u"WINDOWS-1252", hteWindowsWestern},
    {u"WINDOWS-1253", hteGreek},       {u"WINDOWS-1254", hteTurkish},
    {u"WINDOWS-1255", hteHebrew},      {u"WINDOWS-1256", hteArabic},
    {u"WINDOWS-1257", hteBaltic},      {u"BIG5", hteTraditionalChinese},
    {u"GB2312", hteSimplifiedChinese}, {u"ISO-2022-JP", hteShiftJIS},
    {u"KOI8-R", hteCyrillic},          {u"KS_C_5601-1987", hteKorean},
    // ASCII is the lower half of ISO-8859-1; a text with any other character does not fit it.
    {u"US-ASCII", hteISO_8859_1},
};

// Other names of the table's charsets (upper case), and the names of charsets no text part can carry.
struct stcCharSetAlias {
    const char16_t* Alias;
    const char16_t* Name;
};

constexpr stcCharSetAlias kAliases[] = {
    {u"UTF8", u"UTF-8"},
    {u"UTF-16", u"UTF-8"},
    {u"UTF16", u"UTF-8"},
    {u"UTF-16LE", u"UTF-8"},
    {u"UTF-16BE", u"UTF-8"},
    {u"UTF-32", u"UTF-8"},
    {u"UTF32", u"UTF-8"},
    {u"UTF-32LE", u"UTF-8"},
    {u"UTF-32BE", u"UTF-8"},
    {u"LATIN1", u"ISO-8859-1"},
    {u"LATIN-1", u"ISO-8859-1"},
    {u"L1", u"ISO-8859-1"},
    {u"ISO8859-1", u"ISO-8859-1"},
    {u"ISO_8859-1", u"ISO-8859-1"},
    {u"ISO-IR-100", u"ISO-8859-1"},
    {u"CP819", u"ISO-8859-1"},
    {u"IBM819", u"ISO-8859-1"},
    {u"CSISOLATIN1", u"ISO-8859-1"},
    {u"LATIN2", u"ISO-8859-2"},
    {u"L2", u"ISO-8859-2"},
    {u"ISO8859-2", u"ISO-8859-2"},
    {u"ISO_8859-2", u"ISO-8859-2"},
    {u"LATIN3", u"ISO-8859-3"},
    {u"L3", u"ISO-8859-3"},
    {u"ISO8859-3", u"ISO-8859-3"},
    {u"ISO_8859-3", u"ISO-8859-3"},
    {u"LATIN4", u"ISO-8859-4"},
    {u"L4", u"ISO-8859-4"},
    {u"ISO8859-4", u"ISO-8859-4"},
    {u"ISO_8859-4", u"ISO-8859-4"},
    {u"CYRILLIC", u"ISO-8859-5"},
    {u"ISO8859-5", u"ISO-8859-5"},
    {u"ISO_8859-5", u"ISO-8859-5"},
    {u"ARABIC", u"ISO-8859-6"},
    {u"ISO8859-6", u"ISO-8859-6"},
    {u"ISO_8859-6", u"ISO-8859-6"},
    {u"LATIN5", u"ISO-8859-9"},
    {u"L5", u"ISO-8859-9"},
    {u"ISO8859-9", u"ISO-8859-9"},
    {u"ISO_8859-9", u"ISO-8859-9"},
    {u"LATIN-9", u"ISO-8859-15"},
    {u"LATIN9", u"ISO-8859-15"},
    {u"ISO8859-15", u"ISO-8859-15"},
    {u"ISO_8859-15", u"ISO-8859-15"},
    {u"CP1250", u"WINDOWS-1250"},
    {u"CP1251", u"WINDOWS-1251"},
    {u"CP1252", u"WINDOWS-1252"},
    {u"CP1253", u"WINDOWS-1253"},
    {u"CP1254", u"WINDOWS-1254"},
    {u"CP1255", u"WINDOWS-1255"},
    {u"CP1256", u"WINDOWS-1256"},
    {u"CP1257", u"WINDOWS-1257"},
    {u"BIG-5", u"BIG5"},
    {u"CSBIG5", u"BIG5"},
    {u"EUC-CN", u"GB2312"},
    {u"CSGB2312", u"GB2312"},
    {u"CSISO2022JP", u"ISO-2022-JP"},
    {u"CSKOI8R", u"KOI8-R"},
    {u"KS_C_5601-1989", u"KS_C_5601-1987"},
    {u"KSC_5601", u"KS_C_5601-1987"},
    {u"KSC5601", u"KS_C_5601-1987"},
    {u"CP949", u"KS_C_5601-1987"},
    {u"ASCII", u"US-ASCII"},
    {u"US", u"US-ASCII"},
    {u"ISO646-US", u"US-ASCII"},
    {u"CSASCII", u"US-ASCII"},
    {u"CP367", u"US-ASCII"},
    {u"IBM367", u"US-ASCII"},
};

// UniString keeps its length in Buffer[0]; unit i (0-based) is Buffer[i + 1].
struct stcKOI8Entry {
    char16_t Unit;
    unsigned char Byte;
};

// The upper half of KOI8-R, sorted by character.
constexpr stcKOI8Entry kKOI8R[128] = {
    {0x00A0, 0x9A}, {0x00A9, 0xBF}, {0x00B0, 0x9C}, {0x00B2, 0x9D}, {0x00B7, 0x9E}, {0x00F7, 0x9F},
    {0x0401, 0xB3}, {0x0410, 0xE1}, {0x0411, 0xE2}, {0x0412, 0xF7}, {0x0413, 0xE7}, {0x0414, 0xE4},
    {0x0415, 0xE5}, {0x0416, 0xF6}, {0x0417, 0xFA}, {0x0418, 0xE9}, {0x0419, 0xEA}, {0x041A, 0xEB},
    {0x041B, 0xEC}, {0x041C, 0xED}, {0x041D, 0xEE}, {0x041E, 0xEF}, {0x041F, 0xF0}, {0x0420, 0xF2},
    {0x0421, 0xF3}, {0x0422, 0xF4}, {0x0423, 0xF5}, {0x0424, 0xE6}, {0x0425, 0xE8}, {0x0426, 0xE3},
    {0x0427, 0xFE}, {0x0428, 0xFB}, {0x0429, 0xFD}, {0x042A, 0xFF}, {0x042B, 0xF9}, {0x042C, 0xF8},
    {0x042D, 0xFC}, {0x042E, 0xE0}, {0x042F, 0xF1}, {0x0430, 0xC1}, {0x0431, 0xC2}, {0x0432, 0xD7},
    {0x0433, 0xC7}, {0x0434, 0xC4}, {0x0435, 0xC5}, {0x0436, 0xD6}, {0x0437, 0xDA}, {0x0438, 0xC9},
    {0x0439, 0xCA}, {0x043A, 0xCB}, {0x043B, 0xCC}, {0x043C, 0xCD}, {0x043D, 0xCE}, {0x043E, 0xCF},
    {0x043F, 0xD0}, {0x0440, 0xD2}, {0x0441, 0xD3}, {0x0442, 0xD4}, {0x0443, 0xD5}, {0x0444, 0xC6},
    {0x0445, 0xC8}, {0x0446, 0xC3}, {0x0447, 0xDE}, {0x0448, 0xDB}, {0x0449, 0xDD}, {0x044A, 0xDF},
    {0x044B, 0xD9}, {0x044C, 0xD8}, {0x044D, 0xDC}, {0x044E, 0xC0}, {0x044F, 0xD1}, {0x0451, 0xA3},
    {0x2219, 0x95}, {0x221A, 0x96}, {0x2248, 0x97}, {0x2264, 0x98}, {0x2265, 0x99}, {0x2320, 0x93},
    {0x2321, 0x9B}, {0x2500, 0x80}, {0x2502, 0x81}, {0x250C, 0x82}, {0x2510, 0x83}, {0x2514, 0x84},
    {0x2518, 0x85}, {0x251C, 0x86}, {0x2524, 0x87}, {0x252C, 0x88}, {0x2534, 0x89}, {0x253C, 0x8A},
    {0x2550, 0xA0}, {0x2551, 0xA1}, {0x2552, 0xA2}, {0x2553, 0xA4}, {0x2554, 0xA5}, {0x2555, 0xA6},
    {0x2556, 0xA7}, {0x2557, 0xA8}, {0x2558, 0xA9}, {0x2559, 0xAA}, {0x255A, 0xAB}, {0x255B, 0xAC},
    {0x255C, 0xAD}, {0x255D, 0xAE}, {0x255E, 0xAF}, {0x255F, 0xB0}, {0x2560, 0xB1}, {0x2561, 0xB2},
    {0x2562, 0xB4}, {0x2563, 0xB5}, {0x2564, 0xB6}, {0x2565, 0xB7}, {0x2566, 0xB8}, {0x2567, 0xB9},
    {0x2568, 0xBA}, {0x2569, 0xBB}, {0x256A, 0xBC}, {0x256B, 0xBD}, {0x256C, 0xBE}, {0x2580, 0x8B},
    {0x2584, 0x8C}, {0x2588, 0x8D}, {0x258C, 0x8E}, {0x2590, 0x8F}, {0x2591, 0x90}, {0x2592, 0x91},
    {0x2593, 0x92}, {0x25A0, 0x94},
};

// Whether the text is the name, compared in place: the names are looked up for every converted line.
bool IsName(const UniString& text, std::u16string_view name) {
    return text.Length == static_cast<int>(name.size()) &&
           (text.Length == 0 || std::u16string_view(text.Buffer + 1, name.size()) == name);
}

inline bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Whether the bytes of a text that the host's Windows code page made for GB2312, BIG5 or
// KS_C_5601-1987 lie within the standard charset the label names, and none of the text's characters
// is one the code page writes with the code of another: a reader decodes them by the standard.
bool DoubleByteStandardHolds(const UniString& name, const UniString& text, const std::string& bytes) {
    const bool gb = IsName(name, u"GB2312");
    const bool big5 = IsName(name, u"BIG5");
    const bool korean = IsName(name, u"KS_C_5601-1987");
    if (!gb && !big5 && !korean) return true;
    static constexpr char16_t kGBReadAsOther[] = {0x00B7, 0x2014};
    static constexpr char16_t kBig5ReadAsOther[] = {0x00AF, 0x2027, 0x2215, 0x2295, 0x2299, 0xFE51,
                                                    0xFE68, 0xFF5E, 0xFFE0, 0xFFE1, 0xFFE5};
    const std::u16string_view readAsOther =
        gb ? std::u16string_view(kGBReadAsOther, std::size(kGBReadAsOther))
           : big5 ? std::u16string_view(kBig5ReadAsOther, std::size(kBig5ReadAsOther)) : std::u16string_view();
    for (int i = 1; i <= text.Length; ++i)
        if (readAsOther.find(text.Buffer[i]) != std::u16string_view::npos) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        if (a < 0x80) continue;
        if (i + 1 >= bytes.size()) return false;
        const auto b = static_cast<unsigned char>(bytes[++i]);
        bool fits;
        if (gb) {
            // EUC-CN rows 1 to 9 and 16 to 87, without the code page's additions in rows 2, 6 and 8.
            fits = a >= 0xA1 && a <= 0xF7 && b >= 0xA1 && b <= 0xFE && !(a >= 0xAA && a <= 0xAF) &&
                   !(a == 0xA2 && b <= 0xAA) && !(a == 0xA6 && b >= 0xE0) && !(a == 0xA8 && b >= 0xBB);
        } else if (big5) {
            // Big5 without the code page's additions (the euro sign's row, C6A1 to C8FE, F9D6 on).
            fits = a >= 0xA1 && a <= 0xF9 && ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) &&
                   !(a == 0xA3 && b >= 0xC0) && !(a == 0xC6 && b >= 0xA1) && a != 0xC7 && a != 0xC8 &&
                   !(a == 0xF9 && b >= 0xD6);
        } else {
            // EUC-KR: the code page's extra Hangul lie below 0xA1.
            fits = a >= 0xA1 && a <= 0xFE && b >= 0xA1 && b <= 0xFE && !(a == 0xA4 && b == 0xD4);
        }
        if (!fits) return false;
    }
    return true;
}

}  // namespace

UniString NormalizeCharSetName(const UniString& name) {
    const UniString upper = name.Trim().UpperCase();
    for (const stcCharSetEntry& entry : kCharSets)
        if (IsName(upper, entry.Name)) return upper;
    for (const stcCharSetAlias& alias : kAliases)
        if (IsName(upper, alias.Alias)) return UniString(alias.Name);
    // The host converts a name it does not know as ISO-8859-1 (HostEncodingForCharSet).
    return UniString(u"ISO-8859-1");
}

int HostEncodingForCharSet(const UniString& normalizedName) {
    for (const stcCharSetEntry& entry : kCharSets)
        if (IsName(normalizedName, entry.Name)) return entry.Encoding;
    return hteISO_8859_1;
}

std::string ConvertToKOI8R(const UniString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.Length));
    for (int i = 0; i < text.Length; ++i) {
        const char16_t unit = text.Buffer[i + 1];
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        const auto* found = std::lower_bound(std::begin(kKOI8R), std::end(kKOI8R), unit,
                                             [](const stcKOI8Entry& e, char16_t u) { return e.Unit < u; });
        if (found != std::end(kKOI8R) && found->Unit == unit) {
            out.push_back(static_cast<char>(found->Byte));
        } else {
            out.push_back('?');
            if (IsHighSurrogate(unit) && i + 1 < text.Length && text.Buffer[i + 2] >= 0xDC00 &&
                text.Buffer[i + 2] <= 0xDFFF)
                ++i;
        }
    }
    return out;
}

namespace {

// The bytes of units [first, first + count) of the text, none of them U+0000, through the host.
// Appends to `result`; a chunk the host fails on, or gives no bytes for, throws.
void AppendHostBytes(clsSMTPEmailPart* part, const UniString& text, int first, int count, int encoding,
                     std::string& result) {
    char* buffer = part->GetWorkBuffer();
    const int bufferSize = part->WorkBufferAllocation();
    const int chunk = std::max(part->WorkBufferSize / 2, 2);
    // The host reads a text up to its first U+0000: it gets each piece between two of them alone.
    clsHostText host(first == 0 && count == text.Length ? text : text.SubString(first + 1, count));
    int position = 0;
    while (position < count) {
        int units = std::min(chunk, count - position);
        // Keep the two halves of a surrogate pair in one chunk.
        const int last = first + position + units - 1;
        if (units > 1 && last < text.Length - 1 && IsHighSurrogate(text.Buffer[last + 1])) --units;
        buffer[0] = 0;
        host.GetBytes(buffer, bufferSize, position, units, encoding);
        // Units without a U+0000 among them give at least one byte: none means the host gave up.
        if (buffer[0] == 0) throw fmx::HostException(fmx::kErrorGeneral);
        result.append(buffer);
        position += units;
    }
}

}  // namespace

std::string ConvertToCharSet(clsSMTPEmailPart* part, const UniString& text, const UniString& charSet) {
    if (text.Length == 0) return std::string();
    const UniString name = NormalizeCharSetName(charSet);
    if (IsName(name, u"UTF-8")) return text.ToAnsiString(ucsUTF8).Bytes();
    if (IsName(name, u"KOI8-R")) return ConvertToKOI8R(text);
    if (part == nullptr) return text.ToAnsiString(ucsSystem).Bytes();
    // A work buffer that cannot be made fails the text; it is never written in another charset.
    if (part->GetWorkBuffer() == nullptr) throw std::bad_alloc();

    const int encoding = HostEncodingForCharSet(name);
    std::string result;
    // A U+0000 is the 0 byte in every charset of the table; it never ends the text.
    int first = 0;
    for (;;) {
        int end = first;
        while (end < text.Length && text.Buffer[end + 1] != 0) ++end;
        if (end > first) AppendHostBytes(part, text, first, end - first, encoding, result);
        if (end >= text.Length) break;
        result.push_back('\0');
        first = end + 1;
    }
    return result;
}

bool CharSetHeldText(const UniString& text, const std::string& bytes, const UniString& charSet) {
    if (!HasNonAsciiChar(text)) return true;
    const UniString name = NormalizeCharSetName(charSet);
    if (name == UniString(u"UTF-8")) return true;
    if (name == UniString(u"US-ASCII")) return false;
    // Shift-JIS holds more than the JIS X 0208 that ISO-2022-JP is written in.
    if (name == UniString(u"ISO-2022-JP") && !ISO2022JPHolds(text, bytes)) return false;
    if (!DoubleByteStandardHolds(name, text, bytes)) return false;
    std::size_t written = 0, lost = 0;
    for (int i = 1; i <= text.Length; ++i)
        if (text.Buffer[i] == u'?') ++written;
    for (char c : bytes)
        if (c == '?') ++lost;
    return lost <= written;
}

std::string ConvertToCharSetOrUTF8(clsSMTPEmailPart* part, const UniString& text, const UniString& charSet,
                                   UniString* used) {
    std::string bytes = ConvertToCharSet(part, text, charSet);
    if (CharSetHeldText(text, bytes, charSet)) {
        if (used) *used = charSet;
        return bytes;
    }
    if (used) *used = UniString(u"UTF-8");
    return ConvertToCharSet(part, text, UniString(u"UTF-8"));
}

UniString CharSetForLines(clsSMTPEmailPart* part, std::initializer_list<const UniStringList*> lists,
                          const UniString& charSet) {
    if (NormalizeCharSetName(charSet) == UniString(u"UTF-8")) return charSet;
    for (const UniStringList* list : lists) {
        if (list == nullptr) continue;
        for (const UniString& line : list->Items) {
            if (HasNonAsciiChar(line) &&
                !CharSetHeldText(line, ConvertToCharSet(part, line, charSet), charSet))
                return UniString(u"UTF-8");
        }
    }
    return charSet;
}
