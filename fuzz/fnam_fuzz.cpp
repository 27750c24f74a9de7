// The file-reference stream: a stream that parses is built again from its three texts, and that
// stream parses to the same texts.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "functions/clsFNAMParser.h"

namespace {

std::u16string Units(const fmx::Text& text) {
    std::u16string out(text.GetSize(), u'\0');
    if (!out.empty()) text.GetUnicode(out.data(), 0, static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024) return 0;
    // An exactly sized copy, so that a read past the end is caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
    std::copy(data, data + size, copy.get());
    clsFNAMParser first;
    if (!first.ParseStream(copy.get(), static_cast<int>(size))) {
        FUZZ_CHECK(!first.ErrorText.IsEmpty(), "a failed parse without an error text");
        return 0;
    }
    int built = -1;
    std::unique_ptr<std::uint8_t[]> stream(first.BuildStream(&built));
    // A text whose last character is a surrogate pair may come out one unit longer than its count
    // said; at 256 units it no longer fits a stream, which the build says.
    const std::size_t longest = std::max({Units(*first.Protocol).size(), Units(*first.Path).size(),
                                          Units(*first.FileName).size()});
    if (longest > 255) {
        FUZZ_CHECK(stream == nullptr && !first.ErrorText.IsEmpty(), "a text over 255 units was built");
        return 0;
    }
    FUZZ_CHECK(stream != nullptr, first.ErrorText.Bytes());
    clsFNAMParser second;
    FUZZ_CHECK(second.ParseStream(stream.get(), built), second.ErrorText.Bytes());
    FUZZ_CHECK(Units(*first.Protocol) == Units(*second.Protocol), "protocol");
    FUZZ_CHECK(Units(*first.Path) == Units(*second.Path), "path");
    FUZZ_CHECK(Units(*first.FileName) == Units(*second.FileName), "file name");
    return 0;
}
