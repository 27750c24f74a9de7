#pragma once

#include <string>
#include <string_view>

// The names a client gives its own end on the wire: the SMTP greeting's argument and the domain of a
// Message-ID. Pure; any thread.

// True when `name` is a host name a strict server takes: labels of 1 to 63 letters, digits and
// hyphens, none beginning or ending with a hyphen, joined by single dots, 253 octets at most.
bool IsDomainName(std::string_view name);

// The address literal of a numeric address: "[192.0.2.1]", or "[IPv6:2001:db8::1]" (a zone suffix
// such as "%eth0" left off); "" when `address` is neither form.
std::string AddressLiteral(std::string_view address);

// True when `text` is an address literal as AddressLiteral makes it.
bool IsAddressLiteral(std::string_view text);
