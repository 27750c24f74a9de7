/*
 * Checks host names and builds or recognizes address literals for the names a client gives its own
 * end. IsDomainName cuts the name at each dot and has IsLabel check every piece. AddressLiteral
 * tries IPv4 first and then IPv6 through inet_pton. IsAddressLiteral reverses that form.
 */
#include "message/DomainNames.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 253;

bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabel) return false;
    if (!IsLetterOrDigit(label.front()) || !IsLetterOrDigit(label.back())) return false;
    for (char c : label)
        if (!IsLetterOrDigit(c) && c != '-') return false;
    return true;
}

bool IsIPv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsIPv6(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

bool IsDomainName(std::string_view name) {
    if (name.empty() || name.size() > kMaxName) return false;
    // A leading, trailing or doubled dot yields an empty label, which IsLabel refuses: "a..b"
    // fails at its second piece.
    for (std::size_t begin = 0;;) {
        const std::size_t dot = name.find('.', begin);
        const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
        if (!IsLabel(name.substr(begin, end - begin))) return false;
        if (dot == std::string_view::npos) return true;
        begin = dot + 1;
    }
}

std::string AddressLiteral(std::string_view address) {
    const std::string text(address);
    if (IsIPv4(text)) return "[" + text + "]";
    // Only IPv6 loses a zone suffix: "fe80::1%eth0" is parsed as "fe80::1", and the literal
    // carries no zone.
    const std::string plain = text.substr(0, text.find('%'));
    if (IsIPv6(plain)) return "[IPv6:" + plain + "]";
    return std::string();
}

bool IsAddressLiteral(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    const std::string inner(text.substr(1, text.size() - 2));
    // The five-character "IPv6:" prefix selects the IPv6 parse; a bare inner text must be IPv4.
    if (inner.rfind("IPv6:", 0) == 0) return IsIPv6(inner.substr(5));
    return IsIPv4(inner);
}
