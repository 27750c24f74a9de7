// Address cleaning and header encoding. A cleaned address cleans to itself and holds no control
// character. A header value, in any charset and from any column, holds no CR or LF but the CR LF
// before a folded line's blank and no other control character, and every encoded word in it
// decodes; so does every word of the encoded-word function.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "files/DebugLog.h"
#include "files/clsPrefs.h"
#include "message/CharsetConversion.h"
#include "message/EmailAddress.h"
#include "message/EncodedWord.h"
#include "message/HeaderText.h"
#include "message/clsSMTPEmailPart.h"

namespace {

// Charsets the input picks from; a pick equal to their count reads a name of up to 50 bytes from
// the input instead (see the choice below).
const char* const kCharsets[] = {"UTF-8", "ISO-8859-1", "ISO-2022-JP", "WINDOWS-1251", "BIG5", "KOI8-R"};

// The value of a standard Base64 alphabet character, or -1 for any other byte, "=" included.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict Base64: the length must be a multiple of four, and "=" may stand only in the last group,
// at its third or fourth place, with nothing but "=" after it. For example, "QQ==" gives values
// 16, 16, 0, 0 and group 0x410000; its top byte 0x41 is kept and the two pads drop the others.
bool DecodeBase64(const std::string& text, std::string* out) {
    out->clear();
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // A "=" elsewhere is not caught here; it falls to Base64Value, which gives -1 and
            // fails the word.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false;
            v[k] = Base64Value(c);
            if (v[k] < 0) return false;
        }
        const unsigned group = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out->push_back(static_cast<char>(group >> 16));
        if (pad < 2) out->push_back(static_cast<char>(group >> 8 & 0xFF));
        if (pad < 1) out->push_back(static_cast<char>(group & 0xFF));
    }
    return true;
}

// The Q form, strictly: "=" needs two upper-case hex digits, "_" is a space, and any blank,
// control, high byte or "?" fails the word.
bool DecodeQ(const std::string& text, std::string* out) {
    out->clear();
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // "=" needs two more bytes, so "=4" at the end of a word fails.
            if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return false;
            out->push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else if (c == '_') {
            out->push_back(' ');
        } else if (c <= 32 || c >= 127 || c == '?') {
            return false;
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    return true;
}

// True only when the bytes, read as UTF-8 and written back, come out the same; that is what "whole
// UTF-8 characters" means here.
bool ValidUtf8(const std::string& bytes) {
    const UniString text(bytes.data(), ucsUTF8, static_cast<int>(bytes.size()));
    return text.ToAnsiString(ucsUTF8).Bytes() == bytes;
}

// Checks a header value: line structure and control characters; with `words`, the value is encoded
// words separated by folding white space, each of which must decode (to whole UTF-8 characters
// for `utf8`, within 75 characters for `limited`).
void CheckHeader(const std::string& value, int used, bool words, bool utf8, bool limited) {
    // Going on while start equals the size checks a final empty line too, so a value ending in CR
    // LF fails the check for a folded line's blank.
    std::size_t start = 0;
    bool first = true;
    while (start <= value.size()) {
        std::size_t end = value.find("\r\n", start);
        if (end == std::string::npos) end = value.size();
        const std::string line = value.substr(start, end - start);
        if (!first) FUZZ_CHECK(!line.empty() && (line[0] == ' ' || line[0] == '\t'), "a folded line without a blank");
        // `used` is the number of columns already taken on the first line: with used 20, a first
        // line of 980 bytes makes 1000, over 998.
        FUZZ_CHECK(!limited || line.size() + (first ? static_cast<std::size_t>(used) : 0) <= 998,
                   "a line over 998 bytes");
        for (char c : line) {
            const auto u = static_cast<unsigned char>(c);
            FUZZ_CHECK(u >= 32 && u != 127, "a control character in " + value);
        }
        first = false;
        // After the last line, end is the size, so start passes it by two and the loop stops.
        start = end + 2;
    }
    if (!words) return;
    std::size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && (value[at] == ' ' || value[at] == '\r' || value[at] == '\n')) ++at;
        if (at >= value.size()) break;
        FUZZ_CHECK(value.compare(at, 2, "=?") == 0, "not an encoded word at " + value.substr(at));
        // A word has the shape "=?label?X?text?=": q1 is the "?" after the label, and X is at q1 +
        // 1.
        const std::size_t q1 = value.find('?', at + 2);
        FUZZ_CHECK(q1 != std::string::npos && q1 + 2 < value.size() && value[q1 + 2] == '?', "word shape");
        const char form = value[q1 + 1];
        FUZZ_CHECK(form == 'B' || form == 'Q', "word form");
        // The search starts after "?X?", so the "?" that closes the form is not taken for the end.
        const std::size_t close = value.find("?=", q1 + 3);
        FUZZ_CHECK(close != std::string::npos, "an encoded word without its end in " + value);
        const std::string label = value.substr(at + 2, q1 - at - 2);
        FUZZ_CHECK(IsCharSetToken(UniString(label.c_str())), "charset label " + label);
        const std::string encoded = value.substr(q1 + 3, close - q1 - 3);
        std::string decoded;
        FUZZ_CHECK(form == 'B' ? DecodeBase64(encoded, &decoded) : DecodeQ(encoded, &decoded),
                   "a word that does not decode: " + encoded);
        if (utf8) FUZZ_CHECK(ValidUtf8(decoded), "a word of broken UTF-8 characters");
        // The length counts from "=?" through "?=", both included.
        FUZZ_CHECK(!limited || close + 2 - at <= 75, "an encoded word over 75 characters");
        at = close + 2;
    }
}

}  // namespace

// Turns the debug log off and gives the prefs a folder locator that returns false for any request.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gDebugLevel = dlNone;
    gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    FuzzedDataProvider input(data, size);
    // The range includes the count itself; that value selects a charset name read from the input.
    const std::size_t pick = input.ConsumeIntegralInRange<std::size_t>(0, std::size(kCharsets));
    const std::string charset =
        pick < std::size(kCharsets) ? std::string(kCharsets[pick]) : input.ConsumeRandomLengthString(50);
    const int used = input.ConsumeIntegralInRange<int>(0, 80);
    const bool base64 = input.ConsumeBool();
    const std::string rest = input.ConsumeRemainingBytesAsString();
    // 0 bytes become U+0000, so control characters reach the cleaner and the encoder.
    const UniString text = fuzz::TextOf(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    const UniString charsetName(charset.c_str(), ucsUTF8, static_cast<int>(charset.size()));

    UniString valid, invalid;
    CleanOneEmailAddress(text, &valid, &invalid);
    if (valid.Length > 0) {
        // Units are indexed from 1 to Length.
        for (int i = 1; i <= valid.Length; ++i) FUZZ_CHECK(valid[i] >= 32 && valid[i] != 127, "control in a valid address");
        UniString again, refused;
        CleanOneEmailAddress(valid, &again, &refused);
        // Cleaning must not change a valid address: clean twice, same result.
        FUZZ_CHECK(again == valid, fuzz::Utf8(valid) + " cleans to " + fuzz::Utf8(again) + fuzz::Utf8(refused));
    }

    clsSMTPEmailPart part;
    // The value is encoded when its bytes (in UTF-8 when the charset lacks one of its characters) hold
    // a high byte or a run too long to fold.
    UniString converted;
    const std::string bytes =
        ConvertToCharSetOrUTF8(&part, BlankControlChars(text), charsetName, &converted);
    std::size_t longest = 0, run = 0;
    // The longest run of bytes without a space; "ab cde" gives 3.
    for (char c : bytes) longest = std::max(longest, run = c == ' ' ? 0 : run + 1);
    // A used of 0 counts as 1, so with used 0 a run of 900 gives 901, which is over 900 and
    // requires encoded words.
    const bool encoded = HasHighBitByte(bytes) || longest + static_cast<std::size_t>(std::max(used, 1)) > 900;
    const bool utf8 = CharSetShape(converted) == csUTF8;
    CheckHeader(EncodeHeaderValue(&part, text, charsetName, used), used, encoded, utf8, true);

    std::string clean = rest;
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    // The word function is checked from column 0, with no line or word limit and no UTF-8 check;
    // words are required when the input holds a high byte once its control bytes are blanked.
    CheckHeader(EncodeHeaderWord(&part, rest, charsetName, base64), 0, HasHighBitByte(clean), false, false);
    return 0;
}
