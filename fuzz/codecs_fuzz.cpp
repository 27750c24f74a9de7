// Base64 and quoted-printable: what is encoded decodes to the same bytes; the Q form of encoded
// words holds only characters an encoded word may hold; any text decodes without harm.

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "message/QuotedPrintable.h"
#include "message/clsSMTPEmailPart.h"
#include "text/Base64.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes quoted-printable (or, with qForm, the Q form) strictly: every "=" must start two upper-case
// hexadecimal digits. False when the text is not of that shape.
bool DecodeQuotedPrintable(const std::string& text, bool qForm, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (i + 2 >= text.size()) return false;
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out->push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (qForm && c == '_') {
            out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Base64 both ways.
    std::vector<char> encoded(static_cast<std::size_t>(Base64EncodedSize(static_cast<int>(size))) + 1);
    const int written = Base64EncodeBuffer(bytes.data(), static_cast<int>(size), encoded.data());
    FUZZ_CHECK(written == Base64EncodedSize(static_cast<int>(size)), "encoded length");
    const os::AnsiString text(encoded.data(), static_cast<std::size_t>(written));
    FUZZ_CHECK(Base64Encode(os::AnsiString(bytes)) == text, "the two encoders differ");
    std::vector<char> decoded(size + 4);
    const int read = Base64DecodeBuffer(text, decoded.data(), static_cast<int>(decoded.size()));
    FUZZ_CHECK(read == static_cast<int>(size), "decoded length " + std::to_string(read));
    FUZZ_CHECK(std::string(decoded.data(), size) == bytes, "base64 round trip");
    // Any text decodes into a buffer of any size without writing past it.
    std::vector<char> small(size % 7 + 1);
    FUZZ_CHECK(Base64DecodeBuffer(os::AnsiString(bytes), small.data(), static_cast<int>(small.size())) <=
                   static_cast<int>(small.size()),
               "decoded past the buffer");
    (void)Base64Decode(os::AnsiString(bytes));

    // Quoted-printable, body and Q form.
    clsSMTPEmailPart part;
    for (bool qForm : {false, true}) {
        const std::string qp = QuotedPrintableEncode(&part, bytes, qForm);
        std::string back;
        FUZZ_CHECK(DecodeQuotedPrintable(qp, qForm, &back), "not quoted-printable: " + qp);
        FUZZ_CHECK(back == bytes, "quoted-printable round trip: " + qp);
        if (qForm) {
            for (char c : qp) {
                const auto u = static_cast<unsigned char>(c);
                FUZZ_CHECK(u > 32 && u < 127 && c != '?', "a character no encoded word may hold: " + qp);
            }
        } else if (!qp.empty()) {
            const char last = qp.back();
            FUZZ_CHECK(last != ' ' && last != '\t', "white space at the end of an encoded line");
        }
    }
    return 0;
}
