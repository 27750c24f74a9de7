/*
 * Sends a single DNS question over UDP and decodes the reply into per-type answer lists. A look-up
 * builds the packet, opens a connected non-blocking socket to Addr:Port and watches it on the
 * owning thread's dispatcher. OnReadable drains datagrams until one decodes as the reply to the
 * current id, then Finish closes the socket and calls OnRequestDone once. Each new look-up bumps
 * requestNumber_ and clears the answers, so a notice posted for an older request is dropped.
 * FirstDnsServer separately reads a resolver configuration file.
 */
#include "net/TDnsQuery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <random>
#include <sstream>

#include "net/WSocketErrors.h"
#include "os/Dispatcher.h"

namespace net {

namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePTR = 12;
constexpr std::uint16_t kTypeMX = 15;
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxNameBytes = 255;
constexpr int kMaxPointerJumps = 64;

// Big-endian: bytes 0x01 0x02 give 258.
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void Put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

// Reads a possibly compressed name at offset. *next is the position after the name as it stands
// at offset. False for a name that runs out of the message, loops or is too long.
bool ReadName(const std::uint8_t* msg, std::size_t length, std::size_t offset, std::string* name,
              std::size_t* next) {
    name->clear();
    std::size_t pos = offset;
    bool jumped = false;
    int jumps = 0;
    for (;;) {
        if (pos >= length) return false;
        const std::uint8_t c = msg[pos];
        if (c == 0) {
            if (!jumped) *next = pos + 1;
            return true;
        }
        if ((c & 0xC0) == 0xC0) {
            if (pos + 1 >= length) return false;
            const std::size_t target = static_cast<std::size_t>(((c & 0x3F) << 8) | msg[pos + 1]);
            if (!jumped) *next = pos + 2;
            jumped = true;
            // The jump cap stops pointer loops. The target check keeps the next read inside the
            // message.
            if (++jumps > kMaxPointerJumps || target >= length) return false;
            pos = target;
            continue;
        }
        // The 0x40 and 0x80 prefixes are not plain lengths or pointers, so they are refused.
        if ((c & 0xC0) != 0) return false;
        ++pos;
        // A label is at most 63 bytes, and its bytes must lie wholly inside length.
        if (pos + c > length) return false;
        if (!name->empty()) name->push_back('.');
        name->append(reinterpret_cast<const char*>(msg + pos), c);
        if (name->size() > kMaxNameBytes) return false;
        pos += c;
    }
}

std::uint16_t NextQueryId() {
    // Seeded once per process. Ids are uniform over the whole 16-bit range, so a stray datagram
    // rarely matches the current query.
    static std::mt19937 generator{std::random_device{}()};
    static std::uniform_int_distribution<int> ids(0, 0xFFFF);
    return static_cast<std::uint16_t>(ids(generator));
}

}  // namespace

TDnsQuery::TDnsQuery() : dispatcher_(os::Dispatcher::Current()), alive_(std::make_shared<int>(0)) {}

TDnsQuery::~TDnsQuery() {
    // The pointer is reset before the socket closes, so a failure notice already posted sees it
    // expired and never touches this object.
    alive_.reset();
    CloseSocket();
}

int TDnsQuery::ALookup(const std::string& name) {
    return Lookup(name, kTypeA);
}

int TDnsQuery::PTRLookup(const std::string& address) {
    // The dot-separated parts in reverse order, then the reverse-mapping domain.
    std::vector<std::string> parts;
    std::stringstream in(address);
    std::string part;
    while (std::getline(in, part, '.')) parts.push_back(part);
    std::string name;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) name += *it + ".";
    return Lookup(name + "in-addr.arpa", kTypePTR);
}

int TDnsQuery::MXLookup(const std::string& name) {
    return Lookup(name, kTypeMX);
}

// Layout: a 12-byte header, then length-prefixed labels, a zero byte, the type and class IN. For
// example, "mail.example." gives labels 4 "mail" and 7 "example", making 30 bytes in all.
std::string TDnsQuery::BuildQuery(std::uint16_t id, const std::string& name, std::uint16_t type) {
    std::string packet;
    Put16(packet, id);
    Put16(packet, 0x0100);  // a standard query, recursion desired
    Put16(packet, 1);       // one question
    Put16(packet, 0);
    Put16(packet, 0);
    Put16(packet, 0);
    std::string trimmed = name;
    // One trailing root dot is allowed. An empty label anywhere else, such as "a..b" or a leading
    // dot, is refused below.
    if (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    // The encoding adds the first length byte and the final zero, so the text may take at most 253
    // bytes.
    if (trimmed.empty() || trimmed.size() > kMaxNameBytes - 2) return "";
    std::size_t start = 0;
    // After the last label, start is size + 1, which ends the loop.
    while (start <= trimmed.size()) {
        std::size_t dot = trimmed.find('.', start);
        if (dot == std::string::npos) dot = trimmed.size();
        const std::size_t labelLength = dot - start;
        if (labelLength == 0 || labelLength > 63) return "";
        packet.push_back(static_cast<char>(labelLength));
        packet.append(trimmed, start, labelLength);
        start = dot + 1;
    }
    packet.push_back('\0');
    Put16(packet, type);
    Put16(packet, 1);  // class IN
    return packet;
}

bool TDnsQuery::DecodeResponse(const std::uint8_t* data, std::size_t length, std::uint16_t id) {
    // The top bit of byte 2 is QR, which marks a response. A query echoed back, or a datagram with
    // another id, is not taken.
    if (length < kHeaderBytes || Read16(data) != id || (data[2] & 0x80) == 0) return false;
    ClearAnswers();
    const int qdcount = Read16(data + 4);
    ancount_ = Read16(data + 6);
    std::size_t pos = kHeaderBytes;
    std::string name;
    for (int i = 0; i < qdcount; ++i) {
        std::size_t next = 0;
        // Each question is its name plus 4 bytes of type and class. If it cannot be skipped, the
        // reply still counts as received, with no answers decoded.
        if (!ReadName(data, length, pos, &name, &next) || next + 4 > length) return true;
        pos = next + 4;
    }
    // Records that are cut off end the list; the header's count stays as it was sent.
    for (int i = 0; i < ancount_; ++i) {
        std::size_t next = 0;
        // After the owner name come 10 fixed bytes: type (2), class (2), TTL (4) and rdlength (2).
        if (!ReadName(data, length, pos, &name, &next) || next + 10 > length) break;
        const std::uint16_t type = Read16(data + next);
        const std::size_t rdlength = Read16(data + next + 8);
        const std::size_t rdata = next + 10;
        if (rdata + rdlength > length) break;
        pos = rdata + rdlength;
        Answer answer{type, -1};
        std::string text;
        std::size_t after = 0;
        if (type == kTypeA && rdlength == 4) {
            char dotted[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, data + rdata, dotted, sizeof dotted)) {
                answer.tag = static_cast<int>(addresses_.size());
                addresses_.emplace_back(dotted);
            }
        } else if (type == kTypePTR && ReadName(data, rdata + rdlength, rdata, &text, &after)) {
            answer.tag = static_cast<int>(hostnames_.size());
            hostnames_.push_back(text);
        } else if (type == kTypeMX && rdlength >= 3 &&
                   ReadName(data, rdata + rdlength, rdata + 2, &text, &after)) {
            answer.tag = static_cast<int>(mx_.size());
            mx_.push_back({text, Read16(data + rdata)});
        }
        // Every parsed record gets an entry, with tag -1 when its data was not kept, so answer
        // indices follow the response's order.
        answers_.push_back(answer);
    }
    return true;
}

int TDnsQuery::Lookup(const std::string& name, std::uint16_t type) {
    ++requestNumber_;
    CloseSocket();
    ClearAnswers();
    waiting_ = true;
    id_ = NextQueryId();
    const int request = requestNumber_;
    // The failure is posted rather than reported at once, so OnRequestDone never runs inside the
    // look-up call. It fires only while this object lives and no later look-up has started.
    auto fail = [this, request](int error) {
        std::weak_ptr<int> alive = alive_;
        dispatcher_->Post([this, alive, request, error] {
            if (!alive.expired() && request == requestNumber_) Finish(error);
        });
        return request;
    };

    const std::string packet = BuildQuery(id_, name, type);
    if (packet.empty()) return fail(wsaEINVAL);
    if (Proto != "udp") return fail(wsaEPROTONOSUPPORT);
    int port = 0;
    const auto parsed = std::from_chars(Port.data(), Port.data() + Port.size(), port);
    // The whole text must be a decimal number from 1 to 65535. "53x" and "0" are both refused.
    if (parsed.ec != std::errc() || parsed.ptr != Port.data() + Port.size() || port < 1 || port > 65535) {
        return fail(wsaEINVAL);
    }
    sockaddr_storage server{};
    socklen_t serverLength = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&server);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&server);
    if (inet_pton(AF_INET, Addr.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        serverLength = sizeof *v4;
    } else if (inet_pton(AF_INET6, Addr.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        serverLength = sizeof *v6;
    } else {
        return fail(wsaEDESTADDRREQ);
    }
    fd_ = socket(server.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(WSocketErrorFromErrno(errno));
    // A connected socket takes answers from that server only.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&server), serverLength) != 0 ||
        send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
        const int error = WSocketErrorFromErrno(errno);
        CloseSocket();
        return fail(error);
    }
    // Once the watch is set, nothing fires until a datagram or a socket error arrives, and no
    // timer runs here.
    watch_ = dispatcher_->Watch(fd_, POLLIN, [this](short) { OnReadable(); });
    return request;
}

void TDnsQuery::OnReadable() {
    std::uint8_t buffer[kMaxAnswerBytes];
    for (;;) {
        const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            // The socket is drained; the watch calls this again when more arrives.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            Finish(WSocketErrorFromErrno(errno));  // e.g. the server's port refused the query
            return;
        }
        // Anything that is not the answer to this query is ignored.
        if (DecodeResponse(buffer, static_cast<std::size_t>(count), id_)) {
            Finish(0);
            return;
        }
    }
}

void TDnsQuery::Finish(int error) {
    // Only the first outcome of a request is reported. Later datagrams or posted failures are
    // dropped.
    if (!waiting_) return;
    waiting_ = false;
    CloseSocket();
    // The handler is copied so that it can replace OnRequestDone, or start a new look-up, while it
    // runs.
    Notify handler = OnRequestDone;
    if (handler) handler(this, static_cast<std::uint16_t>(error));
}

void TDnsQuery::CloseSocket() {
    if (watch_) dispatcher_->Unwatch(watch_);
    watch_ = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void TDnsQuery::ClearAnswers() {
    ancount_ = 0;
    answers_.clear();
    addresses_.clear();
    hostnames_.clear();
    mx_.clear();
}

int TDnsQuery::GetAnswerTag(int i) const {
    if (i < 0 || i >= static_cast<int>(answers_.size())) return -1;
    return answers_[i].tag;
}

int TDnsQuery::GetAnswerType(int i) const {
    if (i < 0 || i >= static_cast<int>(answers_.size())) return 0;
    return answers_[i].type;
}

std::string TDnsQuery::GetAddress(int tag) const {
    return tag >= 0 && tag < static_cast<int>(addresses_.size()) ? addresses_[tag] : std::string();
}

std::string TDnsQuery::GetHostname(int tag) const {
    return tag >= 0 && tag < static_cast<int>(hostnames_.size()) ? hostnames_[tag] : std::string();
}

std::string TDnsQuery::GetMXExchange(int tag) const {
    return tag >= 0 && tag < static_cast<int>(mx_.size()) ? mx_[tag].exchange : std::string();
}

std::uint16_t TDnsQuery::GetMXPreference(int tag) const {
    return tag >= 0 && tag < static_cast<int>(mx_.size()) ? mx_[tag].preference : 0;
}

std::string FirstDnsServer(const std::string& resolvConf) {
    std::ifstream in(resolvConf);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        // The first word must be exactly "nameserver" and must have a value. Leading spaces are
        // skipped, while a "#" comment line never matches.
        if (words >> key && key == "nameserver" && words >> value) return value;
    }
    return "";
}

}  // namespace net
