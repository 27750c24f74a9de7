// The user's time-out governs every wait of a session, however long it is: a server that answers after
// longer than any fixed limit of the client (a greylisting or tarpitting server) is waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeSmtpServer.h"
#include "message/MessageSandbox.h"
#include "smtp/SMTPProt.h"

namespace {

using namespace smtptest;

class UserTimeout : public MessageSandbox {};

// Timeout 90 and a greeting after 70 s: the session opens, and the message goes through.
TEST_F(UserTimeout, AServerThatGreetsAfter70SecondsIsWaitedForWithTimeout90) {
    FakeSmtpServer server(
        {{Do([] { std::this_thread::sleep_for(std::chrono::seconds(70)); }), Send("220 slow.test ESMTP\r\n"),
          Expect("EHLO "), Send("250 slow.test\r\n"), Expect("RSET"), Send("250 ok\r\n"),
          Expect("MAIL FROM:"), Send("250 ok\r\n"), Expect("RCPT TO:"), Send("250 ok\r\n"), Expect("DATA"),
          Send("354 go\r\n"), Data(), Expect("QUIT"), Send("221 bye\r\n"), End()}});
    clsSMTPProt prot;
    ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    clsSMTPEmail email;
    email.OwnFrom = UniString("pat@example.com");
    email.AddTo(UniString("one@example.com"));
    email.SetSubject(UniString("Slow"));
    ASSERT_TRUE(prot.Connect("127.0.0.1", server.Port(), 90)) << prot.LastError;
    EXPECT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    prot.Disconnect();
    prot.ShutdownProtocol();
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

}  // namespace
