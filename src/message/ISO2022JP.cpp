/*
 * Checks whether text can go as ISO-2022-JP and rewrites Shift_JIS bytes into ISO-2022-JP.
 * ISO2022JPHolds rejects the text if it holds any listed UTF-16 unit, or if its Shift_JIS bytes
 * hold a byte that does not begin a valid pair or a pair outside the accepted rows.
 * AppendShiftJISAsISO2022JP turns each pair and each half-width kana into a two-byte JIS X 0208
 * code and copies every other byte as it is. It writes a mode escape only where the output
 * switches between single-byte and double-byte bytes. ShiftJISToISO2022JP wraps the append for a
 * part.
 */
#include "message/ISO2022JP.h"

#include <cstdint>

#include "message/clsSMTPEmailPart.h"

namespace {

// JIS X 0208 codes of the full-width forms of the half-width katakana 0xA1 to 0xDF.
constexpr std::uint16_t kKanaFullWidth[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565,
    0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531, 0x2533,
    0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564,
    0x2566, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,
};

// The same kana followed by the voiced sound mark 0xDE, 0 when they do not merge.
constexpr std::uint16_t kKanaVoiced[63] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x2574, 0x0000, 0x0000, 0x252C, 0x252E, 0x2530, 0x2532, 0x2534,
    0x2536, 0x2538, 0x253A, 0x253C, 0x253E, 0x2540, 0x2542, 0x2545, 0x2547, 0x2549, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x2550, 0x2553, 0x2556, 0x2559, 0x255C, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
};

// The same kana followed by the semi-voiced sound mark 0xDF, 0 when they do not merge.
constexpr std::uint16_t kKanaSemiVoiced[63] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x2551, 0x2554, 0x2557, 0x255A, 0x255D, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
};

// The half-width kana range 0xA1 to 0xDF lies between the two lead ranges, so no byte is both a
// lead byte and a kana.
inline bool IsLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
inline bool IsTrailByte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
inline bool IsHalfWidthKana(unsigned char b) {
    return b >= 0xA1 && b <= 0xDF;
}

}  // namespace

// The text is read one-based, from Buffer[1] to Buffer[Length]. Any of the listed units makes the
// result false before the bytes are looked at.
bool ISO2022JPHolds(const UniString& text, std::string_view shiftJIS) {
    static constexpr char16_t kReadAsOther[] = {0x00A5, 0x203E, 0x2014, 0x2225, 0xFF0D,
                                                0xFF5E, 0xFFE0, 0xFFE1, 0xFFE2};
    for (int i = 1; i <= text.Length; ++i)
        for (char16_t unit : kReadAsOther)
            if (text.Buffer[i] == unit) return false;
    const std::size_t n = shiftJIS.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(shiftJIS[i]);
        // Bytes below 0x80 pass alone. A half-width kana byte is not a lead byte, so bytes holding
        // one make the result false. So does a lead byte at the end, or one before a byte that is
        // not a trail.
        if (a < 0x80) continue;
        if (!IsLeadByte(a) || i + 1 >= n || !IsTrailByte(static_cast<unsigned char>(shiftJIS[i + 1])))
            return false;
        const auto b = static_cast<unsigned char>(shiftJIS[++i]);
        // The JIS X 0208 row (1 to 94) of the pair.
        const int row = (a <= 0x9F ? a - 0x81 : a - 0xC1) * 2 + 1 + (b >= 0x9F ? 1 : 0);
        // Worked numbers: 0x81 0x40 gives (0)*2+1+0 = row 1; 0x88 0x9F gives 7*2+1+1 = row 16;
        // 0xE0 0x40 gives 31*2+1 = row 63. Rows 9 to 15 and above 84 are refused.
        if (!((row >= 1 && row <= 8) || (row >= 16 && row <= 84))) return false;
    }
    return true;
}

void AppendShiftJISAsISO2022JP(std::string_view bytes, std::string& out) {
    // The estimate leaves room for kana pairs and a few escapes, so most appends need no further
    // growth.
    out.reserve(out.size() + bytes.size() + bytes.size() / 2 + 6);
    bool doubleByte = false;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        unsigned char pair[2];
        std::size_t used = 0;
        // A pair is mapped arithmetically. Example: 0x82 0xA0 has lead 0x82-0x71 = 0x11, which
        // becomes 2*0x11+1 = 0x23. The trail 0xA0 drops to 0x9F, which is at least 0x9E, so it
        // becomes 0x22 and the lead 0x24. A lead byte without a valid trail falls through and is
        // copied as a single byte.
        if (IsLeadByte(a) && i + 1 < n && IsTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
            unsigned char lead = a;
            unsigned char trail = static_cast<unsigned char>(bytes[i + 1]);
            lead = static_cast<unsigned char>(lead <= 0x9F ? lead - 0x71 : lead - 0xB1);
            lead = static_cast<unsigned char>(2 * lead + 1);
            if (trail >= 0x7F) trail = static_cast<unsigned char>(trail - 1);
            if (trail >= 0x9E) {
                trail = static_cast<unsigned char>(trail - 0x7D);
                lead = static_cast<unsigned char>(lead + 1);
            } else {
                trail = static_cast<unsigned char>(trail - 0x1F);
            }
            pair[0] = lead;
            pair[1] = trail;
            used = 2;
        } else if (IsHalfWidthKana(a)) {
            std::uint16_t code = kKanaFullWidth[a - 0xA1];
            used = 1;
            if (i + 1 < n) {
                const auto mark = static_cast<unsigned char>(bytes[i + 1]);
                // The next byte is merged only when the table holds a code for it. For example,
                // 0xB6 is index 0x15: followed by 0xDE it gives kKanaVoiced[21] = 0x252C and
                // consumes two bytes; alone it gives kKanaFullWidth[21] = 0x252B.
                const std::uint16_t merged = mark == 0xDE   ? kKanaVoiced[a - 0xA1]
                                             : mark == 0xDF ? kKanaSemiVoiced[a - 0xA1]
                                                            : 0;
                if (merged) {
                    code = merged;
                    used = 2;
                }
            }
            pair[0] = static_cast<unsigned char>(code >> 8);
            pair[1] = static_cast<unsigned char>(code & 0xFF);
        }
        if (used) {
            // A run of pairs and kana shares one escape.
            if (!doubleByte) {
                out.append(kJISDoubleByteEscape);
                doubleByte = true;
            }
            out.append(reinterpret_cast<const char*>(pair), 2);
            i += used;
            continue;
        }
        if (doubleByte) {
            out.append(kJISSingleByteEscape);
            doubleByte = false;
        }
        out.push_back(static_cast<char>(a));
        ++i;
    }
    // The output always ends in single-byte mode, so bytes appended after it are read as single
    // bytes.
    if (doubleByte) out.append(kJISSingleByteEscape);
}

std::string ShiftJISToISO2022JP(clsSMTPEmailPart* part, std::string_view bytes) {
    // Without a part or its work buffer, the bytes are returned unconverted.
    if (!part || !part->GetWorkBuffer()) return std::string(bytes);
    std::string out;
    AppendShiftJISAsISO2022JP(bytes, out);
    return out;
}
