// The charset decoders and their tables: bytes read in each charset and written back in it give the
// same text again; a single-byte table gives back the very bytes; the table converter never reads
// past what it is given.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "text/UniCharSet.h"
#include "text/UniConverter.h"

namespace {

std::u16string Units(const UniString& text) {
    return text.Length > 0 ? std::u16string(text.Buffer + 1, static_cast<std::size_t>(text.Length)) : std::u16string();
}

// The bytes written for a text in a charset (up to the first 0 byte); empty when none are.
std::string Encoded(const UniString& text, int charset) {
    std::unique_ptr<char[]> bytes(text.NewCharArray(charset));
    return bytes ? std::string(bytes.get()) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024) return 0;
    FuzzedDataProvider input(data, size);
    const int choice = input.ConsumeIntegralInRange<int>(0, 4);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    // Texts read from bytes up to the first 0 byte, which no charset writes inside a text.
    const std::string upToZero(bytes.c_str());

    switch (choice) {
        case 0:
        case 1: {
            // Single-byte tables: every byte has a character, so the bytes come back.
            const int charset = choice == 0 ? ucsISO_8859_1 : ucsMacRoman;
            const UniString text(upToZero.data(), charset, static_cast<int>(upToZero.size()));
            FUZZ_CHECK(Encoded(text, charset) == upToZero, "single-byte round trip");
            break;
        }
        case 2:
        case 3: {
            // UTF-8, strict and lenient: the text read writes as UTF-8 that reads as the same text.
            const int charset = choice == 2 ? ucsUTF8 : ucsUTF8Lenient;
            const UniString text(upToZero.data(), charset, static_cast<int>(upToZero.size()));
            const std::string utf8 = Encoded(text, ucsUTF8);
            const UniString again(utf8.data(), ucsUTF8, static_cast<int>(utf8.size()));
            FUZZ_CHECK(Units(again) == Units(text), "UTF-8 round trip of " + utf8);
            break;
        }
        default: {
            // The table converter on a piece that ends anywhere.
            for (int charset : {ucsISO_8859_1, ucsMacRoman}) {
                UniConverter* converter = GetUniConverter(charset);
                if (converter == nullptr) continue;
                const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
                std::size_t at = 0;
                while (at < bytes.size()) {
                    char16_t out[8];
                    int count = 8;
                    const int used = converter->ToUnicode(in + at, static_cast<int>(bytes.size() - at), out, &count);
                    FUZZ_CHECK(used >= 0 && static_cast<std::size_t>(used) <= bytes.size() - at, "read past the input");
                    at += used > 0 ? static_cast<std::size_t>(used) : 1;
                }
                std::u16string units(bytes.size() / 2, u'\0');
                if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
                std::size_t pos = 0;
                while (pos < units.size()) {
                    char out[8];
                    int count = 8;
                    const int used = converter->FromUnicode(units.data() + pos, static_cast<int>(units.size() - pos), out, &count);
                    FUZZ_CHECK(used >= 0 && static_cast<std::size_t>(used) <= units.size() - pos, "read past the text");
                    pos += used > 0 ? static_cast<std::size_t>(used) : 1;
                }
            }
        }
    }
    return 0;
}
