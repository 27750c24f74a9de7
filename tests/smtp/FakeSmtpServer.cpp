/*
 * Plays a scripted SMTP server for client tests. A listener on a kernel-chosen loopback port
 * accepts one connection per script, in order, and a background thread walks that script's Steps.
 * Steps write replies, check client lines by prefix, collect DATA bodies, verify a CRAM-MD5
 * answer, switch to TLS, throttle or flood the link, or close early. The builder functions fill
 * one Step record whose fields each kind reads in its own way. Each Connection owns its socket
 * and, after StartTls, its TLS session, whose input passes through a BIO filter that can corrupt
 * one record. Client lines, messages and the first failure are kept under lock_ and copied out by
 * the accessors.
 */
#include "FakeSmtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "net/NetTestSupport.h"
#include "text/Base64.h"

namespace smtptest {

namespace {

// Shared by the builders: sets kind and text and leaves every other field at Step's defaults.
Step Make(Step::Kind kind, std::string text = std::string()) {
    Step s;
    s.kind = kind;
    s.text = std::move(text);
    return s;
}

}  // namespace

Step Send(std::string text) {
    return Make(Step::Send, std::move(text));
}
// The parts go out as separate writes with pauseMs after each, so the client sees one reply arrive
// in pieces.
Step Split(std::vector<std::string> parts, int pauseMs) {
    Step s = Make(Step::Split);
    s.parts = std::move(parts);
    s.pauseMs = pauseMs;
    return s;
}
Step Expect(std::string prefix) {
    return Make(Step::Expect, std::move(prefix));
}
// Run collects the body up to the lone "." line, then waits pauseMs before writing reply.
Step Data(std::string reply, int pauseMs) {
    Step s = Make(Step::Data, std::move(reply));
    s.pauseMs = pauseMs;
    return s;
}
// text holds the final reply and parts[0] the early one, which Run writes when the first body line
// arrives, before the dot.
Step EarlyData(std::string early, std::string reply) {
    Step s = Make(Step::EarlyData, std::move(reply));
    s.parts = {std::move(early)};
    return s;
}
// Run repeats text until a write fails or 20 s pass, pausing pauseMs between writes when above
// zero.
Step Flood(std::string text, int pauseMs) {
    Step s = Make(Step::Flood, std::move(text));
    s.pauseMs = pauseMs;
    return s;
}
// From this step on, the connection reads at most bytes per read and sleeps pauseMs before each
// read.
Step Throttle(std::size_t bytes, int pauseMs) {
    Step s = Make(Step::Throttle);
    s.bytes = bytes;
    s.pauseMs = pauseMs;
    return s;
}
// prefix goes in parts[0]; each later client line starting with it gets reply, until the client
// closes.
Step AnswerUntilEnd(std::string prefix, std::string reply) {
    Step s = Make(Step::AnswerUntilEnd, std::move(reply));
    s.parts = {std::move(prefix)};
    return s;
}
// Run reads at least bytes of body (line lengths plus CR LF), writes reply before the dot and
// closes.
Step RefuseData(std::size_t bytes, std::string reply) {
    Step s = Make(Step::RefuseData, std::move(reply));
    s.bytes = bytes;
    return s;
}
Step DataUntilEnd() {
    return Make(Step::DataUntilEnd);
}
Step Cram(std::string user, std::string password) {
    Step s = Make(Step::Cram);
    s.user = std::move(user);
    s.password = std::move(password);
    return s;
}
// Packs the options into one int: the ServerCertificate value in the low three bits indexes
// Connection::StartTls's certificate list, 8 requires a client certificate and 16 caps the version
// at TLS 1.2. For example, value 1 with both flags gives 1|8|16 = 25, and 25 & 7 = 1.
Step StartTls(ServerCertificate certificate, bool askClientCertificate, bool tls12) {
    Step s = Make(Step::StartTls);
    s.tls = certificate | (askClientCertificate ? 8 : 0) | (tls12 ? 16 : 0);
    return s;
}
Step AlertInData(std::size_t bytes) {
    Step s = Make(Step::AlertInData);
    s.bytes = bytes;
    return s;
}
Step Close() {
    return Make(Step::Close);
}
Step Silent() {
    return Make(Step::Silent);
}
Step End() {
    return Make(Step::End);
}
Step Do(std::function<void()> action) {
    Step s = Make(Step::Do);
    s.action = std::move(action);
    return s;
}

std::vector<Step> Opening() {
    return {Send("220 fake.test ESMTP\r\n"), Expect("EHLO "), Send("250-fake.test\r\n250 HELP\r\n")};
}

namespace {

// A filter in front of the server's socket that alters one byte of the body of the next TLS record it
// reads once armed; it follows the records from their headers (type, version, length).
struct RecordTamper {
    // armed is set by TamperNextRecord; done limits the change to a single byte per connection.
    bool armed = false;
    bool done = false;
    // The header is collected a byte at a time, since one read can end partway through it.
    unsigned char header[5] = {};
    std::size_t headerFill = 0;
    std::size_t bodyLeft = 0;
    std::size_t bodyLength = 0;

    void Pass(char* bytes, int count) {
        for (int i = 0; i < count; ++i) {
            // With no body left, the byte belongs to the next header; at five bytes, header[3] and
            // header[4] give the big-endian body length, e.g. 0x01, 0x00 gives 256.
            if (bodyLeft == 0) {
                header[headerFill++] = static_cast<unsigned char>(bytes[i]);
                if (headerFill == 5) {
                    headerFill = 0;
                    bodyLength = bodyLeft = (static_cast<std::size_t>(header[3]) << 8) | header[4];
                }
                continue;
            }
            // The middle of an application-data record: inside its encrypted text.
            if (armed && !done && header[0] == 23 && bodyLeft == bodyLength / 2) {
                // For a 256-byte body the byte altered is the one with 128 left, well clear of the
                // header.
                bytes[i] ^= 0x5A;
                done = true;
            }
            --bodyLeft;
        }
    }
};

// The method is built once, in a function-local static; reads pass through the next BIO and are
// then shown to the tamper, while writes and controls are forwarded unchanged.
BIO_METHOD* TamperMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "record tamper");
        BIO_meth_set_create(m, [](BIO* b) {
            BIO_set_init(b, 1);
            return 1;
        });
        BIO_meth_set_read(m, [](BIO* b, char* out, int size) {
            // Retry flags are copied from the next BIO so that SSL sees a would-block from the
            // socket as such.
            BIO_clear_retry_flags(b);
            const int n = BIO_read(BIO_next(b), out, size);
            BIO_copy_next_retry(b);
            if (n > 0) static_cast<RecordTamper*>(BIO_get_data(b))->Pass(out, n);
            return n;
        });
        BIO_meth_set_write(m, [](BIO* b, const char* in, int size) {
            BIO_clear_retry_flags(b);
            const int n = BIO_write(BIO_next(b), in, size);
            BIO_copy_next_retry(b);
            return n;
        });
        BIO_meth_set_ctrl(
            m, [](BIO* b, int cmd, long num, void* ptr) { return BIO_ctrl(BIO_next(b), cmd, num, ptr); });
        return m;
    }();
    return method;
}

class Connection {
public:
    // The 10 s limits make a stuck client end a read or write with an error instead of hanging the
    // server thread.
    explicit Connection(int fd) : fd_(fd) {
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~Connection() {
        // ssl_ is set only after StartTls, and context_ is freed with it; ERR_clear_error empties
        // the error queue the shutdown may leave on this thread.
        if (ssl_ != nullptr) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            SSL_CTX_free(context_);
            ERR_clear_error();
        }
        close(fd_);
    }

    // The server side of a TLS handshake (see StartTls); what follows goes through TLS, read through
    // the record tamper.
    void StartTls(int how) {
        const nettest::Certificates& certificates = nettest::TestCertificates();
        X509* const shown[] = {certificates.goodCert, certificates.strangerCert, certificates.selfSignedCert,
                               certificates.wrongNameCert};
        context_ = SSL_CTX_new(TLS_server_method());
        ssl_ = context_ != nullptr ? SSL_new(context_) : nullptr;
        BIO* socket = BIO_new_socket(fd_, BIO_NOCLOSE);
        BIO* filter = BIO_new(TamperMethod());
        if (ssl_ == nullptr || socket == nullptr || filter == nullptr)
            throw std::runtime_error("TLS setup failed");
        BIO_set_data(filter, &tamper_);
        // The filter chain feeds reads to SSL, while writes go straight to the socket, so only
        // client records pass the tamper.
        BIO_push(filter, socket);
        // The socket BIO is both the end of the filter chain and the write BIO, so it gets a
        // second reference for its second owner.
        BIO_up_ref(socket);
        SSL_set_bio(ssl_, filter, socket);
        if (how & 8) SSL_set_verify(ssl_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        if (how & 16) SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
        // Any failure here, including a client that refuses the certificate, throws, and Run
        // records the message as the script's failure.
        if (SSL_use_certificate(ssl_, shown[how & 7]) != 1 ||
            SSL_use_PrivateKey(ssl_, certificates.serverKey) != 1 || SSL_accept(ssl_) != 1) {
            throw std::runtime_error("TLS handshake failed");
        }
    }
    // The next client record that arrives is altered (AlertInData).
    void TamperNextRecord() { tamper_.armed = true; }
    // Reads the raw connection until the client closes it.
    void Drain() {
        // Reads bypass TLS and are discarded; the loop ends on close, error or the 10 s receive
        // limit.
        char chunk[4096];
        while (recv(fd_, chunk, sizeof chunk, 0) > 0) {
        }
    }

    // Reads at most bytes at a time from now on, pausing pauseMs before each read; the receive buffer
    // shrinks to about that size, so that the sender soon waits for this reader.
    void Throttle(std::size_t bytes, int pauseMs) {
        readLimit_ = bytes;
        readPauseMs_ = pauseMs;
        const int size = static_cast<int>(bytes);
        // The kernel may round the buffer size it grants, so the sender is held back only roughly
        // to bytes.
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

    // One line without its CR LF; nothing at the end of the stream or after 10 s.
    std::optional<std::string> ReadLine() {
        // Lines come from buffer_ first, with a read only when no CR LF is buffered, so bytes
        // after one line stay for the next call.
        for (;;) {
            const std::size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                if (line.find_first_of("\r\n") != std::string::npos)
                    throw std::runtime_error("bare CR or LF");
                return line;
            }
            char chunk[4096];
            // readLimit_ caps each read at Throttle's byte count; its default equals the chunk
            // size.
            const std::size_t want = std::min(sizeof chunk, readLimit_);
            if (readPauseMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(readPauseMs_));
            const ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, chunk, static_cast<int>(want)) : recv(fd_, chunk, want, 0);
            // End of stream, timeout and TLS errors all give nullopt; an unfinished line stays in
            // buffer_.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void Write(const std::string& bytes) {
        if (!TryWrite(bytes)) throw std::runtime_error("send failed");
    }
    // False when the connection no longer takes data.
    bool TryWrite(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t left = bytes.size() - done;
            const ssize_t n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(left))
                                              : send(fd_, bytes.data() + done, left, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::size_t readLimit_ = 4096;
    int readPauseMs_ = 0;
    RecordTamper tamper_;
};

// Keyed by the password over the challenge, in lowercase hex: the form that follows the user name
// in a CRAM-MD5 answer.
std::string HmacMd5Hex(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

}  // namespace

// Port 0 on loopback lets the kernel pick a free port, read back with getsockname; the scripts
// move into the thread, which starts before the constructor returns.
FakeSmtpServer::FakeSmtpServer(std::vector<std::vector<Step>> connections) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0) {
        throw std::runtime_error("listener");
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, c = std::move(connections)]() mutable { Run(std::move(c)); });
}

FakeSmtpServer::~FakeSmtpServer() {
    // Joining first means the server thread is done with listener_ before it is closed.
    Join();
    close(listener_);
}

void FakeSmtpServer::Join() {
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> FakeSmtpServer::Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

std::vector<std::string> FakeSmtpServer::Message(std::size_t i) {
    std::lock_guard<std::mutex> hold(lock_);
    return i < messages_.size() ? messages_[i] : std::vector<std::string>{};
}

std::string FakeSmtpServer::Failure() {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

void FakeSmtpServer::Run(std::vector<std::vector<Step>> connections) {
    // Only the first reason is kept, so a later error cannot hide the cause.
    auto fail = [this](const std::string& why) {
        std::lock_guard<std::mutex> hold(lock_);
        if (failure_.empty()) failure_ = why;
    };
    for (auto& steps : connections) {
        pollfd p{listener_, POLLIN, 0};
        // Waits up to 10 s for each scripted client; if none comes, the remaining scripts are
        // skipped.
        if (poll(&p, 1, 10000) <= 0) return fail("no connection came");
        Connection conn(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        // Logs each line to lines_; steps that read DATA call conn.ReadLine directly, so body
        // lines go to messages_ instead.
        auto readLine = [&]() {
            std::optional<std::string> line = conn.ReadLine();
            if (line) {
                std::lock_guard<std::mutex> hold(lock_);
                lines_.push_back(*line);
            }
            return line;
        };
        try {
            for (Step& step : steps) {
                // closeNow ends this script early; leaving the loop destroys conn and closes its
                // socket before the next accept.
                bool closeNow = false;
                switch (step.kind) {
                    case Step::Send:
                        conn.Write(step.text);
                        break;
                    case Step::Split:
                        for (const std::string& part : step.parts) {
                            conn.Write(part);
                            std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                        }
                        break;
                    case Step::Expect: {
                        auto line = readLine();
                        // rfind with position 0 only matches at the start, making this a prefix
                        // test.
                        if (!line || line->rfind(step.text, 0) != 0) {
                            throw std::runtime_error("expected \"" + step.text + "\", got " +
                                                     (line ? "\"" + *line + "\"" : "the end"));
                        }
                        break;
                    }
                    case Step::Data: {
                        std::vector<std::string> message;
                        for (;;) {
                            auto line = conn.ReadLine();
                            if (!line) throw std::runtime_error("the end inside DATA");
                            if (*line == ".") break;
                            message.push_back(*line);
                        }
                        {
                            std::lock_guard<std::mutex> hold(lock_);
                            messages_.push_back(message);
                            lines_.push_back("<message>");
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                        conn.Write(step.text);
                        break;
                    }
                    case Step::EarlyData: {
                        std::vector<std::string> message;
                        bool ended = false;
                        while (auto line = conn.ReadLine()) {
                            if (*line == ".") {
                                ended = true;
                                break;
                            }
                            // message is empty only before the first body line is stored, so the
                            // early reply goes out once.
                            if (message.empty()) conn.Write(step.parts.front());
                            message.push_back(*line);
                        }
                        {
                            std::lock_guard<std::mutex> hold(lock_);
                            messages_.push_back(message);
                            lines_.push_back(ended ? "<message>" : "<cut>");
                        }
                        if (ended) {
                            conn.Write(step.text);
                        } else {
                            // No dot means the client closed mid-body; the remaining steps are
                            // skipped.
                            closeNow = true;
                        }
                        break;
                    }
                    case Step::DataUntilEnd: {
                        std::vector<std::string> message;
                        while (auto line = conn.ReadLine()) {
                            // This step expects the client to stop without the terminating dot, so
                            // a dot fails the script.
                            if (*line == ".") throw std::runtime_error("the message was ended with \".\"");
                            message.push_back(*line);
                        }
                        std::lock_guard<std::mutex> hold(lock_);
                        messages_.push_back(message);
                        lines_.push_back("<cut>");
                        break;
                    }
                    case Step::Cram: {
                        const std::string challenge = "<1896.697170952@postoffice.example>";
                        conn.Write("334 " + Base64Encode(os::AnsiString(challenge)).Bytes() + "\r\n");
                        auto line = readLine();
                        if (!line) throw std::runtime_error("no CRAM-MD5 answer");
                        const std::string answer = Base64Decode(os::AnsiString(*line)).Bytes();
                        const std::string want = step.user + " " + HmacMd5Hex(step.password, challenge);
                        // The decoded answer must be exactly the user, one space and the hex
                        // digest.
                        if (answer != want) {
                            conn.Write("535 bad digest\r\n");
                            throw std::runtime_error("CRAM-MD5 answer \"" + answer + "\"");
                        }
                        conn.Write("235 ok\r\n");
                        break;
                    }
                    case Step::StartTls:
                        conn.StartTls(step.tls);
                        break;
                    case Step::AlertInData: {
                        std::size_t taken = 0;
                        while (taken < step.bytes) {
                            auto line = conn.ReadLine();
                            if (!line) throw std::runtime_error("the end inside DATA");
                            // Counts each line plus its CR LF, so the tamper is armed after at
                            // least bytes of body.
                            taken += line->size() + 2;
                        }
                        {
                            std::lock_guard<std::mutex> hold(lock_);
                            lines_.push_back("<tampered>");
                        }
                        conn.TamperNextRecord();
                        // The forged record fails the server's read, which sends the alert.
                        while (conn.ReadLine()) {
                        }
                        // Once the TLS read fails, the raw socket is read until the client closes
                        // its side.
                        conn.Drain();
                        closeNow = true;
                        break;
                    }
                    case Step::Close:
                        closeNow = true;
                        break;
                    case Step::Silent:
                        // Reads and logs without answering, until the client closes or the 10 s
                        // limit ends a read.
                        while (readLine()) {
                        }
                        break;
                    case Step::End:
                        // Any further line from the client fails the script.
                        if (auto line = readLine())
                            throw std::runtime_error("expected the end, got \"" + *line + "\"");
                        break;
                    case Step::Do:
                        step.action();
                        break;
                    case Step::Throttle:
                        conn.Throttle(step.bytes, step.pauseMs);
                        break;
                    case Step::AnswerUntilEnd:
                        while (auto line = readLine()) {
                            // TryWrite's result is ignored, so a client that stops taking data
                            // does not end the loop.
                            if (line->rfind(step.parts.front(), 0) == 0) conn.TryWrite(step.text);
                        }
                        break;
                    case Step::RefuseData: {
                        std::vector<std::string> message;
                        std::size_t taken = 0;
                        while (taken < step.bytes) {
                            auto line = conn.ReadLine();
                            if (!line) throw std::runtime_error("the end inside DATA");
                            // A dot before bytes were taken means the refusal could not come
                            // mid-body.
                            if (*line == ".")
                                throw std::runtime_error("the message ended before the refusal");
                            taken += line->size() + 2;
                            message.push_back(*line);
                        }
                        {
                            std::lock_guard<std::mutex> hold(lock_);
                            messages_.push_back(message);
                            lines_.push_back("<refused>");
                        }
                        conn.Write(step.text);
                        closeNow = true;
                        break;
                    }
                    case Step::Flood: {
                        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                        // Stops at the first failed write or after 20 s, whichever comes first.
                        while (std::chrono::steady_clock::now() < until && conn.TryWrite(step.text)) {
                            if (step.pauseMs > 0)
                                std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                        }
                        break;
                    }
                }
                if (closeNow) break;
            }
        } catch (const std::exception& e) {
            // An error from any step, whether a missed expectation, a failed write or a TLS
            // failure, ends this script only; the next script still waits for its connection.
            fail(e.what());
        }
    }
}

}  // namespace smtptest
