// Reply assembly and CRAM-MD5. The input's first byte chooses: the rest is either server lines
// (split at LF, a CR before it removed, as the worker hands them on) assembled into replies, or a
// password and a challenge whose HMAC-MD5 and CRAM-MD5 answer are checked against OpenSSL's.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzSupport.h"
#include "smtp/SMTPAuth.h"
#include "smtp/clsSMTPProtResponse.h"

namespace {

void AssembleReplies(const std::string& bytes) {
    deqSMTPProtResponseDeque queue;
    std::size_t stored = 0;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t length = line.size();
        std::string error;
        AssembleSMTPReplyLine(queue, line, error);
        FUZZ_CHECK(line.size() <= length, "the stored text grew");
        stored += length;
        start = end + 1;
    }
    std::size_t held = 0;
    for (const clsSMTPProtResponse& reply : queue) {
        FUZZ_CHECK(reply.Code >= 0 && reply.Code <= 999, std::to_string(reply.Code));
        if (reply.Lines) {
            for (const std::string& item : *reply.Lines) held += item.size();
        }
        (void)reply.ServerErrorText();
    }
    FUZZ_CHECK(held <= stored, "replies hold more text than arrived");
}

std::string Hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void CheckCramMD5(FuzzedDataProvider& input) {
    const std::string user = input.ConsumeRandomLengthString(64);
    const std::string password = input.ConsumeRandomLengthString(200);
    // A challenge is a message id: its decoded text ends at a 0 byte.
    std::string challenge = input.ConsumeRemainingBytesAsString();
    challenge = challenge.substr(0, challenge.find('\0'));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
         reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest, &length);
    const std::string expected = Hex(digest, length);
    FUZZ_CHECK(SMTPHmacMD5Hex(password, challenge) == expected, "HMAC-MD5 differs from OpenSSL's");
    // The answer to a challenge as a server sends it: base64 with blanks and a line end around it.
    const std::string answer = SMTPCramMD5Answer(user, password, " " + Base64(challenge) + "\r\n");
    FUZZ_CHECK(answer == Base64(user + " " + expected), "CRAM-MD5 answer " + answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        AssembleReplies(input.ConsumeRemainingBytesAsString());
    } else {
        CheckCramMD5(input);
    }
    return 0;
}
