/*
 * Queries the system for the machine's IPv4 interface addresses, its host name, and blocking
 * forward and reverse name look-ups. Each function stands alone and keeps no state. The look-ups
 * answer an empty text or no value when the system finds nothing.
 */
#include "net/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include "os/Exception.h"

namespace net {

std::vector<std::string> LocalIPList() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) throw os::Exception("Could not list the network interfaces.");
    // The list goes on every way out, a failed allocation of the result's included.
    struct FreeList {
        ifaddrs* List;
        ~FreeList() { freeifaddrs(List); }
    } freeList{list};
    std::vector<std::string> result;
    for (const ifaddrs* p = list; p; p = p->ifa_next) {
        // Entries with no address or with a family other than IPv4 are skipped.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) result.emplace_back(text);
    }
    return result;
}

std::string LocalHostName() {
    char name[256] = {};
    // One byte is held back so the zeroed array stays terminated even when the name is cut short.
    if (gethostname(name, sizeof name - 1) != 0) throw os::Exception("Could not get the host name.");
    return name;
}

std::string WSocketResolveIp(const std::string& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // IPv4 is tried first; length must match the filled structure for getnameinfo to read it.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        return "";
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail rather than come back as its numeric text.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
        return "";
    }
    return host;
}

std::optional<HostEntry> WSocketGetHostByName(const std::string& name) {
    hostent entry{};
    hostent* found = nullptr;
    std::vector<char> work(4096);
    int error = 0;
    for (;;) {
        int rc = gethostbyname_r(name.c_str(), &entry, work.data(), work.size(), &found, &error);
        // The work buffer doubles from 4096 bytes while the system asks for more, up to 1 MiB;
        // after eight doublings another ERANGE ends in no value.
        if (rc == ERANGE && work.size() < (1u << 20)) {
            work.resize(work.size() * 2);
            continue;
        }
        if (rc != 0 || !found) return std::nullopt;
        break;
    }
    HostEntry result;
    result.Name = found->h_name ? found->h_name : "";
    for (char** alias = found->h_aliases; alias && *alias; ++alias) result.Aliases.emplace_back(*alias);
    return result;
}

}  // namespace net
