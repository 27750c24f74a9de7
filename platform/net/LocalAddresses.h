#pragma once

#include <optional>
#include <string>
#include <vector>

namespace net {

// The machine's own addresses and names, and the blocking resolver calls. Any thread; the
// resolver calls block until the system answers.

// The system's entry for a host name: its official name and its aliases, in the system's order.
struct HostEntry {
    std::string Name;
    std::vector<std::string> Aliases;
};

// The machine's IPv4 addresses as dotted texts, loopback included, in interface order.
// Throws os::Exception when the system cannot list its interfaces.
std::vector<std::string> LocalIPList();
// The machine's host name. Throws os::Exception when the system does not give it.
std::string LocalHostName();
// The name of a numeric address by a blocking reverse look-up; "" when it has none.
std::string WSocketResolveIp(const std::string& address);
// The system's entry for a host name; none when the name is unknown.
std::optional<HostEntry> WSocketGetHostByName(const std::string& name);

}  // namespace net
