#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <openssl/pem.h>

#include "FakeSmtpServer.h"
#include "ReadStall.h"
#include "files/clsPrefs.h"
#include "message/MessageSandbox.h"
#include "message/clsSMTPEmail.h"
#include "net/NetTestSupport.h"
#include "net/TWSocket.h"
#include "protocol/StatusSink.h"
#include "smtp/SMTPProt.h"
#include "text/Base64.h"

extern char** environ;

namespace {

using namespace smtptest;

std::vector<Step> Concat(std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The envelope steps of one message up to the DATA reply.
std::vector<Step> Envelope(const std::string& from, std::vector<std::string> rcpts) {
    std::vector<Step> steps{Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:<" + from + ">"),
                            Send("250 ok\r\n")};
    for (const std::string& r : rcpts) {
        steps.push_back(Expect("RCPT TO:<" + r + ">"));
        steps.push_back(Send("250 ok\r\n"));
    }
    steps.push_back(Expect("DATA"));
    steps.push_back(Send("354 go ahead\r\n"));
    return steps;
}

std::vector<Step> Quit() {
    return {Expect("QUIT"), Send("221 bye\r\n"), End()};
}

// HOME, TMPDIR and the XDG folders in a private folder, empty preferences (the message tests'
// sandbox), and one SMTP controller with a running worker.
class SMTPSession : public MessageSandbox {
protected:
    void SetUp() override {
        // The test CA, which TLS contexts made from now on trust, is made once per program outside
        // the sandboxes that come and go.
        nettest::TestCertificates();
        MessageSandbox::SetUp();
        ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    }
    void TearDown() override {
        prot.ShutdownProtocol();
        MessageSandbox::TearDown();
    }

    clsSMTPProtThread* Worker() { return static_cast<clsSMTPProtThread*>(prot.Thread); }

    void Fill(clsSMTPEmail& email, std::vector<std::string> to = {"one@example.com"}) {
        email.OwnFrom = UniString("Pat Doe <pat@example.com>");
        for (const std::string& t : to) email.AddTo(UniString(t.c_str()));
        email.SetSubject(UniString("Hello"));
        UniStringList body;
        body.Add(UniString("First line"));
        body.Add(UniString("."));
        body.Add(UniString("Last line"));
        email.AddTextBody(&body);
    }

    bool ConnectTo(FakeSmtpServer& server, int timeoutSeconds = 10) {
        return prot.Connect("127.0.0.1", server.Port(), timeoutSeconds);
    }

    // Keeps the connected worker's socket from holding megabytes, so that a server that reads slowly
    // or not at all holds a send up soon. The worker is idle between requests.
    void ShrinkSendBuffer() {
        const int size = 16384;
        ASSERT_EQ(setsockopt(Worker()->Socket->HSocket(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    }

    clsSMTPProt prot;
};

// Bytes that do not compress, the same on every run.
std::string PseudoRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::uint32_t seed = 3;
    for (char& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

bool Contains(const TStringList& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(SMTPSession, DeliversOneMessageAndQuits) {
    FakeSmtpServer server({Concat({
        // The greeting and the EHLO reply arrive cut in the middle of their lines.
        {Split({"22", "0 fake.test", " ESMTP\r\n"}), Expect("EHLO "),
         Split({"250-fake.test\r\n250-SIZE 10", "00\r\n250 HE", "LP\r\n"})},
        Envelope("pat@example.com", {"one@example.com", "two@example.com"}),
        {Data(), Expect("QUIT"), Send("221 bye\r\n"), End()},
    })});
    clsSMTPEmail email;
    Fill(email, {"one@example.com", "Two <two@example.com>"});

    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    EXPECT_EQ(prot.GetConnectionState(), 1);
    ASSERT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "");
    EXPECT_EQ(prot.GetConnectionState(), 0);
    server.Join();
    EXPECT_EQ(server.Failure(), "");

    const auto message = server.Message(0);
    ASSERT_FALSE(message.empty());
    EXPECT_NE(std::find(message.begin(), message.end(), "Subject: Hello"), message.end());
    // The body's "." line arrives stuffed, and the message is not ended by it.
    EXPECT_NE(std::find(message.begin(), message.end(), ".."), message.end());
    EXPECT_NE(std::find(message.begin(), message.end(), "Last line"), message.end());

    const TStringList transcript = prot.GetTranscript();
    EXPECT_TRUE(Contains(transcript, "> SIZE 1000"));
    EXPECT_TRUE(Contains(transcript, "< MAIL FROM:<pat@example.com>"));
    EXPECT_TRUE(Contains(transcript, "< Sent Email Content"));
    EXPECT_FALSE(Contains(transcript, "< Last line")) << "the body after the header block is not logged";
}

TEST_F(SMTPSession, RefusalsWhileOpeningFailTheConnect) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string error;
    } cases[] = {
        {"greeting", {Send("554 go away\r\n"), End()}, "Connect: SMTP Server Error: go away\r\n"},
        {"greeting too long to quote",
         {Send("554-" + std::string(600, 'a') + "\r\n554 " + std::string(600, 'b') + "\r\n"), End()},
         "Connect: SMTP Server Error: " + std::string(600, 'a') + "\r\n" + std::string(1024 - 602, 'b') +
             " [...]\r\n"},
        {"greeting without a code",
         {Send("hello there\r\n"), End()},
         "Connect: SMTP Server did not respond with a proper status code. It returned: hello there"},
        {"EHLO and HELO",
         {Send("220 x\r\n"), Expect("EHLO "), Send("500 what\r\n"), Expect("HELO "), Send("501 no\r\n"),
          End()},
         "Connect: SMTP Server Error: EHlo failed: what\r\n; Helo failed: no\r\n"},
        {"STARTTLS", Concat({Opening(), {Expect("STARTTLS"), Send("454 not now\r\n"), End()}}),
         "Connect: SMTP Server Error: not now\r\n"},
        {"EHLO refused when STARTTLS is wanted",
         {Send("220 x\r\n"), Expect("EHLO "), Send("502 no ehlo\r\n"), Expect("HELO "), Send("250 hi\r\n"),
          End()},
         "Connect: SMTP Server Error: STARTTLS was asked for, but the server refused EHLO: EHlo failed: no "
         "ehlo\r\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server({c.steps});
        const bool tls = std::string(c.name).find("STARTTLS") != std::string::npos;
        prot.SetSessionOptions(0, "", "", "", tls ? 1 : 0);
        EXPECT_FALSE(ConnectTo(server));
        EXPECT_EQ(prot.LastError, c.error);
        EXPECT_EQ(prot.GetConnectionState(), 0) << "a failed connect leaves no connection";
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_F(SMTPSession, RefusalsWhileSendingKeepTheSessionOpen) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string error;
    } cases[] = {
        {"RSET", {Expect("RSET"), Send("451 later\r\n")}, "SendOneEmail: SMTP Server Error: later\r\n"},
        {"MAIL FROM",
         {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("550-no\r\n550 such sender\r\n")},
         "SendOneEmail: SMTP Server Error: no\r\nsuch sender\r\n"},
        {"RCPT TO",
         {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("250 ok\r\n"),
          Expect("RCPT TO:<one@"), Send("550 unknown user\r\n")},
         "SendOneEmail: SMTP Server Error: unknown user\r\n"},
        // RCPT accepted (251), then DATA refused.
        {"DATA",
         {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("250 ok\r\n"), Expect("RCPT TO:"),
          Send("251 forwarding\r\n"), Expect("DATA"), Send("554 no data\r\n")},
         "SendOneEmail: SMTP Server Error: no data\r\n"},
        {"the end of the data",
         Concat({Envelope("pat@example.com", {"one@example.com"}), {Data("552 too big\r\n")}}),
         "SendOneEmail: SMTP Server Error: too big\r\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After the refusal the same session takes the QUIT.
        FakeSmtpServer server({Concat({Opening(), c.steps, Quit()})});
        clsSMTPEmail email;
        Fill(email);
        ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
        EXPECT_FALSE(prot.SendOneEmail(&email, true));
        EXPECT_EQ(prot.LastError, c.error);
        EXPECT_EQ(prot.GetConnectionState(), 1);
        prot.Disconnect();
        EXPECT_EQ(prot.Warning, "");
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_F(SMTPSession, RefusedRecipientsWithoutBreaking) {
    FakeSmtpServer server({Concat({
        Opening(),
        {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("250 ok\r\n"),
         Expect("RCPT TO:<one@"), Send("550 no\r\n"), Expect("RCPT TO:<two@"), Send("250 ok\r\n"),
         Expect("DATA"), Send("354 go\r\n"), Data()},
        // A second message whose recipients are all refused.
        {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("250 ok\r\n"),
         Expect("RCPT TO:<one@"), Send("550 no\r\n"), Expect("RCPT TO:<two@"), Send("550 no\r\n")},
        Quit(),
    })});
    clsSMTPEmail email;
    Fill(email, {"one@example.com", "two@example.com"});
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    EXPECT_TRUE(prot.SendOneEmail(&email, false)) << prot.LastError;
    EXPECT_FALSE(prot.SendOneEmail(&email, false));
    EXPECT_EQ(prot.LastError, "SendOneEmail: No Valid Recipients Found.");
    prot.Disconnect();
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, AuthenticationMechanisms) {
    // CRAM-MD5 checked against OpenSSL's HMAC; the automatic type falls back to LOGIN, then PLAIN.
    FakeSmtpServer server({
        Concat({Opening(), {Expect("AUTH CRAM-MD5"), Cram("tim", "tanstaaftanstaaf")}, Quit()}),
        Concat({Opening(),
                {Expect("AUTH CRAM-MD5"), Send("504 not that\r\n"), Expect("AUTH LOGIN"),
                 Send("334 VXNlcm5hbWU6\r\n"), Expect("Ym9i"), Send("535 no\r\n"),
                 Expect("AUTH PLAIN AGJvYgBzZWNyZXQ="), Send("235 ok\r\n")},
                Quit()}),
        Concat({Opening(), {Expect("AUTH LOGIN"), Send("504 not here\r\n"), End()}}),
    });
    prot.SetSessionOptions(3, "tim", "tanstaaftanstaaf", "", 0);
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    const TStringList transcript = prot.GetTranscript();
    EXPECT_TRUE(Contains(transcript, "< AUTH CRAM-MD5"));
    EXPECT_TRUE(Contains(transcript, "< [CENSORED]"));
    prot.Disconnect();

    // PLAIN sends an empty authorization identity, whatever the sender.
    prot.SetSessionOptions(4, "bob", "secret", "pat@example.com", 0);
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    prot.Disconnect();

    prot.SetSessionOptions(2, "tim", "secret", "", 0);
    EXPECT_FALSE(ConnectTo(server));
    EXPECT_EQ(prot.LastError, "Connect: SMTP Server Error: not here\r\n");
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, PasswordsAreNotSentUnencryptedToAnotherMachine) {
    FakeSmtpServer server({
        Concat({Opening(), {End()}}),
        Concat({Opening(), {Expect("AUTH CRAM-MD5"), Send("504 no\r\n"), End()}}),
        Concat({Opening(), {Expect("AUTH PLAIN "), Send("235 ok\r\n")}, Quit()}),
    });
    Worker()->LoopbackMayAuthInClear = false;  // the test server stands for a remote one
    prot.SetSessionOptions(1, "bob", "secret", "", 0);
    EXPECT_FALSE(ConnectTo(server));
    EXPECT_EQ(prot.LastError, std::string("Connect: ") + clsSMTPProtThread::kPlainAuthRefused);
    // The automatic type may still try CRAM-MD5, which does not reveal the password.
    prot.SetSessionOptions(4, "bob", "secret", "", 0);
    EXPECT_FALSE(ConnectTo(server));
    EXPECT_EQ(prot.LastError, std::string("Connect: ") + clsSMTPProtThread::kPlainAuthRefused);
    // The preference allows it.
    prot.SetSessionOptions(1, "bob", "secret", "", 0);
    prot.SetAllowPlainTextAuth(true);
    EXPECT_TRUE(ConnectTo(server)) << prot.LastError;
    prot.Disconnect();
    server.Join();
    EXPECT_EQ(server.Failure(), "");
    for (const std::string& line : server.Lines()) EXPECT_EQ(line.find("secret"), std::string::npos);
}

TEST_F(SMTPSession, ServerThatDropsTheConnection) {
    FakeSmtpServer server({
        Concat({Opening(), {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Close()}}),
        Concat({Opening(), Quit()}),
    });
    clsSMTPEmail email;
    Fill(email);
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError, std::string("SendOneEmail: ") + clsSMTPProtThread::kClosedByServer);
    prot.Disconnect();
    EXPECT_EQ(prot.LastError, "");
    EXPECT_EQ(prot.Warning, "Disconnect: Not Connected.");
    EXPECT_EQ(prot.GetConnectionState(), 0);
    // The worker is clean: the next session opens normally.
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "");
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, ServerThatNeverAnswers) {
    FakeSmtpServer server({
        {Silent()},
        Concat({Opening(), {Expect("RSET"), Silent()}}),
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConnectTo(server, 1));
    EXPECT_EQ(prot.LastError, std::string("Connect: ") + clsSMTPProtThread::kReplyTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

    clsSMTPEmail email;
    Fill(email);
    // The opening is answered: a time-out a loaded machine keeps, still short for the silent RSET.
    ASSERT_TRUE(ConnectTo(server, 3)) << prot.LastError;
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError, std::string("SendOneEmail: ") + clsSMTPProtThread::kReplyTimedOut);
    prot.Disconnect();
    EXPECT_EQ(prot.GetConnectionState(), 0);
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, TextAfterTheStartTlsGoAheadEndsTheSession) {
    // Nothing the server sent before the handshake may answer a command of the secured session.
    const std::string unasked = clsSMTPProtThread::kUnaskedReply;
    struct Case {
        std::string tail, error;
    } cases[] = {
        {"250 injected\r\n", unasked + "250 injected"},
        {"250-injected\r\n", unasked + "250-injected"},
        {"250 inj", clsGenProtThread::kPlainTextBeforeTLS},
        // A TLS alert record in place of the handshake: its bytes are quoted as printable text (an
        // alert whose last byte is an LF ends a line).
        {std::string("\x15\x03\x03\x00\x02\x02\x0a", 7), unasked + "\\x15\\x03\\x03\\x00\\x02\\x02"},
        {std::string("\x15\x03\x03\x00\x02\x02\x28", 7), clsGenProtThread::kPlainTextBeforeTLS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        FakeSmtpServer server(
            {Concat({Opening(), {Expect("STARTTLS"), Send("220 go ahead\r\n" + c.tail), End()}})});
        prot.SetSessionOptions(0, "", "", "", 1);
        EXPECT_FALSE(ConnectTo(server));
        EXPECT_EQ(prot.LastError, "Connect: " + c.error);
        EXPECT_EQ(prot.GetConnectionState(), 0);
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_F(SMTPSession, RepliesThatNoCommandAwaitsEndTheSession) {
    const std::string unasked = "The SMTP server sent a reply that was not asked for: ";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool whileSending;  // the session opens; the send fails
        std::string error;
    } cases[] = {
        {"a line after the greeting",
         {Send("220 fake.test ESMTP\r\n250 unasked\r\n"), End()},
         false,
         "Connect: " + unasked + "250 unasked"},
        {"part of a line waiting when EHLO is due",
         {Send("220 fake.test ESMTP\r\n250 unfini"), End()},
         false,
         "Connect: " + unasked + "250 unfini"},
        {"the replies to RCPT and DATA with MAIL's",
         Concat({Opening(),
                 {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"),
                  Send("250 sender ok\r\n250 rcpt ok\r\n354 go ahead\r\n"), End()}}),
         true, "SendOneEmail: " + unasked + "250 rcpt ok"},
        // The early 250 must not pass for the answer to the final "." (which would be refused).
        {"a 250 with the 354",
         Concat({Opening(),
                 {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("250 ok\r\n"),
                  Expect("RCPT TO:"), Send("250 ok\r\n"), Expect("DATA"),
                  Send("354 go ahead\r\n250 queued\r\n"), DataUntilEnd()}}),
         true, "SendOneEmail: " + unasked + "250 queued"},
        {"421 with the greeting",
         {Send("220 fake.test ESMTP\r\n421 going down\r\n"), End()},
         false,
         "Connect: SMTP Server Error: going down\r\n"},
        // No HELO and no QUIT follow a 421.
        {"421 to EHLO",
         {Send("220 fake.test ESMTP\r\n"), Expect("EHLO "), Send("421 closing\r\n"), End()},
         false,
         "Connect: SMTP Server Error: closing\r\n"},
        {"421 to RSET", Concat({Opening(), {Expect("RSET"), Send("421 shutting down\r\n"), End()}}), true,
         "SendOneEmail: SMTP Server Error: shutting down\r\n"},
    };
    for (Case& c : cases) {
        // The first case runs several times: the outcome must not depend on timing.
        const int runs = &c == &cases[0] ? 5 : 1;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(c.name);
            FakeSmtpServer server({c.steps});
            clsSMTPEmail email;
            Fill(email);
            if (c.whileSending) {
                ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
                EXPECT_FALSE(prot.SendOneEmail(&email, true));
            } else {
                EXPECT_FALSE(ConnectTo(server));
            }
            EXPECT_EQ(prot.LastError, c.error);
            prot.Disconnect();
            EXPECT_EQ(prot.GetConnectionState(), 0);
            server.Join();
            EXPECT_EQ(server.Failure(), "");
        }
    }
}

TEST_F(SMTPSession, TheAnswerAfterTheMessagesEnd) {
    using namespace std::chrono;
    const std::string outOfStep = std::string("Disconnect: ") + clsSMTPProtThread::kRepliesOutOfStep;
    const std::string disagree = std::string("Disconnect: ") + clsSMTPProtThread::kRepliesDisagree;
    const std::string sendError = "SendOneEmail: ";
    auto pause = [](int ms) { return Do([ms] { std::this_thread::sleep_for(milliseconds(ms)); }); };
    // The server has sent what stands before this step: the client's QUIT waits for it (kept).
    std::atomic<int> spoken{0};
    const Step spoke = Do([&spoken] { spoken.fetch_add(1); });
    // Disagree: the 250 answered "sent", a refusal behind it makes the session's end say otherwise.
    enum Outcome { Sent, Refused, Unsure, Disagree };
    struct Case {
        const char* name;
        std::vector<Step> afterData;  // the server's part from the message's end on
        int runs;
        Outcome outcome;
        std::string error;    // SendOneEmail's when it fails
        std::string warning;  // the start of the warning after Disconnect when the replies went out of
                              // step; "" when they did not
        bool quitAfterSpoke = false;  // Disconnect waits for the server's `spoke` step and its effect
    } cases[] = {
        // No answer to the "." was read: the server may well have stored the message.
        {"cut before the reply", {Data(""), Close()}, 1, Unsure,
         sendError + clsSMTPProtThread::kClosedByServer, ""},
        {"cut inside the reply's code", {Data("25"), Close()}, 1, Unsure,
         sendError + "SMTP Server did not respond with a proper status code. It returned: 25", ""},
        {"cut inside a reply of several lines", {Data("250-2.0.0 queued\r\n"), Close()}, 1, Unsure,
         sendError + clsSMTPProtThread::kReplyCutShort, ""},
        {"never answered", {Data(""), Silent()}, 1, Unsure, sendError + clsSMTPProtThread::kReplyTimedOut,
         ""},
        // A complete 250 in step took the message, unless a refusal follows it.
        {"cut after the reply", {Data("250 2.0.0 queued\r\n"), Close()}, 1, Sent, "", ""},
        {"250 and another 250 in one piece", {Data("250 2.0.0 queued\r\n250 2.0.0 again\r\n"), End()}, 3,
         Sent, "", ""},
        {"QUIT's reply twice",
         {Data("250 2.0.0 queued\r\n"), Expect("QUIT"), Send("221 bye\r\n221 bye\r\n"), End()}, 1, Sent,
         "", ""},
        {"250 and 554 in one piece",
         {Data("250 2.0.0 fake accept\r\n554 5.6.0 message rejected\r\n"), End()}, 3, Disagree, "",
         disagree + "554 5.6.0 message rejected\r\n"},
        {"250, then 554 2 ms later",
         {Data("250 2.0.0 fake accept\r\n"), pause(2), Send("554 5.6.0 message rejected\r\n"), spoke,
          AnswerUntilEnd("QUIT", "221 bye\r\n")},
         3, Disagree, "", disagree + "554 5.6.0 message rejected\r\n", true},
        {"250, then 554 20 ms later",
         {Data("250 2.0.0 fake accept\r\n"), pause(20), Send("554 5.6.0 message rejected\r\n"), spoke,
          AnswerUntilEnd("QUIT", "221 bye\r\n")},
         2, Disagree, "", disagree + "554 5.6.0 message rejected\r\n", true},
        {"250 and 421 in one piece", {Data("250 2.0.0 queued\r\n421 4.3.2 closing now\r\n"), End()}, 3, Sent,
         "", ""},
        {"250, then 421 5 ms later",
         {Data("250 2.0.0 queued\r\n"), pause(5), Send("421 4.3.2 closing now\r\n"), Close()}, 1, Sent, "",
         ""},
        // QUIT's reply, whatever it says, and what follows it are no word on the message.
        {"QUIT refused", {Data("250 2.0.0 queued\r\n"), Expect("QUIT"), Send("500 what\r\n"), End()}, 1,
         Sent, "", ""},
        {"QUIT answered by a refusal of the message",
         {Data("250 2.0.0 queued\r\n"), Expect("QUIT"), Send("554 5.6.0 message rejected\r\n"), End()},
         1, Sent, "", ""},
        {"a refusal behind QUIT's 221",
         {Data("250 2.0.0 queued\r\n"), Expect("QUIT"),
          Send("221 bye\r\n554 5.6.0 message rejected\r\n"), End()},
         3, Sent, "", ""},
        {"a refusal after QUIT's 221",
         {Data("250 2.0.0 queued\r\n"), Expect("QUIT"), Send("221 bye\r\n"), pause(5),
          Send("554 5.6.0 message rejected\r\n"), End()},
         1, Sent, "", ""},
        {"250, then QUIT answered 221 twice and a second 250",
         {Data("250 2.0.0 queued\r\n"), Send("250 2.0.0 again\r\n"), Expect("QUIT"),
          Send("221 bye\r\n221 bye\r\n"), End()},
         1, Sent, "", ""},
        // A complete refusal is the answer.
        {"refused", {Data("554 5.6.0 no\r\n"), AnswerUntilEnd("QUIT", "221 bye\r\n")}, 1, Refused,
         sendError + "SMTP Server Error: 5.6.0 no\r\n", ""},
        // A server that closes in answer to the end (a rate limit) did not take the message.
        {"421 to the end", {Data("421 4.7.0 Try again later\r\n"), End()}, 1, Refused,
         sendError + "SMTP Server Error: 4.7.0 Try again later\r\n", ""},
        // The reply taken for the message's answered something else: the 250 behind it may be the
        // message's.
        {"an unasked line before the 250", {Data("220 2.0.0 hello\r\n250 2.0.0 queued\r\n"), End()}, 3,
         Refused, sendError + "SMTP Server Error: 2.0.0 hello\r\n", outOfStep + "250 2.0.0 queued\r\n"},
    };
    for (Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            FakeSmtpServer server(
                {Concat({Opening(), Envelope("pat@example.com", {"one@example.com"}), c.afterData})});
            clsSMTPEmail email;
            Fill(email);
            Worker()->FinalReplyTimeoutSeconds = 2;
            ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
            const bool taken = c.outcome == Sent || c.outcome == Disagree;
            EXPECT_EQ(prot.SendOneEmail(&email, true), taken) << prot.LastError;
            EXPECT_EQ(prot.LastError, c.error);
            EXPECT_EQ(prot.RequestTaken(), taken);
            EXPECT_EQ(prot.RequestOutcomeUnsure(), c.outcome == Unsure);
            if (c.quitAfterSpoke) {
                // The refusal came before QUIT: the worker takes it in and ends the session.
                const auto due = steady_clock::now() + seconds(10);
                while (spoken.load() == 0 && steady_clock::now() < due) std::this_thread::sleep_for(1ms);
                spoken.store(0);
                while (prot.GetConnectionState() != 0 && steady_clock::now() < due)
                    std::this_thread::sleep_for(1ms);
            }
            prot.Disconnect();
            EXPECT_EQ(prot.RepliesOutOfStep(), !c.warning.empty()) << prot.Warning;
            if (!c.warning.empty()) {
                EXPECT_EQ(prot.Warning.substr(0, c.warning.size()), c.warning);
            }
            EXPECT_EQ(prot.GetConnectionState(), 0);
            server.Join();
            EXPECT_EQ(server.Failure(), "");
            EXPECT_FALSE(server.Message(0).empty());
        }
    }

    // A 250 that the server sent while the message was still coming in, then a 554 to the end: a 250
    // read after the end went out is taken for its reply, and the 554 disagrees; one read before is
    // refused, and the message is never ended.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("a 250 inside the data, then 554, run " + std::to_string(run));
        FakeSmtpServer server({Concat({Opening(), Envelope("pat@example.com", {"one@example.com"}),
                                       {EarlyData("250 2.0.0 early\r\n", "554 5.6.0 message rejected\r\n"),
                                        AnswerUntilEnd("QUIT", "221 bye\r\n")}})});
        clsSMTPEmail email;
        Fill(email);
        ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
        const bool sent = prot.SendOneEmail(&email, true);
        const std::string error = prot.LastError;
        const bool taken = prot.RequestTaken();
        // The 554 follows the end at once: before QUIT, the worker takes it in and ends the session
        // (read as QUIT's reply it would say nothing).
        const auto due = steady_clock::now() + seconds(10);
        while (sent && prot.GetConnectionState() != 0 && steady_clock::now() < due)
            std::this_thread::sleep_for(1ms);
        prot.Disconnect();
        server.Join();
        EXPECT_EQ(server.Failure(), "");
        const std::vector<std::string> lines = server.Lines();
        if (std::find(lines.begin(), lines.end(), "<message>") != lines.end()) {
            EXPECT_TRUE(sent && taken) << error;
            EXPECT_EQ(prot.Warning.substr(0, disagree.size()), disagree);
        } else {
            EXPECT_FALSE(sent || taken);
            EXPECT_EQ(error, sendError + clsSMTPProtThread::kUnaskedReply + "250 2.0.0 early");
            EXPECT_FALSE(prot.RepliesOutOfStep()) << prot.Warning;
        }
    }
}

// A server that closes the session with a 421 right behind its 235 to AUTH (a submission server
// whose relay is down): its reason is the answer, whether it comes with the 235, or after the
// connect was answered (and the worker has taken in the close, or not yet).
TEST_F(SMTPSession, AServersReasonForClosingAnswersTheNextRequest) {
    using namespace std::chrono;
    const std::string reason = "SMTP Server Error: 4.3.0 Relay not available\r\n";
    for (int variant = 0; variant < 5; ++variant) {
        // At once, the request meets the close in the worker, or in the controller once the worker
        // has taken it in (or, when the 421 is not read yet, in answer to RSET); the reason is the
        // close's, also when the session's last request failed for another.
        SCOPED_TRACE(variant == 0   ? "with the 235"
                     : variant == 1 ? "once the close was taken in"
                     : variant == 2 ? "at once"
                     : variant == 3 ? "after a refused message"
                                    : "behind the 250 to a message");
        std::promise<void> connected;
        std::atomic<bool> closed{false};
        std::vector<Step> afterAuth;
        if (variant == 0) {
            afterAuth = {Send("235 2.7.0 ok\r\n421 4.3.0 Relay not available\r\n"), End()};
        } else {
            auto answered = connected.get_future().share();
            afterAuth = {Send("235 2.7.0 ok\r\n"), Do([answered] { answered.wait_for(seconds(10)); }),
                         Send("421 4.3.0 Relay not available\r\n"), Do([&closed] { closed = true; }),
                         Silent()};
            if (variant >= 3) {
                const std::vector<Step> refused =
                    Concat({{Send("235 2.7.0 ok\r\n")}, Envelope("pat@example.com", {"one@example.com"}),
                            {Data(variant == 3 ? "554 5.6.0 no\r\n" : "250 ok\r\n421 4.3.0 Relay not available\r\n")}});
                if (variant == 4) afterAuth = {Do([&closed] { closed = true; }), End()};
                else afterAuth.erase(afterAuth.begin());
                afterAuth.insert(afterAuth.begin(), refused.begin(), refused.end());
            }
        }
        FakeSmtpServer server({Concat({{Send("220 fake.test ESMTP\r\n"), Expect("EHLO "),
                                        Send("250-fake.test\r\n250 AUTH PLAIN\r\n"), Expect("AUTH PLAIN ")},
                                       afterAuth})});
        prot.SetSessionOptions(1, "bob", "secret", "", 0);
        clsSMTPEmail email;
        Fill(email);
        if (variant == 0) {
            EXPECT_FALSE(ConnectTo(server));
            EXPECT_EQ(prot.LastError, "Connect: " + reason);
        } else {
            ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
            if (variant == 3) {
                EXPECT_FALSE(prot.SendOneEmail(&email, true));
                EXPECT_EQ(prot.LastError, "SendOneEmail: SMTP Server Error: 5.6.0 no\r\n");
            }
            if (variant == 4) EXPECT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
            connected.set_value();
            const auto due = steady_clock::now() + seconds(10);
            while (!closed && steady_clock::now() < due) std::this_thread::sleep_for(1ms);
            if (variant != 2) {
                while (prot.GetConnectionState() != 0 && steady_clock::now() < due)
                    std::this_thread::sleep_for(1ms);
            }
            EXPECT_FALSE(prot.SendOneEmail(&email, true));
            EXPECT_EQ(prot.LastError, "SendOneEmail: " + reason);
        }
        prot.Disconnect();
        EXPECT_EQ(prot.GetConnectionState(), 0);
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
    // A new session forgets the reason of the last.
    FakeSmtpServer server({Concat({Opening(), {End()}})});
    prot.SetSessionOptions(0, "", "", "", 0);
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    prot.Disconnect();
    clsSMTPEmail email;
    Fill(email);
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError, "Not Connected.");
    server.Join();
}

// A refused AUTH from a server that keeps its end of the connection open: the failed connect waits for
// the server's close no longer than the time-out.
TEST_F(SMTPSession, AFailedSessionsCloseWaitsNoLongerThanTheTimeout) {
    using namespace std::chrono;
    std::promise<void> answered;
    auto released = answered.get_future().share();
    FakeSmtpServer server({Concat(
        {{Send("220 fake.test ESMTP\r\n"), Expect("EHLO "), Send("250-fake.test\r\n250 AUTH PLAIN\r\n"),
          Expect("AUTH PLAIN "), Send("535 5.7.8 no\r\n"),
          // The server neither reads nor closes until the connect has answered.
          Do([released] { released.wait_for(seconds(30)); })}})});
    prot.SetSessionOptions(1, "bob", "secret", "", 0);
    const auto start = steady_clock::now();
    EXPECT_FALSE(ConnectTo(server, 1));
    const auto took = steady_clock::now() - start;
    answered.set_value();
    EXPECT_EQ(prot.LastError, "Connect: SMTP Server Error: 5.7.8 no\r\n");
    // The socket's own close limit is 10 s.
    EXPECT_LT(took, seconds(6));
    server.Join();
}

// A machine whose name no hosts file holds, with a name server that never answers: the send to a
// server on 127.0.0.1, which needs no name, waits one look-up limit for the greeting's name and
// none for the Message-ID's, and greets with an address.
TEST_F(SMTPSession, ASendOverLoopbackWaitsOneLimitForTheMachinesName) {
    // The child made for the namespaces has only the threads it starts itself.
    prot.ShutdownProtocol();
    const std::string outcome = nettest::WithSilentResolver("dovrane-nowhere-host", [this] {
        using Clock = std::chrono::steady_clock;
        FakeSmtpServer server({Concat({Opening(), Envelope("pat@example.com", {"one@example.com"}),
                                       {Data(), AnswerUntilEnd("QUIT", "221 bye\r\n")}})});
        clsSMTPProt smtp;
        if (!smtp.StartupProtocol()) return "startup: " + smtp.LastError;
        static_cast<clsSMTPProtThread*>(smtp.Thread)->OwnNameLimitMs = 3000;
        smtp.SetSessionOptions(0, "", "", "pat@example.com", 0);
        const auto start = Clock::now();
        if (!smtp.Connect("127.0.0.1", server.Port(), 30)) return "connect: " + smtp.LastError;
        clsSMTPEmail email;
        Fill(email);
        if (!smtp.SendOneEmail(&email, true)) return "send: " + smtp.LastError;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        smtp.Disconnect();
        smtp.ShutdownProtocol();
        server.Join();
        std::string failure = server.Failure();
        // One limit of 3 s, not two.
        if (ms < 2500 || ms > 5500) failure += " the send took " + std::to_string(ms) + " ms;";
        const std::vector<std::string> lines = server.Lines();
        if (lines.empty() || lines[0].rfind("EHLO [", 0) != 0)
            failure += " greeted with \"" + (lines.empty() ? std::string() : lines[0]) + "\";";
        return failure;
    });
    if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

TEST_F(SMTPSession, ARefusalInTheMiddleOfTheDataIsTheError) {
    // The server refuses after 1 MiB of a 20 MiB message and closes while the rest is on its way: the
    // client's send fails on the reset, and the server's reason is what the user reads.
    const std::string path = WriteFile("large.bin", PseudoRandomBytes(20 << 20));
    for (const bool tls : {false, false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        std::vector<Step> opening = Opening();
        if (tls) opening.insert(opening.begin(), StartTls());
        FakeSmtpServer server({Concat({opening,
                                       Envelope("pat@example.com", {"one@example.com"}),
                                       {RefuseData(1 << 20, "554 5.3.4 stop\r\n")}})});
        clsSMTPEmail email;
        Fill(email);
        email.AddAttachment(UniString(path.c_str()));
        prot.SetSessionOptions(0, "", "", "", tls ? 2 : 0);
        ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
        EXPECT_FALSE(prot.SendOneEmail(&email, true));
        EXPECT_EQ(prot.LastError, "SendOneEmail: SMTP Server Error: 5.3.4 stop\r\n");
        prot.Disconnect();
        EXPECT_EQ(prot.GetConnectionState(), 0);
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_F(SMTPSession, StartTlsGoAheadWithItsLineEndSplit) {
    struct Case {
        const char* name;
        std::vector<std::string> goAhead;  // sent 200 ms apart
        int authType;
        std::string error;  // "" when the session opens
    } cases[] = {
        {"CR, then LF", {"220 go ahead\r", "\n"}, 0, ""},
        {"CR, then LF, with AUTH", {"220 go ahead\r", "\n"}, 1, ""},
        // Any other byte is plain text sent too early.
        {"CR, then a line",
         {"220 go ahead\r", "250 early\r\n"},
         0,
         std::string("Connect: ") + clsSMTPProtThread::kUnaskedReply + "250 early"},
        {"CR, then part of a line",
         {"220 go ahead\r", "250 ea"},
         0,
         std::string("Connect: ") + clsGenProtThread::kPlainTextBeforeTLS},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps = Concat({Opening(), {Expect("STARTTLS"), Split(c.goAhead, 200)}});
        if (c.error.empty()) {
            steps =
                Concat({steps, {StartTls(), Expect("EHLO "), Send("250-fake.test\r\n250 AUTH PLAIN\r\n")}});
            if (c.authType != 0) steps = Concat({steps, {Expect("AUTH PLAIN "), Send("235 ok\r\n")}});
            steps = Concat({steps, Quit()});
        } else {
            steps.push_back(End());
        }
        FakeSmtpServer server({steps});
        prot.SetSessionOptions(c.authType, "bob", "secret", "", 1);
        EXPECT_EQ(ConnectTo(server), c.error.empty()) << prot.LastError;
        EXPECT_EQ(prot.LastError, c.error);
        prot.Disconnect();
        EXPECT_EQ(prot.GetConnectionState(), 0);
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

// The PEM text of a certificate.
std::string Pem(X509* certificate) {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, certificate);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(out, &bytes);
    std::string text(bytes, static_cast<std::size_t>(length));
    BIO_free(out);
    return text;
}

TEST_F(SMTPSession, ServerCertificatesTheSettingsAccept) {
    const nettest::Certificates& certificates = nettest::TestCertificates();
    const std::string strangerCa = WriteFile("stranger-ca.pem", Pem(certificates.strangerCa));
    const std::string notPem = WriteFile("not-pem.txt", "just some text\n");
    const std::string tooLarge =
        WriteFile("large-ca.pem", std::string(clsGenProtThread::kMaxCAFileBytes + 1, '#'));
    // A pipe that nobody writes: read as a file, it would never end.
    const std::string pipe = std::filesystem::path(strangerCa).parent_path() / "ca-pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string caFolder = std::filesystem::path(strangerCa).parent_path() / "ca-folder";
    std::filesystem::create_directory(caFolder);
    const std::string hint = clsGenProtThread::kCertificateHint;
    struct Case {
        const char* name;
        ServerCertificate shown;
        bool verify;
        std::string caFile;
        std::string error;  // "" when the session opens; else what the error holds
    } cases[] = {
        {"self-signed, verified", SelfSignedCertificate, true, "",
         "WinSock Error: 12018; TLS certificate verification failed: self-signed certificate" + hint},
        {"self-signed, not verified", SelfSignedCertificate, false, "", ""},
        {"private CA, its file trusted", StrangerCertificate, true, strangerCa, ""},
        {"private CA, not trusted", StrangerCertificate, true, "",
         "unable to get local issuer certificate" + hint},
        {"the system's CA with a CA file", TrustedCertificate, true, strangerCa, ""},
        {"another name with a CA file", WrongNameCertificate, true, strangerCa,
         "WinSock Error: 12064; TLS certificate verification failed: IP address mismatch" + hint},
        {"missing CA file", StrangerCertificate, true, strangerCa + ".gone",
         "Connect: Could not read the CA file \"" + strangerCa + ".gone\": File does not exist."},
        {"CA file without a certificate", StrangerCertificate, true, notPem,
         "Connect: Could not use the CA file \"" + notPem + "\": The file holds no PEM certificate."},
        {"CA file too large", StrangerCertificate, true, tooLarge,
         "Connect: Could not read the CA file \"" + tooLarge + "\": it is larger than 4194304 bytes."},
        {"CA file that is a pipe", StrangerCertificate, true, pipe,
         "Connect: Could not read the CA file \"" + pipe + "\": Could not open file."},
        {"CA file that is a folder", StrangerCertificate, true, caFolder,
         "Connect: Could not read the CA file \"" + caFolder + "\": File is not a File (it's a Folder)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps{StartTls(c.shown)};
        if (c.error.empty()) steps = Concat({steps, Opening(), Quit()});
        FakeSmtpServer server({steps});
        prot.SetSessionOptions(0, "", "", "", 2);
        prot.SetTLSOptions(c.verify, c.caFile);
        EXPECT_EQ(ConnectTo(server), c.error.empty()) << prot.LastError;
        if (c.error.empty()) {
            EXPECT_EQ(prot.LastError, "");
            prot.Disconnect();
        } else {
            EXPECT_EQ(prot.LastError.rfind("Connect: ", 0), 0u) << prot.LastError;
            EXPECT_NE(prot.LastError.find(c.error), std::string::npos) << prot.LastError;
        }
        EXPECT_EQ(prot.GetConnectionState(), 0);
        server.Join();
        EXPECT_EQ(server.Failure(), c.error.empty() ? "" : "TLS handshake failed");
    }
}

// A CA file that cannot be used ends the session where TLS was to begin: nothing more goes out in
// plain text (neither on a connection that is TLS from the start nor after the go-ahead to STARTTLS),
// and the error says why.
TEST_F(SMTPSession, ACAFileThatFailsEndsTheSessionBeforeTls) {
    const std::string missing = WriteFile("present.pem", "") + ".gone";
    const std::vector<Step> beforeConnect{End()};
    const std::vector<Step> afterConnect =
        Concat({Opening(), {Expect("STARTTLS"), Send("220 go ahead\r\n"), End()}});
    for (const auto& [tlsType, steps] : {std::pair{2, beforeConnect}, std::pair{1, afterConnect}}) {
        SCOPED_TRACE(tlsType);
        FakeSmtpServer server({steps});
        prot.SetSessionOptions(0, "", "", "", tlsType);
        prot.SetTLSOptions(true, missing);
        EXPECT_FALSE(ConnectTo(server));
        EXPECT_EQ(prot.LastError,
                  "Connect: Could not read the CA file \"" + missing + "\": File does not exist.");
        EXPECT_EQ(prot.GetConnectionState(), 0);
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_F(SMTPSession, AutomaticAuthenticationTriesOnlyWhatTheServerOffers) {
    const std::vector<Step> login{Expect("AUTH LOGIN"), Send("334 VXNlcm5hbWU6\r\n"),
                                  Expect("Ym9i"),       Send("334 UGFzc3dvcmQ6\r\n"),
                                  Expect("c2VjcmV0"),   Send("235 ok\r\n")};
    auto opening = [](const std::string& ehloReply) {
        return std::vector<Step>{Send("220 fake.test ESMTP\r\n"), Expect("EHLO "), Send(ehloReply)};
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int tlsType;
        std::string error;
    };
    std::vector<Case> cases = {
        {"LOGIN and PLAIN offered",
         Concat({opening("250-fake.test\r\n250 AUTH PLAIN LOGIN\r\n"), login, Quit()}), 0, ""},
        {"LOGIN refused, PLAIN next",
         Concat({opening("250-fake.test\r\n250-SIZE 100\r\n250 auth login plain\r\n"),
                 {Expect("AUTH LOGIN"), Send("504 no\r\n"), Expect("AUTH PLAIN AGJvYgBzZWNyZXQ="),
                  Send("235 ok\r\n")},
                 Quit()}),
         0, ""},
        {"only LOGIN offered and refused",
         Concat({opening("250-fake.test\r\n250 AUTH LOGIN\r\n"),
                 {Expect("AUTH LOGIN"), Send("535 no\r\n"), End()}}),
         0,
         "Connect: Could not Authenticate with any of the known Authentication Types; Last SMTP Server "
         "Error: no\r\n"},
        {"none of the known ones offered",
         Concat({opening("250-fake.test\r\n250 AUTH XOAUTH2 GSSAPI\r\n"), {End()}}), 0,
         "Connect: Could not Authenticate with any of the known Authentication Types; the SMTP server offers "
         "only: XOAUTH2 GSSAPI"},
        {"the offer after STARTTLS counts",
         Concat({opening("250-fake.test\r\n250-STARTTLS\r\n250 AUTH CRAM-MD5\r\n"),
                 {Expect("STARTTLS"), Send("220 go ahead\r\n"), StartTls(), Expect("EHLO "),
                  Send("250-fake.test\r\n250 AUTH LOGIN\r\n")},
                 login,
                 Quit()}),
         1, ""},
        {"no AUTH line: every mechanism in turn",
         Concat({Opening(), {Expect("AUTH CRAM-MD5"), Send("504 no\r\n")}, login, Quit()}), 0, ""},
    };
    // A server's list is quoted like its other texts: cut at the bound.
    std::string many;
    for (int i = 0; i < 200; ++i) many += (i ? " X-MECH-" : "X-MECH-") + std::to_string(1000 + i);
    cases.push_back({"a long list of unknown ones",
                     Concat({opening("250-fake.test\r\n250 AUTH " + many + "\r\n"), {End()}}), 0,
                     "Connect: Could not Authenticate with any of the known Authentication Types; the SMTP "
                     "server offers only: " +
                         many.substr(0, kMaxQuotedServerText) + kQuotedTextCutMark});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server({c.steps});
        prot.SetSessionOptions(4, "bob", "secret", "", c.tlsType);
        EXPECT_EQ(ConnectTo(server), c.error.empty()) << prot.LastError;
        EXPECT_EQ(prot.LastError, c.error);
        if (c.error.empty()) prot.Disconnect();
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_F(SMTPSession, TlsFailuresAreNamed) {
    // The server insists on a client certificate. In TLS 1.3 the handshake is done on this side when
    // its alert comes, in answer to the first read; in TLS 1.2 the alert fails the handshake.
    struct Case {
        const char* name;
        ServerCertificate shown;
        bool tls12, verify;
        std::string error;
    } cases[] = {
        {"TLS 1.3", TrustedCertificate, false, true,
         "Connect: The TLS session with the server failed. WinSock Error: 14116; TLS alert from the server: "
         "certificate required"},
        // With verification off, a chain that would not verify is no reason given for a failure.
        {"TLS 1.2, not verified, a private CA", StrangerCertificate, true, false,
         "Connect: There was an error negotiating SSL/TLS. WinSock Error: 14040; TLS alert from the server: "
         "handshake failure"},
        {"TLS 1.2, not verified", SelfSignedCertificate, true, false,
         "Connect: There was an error negotiating SSL/TLS. WinSock Error: 14040; TLS alert from the server: "
         "handshake failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server({{StartTls(c.shown, true, c.tls12)}});
        prot.SetSessionOptions(0, "", "", "", 2);
        prot.SetTLSOptions(c.verify, "");
        EXPECT_FALSE(ConnectTo(server));
        EXPECT_EQ(prot.LastError, c.error);
        server.Join();
        EXPECT_EQ(server.Failure(), "TLS handshake failed");
    }
    prot.SetTLSOptions(true, "");
    // A fatal alert in the middle of the message data.
    const std::string path = WriteFile("large.bin", PseudoRandomBytes(4 << 20));
    FakeSmtpServer server({Concat({{StartTls()},
                                   Opening(),
                                   Envelope("pat@example.com", {"one@example.com"}),
                                   {AlertInData(256 << 10)}})});
    clsSMTPEmail email;
    Fill(email);
    email.AddAttachment(UniString(path.c_str()));
    prot.SetSessionOptions(0, "", "", "", 2);
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_NE(prot.LastError.find("WinSock Error: 14020; TLS alert from the server: bad record mac"),
              std::string::npos)
        << prot.LastError;
    prot.Disconnect();
    EXPECT_EQ(prot.GetConnectionState(), 0);
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

// The resident memory of this process in KiB.
long ResidentKiB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(SMTPSession, EndlessRepliesAreCutOff) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int timeoutSeconds;
        std::string error;
        milliseconds most;
    } cases[] = {
        {"continuation lines as fast as they go", {Flood("220-" + std::string(70, 'x') + "\r\n")}, 2,
         clsSMTPProtThread::kReplyTooLong, milliseconds(1500)},
        // Each piece holds a second reply that no command awaits.
        {"whole replies as fast as they go", {Flood("220 x\r\n220 y\r\n")}, 2,
         clsSMTPProtThread::kUnaskedReply + std::string("220 y"), milliseconds(1500)},
        // Bytes that keep arriving do not stretch the time-out.
        {"a continuation line every 100 ms", {Flood("220-slow\r\n", 100)}, 1, clsSMTPProtThread::kReplyTimedOut,
         milliseconds(3000)},
        // The flood starts once the refused session has begun to close: the cut-off ends the close,
        // and the refusal stays the error.
        {"whole replies while a refused session closes",
         {Send("220 hi\r\n"), Expect("EHLO "), Send("500 no\r\n"), Expect("HELO "), Send("500 no\r\n"),
          Silent(), Flood("250 x\r\n")},
         2, "SMTP Server Error: EHlo failed: no\r\n; Helo failed: no\r\n", milliseconds(1500)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server({c.steps});
        std::atomic<bool> done{false};
        const long before = ResidentKiB();
        long peak = before;
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak, ResidentKiB());
                std::this_thread::sleep_for(milliseconds(5));
            }
        });
        const auto start = steady_clock::now();
        EXPECT_FALSE(ConnectTo(server, c.timeoutSeconds));
        const auto took = steady_clock::now() - start;
        done = true;
        sampler.join();
        EXPECT_EQ(prot.LastError, "Connect: " + c.error);
        EXPECT_LT(took, c.most);
        EXPECT_LT(peak - before, 16 * 1024) << "KiB more while the server sent";
        EXPECT_EQ(prot.GetConnectionState(), 0);
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

// A shown status window whose user asks to stop once `asked` holds.
class CancellingSink : public clsStatusSink {
public:
    explicit CancellingSink(std::function<bool()> asked) : asked_(std::move(asked)) { SetStatusSink(this); }
    ~CancellingSink() override { SetStatusSink(nullptr); }
    bool IsShown() const override { return true; }
    bool CancelRequested() const override { return asked_(); }

private:
    std::function<bool()> asked_;
};

TEST_F(SMTPSession, ConnectTheControllerGaveUpOnLeavesNoSession) {
    using namespace std::chrono;
    std::promise<void> gaveUp, greeted;
    std::shared_future<void> controllerGaveUp = gaveUp.get_future().share();
    std::future<void> lateGreetingSent = greeted.get_future();
    std::atomic<bool> accepted{false};
    FakeSmtpServer server({
        // The greeting comes once the controller has given up.
        {Do([controllerGaveUp, &accepted] {
             accepted = true;
             controllerGaveUp.wait_for(seconds(60));
         }),
         Send("220 late\r\n"), Do([&greeted] { greeted.set_value(); }), End()},
        Concat({Opening(), Quit()}),
    });
    {
        // The user gives up while the worker waits for the greeting, long before the worker would.
        CancellingSink sink([&accepted] { return accepted.load(); });
        EXPECT_FALSE(ConnectTo(server, 30));
    }
    EXPECT_EQ(prot.LastError, "Connect: Cancelled by the user.");
    gaveUp.set_value();
    ASSERT_EQ(lateGreetingSent.wait_for(seconds(60)), std::future_status::ready);
    // The next send, as the e-mail functions make it, connects anew.
    if (!prot.IsProtocolStarted()) {
        ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    }
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "");
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, TheReplyToTheFinalDotHasItsOwnLongerWait) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        std::vector<Step> reply;
        int limitSeconds;
        std::string error;
    } cases[] = {
        // Longer than the connection's (2 s) and the controller's (4 s) time-outs: the message is
        // stored.
        {"answered after 5 s", Concat({{Data("250 stored\r\n", 5000)}, Quit()}), 15, ""},
        {"never answered",
         {Data(""), Silent()},
         5,
         std::string("SendOneEmail: ") + clsSMTPProtThread::kReplyTimedOut},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server(
            {Concat({Opening(), Envelope("pat@example.com", {"one@example.com"}), c.reply})});
        clsSMTPEmail email;
        Fill(email);
        Worker()->FinalReplyTimeoutSeconds = c.limitSeconds;
        // Time-outs short enough for the test to pass them, long enough for every other reply to
        // come in time on a loaded machine.
        prot.TimeoutSeconds = 2;
        ASSERT_TRUE(ConnectTo(server, 2)) << prot.LastError;
        const auto start = steady_clock::now();
        EXPECT_EQ(prot.SendOneEmail(&email, true), c.error.empty());
        EXPECT_EQ(prot.LastError, c.error);
        if (!c.error.empty()) {
            EXPECT_GE(steady_clock::now() - start, seconds(c.limitSeconds));
        }
        prot.Disconnect();
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_F(SMTPSession, ServerThatStopsReadingInTheDataGetsNoQuit) {
    using namespace std::chrono;
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    const std::string path = WriteFile("large.bin", PseudoRandomBytes(1 << 20));
    FakeSmtpServer server({Concat({
        Opening(),
        Envelope("pat@example.com", {"one@example.com"}),
        // Reads nothing until the client has given up, then takes what is still on its way.
        {Do([resumed] { resumed.wait_for(seconds(30)); }), Silent()},
    })});
    clsSMTPEmail email;
    Fill(email);
    email.AddAttachment(UniString(path.c_str()));
    constexpr int kTimeoutSeconds = 4;
    ASSERT_TRUE(ConnectTo(server, kTimeoutSeconds)) << prot.LastError;
    ShrinkSendBuffer();
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError, "SendOneEmail: Timed out sending the data.");
    prot.Disconnect();
    resume.set_value();
    EXPECT_EQ(prot.GetConnectionState(), 0);
    server.Join();
    EXPECT_EQ(server.Failure(), "");
    // No command went into the unfinished message, and it was never ended.
    const auto lines = server.Lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "QUIT"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "."), lines.end());
}

TEST_F(SMTPSession, DataTheServerKeepsTakingIsNotIdleTime) {
    const std::string path = WriteFile("large.bin", PseudoRandomBytes(60000));
    // The reader takes 4 KiB every 100 ms: one full send buffer takes longer than the idle time.
    FakeSmtpServer server({Concat({
        Opening(),
        Envelope("pat@example.com", {"one@example.com"}),
        {Throttle(4096, 100), Data()},
        Quit(),
    })});
    clsSMTPEmail email;
    Fill(email);
    email.AddAttachment(UniString(path.c_str()));
    Worker()->IdleSeconds = 1;
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    ShrinkSendBuffer();
    ASSERT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "");
    server.Join();
    EXPECT_EQ(server.Failure(), "") << "QUIT follows the message at once";
    EXPECT_FALSE(Contains(prot.GetTranscript(), "< NOOP"));
}

// The file system of an attachment stops answering, while the message goes out (its reads from 512 KiB
// on hang, past the first of the encoding's large reads) or at the check before the session (from its
// first byte): the user's cancel and the time-out each give the caller its thread back within moments
// with their own answer while the read is still held, the message is never ended, no worker goes on
// with the caller's message, and once the file answers again the next send goes through.
TEST_F(SMTPSession, AStalledAttachmentReadEndsOnTheCancelAndOnTheTimeout) {
    const std::string path = WriteFile("stalled.bin", PseudoRandomBytes(1 << 20));
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        bool inData;  // the stall comes while the message goes out, else at the check before the session
        bool cancel;  // the user cancels once the read is held, else the time-out of 1 s ends it
        const char* answer;
    } cases[] = {
        {"cancel in the data", true, true, "SendOneEmail: Cancelled by the user."},
        {"time-out in the data", true, false, "SendOneEmail: Timed Out waiting for Thread to Respond."},
        {"cancel at the check", false, true, "CheckAttachments: Cancelled by the user."},
        {"time-out at the check", false, false, "CheckAttachments: Timed Out waiting for Thread to Respond."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int timeoutSeconds = c.cancel ? 30 : 1;
        std::unique_ptr<FakeSmtpServer> server;
        if (c.inData) {
            server = std::make_unique<FakeSmtpServer>(std::vector<std::vector<Step>>{
                Concat({Opening(), Envelope("pat@example.com", {"one@example.com"}), {DataUntilEnd()}})});
        }
        clsSMTPEmail email;
        Fill(email);
        email.AddAttachment(UniString(path.c_str()));
        if (!prot.IsProtocolStarted()) {
            ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
        }
        if (c.inData) {
            ASSERT_TRUE(ConnectTo(*server, timeoutSeconds)) << prot.LastError;
        }
        {
            ReadStall stall(path, c.inData ? 512 << 10 : 0);
            Clock::time_point stalledAt{};
            CancellingSink sink([&] {
                if (!stall.Stalled()) return false;
                if (stalledAt == Clock::time_point{}) stalledAt = Clock::now();
                return c.cancel;
            });
            const bool ok =
                c.inData ? prot.SendOneEmail(&email, true) : prot.CheckFiles(&email, timeoutSeconds);
            const Clock::time_point returned = Clock::now();
            EXPECT_FALSE(ok);
            EXPECT_EQ(prot.LastError, c.answer);
            EXPECT_TRUE(stall.Stalled()) << "the read is still held when the call returns";
            ASSERT_NE(stalledAt, Clock::time_point{});
            // The cancel acts at once; the time-out once its second and the controller's grace (or the
            // worker's last wait's) have passed.
            EXPECT_LT(returned - stalledAt, std::chrono::seconds(c.cancel ? 3 : 10));
            EXPECT_FALSE(prot.IsProtocolStarted()) << "no worker may still read the caller's message";
            EXPECT_FALSE(prot.MessageLeftBehind()) << "the worker's read gave up; the worker itself ended";
            if (c.inData) prot.Disconnect();
        }
        if (server) {
            server->Join();
            EXPECT_EQ(server->Failure(), "");
        }
    }
    // The file answers again: the same message is checked and sent.
    FakeSmtpServer server({Concat({Opening(),
                                   Envelope("pat@example.com", {"one@example.com"}),
                                   {Data(), Expect("QUIT"), Send("221 bye\r\n"), End()}})});
    clsSMTPEmail email;
    Fill(email);
    email.AddAttachment(UniString(path.c_str()));
    ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    EXPECT_TRUE(prot.CheckFiles(&email, 10)) << prot.LastError;
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    EXPECT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    prot.Disconnect();
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

// The check before the session answers with the check's own texts.
TEST_F(SMTPSession, TheCheckBeforeTheSessionAnswersWithTheFilesTexts) {
    clsSMTPEmail email;
    Fill(email);
    EXPECT_TRUE(prot.CheckFiles(&email, 10)) << prot.LastError;
    email.AddAttachment(UniString((root_ + "/files/missing.pdf").c_str()));
    EXPECT_FALSE(prot.CheckFiles(&email, 10));
    EXPECT_EQ(prot.LastError.rfind("Attachment does not exist: ", 0), 0u) << prot.LastError;
    EXPECT_TRUE(prot.IsProtocolStarted()) << "a refusal keeps the worker";
}

TEST_F(SMTPSession, ACancelIsTheAnswerOnlyUntilTheServerTookTheMessage) {
    const std::string path = WriteFile("large.bin", PseudoRandomBytes(400000));
    struct Case {
        const char* name;
        std::vector<Step> afterEnvelope;
        // A line the server received ("<message>": the whole message), or "> " and the text of a reply
        // the client received.
        const char* cancelOnce;
        bool attachment;
        bool sent;
    } cases[] = {
        // The server's reply to the final dot has come when the user cancels: the server took the message.
        {"after the server's 250",
         {Data("250 stored\r\n"), AnswerUntilEnd("QUIT", "221 bye\r\n")},
         "> stored",
         false,
         true},
        // Until the server answers the final dot the message is not its own: the cancel is the answer.
        {"while the server holds its reply to the final dot",
         {Data(""), Silent()},
         "<message>",
         false,
         false},
        {"while the server holds a reply", {Silent()}, "RSET", false, false},
        // The server takes the data slowly: the message is cut off, never ended.
        {"while the data goes out", {Throttle(4096, 20), DataUntilEnd()}, "DATA", true, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script = Opening();
        if (std::string(c.cancelOnce) == "RSET") {
            script.push_back(Expect("RSET"));
        } else {
            const std::vector<Step> envelope = Envelope("pat@example.com", {"one@example.com"});
            script.insert(script.end(), envelope.begin(), envelope.end());
        }
        script.insert(script.end(), c.afterEnvelope.begin(), c.afterEnvelope.end());
        FakeSmtpServer server({script});
        clsSMTPEmail email;
        Fill(email);
        if (c.attachment) email.AddAttachment(UniString(path.c_str()));
        // A cancelled send stopped its worker: the next one starts afresh.
        if (!prot.IsProtocolStarted()) {
            ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
        }
        ASSERT_TRUE(ConnectTo(server, 30)) << prot.LastError;
        if (c.attachment) ShrinkSendBuffer();
        {
            CancellingSink sink([this, &server, &c] {
                return c.cancelOnce[0] == '>' ? Contains(prot.GetTranscript(), c.cancelOnce)
                                              : Contains(server.Lines(), c.cancelOnce);
            });
            EXPECT_EQ(prot.SendOneEmail(&email, true), c.sent) << prot.LastError;
            if (!c.sent) {
                EXPECT_EQ(prot.LastError, "SendOneEmail: Cancelled by the user.");
                EXPECT_FALSE(prot.IsProtocolStarted()) << "no worker may still read the caller's message";
            }
            prot.Disconnect();
        }
        server.Join();
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_F(SMTPSession, MessageThatLosesAnAttachmentIsNeverEnded) {
    const std::string path = WriteFile("report.txt", std::string(5000, 'r'));
    FakeSmtpServer server({Concat({
        Opening(),
        {Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("250 ok\r\n"), Expect("RCPT TO:"),
         // The file goes after the checks before DATA and before it is read.
         Do([&] { std::filesystem::remove(path); }), Send("250 ok\r\n"), Expect("DATA"), Send("354 go\r\n"),
         DataUntilEnd()},
    })});
    clsSMTPEmail email;
    Fill(email);
    email.AddAttachment(UniString(path.c_str()));
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError.rfind("SendOneEmail: The message was not sent completely: ", 0), 0u)
        << prot.LastError;
    prot.Disconnect();
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, ALargeAttachmentArrivesWhole) {
    // Several chunks of base64 lines, so that most of them go out many at a time.
    const std::string bytes = PseudoRandomBytes(150000);
    const std::string path = WriteFile("large.bin", bytes);
    FakeSmtpServer server({Concat({Opening(), Envelope("pat@example.com", {"one@example.com"}),
                                   {Data(), Expect("QUIT"), Send("221 bye\r\n"), End()}})});
    clsSMTPEmail email;
    Fill(email);
    email.AddAttachment(UniString(path.c_str()));
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    ASSERT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    prot.Disconnect();
    server.Join();
    EXPECT_EQ(server.Failure(), "");

    std::vector<std::string> expected;
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
        char line[61];
        Base64EncodeBuffer(bytes.data() + at, static_cast<int>(std::min<std::size_t>(45, bytes.size() - at)), line);
        expected.emplace_back(line);
    }
    const auto message = server.Message(0);
    auto first = std::find(message.begin(), message.end(), expected.front());
    ASSERT_NE(first, message.end());
    ASSERT_GE(static_cast<std::size_t>(message.end() - first), expected.size());
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(first[static_cast<long>(expected.size())].rfind("--= Multipart Mixed Boundary", 0), 0u);
}

TEST_F(SMTPSession, MissingAttachmentFailsBeforeAnythingIsSent) {
    FakeSmtpServer server({Concat({Opening(), Quit()})});
    clsSMTPEmail email;
    Fill(email);
    email.AddAttachment(UniString((root_ + "/files/missing.pdf").c_str()));
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError.rfind("SendOneEmail: Attachment does not exist: ", 0), 0u) << prot.LastError;
    prot.Disconnect();
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, IdleSessionSendsKeepAlives) {
    FakeSmtpServer server({Concat({Opening(), {Expect("NOOP"), Send("250 ok\r\n")}, Quit()})});
    Worker()->IdleSeconds = 1;
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    for (int i = 0; i < 1200 && server.Lines().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(prot.GetConnectionState(), 1);
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "");
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, VerifiesAnAddressOverTheOpenSession) {
    FakeSmtpServer server({Concat({
        Opening(),
        {Expect("RSET"), Send("250 ok\r\n"), Expect("VRFY pat@example.com"), Send("252 cannot say\r\n"),
         Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:<me@example.com>"), Send("250 ok\r\n"),
         Expect("RCPT TO:<pat@example.com>"), Send("250 ok\r\n")},
        {Expect("RSET"), Send("250 ok\r\n"), Expect("VRFY x@example.com"),
         Send("250-Pat\r\n250 <x@example.com>\r\n")},
        Quit(),
    })});
    ASSERT_TRUE(ConnectTo(server)) << prot.LastError;
    auto verify = [&](const std::string& address) {
        clsSMTPProtData data;
        data.VerifyAddress = address;
        data.From = "me@example.com";
        std::string failure;
        const bool ok = prot.RunRequestCycle("Verify", msgVerifyEmailAddress, &data, msgConnect, &failure);
        return std::make_pair(ok ? std::string() : failure, data.VerifyAddress);
    };
    EXPECT_EQ(verify(" Pat <pat@example.com> "),
              std::make_pair(std::string(), std::string("pat@example.com")));
    EXPECT_EQ(verify("x@example.com"),
              std::make_pair(std::string(), std::string("Pat\r\n<x@example.com>\r\n")));
    EXPECT_EQ(prot.GetConnectionState(), 1);
    prot.Disconnect();
    server.Join();
    EXPECT_EQ(server.Failure(), "");
}

TEST_F(SMTPSession, AddressVerificationChecksTheAddressFirst) {
    auto verify = [&](const std::string& address) {
        clsSMTPProtData data;
        data.VerifyAddress = address;
        std::string failure;
        prot.RunRequestCycle("Verify", msgVerifyEmailAddress, &data, msgConnect, &failure);
        return failure;
    };
    EXPECT_EQ(verify("<>"), "Verify: No Email Address to Verify.");
    EXPECT_EQ(verify("nobody"), "Verify: Email Address did not have an @ symbol.");
    EXPECT_EQ(verify("nobody@  "), "Verify: Email Address did not have a domain part.");
}

TEST_F(SMTPSession, ControllerChecks) {
    clsSMTPEmail email;
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError, "Not Connected.");
    prot.Disconnect();
    EXPECT_EQ(prot.LastError, "");

    FakeSmtpServer server({Concat({Opening(), Quit()})});
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_FALSE(ConnectTo(server));
    EXPECT_EQ(prot.LastError, "Already Connected.");
    EXPECT_FALSE(prot.SendOneEmail(nullptr, true));
    EXPECT_EQ(prot.LastError, "SendOneEmail: Email is NULL.");
    prot.Disconnect();
    server.Join();

    prot.ShutdownProtocol();
    EXPECT_FALSE(ConnectTo(server));
    EXPECT_EQ(prot.LastError, "Protocol is not running.");
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "Protocol is not running.");
    EXPECT_EQ(prot.LastError, "");
}


// A host stopped (SIGSTOP) while it waits for the reply to "." and continued once the idle timer is
// overdue, as a paused virtual machine, a container or a debugger does: on the continue the timer's
// call-back, the worker and the reply come at once. Each host is a process of its own (this program
// again, running StoppedHostsOwnProcess) with an idle time of 1 s; the server holds its reply while
// the host is stopped, or sends it after the continue. The host must not crash, its answer is true for
// what the server did (it took the message), and the next send on the session goes out.
constexpr const char* kStoppedHostPort = "DOVRANE_TEST_STOPPED_HOST_PORT";

TEST_F(SMTPSession, AHostStoppedAroundTheIdleTimersDueTimeAnswersForWhatTheServerDid) {
    struct Case {
        const char* name;
        int stopAfterMs;         // after the server has the message's end
        bool replyWhileStopped;  // else the reply follows the continue
        bool secondToo;          // the next message's reply is held over a stop too
    } cases[] = {
        {"stopped at once, the reply sent while stopped", 0, true, false},
        {"stopped just before the due time, the reply sent while stopped", 900, true, false},
        {"stopped just before the due time, the reply after the continue", 900, false, false},
        {"stopped about the due time, the reply sent while stopped", 1000, true, false},
        // The host disconnects and shuts its engine down as soon as the second reply has come, while
        // the overdue timer's call-back may still run.
        {"both messages, the replies after the continue", 900, false, true},
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<pid_t> host{0};
        std::atomic<bool> stopped{false};
        auto stop = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stopAfterMs));
            while (host.load() == 0) std::this_thread::yield();
            ::kill(host.load(), SIGSTOP);
            // Stopped for sure (its state in /proc is "T") before the stop's time counts.
            for (int i = 0; i < 500; ++i) {
                std::ifstream stat("/proc/" + std::to_string(host.load()) + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                const auto close = text.rfind(')');
                if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') {
                    stopped = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // A little more than the idle time since the message's end went out.
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        };
        auto resume = [&] { ::kill(host.load(), SIGCONT); };
        std::vector<Step> reply{Data(""), Do(stop)};
        if (c.replyWhileStopped) {
            reply.insert(reply.end(), {Send("250 Queued\r\n"), Do(resume)});
        } else {
            reply.insert(reply.end(), {Do(resume), Send("250 Queued\r\n")});
        }
        FakeSmtpServer server({Concat({
            Opening(),
            Envelope("pat@example.com", {"one@example.com"}),
            reply,
            Envelope("pat@example.com", {"one@example.com"}),
            c.secondToo ? reply : std::vector<Step>{Data()},
            Quit(),
        })});

        const std::string output = root_ + "/host-output.txt";
        std::vector<std::string> entries{kStoppedHostPort + std::string("=") + std::to_string(server.Port())};
        for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=SMTPSession.StoppedHostsOwnProcess";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), &files, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&files);
        host = pid;

        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 3000 && ended == 0; ++i) {
            ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        server.Join();
        std::ifstream in(output);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(ended, 0) << "the host did not end within 30 s\n" << said;
        EXPECT_TRUE(stopped.load()) << "the host was never seen stopped";
        ASSERT_FALSE(WIFSIGNALED(status)) << "the host died of signal " << WTERMSIG(status)
                                          << (WCOREDUMP(status) ? " (core dumped)" : "") << "\n"
                                          << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_EQ(server.Failure(), "");
        EXPECT_FALSE(server.Message(1).empty()) << "the next send went out";
    }
}

// The stopped host's own process, which the test above starts; run alone it has nothing to do.
TEST_F(SMTPSession, StoppedHostsOwnProcess) {
    const char* port = std::getenv(kStoppedHostPort);
    if (port == nullptr) GTEST_SKIP() << "started by AHostStoppedAroundTheIdleTimersDueTime...";
    Worker()->IdleSeconds = 1;
    ASSERT_TRUE(prot.Connect("127.0.0.1", std::atoi(port), 10)) << prot.LastError;
    for (int send = 1; send <= 2; ++send) {
        clsSMTPEmail email;
        Fill(email);
        EXPECT_TRUE(prot.SendOneEmail(&email, true)) << "send " << send << ": " << prot.LastError;
        EXPECT_EQ(prot.LastError, "") << "send " << send;
    }
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "");
}

}  // namespace

TEST(SMTPLineChecks, BareLineBreaksAndLoopback) {
    EXPECT_FALSE(HasBareLineBreak(""));
    EXPECT_FALSE(HasBareLineBreak("Content-Type: multipart/mixed;\r\n\tboundary=x\r\n"));
    EXPECT_TRUE(HasBareLineBreak("a\nb"));
    EXPECT_TRUE(HasBareLineBreak("a\rb"));
    EXPECT_TRUE(HasBareLineBreak("a\r"));
    EXPECT_TRUE(HasBareLineBreak("\n\r"));
    EXPECT_FALSE(HasBareLineBreak("a\r\n\r\nb"));
    EXPECT_TRUE(HasBareLineBreak("a\r\nb\nc")) << "a bare LF after a whole line end";
    EXPECT_TRUE(HasBareLineBreak("a\r\nb\r")) << "a bare CR after a whole line end";
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.8.9.10"));
    EXPECT_TRUE(IsLoopbackAddress("::1"));
    EXPECT_FALSE(IsLoopbackAddress("10.0.0.1"));
    EXPECT_FALSE(IsLoopbackAddress("1127.0.0.1"));
}
