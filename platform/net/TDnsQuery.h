#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace os {
class Dispatcher;
}

namespace net {

// A DNS client for one question at a time: a standard recursive query of class IN sent over UDP
// to Addr:Port, its answer decoded when it comes. OnRequestDone reports the answer (error 0), a
// socket failure or an answer that cannot be read (an error number), on the thread that made the
// object, inside one of its dispatcher's pumps. A new look-up replaces one still waiting, whose
// answer is then ignored. The object keeps no time limit of its own: its user gives up when it
// likes. Every call belongs to the owning thread.
class TDnsQuery {
public:
    using Notify = std::function<void(TDnsQuery* sender, std::uint16_t error)>;

    // The largest answer taken in.
    static constexpr std::size_t kMaxAnswerBytes = 4096;

    // Throws os::Exception when the owning thread's dispatcher cannot be made.
    TDnsQuery();
    ~TDnsQuery();
    TDnsQuery(const TDnsQuery&) = delete;
    TDnsQuery& operator=(const TDnsQuery&) = delete;

    std::string Addr;           // the server's numeric address (IPv4 or IPv6)
    std::string Port = "53";    // the server's port as decimal text
    std::string Proto = "udp";  // only "udp"
    Notify OnRequestDone;

    // Each sends one query and returns at once with its request number. A name longer than DNS
    // allows, a bad server address or a socket failure is reported through OnRequestDone.
    int ALookup(const std::string& name);
    // Asks for the name of a dotted IPv4 address (its parts reversed, then ".in-addr.arpa").
    int PTRLookup(const std::string& address);
    int MXLookup(const std::string& name);

    // The answer records of the last response, as its header counts them (ANCOUNT).
    int ResponseANCount() const noexcept { return ancount_; }
    // The index of answer i's decoded data among the decoded records of its type; -1 when its
    // data was not decoded (a type not kept here, or a record cut off).
    int GetAnswerTag(int i) const;
    // The DNS type code of answer i; 0 for an index out of range.
    int GetAnswerType(int i) const;
    // The decoded data by tag; empty or 0 for a tag out of range.
    std::string GetAddress(int tag) const;   // A records: dotted IPv4 address
    std::string GetHostname(int tag) const;  // PTR records
    std::string GetMXExchange(int tag) const;
    std::uint16_t GetMXPreference(int tag) const;

    // Builds the question of one query; empty when the name cannot be encoded. Pure.
    static std::string BuildQuery(std::uint16_t id, const std::string& name, std::uint16_t type);
    // Decodes a response to the query with that id; false when it is not one (wrong id, not a
    // response, cut short). Pure apart from filling this object's answer fields.
    bool DecodeResponse(const std::uint8_t* data, std::size_t length, std::uint16_t id);

private:
    struct Answer {
        int type;
        int tag;
    };
    struct MXRecord {
        std::string exchange;
        std::uint16_t preference;
    };

    int Lookup(const std::string& name, std::uint16_t type);
    void Finish(int error);
    void CloseSocket();
    void OnReadable();
    void ClearAnswers();

    std::shared_ptr<os::Dispatcher> dispatcher_;
    std::shared_ptr<int> alive_;
    int fd_ = -1;
    int watch_ = 0;
    std::uint16_t id_ = 0;
    int requestNumber_ = 0;
    bool waiting_ = false;

    int ancount_ = 0;
    std::vector<Answer> answers_;
    std::vector<std::string> addresses_;
    std::vector<std::string> hostnames_;
    std::vector<MXRecord> mx_;
};

// The first name server the system's resolver configuration names ("nameserver" lines of
// resolvConf); "" when there is none or the file cannot be read. Any thread.
std::string FirstDnsServer(const std::string& resolvConf = "/etc/resolv.conf");

}  // namespace net
