// The local end of the connection: its address and host name, with the machine's own lists as
// the fall-back.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/clsFuncDebug.h"
#include "net/LocalAddresses.h"
#include "net/TWSocket.h"
#include "os/Lasting.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsGenProtThread.h"

namespace {

// The machine's own entry (its official name and aliases, or none found) as last looked up in this
// process, kept for a few minutes so that each send does not look it up again. A forked copy of the
// process looks for itself.
struct stcOwnEntry {
    std::mutex Guard;
    pid_t Process = 0;
    std::string Name;
    std::chrono::steady_clock::time_point At;
    std::string Official;
    std::vector<std::string> Aliases;
};
constexpr auto kOwnEntryKept = std::chrono::minutes(5);

stcOwnEntry& OwnEntry() {
    // Goes with the plug-in file, unless a worker left behind keeps it loaded.
    static os::Lasting<stcOwnEntry> entry;
    return entry.Get();
}

bool NoAddress(const std::string& ip) {
    return ip.empty() || ip == "0.0.0.0";
}

// Without leading and trailing characters of code 32 and below.
std::string TrimControls(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string clsGenProtThread::GetLocalIP() {
    clsFuncDebug scope(u"GetLocalIP");
    std::string result;
    if (!NoAddress(LocalIP)) {
        result = LocalIP;
    } else {
        if (Connected && Socket) {
            LocalIP = Socket->GetXAddr();
            if (LocalIP == "error" || LocalIP == "127.0.0.1") LocalIP.clear();
        }
        if (!LocalIP.empty()) {
            result = LocalIP;
        } else {
            GetLocalIPList();
            if (LocalIPs) {
                for (const std::string& ip : *LocalIPs) {
                    if (ip != "127.0.0.1") {
                        result = ip;
                        break;
                    }
                }
            }
        }
    }
    scope.Log(dlResult, AnsiText(result));
    return result;
}

void clsGenProtThread::GetLocalIPList() {
    clsFuncDebug scope(u"GetLocalIPList");
    if (!LocalIPs) {
        try {
            LocalIPs = std::make_unique<TStringList>();
        } catch (...) {
            scope.Log(dlError, u"Could not allocate memory for Local IP List.");
            return;
        }
    }
    if (!LocalIPs->empty()) return;
    try {
        *LocalIPs = net::LocalIPList();
    } catch (const std::exception& e) {
        scope.Log(dlError, AnsiText("LocalIPList() threw an exception: " + ExceptionText(e)));
        LocalIPs->clear();
    } catch (...) {
        scope.Log(dlError, u"LocalIPList() threw an unknown exception.");
        LocalIPs->clear();
    }
}

std::string clsGenProtThread::OwnNameLookup(net::LookupKind kind, const std::string& text,
                                            std::vector<std::string>* aliases) {
    clsFuncDebug scope(u"OwnNameLookup");
    // A socket of its own: the connection's keeps its handlers and its look-up, and the machine's
    // name can be had without a connection too.
    std::unique_ptr<net::TWSocket> socket;
    try {
        socket = std::make_unique<net::TWSocket>();
    } catch (...) {
        scope.Log(dlError, u"Could not make a socket for the look-up.");
        return std::string();
    }
    // The name is worth a short wait only: an address literal serves as well.
    const int seconds = TimeoutSeconds > 0 ? TimeoutSeconds : clsGenProtData::kDefaultTimeoutSeconds;
    socket->LookupLimitMs =
        static_cast<int>(std::clamp<std::int64_t>(seconds * 1000LL / 3, 1, OwnNameLimitMs));
    ReverseLookupPending = true;
    socket->OnDnsLookupDone = [this](net::TWSocket* s, std::uint16_t e) { SocketDnsLookupDone(s, e); };
    try {
        if (kind == net::LookupKind::Reverse) {
            socket->ReverseDnsLookup(text);
        } else {
            socket->HostEntryLookup(text);
        }
    } catch (const std::exception& e) {
        scope.Log(dlError, AnsiText("The look-up threw an exception: " + ExceptionText(e)));
        ReverseLookupPending = false;
        return std::string();
    } catch (...) {
        scope.Log(dlError, u"The look-up threw an unknown exception.");
        ReverseLookupPending = false;
        return std::string();
    }
    // The socket answers within its limit; the margin covers its notice.
    PumpWhile([this] { return ReverseLookupPending; }, socket->LookupLimitMs + 5000);
    ReverseLookupPending = false;
    if (aliases != nullptr) *aliases = socket->DnsAliases();
    return socket->DnsResult();
}

std::string clsGenProtThread::GetLocalHost() {
    clsFuncDebug scope(u"GetLocalHost");
    std::string result;
    if (!LocalHost.empty() || LocalHostKnown) {
        // Found, or looked for in vain, on this connection already: a send waits on it at most once.
        result = LocalHost;
    } else if (Connected) {
        GetLocalIP();
        if (!NoAddress(LocalIP)) {
            // The connection's own address, in reverse.
            scope.Log(dlInfo, u"Attempting Reverse DNS Lookup");
            LocalHost = OwnNameLookup(net::LookupKind::Reverse, LocalIP, nullptr);
        } else {
            // Over loopback: the machine's name, as its host database gives it.
            GetLocalHostList();
            if (LocalHostNames && !LocalHostNames->empty()) LocalHost = LocalHostNames->front();
        }
        LocalHostKnown = true;
        result = LocalHost;
    } else {
        GetLocalHostList();
        if (LocalHostNames && !LocalHostNames->empty()) result = LocalHostNames->front();
    }
    scope.Log(dlResult, AnsiText(result));
    return result;
}

void clsGenProtThread::GetLocalHostList() {
    clsFuncDebug scope(u"GetLocalHostList");
    if (!LocalHostNames) {
        try {
            LocalHostNames = std::make_unique<TStringList>();
        } catch (...) {
            scope.Log(dlError, u"Could not allocate memory for local host list.");
            return;
        }
    }
    if (!LocalHostNames->empty()) return;
    std::string name;
    try {
        name = net::LocalHostName();
    } catch (const std::exception& e) {
        scope.Log(dlError, AnsiText("LocalHostName() threw an exception: " + ExceptionText(e)));
        name.clear();
    } catch (...) {
        scope.Log(dlError, u"LocalHostName() threw an unknown exception.");
        name.clear();
    }
    if (name.empty()) return;
    // The host database may ask DNS, which may not answer: the entry is looked up within a limit, at
    // most once in a few minutes.
    std::vector<std::string> aliases;
    std::string official;
    bool kept = false;
    stcOwnEntry& entry = OwnEntry();
    {
        std::lock_guard<std::mutex> hold(entry.Guard);
        if (entry.Process == ::getpid() && entry.Name == name &&
            std::chrono::steady_clock::now() - entry.At < kOwnEntryKept) {
            official = entry.Official;
            aliases = entry.Aliases;
            kept = true;
        }
    }
    if (!kept) {
        official = TrimControls(OwnNameLookup(net::LookupKind::Entry, name, &aliases));
        std::lock_guard<std::mutex> hold(entry.Guard);
        entry.Process = ::getpid();
        entry.Name = name;
        entry.At = std::chrono::steady_clock::now();
        entry.Official = official;
        entry.Aliases = aliases;
    }
    if (official.empty()) return;
    LocalHostNames->push_back(official);
    scope.Log(dlInfo, AnsiText("Default Host: " + official));
    for (const std::string& alias : aliases) {
        const std::string trimmed = TrimControls(alias);
        LocalHostNames->push_back(trimmed);
        scope.Log(dlInfo, AnsiText("Alias: " + trimmed));
    }
}
