#pragma once

// Loopback servers, certificates made at test time and a recording client for the socket tests.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/TWSocket.h"
#include "support/ScopedEnvironment.h"

typedef struct ssl_st SSL;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace nettest {

// Pumps the calling thread's dispatcher until done() holds or limitMs has passed; true when done.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000);

// A listening socket on 127.0.0.1 with a port of the system's choice.
class Listener {
public:
    explicit Listener(int backlog = 8);
    ~Listener();
    int Port() const { return port_; }
    int Fd() const { return fd_; }
    // A connection accepted within limitMs (reads on it time out after 10 s), or -1.
    int Accept(int limitMs = 10000);

private:
    int fd_ = -1;
    int port_ = 0;
};

// Runs a server's script on its own thread; joined by the destructor.
class ServerThread {
public:
    explicit ServerThread(std::function<void()> script) : thread_(std::move(script)) {}
    ~ServerThread() {
        if (thread_.joinable()) thread_.join();
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Reads from fd until the end of the stream; returns what came.
std::string ReadAll(int fd);
// Writes all bytes; false on failure.
bool WriteAll(int fd, const std::string& bytes);

// The certificates of the TLS tests, made once per test program in a temporary folder. The test CA
// is what SSL_CERT_FILE names; the stranger CA is trusted by nobody.
struct Certificates {
    EVP_PKEY* caKey = nullptr;
    X509* caCert = nullptr;
    EVP_PKEY* strangerKey = nullptr;
    X509* strangerCa = nullptr;
    EVP_PKEY* serverKey = nullptr;
    X509* goodCert = nullptr;       // by the test CA for localhost and 127.0.0.1
    X509* wrongNameCert = nullptr;  // by the test CA for other.test only
    X509* strangerCert = nullptr;   // by the stranger CA for localhost and 127.0.0.1
    X509* selfSignedCert = nullptr;  // signed by its own key, for localhost
    X509* asciiNamesCert = nullptr;  // by the test CA for xn--bcher-kva.test and mx.example.test

    std::string folder;                     // holds ca.pem; removed with the certificates
    test_support::ScopedEnvironment trust;  // SSL_CERT_FILE and SSL_CERT_DIR until the end

    Certificates();
    ~Certificates();
};
const Certificates& TestCertificates();

// Accepts one connection on the listener and runs the TLS server side with cert; then script(ssl)
// when the handshake succeeded. The handshake's outcome goes to handshakeOk; the name the client
// sent as SNI to sni.
void ServeTls(Listener& listener, X509* cert, const std::function<void(SSL*)>& script, bool* handshakeOk,
              std::string* sni, const std::function<void(int fd)>& beforeHandshake = nullptr);

// A client socket whose notices are recorded in order.
struct Recorder {
    net::TWSocket socket;
    std::vector<std::string> events;  // "lookup:N", "connected:N", "tls:N", "sent:N", "closed:N"
    std::string received;
    int lookup = -1, connected = -1, tls = -1, closed = -1;
    std::vector<int> sent;
    std::size_t receivedAtClose = 0;
    bool insideCall = false;  // set by a test around its calls: no notice may run then
    bool noticeInsideCall = false;
    std::function<void()> onData;  // replaces the default read of up to 1024 bytes per notice

    Recorder();
    void Note(const std::string& what);
    // Connects to 127.0.0.1:port and pumps until the outcome is known.
    void ConnectTo(int port);
};

// Runs body in a child process whose machine is named hostName (a name in no hosts file) and whose
// resolver asks a name server on a loopback address of the child's own that takes every query and
// never answers (a private /etc/resolv.conf in a mount and UTS namespace of the child's own).
// Answers body's failure text ("" when it passed), or "skip: " and why when the namespaces or the
// server cannot be had here.
std::string WithSilentResolver(const std::string& hostName, const std::function<std::string()>& body);
// Inside WithSilentResolver's body: its name server's socket, which a test may read and answer.
int SilentNameServerSocket();
// As WithSilentResolver, but the name server answers every name with 127.0.0.1 (and no IPv6 address).
std::string WithLoopbackResolver(const std::function<std::string()>& body);
// Runs body in a child process whose /etc/resolv.conf (a long one, in a mount namespace of the
// child's own) changes all the time, so that each look-up reads it again inside the resolver's lock
// on it. Answers as WithSilentResolver does.
std::string WithResolverConfigurationAlwaysChanging(const std::function<std::string()>& body);

}  // namespace nettest
