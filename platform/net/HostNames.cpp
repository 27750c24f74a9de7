/*
 * Turns a host text as a user wrote it into the resolver form and the TLS peer form. Bracketed and
 * bare numeric addresses pass through unchanged. Other names lose a trailing dot for the peer
 * form, and libidn2 converts them to A-labels when they hold non-ASCII bytes. ReadHostName rejects
 * control characters before any parsing.
 */
#include "net/HostNames.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <netinet/in.h>

#include <cstdlib>

namespace net {

namespace {

// Any byte from 0x80 up marks UTF-8 beyond ASCII, which sends the name through IDNA conversion.
bool HoldsNonAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// A NUL or another control character: the C calls behind would read the name only up to a NUL,
// another host.
bool HoldsControlCharacter(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

}  // namespace

bool IsNumericAddress(const std::string& text) {
    in_addr v4;
    in6_addr v6;
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::string ReadHostName(const std::string& host, HostName& name) {
    // Cleared first so that every failing return leaves both fields empty.
    name = HostName();
    if (HoldsControlCharacter(host)) return "The host name holds a control character.";
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return "\"" + host + "\" is not an address in brackets.";
        const std::string inside = host.substr(1, host.size() - 2);
        if (!IsNumericAddress(inside)) return "\"" + host + "\" is not an address in brackets.";
        name.Lookup = inside;
        name.Peer = inside;
        return std::string();
    }
    if (IsNumericAddress(host)) {
        name.Lookup = host;
        name.Peer = host;
        return std::string();
    }
    // The size test keeps a lone "." as a name; "example.com." gives Peer "example.com" and Lookup
    // "example.com.".
    const bool absolute = host.size() > 1 && host.back() == '.';
    std::string bare = absolute ? host.substr(0, host.size() - 1) : host;
    if (HoldsNonAscii(bare)) {
        char* converted = nullptr;
        const int rc =
            idn2_lookup_u8(reinterpret_cast<const uint8_t*>(bare.c_str()),
                           reinterpret_cast<uint8_t**>(&converted), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK || converted == nullptr) {
            if (converted != nullptr) idn2_free(converted);
            return "\"" + host + "\" is not a valid internationalised domain name: " + idn2_strerror(rc);
        }
        // The converted buffer belongs to libidn2; if copying it throws, it is freed before the
        // exception goes on.
        try {
            bare = converted;
        } catch (...) {
            idn2_free(converted);
            throw;
        }
        idn2_free(converted);
    }
    name.Peer = bare;
    name.Lookup = absolute ? bare + "." : bare;
    return std::string();
}

}  // namespace net
