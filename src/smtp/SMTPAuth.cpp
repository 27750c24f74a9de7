/*
 * Builds the SMTP AUTH texts. PLAIN and LOGIN answers are the base64 of the raw bytes. CRAM-MD5
 * decodes the challenge and hashes it with an HMAC-MD5 made of two MD5 passes. The EHLO parser
 * collects the mechanism names that a server offers.
 */
#include "smtp/SMTPAuth.h"

#include <cstring>

#include "text/Base64.h"
#include "text/MD5.h"

namespace {

constexpr unsigned kBlockSize = 64;

std::string Encode(const std::string& bytes) {
    return Base64Encode(os::AnsiString(bytes)).Bytes();
}

// Computes the MD5 of first followed by second; a second of length 0 adds nothing, so a single
// piece can be hashed, as the long-password case does.
void Digest(unsigned char digest[16], const unsigned char* first, unsigned firstLength,
            const unsigned char* second, unsigned secondLength) {
    stcMD5Context context;
    MD5Init(&context);
    MD5Update(&context, first, firstLength);
    MD5Update(&context, second, secondLength);
    MD5Final(&context, digest);
}

}  // namespace

std::string SMTPPlainAuthText(const std::string& user, const std::string& password) {
    std::string message(1, '\0');
    message += user;
    message += '\0';
    message += password;
    return Encode(message);
}

std::string SMTPHmacMD5Hex(const std::string& password, const std::string& challenge) {
    unsigned char key[kBlockSize] = {};
    // A password of exactly 64 bytes is used as the key unchanged; only 65 or more is hashed,
    // which leaves a 16-byte key padded with zeros.
    if (password.size() > kBlockSize) {
        Digest(key, reinterpret_cast<const unsigned char*>(password.data()),
               static_cast<unsigned>(password.size()), nullptr, 0);
    } else {
        std::memcpy(key, password.data(), password.size());
    }
    unsigned char inner[kBlockSize];
    unsigned char outer[kBlockSize];
    // Both pads cover the full 64-byte block, zero padding included: the key is XORed with 0x36
    // for the inner pad and with 0x5C for the outer one.
    for (unsigned i = 0; i < kBlockSize; ++i) {
        inner[i] = key[i] ^ 0x36;
        outer[i] = key[i] ^ 0x5C;
    }
    unsigned char innerDigest[16];
    Digest(innerDigest, inner, kBlockSize, reinterpret_cast<const unsigned char*>(challenge.data()),
           static_cast<unsigned>(challenge.size()));
    unsigned char digest[16];
    // The result is MD5(outer pad, MD5(inner pad, challenge)).
    Digest(digest, outer, kBlockSize, innerDigest, sizeof innerDigest);

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (int i = 0; i < 16; ++i) {
        // The high nibble comes first: a byte 0xA7 gives 'a' and then '7'.
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    // The key material is a copy of the password: leave none of it behind on the stack.
    volatile unsigned char* wipe = key;
    for (unsigned i = 0; i < kBlockSize; ++i) wipe[i] = 0;
    return hex;
}

std::string SMTPCramMD5Answer(const std::string& user, const std::string& password,
                              const std::string& challengeText) {
    const std::string challenge = Base64Decode(os::AnsiString(challengeText)).Bytes();
    return Encode(user + " " + SMTPHmacMD5Hex(password, challenge));
}

std::string SMTPLoginAnswer(const std::string& text) {
    return Encode(text);
}

std::vector<std::string> SMTPOfferedAuthMechanisms(const std::vector<std::string>& ehloLines) {
    std::vector<std::string> offered;
    // The loop starts at 1 because the first line carries the server's name, so an AUTH word there
    // is never counted.
    for (std::size_t i = 1; i < ehloLines.size(); ++i) {
        std::vector<std::string> words;
        std::string word;
        // The appended blank flushes the last word; only the ASCII letters a to z are upper-cased,
        // and other bytes stay as they are.
        for (const char c : ehloLines[i] + ' ') {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            }
        }
        if (words.empty() || words.front() != "AUTH") continue;
        offered.insert(offered.end(), words.begin() + 1, words.end());
    }
    return offered;
}
