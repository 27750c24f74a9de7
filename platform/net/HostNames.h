#pragma once

#include <string>

namespace net {

// A server's host as the user wrote it, in the two forms a connection needs.
struct HostName {
    // What the resolver is asked: a numeric address, or an ASCII name (an internationalised name as its
    // A-label form; an absolute name keeps its trailing dot).
    std::string Lookup;
    // What the TLS session sends as SNI and checks the certificate against: the address, or the ASCII
    // name without a trailing dot.
    std::string Peer;
};

// Whether text is a numeric IPv4 or IPv6 address. Pure; any thread.
bool IsNumericAddress(const std::string& text);

// Reads host: "[address]" is the address (IPv4 or IPv6), a numeric address stays as it is, and a name
// holding non-ASCII letters (UTF-8) becomes its A-label form under IDNA 2008 (the letters normalised
// to NFC, the non-transitional mapping of UTS #46). Returns "" and fills name, or the reason the host
// cannot be a name the resolver knows ("[" not closed by the host's last "]", brackets holding no
// address, a NUL or another control character anywhere, a name IDNA refuses). Pure; any thread.
std::string ReadHostName(const std::string& host, HostName& name);

}  // namespace net
