// MD5 in pieces: the input cut at points the fuzzer chooses gives the digest of the whole input,
// which is OpenSSL's.

#include <openssl/evp.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "text/MD5.h"

// Up to 16 cut lengths of 0 to 200 bytes come off the front of the input, and the rest is the
// message. For example, cuts {3, 0, 200} on a 10-byte message feed 3, then 0, then 7 bytes, and
// the last update gets 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    FuzzedDataProvider input(data, size);
    std::vector<std::size_t> cuts;
    const std::size_t pieces = input.ConsumeIntegralInRange<std::size_t>(0, 16);
    for (std::size_t i = 0; i < pieces; ++i) cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 200));
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    stcMD5Context context;
    MD5Init(&context);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        // Clamping to the bytes left keeps at no greater than bytes.size(), so the subtraction
        // never wraps when the cuts add up to more than the message.
        const std::size_t take = std::min(cut, bytes.size() - at);
        MD5Update(&context, bytes.data() + at, static_cast<unsigned>(take));
        at += take;
    }
    // Whatever the cuts left goes in here, so the digest always covers the whole message, with no
    // cuts as well.
    MD5Update(&context, bytes.data() + at, static_cast<unsigned>(bytes.size() - at));
    unsigned char digest[16];
    MD5Final(&context, digest);

    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), expected, &length, EVP_md5(), nullptr);
    FUZZ_CHECK(std::memcmp(digest, expected, 16) == 0, "MD5 differs from OpenSSL's");
    // The context is wiped.
    const stcMD5Context zero{};
    FUZZ_CHECK(std::memcmp(&context, &zero, sizeof context) == 0, "context not wiped");
    return 0;
}
