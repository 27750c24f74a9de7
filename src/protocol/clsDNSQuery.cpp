/*
 * Runs one DNS question on the calling thread. Query trims the name, creates the query component
 * and the time-out timer on first use, picks the server, arms the timer and starts the look-up. It
 * then loops over the thread's input until DnsRequestDone or TimerExpired clears Waiting, or until
 * its own deadline passes. The two atomic flags are the only state shared with the timer's thread.
 * Afterwards the answer records of the asked type are copied into Results as texts, which
 * GetResult and GetResultCount read.
 */
#include "protocol/clsDNSQuery.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "files/clsFuncDebug.h"
#include "net/TDnsQuery.h"
#include "os/Dispatcher.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsTimer.h"
#include "text/DateTime.h"
#include "text/Locations.h"

namespace {

// How long one pass of the wait blocks for the thread's input.
constexpr int kWaitSliceMs = 20;

// Drops every byte of 32 or less (spaces and control characters) from both ends, so " host\t"
// gives "host" and an all-blank text becomes empty.
std::string TrimControls(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

clsDNSQuery::clsDNSQuery() = default;

clsDNSQuery::~clsDNSQuery() {
    // The timer goes first: its destruction waits for a call-back that still uses the flags.
    TimeoutTimer.reset();
    DnsQuery.reset();
}

bool clsDNSQuery::Query(const std::string& domain, int queryType, int timeoutSeconds,
                        const std::string& dnsServer) {
    clsFuncDebug scope(u"clsDNSQuery::Query");
    bool result = false;
    // Clears the previous query's error and results first, so that a failing query leaves nothing
    // stale for GetResult.
    ErrorText.clear();
    if (Results) Results->clear();
    const std::string trimmed = TrimControls(domain);
    if (trimmed.empty()) {
        ErrorText = "You must specify a Domain Name to Query";
    } else {
        Domain = trimmed;
        QueryType = queryType;
        scope.Log(dlInfo, AnsiText("Domain Name: " + Domain));
        scope.Log(dlInfo, AnsiText("Query Type: " + std::to_string(QueryType)));
        if (timeoutSeconds < 1) timeoutSeconds = kDefaultTimeoutSeconds;
        // The component and the timer are made once and reused by later queries; a failed
        // allocation leaves the member null, which the checks below report.
        if (!DnsQuery) {
            try {
                DnsQuery = std::make_unique<net::TDnsQuery>();
            } catch (...) {
                DnsQuery.reset();
            }
        }
        if (DnsQuery && !TimeoutTimer) {
            try {
                TimeoutTimer = std::make_unique<clsTimer>();
            } catch (...) {
                TimeoutTimer.reset();
            }
        }
        // An empty server falls back to the system's; the assignment inside the condition below
        // keeps that address in server for the look-up.
        std::string server = TrimControls(dnsServer);
        if (!DnsQuery) {
            ErrorText = "Could not create a DNSQuery object!";
        } else if (!TimeoutTimer) {
            ErrorText = "Could not create a Timer object!";
        } else if (server.empty() && (server = GetDNSIP()).empty()) {
            ErrorText = "Could not get IP Address of DNS Server.";
        } else {
            DnsQuery->OnRequestDone = [this](net::TDnsQuery* sender, std::uint16_t error) {
                DnsRequestDone(sender, error);
            };
            DnsQuery->Addr = server;
            DnsQuery->Port = ServerPort;
            // Both flags are reset before the timer is armed, so a time-out left over from an
            // earlier query cannot end this wait.
            Waiting.store(true, std::memory_order_release);
            TimedOut.store(false, std::memory_order_release);
            try {
                // Each query counts its time-out from its own start.
                TimeoutTimer->SetEnabled(false);
                // The timer counts in 32-bit milliseconds; a longer limit is kept by the wait below.
                TimeoutTimer->SetInterval(static_cast<std::int32_t>(std::min<std::int64_t>(
                    timeoutSeconds * 1000LL, std::numeric_limits<std::int32_t>::max())));
                TimeoutTimer->SetCallback(&clsDNSQuery::TimerExpired, this);
                TimeoutTimer->SetEnabled(true);
            } catch (...) {
                // The wait below keeps its own limit as well.
            }
            switch (QueryType) {
                case qtA:
                    DnsQuery->ALookup(Domain);
                    break;
                case qtPTR:
                    DnsQuery->PTRLookup(Domain);
                    break;
                case qtMX:
                    DnsQuery->MXLookup(Domain);
                    break;
                // An unknown type starts no look-up, so the wait loop is skipped. Because
                // QueryType is outside qtA..qtMX below, Query then returns false with ErrorText
                // empty.
                default:
                    Waiting.store(false, std::memory_order_release);  // no look-up of that type
                    break;
            }
            // The loop's own limit runs one second past the timer's, so it ends the wait even when
            // the timer could not be armed or its interval was capped; e.g. a 30-second time-out
            // gives a deadline 31000 ms from now.
            const std::int64_t deadline = MonotonicMilliseconds() + timeoutSeconds * 1000LL + 1000;
            while (Waiting.load(std::memory_order_acquire)) {
                if (MonotonicMilliseconds() > deadline) {
                    TimedOut.store(true, std::memory_order_release);
                    Waiting.store(false, std::memory_order_release);
                    break;
                }
                try {
                    // Blocks at most 20 ms for input, then PumpMessages handles what arrived; a
                    // failing wait is swallowed so the loop still reaches its deadline.
                    os::Dispatcher::Current()->WaitForInput(kWaitSliceMs);
                } catch (...) {
                }
                PumpMessages();
            }
            try {
                TimeoutTimer->SetEnabled(false);
            } catch (...) {
            }
            // A time-out is reported even if answers came in, and Results then stays as cleared at
            // the start.
            if (TimedOut.load(std::memory_order_acquire)) {
                ErrorText = "Timed out trying to do DNS Query.";
            } else {
                if (!Results) {
                    try {
                        Results = std::make_unique<TStringList>();
                    } catch (...) {
                        Results.reset();
                    }
                }
                if (!Results) {
                    ErrorText = "Could not allocate memory for Results!";
                } else if (QueryType >= qtA && QueryType <= qtMX) {
                    // Walks the answer section: a negative tag skips a record, and only records
                    // whose type matches the question (1 for A, 12 for PTR, 15 for MX) are kept,
                    // in answer order.
                    for (int i = 0; i < DnsQuery->ResponseANCount(); ++i) {
                        const int tag = DnsQuery->GetAnswerTag(i);
                        if (tag < 0) continue;
                        const int type = DnsQuery->GetAnswerType(i);
                        if (QueryType == qtA && type == 1) {
                            Results->push_back(DnsQuery->GetAddress(tag));
                        } else if (QueryType == qtPTR && type == 12) {
                            Results->push_back(DnsQuery->GetHostname(tag));
                        } else if (QueryType == qtMX && type == 15) {
                            // An MX result joins exchange and preference, e.g. exchange mx1 with
                            // preference 10 gives "mx1;10".
                            Results->push_back(DnsQuery->GetMXExchange(tag) + ";" +
                                               std::to_string(DnsQuery->GetMXPreference(tag)));
                        }
                    }
                    // True only when some record matched; an answer with none returns false and
                    // leaves ErrorText empty.
                    result = !Results->empty();
                }
            }
        }
    }
    if (!ErrorText.empty()) {
        scope.Log(dlError, AnsiText(ErrorText));
    } else {
        // Also reached when no record matched, in which case GetResult(0) logs an empty text.
        scope.Log(dlResult, AnsiText("Success: " + GetResult(0)));
    }
    return result;
}

std::string clsDNSQuery::GetResult(int index) const {
    // Any index outside 0..size-1, or no Results at all, gives "" rather than failing.
    if (!Results || index < 0 || index >= static_cast<int>(Results->size())) return "";
    return (*Results)[index];
}

int clsDNSQuery::GetResultCount() const {
    return Results ? static_cast<int>(Results->size()) : 0;
}

std::string clsDNSQuery::GetDNSIP() {
    clsFuncDebug scope(u"clsDNSQuery::GetDNSIP");
    const std::string answer = net::FirstDnsServer(ResolvConf);
    scope.Log(dlResult, AnsiText(answer));
    return answer;
}

// The sender and error code are ignored: any completion, failed or not, only ends the wait, so a
// failed look-up reads as an answer with no matching records.
void clsDNSQuery::DnsRequestDone(net::TDnsQuery* /*sender*/, std::uint16_t /*error*/) {
    Waiting.store(false, std::memory_order_release);
}

// Disables the timer first so it does not fire again. data is the query passed to SetCallback.
// TimedOut is stored before Waiting is cleared, so the owning thread, on seeing Waiting false with
// its acquire load, also sees the time-out.
void clsDNSQuery::TimerExpired(clsTimer* timer, void* data) {
    if (timer) timer->SetEnabled(false);
    auto* self = static_cast<clsDNSQuery*>(data);
    if (!self) return;
    self->TimedOut.store(true, std::memory_order_release);
    self->Waiting.store(false, std::memory_order_release);
}
