/*
 * Test support for socket tests. It pumps the current dispatcher until a condition holds, runs
 * loopback TCP listeners with blocking read and write helpers, and serves one TLS connection per
 * ServeTls call. It builds one process-wide set of throwaway keys and certificates, whose CA file
 * becomes the default trust store through SSL_CERT_FILE and SSL_CERT_DIR. Recorder logs every
 * event its socket reports. Resolver tests run their body in a forked child with its own mount and
 * UTS namespaces, where /etc/resolv.conf is bind-mounted to point at a private name server or at a
 * file another thread keeps rewriting; the child's result comes back through a pipe, and exit code
 * 77 means skip.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <stdexcept>
#include <thread>

#include "DnsResponder.h"
#include "os/Dispatcher.h"

namespace nettest {

// done is checked before the first pump and again right after each pump, so a condition met by a
// pump returns true without waiting. The deadline is checked only after a pump, so even limitMs 0
// pumps once when done starts false. Between pumps it waits at most 20 ms for input, so a 100 ms
// limit allows about five waits before returning false.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    auto dispatcher = os::Dispatcher::Current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        dispatcher->PumpAll();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        dispatcher->WaitForInput(20);
    }
    return true;
}

Listener::Listener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, backlog) != 0) {
        throw std::runtime_error("listener");
    }
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
    if (fd_ >= 0) close(fd_);
}

// Returns -1 when poll times out or fails, otherwise accept4's result. Accepted sockets get
// 10-second receive and send timeouts, so with a stalled peer a blocking ReadAll or WriteAll call
// fails after 10 s instead of waiting indefinitely.
int Listener::Accept(int limitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, limitMs) <= 0) return -1;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    return fd;
}

// Stops when the peer closes (0) or on any error, including a receive timeout. Errors are not
// reported, so the result is whatever arrived before the stop.
std::string ReadAll(int fd) {
    std::string all;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into a
// failed send instead of SIGPIPE. Empty input returns true without sending.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// The context names both issuer and subject, so values such as "hash" and "keyid:always" can be
// computed from their keys. Throws on a value OpenSSL cannot parse. X509_add_ext keeps its own
// copy, so the local extension is freed.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With no issuer the result is a self-signed CA: the issuer name is its own subject, it is signed
// with key, and it carries CA:TRUE. With an issuer it is a leaf: CA:FALSE, the issuer's key
// identifier, the SAN from san, and a signature by issuerKey. The static counter gives each
// certificate in the process its own serial. Validity runs from one hour back to one day ahead,
// which tolerates small clock skew. Version value 2 means X.509 v3.
X509* MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, const char* san) {
    static long serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (!issuer) {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert, signer, NID_subject_alt_name, san);
    }
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

}  // namespace

// Every key is P-256 EC. All server-side certificates share serverKey, so ServeTls can pair any of
// them with that one key.
Certificates::Certificates() {
    Certificates& c = *this;
    c.caKey = EVP_EC_gen("P-256");
    c.caCert = MakeCert(c.caKey, "Dovrane Test CA", nullptr, nullptr, nullptr);
    c.strangerKey = EVP_EC_gen("P-256");
    c.strangerCa = MakeCert(c.strangerKey, "Stranger CA", nullptr, nullptr, nullptr);
    c.serverKey = EVP_EC_gen("P-256");
    c.goodCert = MakeCert(c.serverKey, "localhost", c.caCert, c.caKey, "DNS:localhost,IP:127.0.0.1");
    c.wrongNameCert = MakeCert(c.serverKey, "other.test", c.caCert, c.caKey, "DNS:other.test");
    c.strangerCert =
        MakeCert(c.serverKey, "localhost", c.strangerCa, c.strangerKey, "DNS:localhost,IP:127.0.0.1");
    // With no issuer this takes MakeCert's CA branch, so it carries CA:TRUE and no subject
    // alternative name.
    c.selfSignedCert = MakeCert(c.serverKey, "localhost", nullptr, nullptr, nullptr);
    c.asciiNamesCert = MakeCert(c.serverKey, "xn--bcher-kva.test", c.caCert, c.caKey,
                                "DNS:xn--bcher-kva.test,DNS:mx.example.test");

    // The test CA becomes the trust store of every TLS context made from now on.
    const char* base = std::getenv("TMPDIR");
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's writable buffer is
    // passed.
    folder = std::string(base && *base ? base : "/tmp") + "/dovrane-net-XXXXXX";
    if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp");
    const std::string caFile = folder + "/ca.pem";
    FILE* out = std::fopen(caFile.c_str(), "w");
    if (!out) throw std::runtime_error("ca file");
    PEM_write_X509(out, c.caCert);
    std::fclose(out);
    // These variables set OpenSSL's default verify locations to the folder holding only the test
    // CA.
    trust.Set("SSL_CERT_FILE", caFile);
    trust.Set("SSL_CERT_DIR", folder);
}

// ca.pem is unlinked before rmdir because rmdir removes only an empty folder.
Certificates::~Certificates() {
    for (X509* cert :
         {caCert, strangerCa, goodCert, wrongNameCert, strangerCert, selfSignedCert, asciiNamesCert})
        X509_free(cert);
    for (EVP_PKEY* key : {caKey, strangerKey, serverKey}) EVP_PKEY_free(key);
    unlink((folder + "/ca.pem").c_str());
    rmdir(folder.c_str());
}

// The function-local static is built once on first use and destroyed at exit, so every test shares
// one CA and one trust store.
const Certificates& TestCertificates() {
    static const Certificates certificates;
    return certificates;
}

// Handles at most one connection and returns quietly if none arrives within Accept's default
// limit. beforeHandshake sees the raw socket first. *handshakeOk is set on success and on failure.
// *sni becomes "" when the client sent no name. script runs only after a successful handshake.
// ERR_clear_error drops errors left by a failed handshake or by the script, so they do not surface
// in a later OpenSSL call on this thread.
void ServeTls(Listener& listener, X509* cert, const std::function<void(SSL*)>& script, bool* handshakeOk,
              std::string* sni, const std::function<void(int fd)>& beforeHandshake) {
    const Certificates& certs = TestCertificates();
    int fd = listener.Accept();
    if (fd < 0) return;
    if (beforeHandshake) beforeHandshake(fd);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, certs.serverKey);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    const bool ok = SSL_accept(ssl) == 1;
    if (handshakeOk) *handshakeOk = ok;
    if (ok) {
        if (sni) {
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            *sni = name ? name : "";
        }
        script(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
}

// Each callback stores its error code and appends "name:code" to events in arrival order. noteCall
// flags any callback that fires while insideCall is set, meaning synchronously inside Connect.
// OnSessionClosed snapshots how many bytes had arrived. Data is read at most 1024 bytes per
// notification unless onData takes over.
Recorder::Recorder() {
    auto noteCall = [this] {
        if (insideCall) noticeInsideCall = true;
    };
    socket.OnDnsLookupDone = [this, noteCall](net::TWSocket*, std::uint16_t error) {
        noteCall();
        lookup = error;
        Note("lookup:" + std::to_string(error));
    };
    socket.OnSessionConnected = [this, noteCall](net::TWSocket*, std::uint16_t error) {
        noteCall();
        connected = error;
        Note("connected:" + std::to_string(error));
    };
    socket.OnSslHandshakeDone = [this, noteCall](net::TWSocket*, std::uint16_t error, X509*, bool&) {
        noteCall();
        tls = error;
        Note("tls:" + std::to_string(error));
    };
    socket.OnDataSent = [this, noteCall](net::TWSocket*, std::uint16_t error) {
        noteCall();
        sent.push_back(error);
        Note("sent:" + std::to_string(error));
    };
    socket.OnSessionClosed = [this, noteCall](net::TWSocket*, std::uint16_t error) {
        noteCall();
        closed = error;
        receivedAtClose = received.size();
        Note("closed:" + std::to_string(error));
    };
    socket.OnDataAvailable = [this, noteCall](net::TWSocket* s, std::uint16_t) {
        noteCall();
        if (onData) {
            onData();
            return;
        }
        char buffer[1024];
        int n = s->Receive(buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    };
}

void Recorder::Note(const std::string& what) {
    events.push_back(what);
}

// insideCall brackets only Connect, so only callbacks fired from within it set noticeInsideCall.
// Pumping then continues until OnSessionConnected moves connected away from -1, or until the
// default limit.
void Recorder::ConnectTo(int port) {
    socket.Addr = "127.0.0.1";
    socket.Port = std::to_string(port);
    insideCall = true;
    socket.Connect();
    insideCall = false;
    PumpUntil([this] { return connected != -1; });
}

namespace {

// A question's type: the two bytes behind its name (0 when the query is cut short).
unsigned QuestionType(const std::string& query) {
    // Skips the 12-byte header, then each label's length byte plus its bytes, up to the zero
    // terminator. For example, a 3-byte label at offset 12 moves at to 16; if byte 16 is 0, the
    // type is bytes 17 and 18, which requires a size of at least 19.
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) at += 1 + static_cast<unsigned char>(query[at]);
    if (at + 3 > query.size()) return 0;
    return (static_cast<unsigned char>(query[at + 1]) << 8) | static_cast<unsigned char>(query[at + 2]);
}

// Answers every question on server: 127.0.0.1 for an address (A), no record for any other type.
void AnswerWithLoopback(int server) {
    // Loops forever; it runs on a detached thread that ends with the child process. Datagrams
    // shorter than a header are ignored.
    char buffer[512];
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 12) continue;
        const std::string query(buffer, static_cast<std::size_t>(got));
        const bool address = QuestionType(query) == 1;
        const std::string answer = dnstest::Response(
            query, address ? 1 : 0, address ? dnstest::ARecord(127, 0, 0, 1) : std::string());
        (void)!sendto(server, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

// Runs body in a child process with a mount and a UTS namespace of its own: body's failure text, or
// "skip: " and why when the namespaces cannot be had here. A body that answers "skip: ..." is skipped.
std::string InChildWithOwnMounts(const std::function<std::string()>& body) {
    // The parent closes its write end so that read sees EOF once the child exits. The child leaves
    // through _exit, which skips static destructors, so the shared Certificates destructor never
    // removes the parent's CA folder from inside the child.
    int ends[2];
    if (pipe(ends) != 0) return "skip: pipe";
    const pid_t child = fork();
    if (child < 0) return "skip: fork";
    if (child == 0) {
        close(ends[0]);
        auto finish = [&](int code, const std::string& text) {
            (void)!write(ends[1], text.data(), text.size());
            _exit(code);
        };
        if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0) finish(77, "unshare");
        // Making every mount private keeps the later bind mount from propagating out of this
        // namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) finish(77, "mount private");
        std::string failure;
        try {
            failure = body();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // rfind at position 0 is a prefix test; the prefix is stripped here and added back by the
        // parent on status 77.
        if (failure.rfind("skip: ", 0) == 0) finish(77, failure.substr(6));
        finish(failure.empty() ? 0 : 1, failure);
    }
    close(ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);
    int status = 0;
    // A child killed by a signal is not WIFEXITED and lands here.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the child did not end in order";
    if (WEXITSTATUS(status) == 77) return "skip: " + text;
    if (WEXITSTATUS(status) != 0)
        return text.empty() ? "the child ended with status " + std::to_string(WEXITSTATUS(status)) : text;
    return std::string();
}

// Puts a file of this text over /etc/resolv.conf (in a mount namespace of the caller's own): its
// path, which stays, or "" when that failed.
std::string BindResolverConfiguration(const std::string& text) {
    // mkstemp fills in the XXXXXX in place. On success the path is returned; on any failure the
    // file is unlinked and "" is returned.
    char path[] = "/tmp/dovrane-resolv-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string();
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0) return path;
    unlink(path);
    return std::string();
}

// The silent name server's socket, inside WithSilentResolver's child.
int gSilentServer = -1;

std::string WithPrivateResolver(const std::string& hostName, bool answers,
                                const std::function<std::string()>& body) {
    return InChildWithOwnMounts([&]() -> std::string {
        // The child has its own UTS namespace, so this name does not change the host's name.
        if (sethostname(hostName.data(), hostName.size()) != 0) return "skip: sethostname";
        // The server: a socket that takes the queries (and answers them, or none).
        const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        // An address of this child's own, so that children of tests run side by side never meet.
        const unsigned id = static_cast<unsigned>(getpid());
        // The second octet is 1 + (pid >> 16) % 254, which falls in 1..254; the last two octets
        // are the pid's low bytes. For example, pid 70000 gives 127.2.17.112.
        const std::string address = "127." + std::to_string(1 + (id >> 16) % 254) + "." +
                                    std::to_string((id >> 8) & 255) + "." + std::to_string(id & 255);
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        // Binding port 53 needs privilege; without it the body is skipped.
        if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
            return "skip: a name server on " + address + ":53";
        const std::string path =
            BindResolverConfiguration("nameserver " + address + "\noptions timeout:30 attempts:1\n");
        if (path.empty()) return "skip: bind /etc/resolv.conf";
        // The bind mount keeps the file reachable after unlink, so the path can go at once.
        unlink(path.c_str());
        // Names reach the name server, never the machine's hosts file.
        if (answers) {
            std::thread(AnswerWithLoopback, server).detach();
        } else {
            // Nothing here reads the silent socket; SilentNameServerSocket hands it to the body.
            gSilentServer = server;
        }
        return body();
    });
}

}  // namespace

std::string WithSilentResolver(const std::string& hostName, const std::function<std::string()>& body) {
    return WithPrivateResolver(hostName, false, body);
}

// Returns -1 anywhere except inside WithSilentResolver's child.
int SilentNameServerSocket() {
    return gSilentServer;
}

std::string WithLoopbackResolver(const std::function<std::string()>& body) {
    return WithPrivateResolver("dovrane-test-host", true, body);
}

std::string WithResolverConfigurationAlwaysChanging(const std::function<std::string()>& body) {
    return InChildWithOwnMounts([&]() -> std::string {
        // Long enough that reading it takes a while; the names asked for are in the hosts file.
        std::string text = "nameserver 127.0.0.1\n";
        for (int i = 0; i < 5000; ++i) text += "# a line of a long configuration, " + std::to_string(i) + "\n";
        const std::string path = BindResolverConfiguration(text);
        if (path.empty()) return "skip: bind /etc/resolv.conf";
        // A change every 50 microseconds: about every look-up finds the file changed. The file goes
        // with the changer (its mount stays until the namespace ends).
        struct Changer {
            // path refers to the body's local path, which is declared before changer and so
            // outlives it. The destructor stops and joins the thread before unlinking the file.
            explicit Changer(const std::string& file) : path(file) {}
            Changer(const Changer&) = delete;
            Changer& operator=(const Changer&) = delete;
            ~Changer() {
                stop.store(true);
                if (thread.joinable()) thread.join();
                unlink(path.c_str());
            }
            const std::string& path;
            std::atomic<bool> stop{false};
            std::thread thread;
        } changer(path);
        // This thread writes through its own descriptor; the bind mount at /etc/resolv.conf shows
        // the same file, so readers of that path see each change.
        changer.thread = std::thread([&] {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            for (std::size_t size = text.size(); fd >= 0 && !changer.stop.load();) {
                // Alternates between N-1 and N bytes, starting with N-1. Truncating to N-1 drops
                // the last newline. Growing back to N adds a zero byte, which the pwrite replaces
                // with "\n".
                size = size == text.size() ? text.size() - 1 : text.size();
                if (ftruncate(fd, static_cast<off_t>(size)) != 0) break;
                if (size == text.size() && pwrite(fd, "\n", 1, static_cast<off_t>(size - 1)) != 1) break;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (fd >= 0) close(fd);
        });
        return body();
    });
}

}  // namespace nettest
