// The local end of the connection: its address and host name, with the machine's own lists as
// the fall-back.
#include <string>

#include "files/clsFuncDebug.h"
#include "net/LocalAddresses.h"
#include "net/TWSocket.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsGenProtThread.h"

namespace {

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

std::string clsGenProtThread::GetLocalHost() {
    clsFuncDebug scope(u"GetLocalHost");
    std::string result;
    bool done = false;
    if (!LocalHost.empty()) {
        result = LocalHost;
        done = true;
    } else if (Connected) {
        if (NoAddress(LocalIP)) GetLocalIP();
        if (!NoAddress(LocalIP) && Socket) {
            scope.Log(dlInfo, u"Attempting Reverse DNS Lookup");
            bool started = false;
            ReverseLookupPending = true;
            Socket->OnDnsLookupDone = [this](net::TWSocket* s, std::uint16_t e) {
                SocketDnsLookupDone(s, e);
            };
            try {
                Socket->ReverseDnsLookup(LocalIP);
                started = true;
            } catch (const std::exception& e) {
                scope.Log(dlError, AnsiText("ReverseDnsLookup() threw an exception: " + ExceptionText(e)));
            } catch (...) {
                scope.Log(dlError, u"ReverseDnsLookup() threw an unknown exception.");
            }
            if (started) {
                // The socket answers every look-up within its own limit; the margin covers its notice.
                const int limitMs = Socket->LookupLimitMs + 5000;
                if (!PumpWhile([this] { return ReverseLookupPending && Socket; }, limitMs)) {
                    ReverseLookupPending = false;
                }
                LocalHost = Socket ? Socket->DnsResult() : std::string();
                result = LocalHost;
                done = true;
            } else {
                // A look-up that never started must not catch the report of a later one.
                ReverseLookupPending = false;
                LocalHost.clear();
                scope.Log(dlInfo, u"Attempting WSocketResolveIp");
                try {
                    LocalHost = net::WSocketResolveIp(LocalIP);
                } catch (const std::exception& e) {
                    scope.Log(dlError,
                              AnsiText("WSocketResolveIp() threw an exception: " + ExceptionText(e)));
                    LocalHost.clear();
                } catch (...) {
                    scope.Log(dlError, u"WSocketResolveIp() threw an unknown exception.");
                    LocalHost.clear();
                }
                if (!LocalHost.empty()) {
                    result = LocalHost;
                    done = true;
                }
            }
        }
    }
    if (!done) {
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
    std::optional<net::HostEntry> entry;
    try {
        entry = net::WSocketGetHostByName(name);
    } catch (const std::exception& e) {
        scope.Log(dlError, AnsiText("WSocketGetHostByName() threw an exception: " + ExceptionText(e)));
        entry.reset();
    } catch (...) {
        scope.Log(dlError, u"WSocketGetHostByName() threw an unknown exception.");
        entry.reset();
    }
    if (!entry) return;
    const std::string official = TrimControls(entry->Name);
    LocalHostNames->push_back(official);
    scope.Log(dlInfo, AnsiText("Default Host: " + official));
    for (const std::string& alias : entry->Aliases) {
        const std::string trimmed = TrimControls(alias);
        LocalHostNames->push_back(trimmed);
        scope.Log(dlInfo, AnsiText("Alias: " + trimmed));
    }
}
