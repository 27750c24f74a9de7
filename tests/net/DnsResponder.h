/*
 * Builds DNS wire-format answers and serves them on a loopback UDP port for the query tests.
 * Response copies a query's id and question and sets the header's counts, and the record builders
 * append answers that point back at the question. Responder binds a port chosen by the system and
 * starts a thread that polls, logs each query under a mutex and sends what the test's function
 * returns. Its destructor stops and joins that thread before closing the socket.
 */
#pragma once

// A tiny DNS responder on 127.0.0.1 for the query tests: it answers each question it receives
// with what the test's function builds (nothing when that gives an empty text).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dnstest {

// A name in DNS wire form.
inline std::string WireName(const std::string& name) {
    // Each label is written as its length byte and then its bytes, and a zero byte ends the name:
    // "mx.a" gives 02 m x 01 a 00, and "mx.a." gives the same bytes, since a trailing dot adds no
    // empty label.
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(static_cast<char>(dot - start));
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    out.push_back('\0');
    return out;
}

// High byte first; bits above the low 16 are dropped.
inline std::string Be16(unsigned value) {
    return std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// One answer record whose owner name points at the question (offset 12).
inline std::string Record(unsigned type, const std::string& rdata) {
    // After the owner pointer come the type, class 1, a fixed four-byte TTL and the rdata length,
    // each big-endian.
    return "\xC0\x0C" + Be16(type) + Be16(1) + std::string("\0\0\x01\x2C", 4) + Be16(rdata.size()) + rdata;
}
inline std::string ARecord(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    return Record(1, std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                 static_cast<char>(d)});
}
inline std::string MXRecord(unsigned preference, const std::string& exchange) {
    return Record(15, Be16(preference) + WireName(exchange));
}

// The answer to query: its id and question, the header's answer count and the records as given.
inline std::string Response(const std::string& query, unsigned ancount, const std::string& records) {
    // A query shorter than the 12-byte header gets no reply, so Run sends nothing.
    if (query.size() < 12) return "";
    // The flags are fixed and the authority and additional counts are 0; ancount is written as
    // given, whatever records holds.
    return query.substr(0, 2) + Be16(0x8180) + Be16(1) + Be16(ancount) + Be16(0) + Be16(0) +
           query.substr(12) + records;
}

// The question name of a query, dotted.
inline std::string QuestionName(const std::string& query) {
    std::string name;
    // The question starts right after the 12-byte header; the loop ends at the zero length byte or
    // at the query's end.
    std::size_t pos = 12;
    while (pos < query.size() && query[pos] != 0) {
        const std::size_t length = static_cast<unsigned char>(query[pos]);
        if (!name.empty()) name += '.';
        name += query.substr(pos + 1, length);
        pos += length + 1;
    }
    return name;
}

inline unsigned QuestionType(const std::string& query) {
    std::size_t pos = 12;
    while (pos < query.size() && query[pos] != 0) pos += static_cast<unsigned char>(query[pos]) + 1;
    // The two type bytes follow the name's zero byte; 0 means they do not both fit.
    if (pos + 2 >= query.size()) return 0;
    return (static_cast<unsigned char>(query[pos + 1]) << 8) | static_cast<unsigned char>(query[pos + 2]);
}

class Responder {
public:
    using Answer = std::function<std::string(const std::string& query)>;

    explicit Responder(Answer answer) : answer_(std::move(answer)) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("responder");
        }
        // Port 0 in the bound address lets the system choose, and getsockname reads the chosen
        // port back.
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, once fd_ and port_ are set.
        thread_ = std::thread([this] { Run(); });
    }
    ~Responder() {
        // Run sees stop_ after each poll of at most 20 ms; the socket closes only once the thread
        // has ended.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // Returns a copy taken under the lock, so the caller can read it while the thread keeps
    // appending.
    std::vector<std::string> Queries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout or a failed poll loops back to check stop_.
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            const std::string query(buffer, static_cast<std::size_t>(n));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queries_.push_back(query);
            }
            // The test's function runs on this thread, outside the lock.
            const std::string reply = answer_(query);
            if (!reply.empty()) {
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        }
    }

    Answer answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> queries_;
    std::thread thread_;
};

}  // namespace dnstest
