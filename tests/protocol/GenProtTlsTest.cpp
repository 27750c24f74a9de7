// TLS on the engine's connection: before any protocol text, and after a plain-text start.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <unistd.h>

#include "ProtocolTestSupport.h"

namespace {

using nettest::Listener;
using nettest::ServerThread;
using nettest::WriteAll;
using prottest::ReadLine;
using prottest::SslReadLine;
using prottest::SslWriteAll;
using prottest::TestProt;

// Answers every line over TLS with "OK " + the line until the client goes.
void SslEcho(SSL* ssl) {
    // SslReadLine returns "" once SSL_read gives no more bytes, so the echo ends when the client
    // closes; each reply carries the line's own LF.
    for (;;) {
        const std::string line = SslReadLine(ssl);
        if (line.empty()) return;
        SslWriteAll(ssl, "OK " + line);
    }
}

class GenProtTls : public ::testing::Test {
protected:
    void SetUp() override {
        nettest::TestCertificates();  // the test CA is the trust store from now on
        // Request refuses with "Protocol is not running." unless the protocol has started.
        ASSERT_TRUE(prot.StartupProtocol());
    }
    TestProt prot;
};

// The client negotiates TLS before sending any line; the server records whether its handshake
// passed and the name the client sent for SNI.
TEST_F(GenProtTls, TlsBeforeTheFirstLineVerifiesTheServersName) {
    Listener listener;
    bool handshakeOk = false;
    std::string sni;
    ServerThread server([&] {
        nettest::ServeTls(listener, nettest::TestCertificates().goodCert, SslEcho, &handshakeOk, &sni);
    });
    ASSERT_TRUE(prot.Connect("localhost", listener.Port(), 30)) << prot.LastError;
    ASSERT_TRUE(prot.StartTLS()) << prot.LastError;
    EXPECT_TRUE(prot.Worker() && prot.Exchange({"HELLO"})) << prot.LastError;
    EXPECT_TRUE(prot.StartTLS()) << "a second negotiation is no error: " << prot.LastError;
    prot.Disconnect();
    EXPECT_TRUE(prot.Warning.empty()) << prot.Warning;
    server.Join();
    EXPECT_TRUE(handshakeOk);
    // The name sent is the host given to Connect.
    EXPECT_EQ(sni, "localhost");
    EXPECT_EQ(prot.GetTranscript(), (TStringList{"< HELLO", "> OK HELLO"}));
}

TEST_F(GenProtTls, ACertificateNobodyTrustsFailsTheHandshake) {
    Listener listener;
    ServerThread server([&] {
        nettest::ServeTls(listener, nettest::TestCertificates().strangerCert, SslEcho, nullptr, nullptr);
    });
    ASSERT_TRUE(prot.Connect("localhost", listener.Port(), 30)) << prot.LastError;
    EXPECT_FALSE(prot.StartTLS());
    // Only the prefix is checked: rfind at position 0 returns 0 only when LastError starts with
    // it.
    EXPECT_EQ(prot.LastError.rfind("StartTLS: There was an error negotiating SSL/TLS. WinSock Error: 120", 0),
              0u)
        << prot.LastError;
    prot.Disconnect();
    // After a failed negotiation and a disconnect, the connection state is 0.
    EXPECT_EQ(prot.GetConnectionState(), 0);
}

TEST_F(GenProtTls, TextAfterTheGoAheadEndsTheSession) {
    Listener listener;
    // Starts true, so a false result shows that the server saw its handshake fail.
    bool handshakeOk = true;
    ServerThread server([&] {
        nettest::ServeTls(listener, nettest::TestCertificates().goodCert, SslEcho, &handshakeOk, nullptr,
                          [](int fd) {
                              ReadLine(fd);  // STARTTLS
                              // The start of a line sent in plain text must not become part of a secured
                              // reply.
                              WriteAll(fd, "220 go ahead\r\nINJECTED ");
                          });
    });
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
    ASSERT_TRUE(prot.Exchange({"STARTTLS"})) << prot.LastError;
    EXPECT_FALSE(prot.StartTLS());
    EXPECT_EQ(prot.LastError, std::string("StartTLS: ") + clsGenProtThread::kPlainTextBeforeTLS);
    prot.Disconnect();
    server.Join();
    EXPECT_FALSE(handshakeOk);
    EXPECT_EQ(prot.GetConnectionState(), 0);
    // Only the complete go-ahead line reaches the worker; the partial text after it is never
    // delivered as a line.
    EXPECT_EQ(prot.Worker()->ReceivedLines(), (std::vector<std::string>{"220 go ahead"}));
}

}  // namespace
