#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "message/TStringList.h"

namespace net {
class TDnsQuery;
}
class clsTimer;

// Looks up the A, PTR or MX records of one name by asking a DNS server directly, and keeps the
// matching answer records as texts in answer order. The query runs on the calling thread: it
// sends the question and handles that thread's pending work until the answer has come or the
// time-out has passed. The time-out timer's call-back runs on the timer queue's thread and
// touches only the two flags; everything else belongs to the owning thread.
class clsDNSQuery {
public:
    // Query types.
    enum { qtA = 0, qtPTR = 1, qtMX = 2 };
    // The time-out a query takes when it is given one below 1.
    static constexpr int kDefaultTimeoutSeconds = 30;

    clsDNSQuery();
    // Disarms the timer (waiting for a running call-back), then frees the rest.
    ~clsDNSQuery();
    clsDNSQuery(const clsDNSQuery&) = delete;
    clsDNSQuery& operator=(const clsDNSQuery&) = delete;

    // Asks dnsServer (empty: the system's first name server) for the records of type queryType
    // of domain, waiting at most timeoutSeconds. True when at least one result was taken; false
    // on every error (ErrorText says which) and when the answer held no record of the asked type
    // (ErrorText empty). Errors: "You must specify a Domain Name to Query", "Could not create a
    // DNSQuery object!", "Could not create a Timer object!", "Could not get IP Address of DNS
    // Server.", "Timed out trying to do DNS Query.", "Could not allocate memory for Results!".
    bool Query(const std::string& domain, int queryType, int timeoutSeconds, const std::string& dnsServer);
    // The result at a 0-based index; "" outside the results. A texts: dotted address; PTR: host
    // name; MX: exchange + ";" + preference.
    std::string GetResult(int index) const;
    // The number of results of the last query.
    int GetResultCount() const;
    // The system's first name server; "" when none.
    std::string GetDNSIP();

    // The component's answer notice: ends the wait.
    void DnsRequestDone(net::TDnsQuery* sender, std::uint16_t error);
    // The time-out timer's call-back (timer queue's thread): disables the timer, sets TimedOut,
    // then clears Waiting.
    static void TimerExpired(clsTimer* timer, void* data);

    std::string Domain;     // the trimmed name of the last query
    std::string ErrorText;  // why the last query failed; empty otherwise
    int QueryType = qtA;
    std::unique_ptr<TStringList> Results;
    std::unique_ptr<net::TDnsQuery> DnsQuery;
    std::unique_ptr<clsTimer> TimeoutTimer;
    std::atomic<bool> Waiting{false};
    std::atomic<bool> TimedOut{false};
    std::string ResolvConf = "/etc/resolv.conf";  // where GetDNSIP looks; tests may change it
    std::string ServerPort = "53";                // the DNS server's port; tests may change it
};
