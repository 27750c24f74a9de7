/*
 * Tests TLS on net::TWSocket, with the client socket on the dispatcher and a blocking OpenSSL
 * server from nettest::ServeTls on its own thread, using certificates made once per test program.
 * Each client goes through ConnectAs, which looks the name up and then connects, and StartTls,
 * which attaches the fixture's context and starts the handshake. The handshake's outcome comes as
 * the tls notice, and failure codes map to text through WSocketErrorDesc. The certificate name
 * check and SNI follow the host name given to the look-up, while the connect uses its resolved
 * address.
 */
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetTestSupport.h"
#include "net/TSslContext.h"
#include "net/WSocketErrors.h"
#include "os/WakeEvent.h"

namespace {

using nettest::Listener;
using nettest::PumpUntil;
using nettest::Recorder;
using nettest::ServerThread;

// Writes all bytes over TLS on the blocking server side.
bool SslWriteAll(SSL* ssl, const std::string& bytes) {
    // SSL_write may take fewer bytes than offered, so the loop resumes at done; any result of 0 or
    // less ends it with false.
    std::size_t done = 0;
    while (done < bytes.size()) {
        int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one byte at a time up to and including a newline; when SSL_read fails first, it returns
// what came, which may be empty.
std::string SslReadLine(SSL* ssl) {
    std::string line;
    char c;
    while (SSL_read(ssl, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

// Connects the client to the listener, having looked host up first as the engine does.
void ConnectAs(Recorder& client, const std::string& host, int port) {
    // The host passed here is what the certificate is later checked against, while Connect uses
    // the address that DnsResult gives back.
    client.socket.DnsLookup(host);
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    ASSERT_EQ(client.lookup, 0);
    client.socket.Addr = client.socket.DnsResult();
    client.socket.Port = std::to_string(port);
    client.socket.Connect();
    ASSERT_TRUE(PumpUntil([&] { return client.connected != -1; }));
    ASSERT_EQ(client.connected, 0);
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        nettest::TestCertificates();  // sets the trust store before the context is made
        context = std::make_unique<net::TSslContext>();
    }
    // insideCall around StartSslHandshake makes any notice fired within the call show up as
    // noticeInsideCall.
    void StartTls(Recorder& client) {
        client.socket.SslContext = context.get();
        client.socket.SslEnable = true;
        client.insideCall = true;
        client.socket.StartSslHandshake();
        client.insideCall = false;
    }
    std::unique_ptr<net::TSslContext> context;
};

TEST_F(TlsTest, TrustedServerIsVerifiedAndExchangesDataThenClosesWithCloseNotify) {
    const auto& certs = nettest::TestCertificates();
    Listener listener;
    std::string payload;
    // 4000 lines, so the payload arrives over many TLS records and data notices.
    for (int i = 0; i < 4000; ++i) payload += "tls line " + std::to_string(i) + "\r\n";
    bool handshakeOk = false, gotCloseNotify = false;
    std::string sni, request;
    ServerThread server([&] {
        nettest::ServeTls(
            listener, certs.goodCert,
            [&](SSL* ssl) {
                request = SslReadLine(ssl);
                SslWriteAll(ssl, payload);
                char c;
                int n = SSL_read(ssl, &c, 1);  // the client's close_notify ends this
                // A read of 0 with SSL_RECEIVED_SHUTDOWN set means the client's close_notify
                // arrived, not just a TCP end.
                gotCloseNotify = n == 0 && (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN);
                SSL_shutdown(ssl);
            },
            &handshakeOk, &sni);
    });

    Recorder client;
    ConnectAs(client, "localhost", listener.Port());
    // The greeting looks the local address up in reverse before STARTTLS; the name checked stays.
    client.lookup = -1;
    client.socket.ReverseDnsLookup(client.socket.GetXAddr());
    // This wait works only because lookup was reset to -1 first; the reverse result itself is not
    // checked.
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    StartTls(client);
    client.socket.SendStr("EHLO test\r\n");  // queued until the handshake is done
    ASSERT_TRUE(PumpUntil([&] { return client.tls != -1; }));
    EXPECT_EQ(client.tls, 0);
    ASSERT_TRUE(PumpUntil([&] { return client.received.size() == payload.size(); }));
    EXPECT_EQ(client.received, payload);
    // Only the EHLO send, reported once after it went out over TLS.
    EXPECT_EQ(client.sent, std::vector<int>({0}));

    client.socket.Close();
    EXPECT_TRUE(client.socket.WaitForClose(5000));
    EXPECT_EQ(client.closed, 0);
    EXPECT_FALSE(client.noticeInsideCall);
    server.Join();
    EXPECT_TRUE(handshakeOk);
    // The SNI is the name given to DnsLookup, even though Connect used its address.
    EXPECT_EQ(sni, "localhost");
    EXPECT_EQ(request, "EHLO test\r\n");
    EXPECT_TRUE(gotCloseNotify);
}

TEST_F(TlsTest, ServerThatEndsWithoutCloseNotifyIsAnEndOfStream) {
    const auto& certs = nettest::TestCertificates();
    Listener listener;
    ServerThread server([&] {
        nettest::ServeTls(
            listener, certs.goodCert,
            [&](SSL* ssl) {
                SslWriteAll(ssl, "221 bye\r\n");
                shutdown(SSL_get_fd(ssl), SHUT_RDWR);  // no close_notify
            },
            nullptr, nullptr);
    });

    Recorder client;
    ConnectAs(client, "127.0.0.1", listener.Port());  // an address is checked as an address
    StartTls(client);
    ASSERT_TRUE(PumpUntil([&] { return client.closed != -1; }));
    EXPECT_EQ(client.tls, 0);
    EXPECT_EQ(client.received, "221 bye\r\n");
    // A TCP end without close_notify still closes with 0, after the data before it was delivered.
    EXPECT_EQ(client.closed, 0);
}

TEST_F(TlsTest, RefusedCertificatesFailTheHandshakeNamingTheReason) {
    const auto& certs = nettest::TestCertificates();
    struct Case {
        const char* what;
        X509* cert;
        const char* host;
        const char* reason;
    };
    // Each row pairs a certificate and a host with the reason text expected in the failure's
    // description.
    const Case cases[] = {
        {"untrusted chain", certs.strangerCert, "localhost", "unable to get local issuer certificate"},
        {"wrong host name", certs.wrongNameCert, "localhost", "hostname mismatch"},
        {"wrong address", certs.wrongNameCert, "127.0.0.1", "IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener;
        ServerThread server([&] {
            nettest::ServeTls(
                listener, c.cert, [](SSL*) {}, nullptr, nullptr);
        });

        Recorder client;
        ConnectAs(client, c.host, listener.Port());
        StartTls(client);
        // Queued while the handshake runs; it must never leave in plain text.
        client.socket.SendStr("AUTH PLAIN secret\r\n");
        ASSERT_TRUE(PumpUntil([&] { return client.closed != -1; }));
        // A failed verification gives a code above net::tlsVerifyFailed, and its description names
        // the reason.
        EXPECT_GT(client.tls, net::tlsVerifyFailed);
        const std::string text = net::WSocketErrorDesc(client.tls);
        EXPECT_NE(text.find("TLS certificate verification failed: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        // The send queued behind the handshake never went out in plain and was answered with an error.
        ASSERT_EQ(client.sent.size(), 1u);
        EXPECT_NE(client.sent[0], 0);
        // The close notice comes last, after the send's error notice.
        EXPECT_EQ(client.events.back(), "closed:" + std::to_string(client.closed));
    }
}

// Host names as users write them: an internationalised name is looked up, sent as SNI and checked in
// its A-label form, a name with the root's trailing dot without the dot, and an address in brackets as
// the address (no SNI). Each runs with a name server of its own that answers every name with 127.0.0.1.
TEST_F(TlsTest, HostNamesAsUsersWriteThemAreCheckedInTheCertificatesForm) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the rows run in a forked child that ends with its look-up helper still running, which "
                    "ThreadSanitizer counts as a leaked thread";
#endif
    const auto& certs = nettest::TestCertificates();
    struct Case {
        const char* host;
        X509* cert;
        const char* sni;
    } cases[] = {
        {"bücher.test", certs.asciiNamesCert, "xn--bcher-kva.test"},
        {"BÜCHER.test", certs.asciiNamesCert, "xn--bcher-kva.test"},
        {"xn--bcher-kva.test", certs.asciiNamesCert, "xn--bcher-kva.test"},
        {"mx.example.test.", certs.asciiNamesCert, "mx.example.test"},
        {"[127.0.0.1]", certs.goodCert, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string failure = nettest::WithLoopbackResolver([&]() -> std::string {
            Listener listener;
            bool handshakeOk = false;
            std::string sni;
            ServerThread server([&] {
                nettest::ServeTls(
                    listener, c.cert, [](SSL*) {}, &handshakeOk, &sni);
            });
            Recorder client;
            client.socket.DnsLookup(c.host);
            if (!PumpUntil([&] { return client.lookup != -1; })) return "the look-up did not end";
            if (client.lookup != 0) return "look-up: " + net::WSocketErrorDesc(client.lookup);
            client.socket.Addr = client.socket.DnsResult();
            client.socket.Port = std::to_string(listener.Port());
            client.socket.Connect();
            if (!PumpUntil([&] { return client.connected != -1; }) || client.connected != 0) return "connect";
            StartTls(client);
            if (!PumpUntil([&] { return client.tls != -1; })) return "the handshake did not end";
            const int tls = client.tls;
            client.socket.Close();
            client.socket.WaitForClose(5000);
            // Joined before handshakeOk and sni are read, since the server thread writes them.
            server.Join();
            if (tls != 0) return "TLS: " + net::WSocketErrorDesc(tls);
            if (!handshakeOk) return "the server's handshake failed";
            if (sni != c.sni) return "SNI \"" + sni + "\"";
            return "";
        });
        // A "skip: " prefix means the namespaces or the name server could not be had; GTEST_SKIP
        // returns from the test, so later rows do not run.
        if (failure.rfind("skip: ", 0) == 0) GTEST_SKIP() << failure;
        EXPECT_EQ(failure, "");
    }
}

TEST_F(TlsTest, BytesReceivedInPlainBeforeTheHandshakeAreDiscarded) {
    const auto& certs = nettest::TestCertificates();
    Listener listener;
    ServerThread server([&] {
        nettest::ServeTls(
            listener, certs.goodCert,
            [&](SSL* ssl) {
                SslWriteAll(ssl, "250 real\r\n");
                SSL_shutdown(ssl);
            },
            nullptr, nullptr, [](int fd) { nettest::WriteAll(fd, "220 ready\r\n250 injected\r\n"); });
    });

    Recorder client;
    bool started = false;
    // The first data notice starts the handshake with the plain bytes still unread; later notices
    // read decrypted data into received.
    client.onData = [&] {
        if (!started) {
            // The first plain notice: start TLS without reading what came.
            started = true;
            client.socket.SslContext = context.get();
            client.socket.SslEnable = true;
            client.socket.StartSslHandshake();
            return;
        }
        char buffer[1024];
        int n = client.socket.Receive(buffer, sizeof buffer);
        if (n > 0) client.received.append(buffer, static_cast<std::size_t>(n));
    };
    ConnectAs(client, "localhost", listener.Port());
    ASSERT_TRUE(PumpUntil([&] { return client.closed != -1; }));
    EXPECT_EQ(client.tls, 0);
    // Only the line sent over TLS arrives; the plain "220 ready" and "250 injected" lines were
    // dropped.
    EXPECT_EQ(client.received, "250 real\r\n");
}

}  // namespace
