// The debug log of whole SMTP sessions, line for line: each session's log is compared with a golden
// file of this folder, so that a change to how the worker moves between states and logs them shows up
// as a difference. The log is at Info, the level that logs every state and every line sent and
// received. Only what varies from run to run is normalised: the time of day, the server's port, the
// sandbox's path, the message's date and identity, and this machine's names and address.
//
// DOVRANE_UPDATE_GOLDEN=1 writes the golden files from the current code instead of comparing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeSmtpServer.h"
#include "files/DebugLog.h"
#include "message/MessageSandbox.h"
#include "message/clsSMTPEmail.h"
#include "net/NetTestSupport.h"
#include "smtp/SMTPProt.h"

namespace {

using namespace smtptest;

// HOME, TMPDIR and the XDG folders in a private folder, empty preferences (the message tests'
// sandbox), the debug log at Info on the sandbox's desktop, and one SMTP controller with a running
// worker.
class SMTPSessionLog : public MessageSandbox {
protected:
    void SetUp() override {
        // The test CA, which TLS contexts made from now on trust, is made once per program outside
        // the sandboxes that come and go.
        nettest::TestCertificates();
        MessageSandbox::SetUp();
        std::filesystem::create_directories(root_ + "/home/Desktop");
        std::filesystem::create_directories(root_ + "/home/run");
        ::chmod((root_ + "/home/run").c_str(), 0700);
        // Sending reloads the preferences, which set the debug level.
        gPrefs.LocalLayer.SetText(UniString(u"DebugLevel"), UniString(u"INFO"));
        // The log's lock between processes is opened afresh under the sandbox's runtime folder.
        CloseDebugLog();
        gDebugLevel = dlInfo;
        gDebugCallDepth = 0;
        OpenDebugLog();
        ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    }
    void TearDown() override {
        prot.ShutdownProtocol();
        CloseDebugLog();
        gDebugLevel = dlNone;
        gDebugCallDepth = 0;
        MessageSandbox::TearDown();
    }

    std::string LogFile() const { return root_ + "/home/Desktop/Dovrane Debug Log.txt"; }

    // Waits up to 10 s until the log holds a line ending in `text`. Any thread.
    void WaitForLogLine(const std::string& text) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(LogFile(), std::ios::binary);
            const std::string log((std::istreambuf_iterator<char>(in)), {});
            if (log.find(text + "\r\n") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The greeting, sent once the worker has logged the end of its connect command: a greeting that
    // came sooner would be logged before or after the connect's last states depending on the timing.
    std::vector<Step> Greeting() const {
        return {Do([this] { WaitForLogLine("Connect: State: Cleanup"); }), Send("220 fake.test ESMTP\r\n"),
                Expect("EHLO ")};
    }

    // Starts the log afresh: what the start-up wrote goes.
    void ClearLog() {
        std::error_code ignored;
        std::filesystem::remove(LogFile(), ignored);
    }

    // The log with what varies between runs and machines replaced by fixed marks: the time of day,
    // the port, the sandbox's path, the message's date and identity, and this machine's names and
    // address (its aliases, as many as the machine has, are left out).
    std::string NormalisedLog(int port) const {
        std::ifstream in(LogFile(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        static const std::pair<std::regex, std::string> kRules[] = {
            {std::regex(R"(^\d\d:\d\d:\d\d )"), "hh:nn:ss "},
            {std::regex(R"(( GetLocalIP| GetLocalHost|Default Host): .*)"), "$1: <local>"},
            {std::regex(R"(^(.*Alias: .*\r\n))"), ""},
            {std::regex(R"(([<>] (EHLO|HELO)) .*)"), "$1 <local>"},
            {std::regex(R"((< Date:) .*)"), "$1 <date>"},
            {std::regex(R"((< Message-ID:) .*)"), "$1 <id>"},
        };
        std::string out;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            end = end == std::string::npos ? text.size() : end + 2;
            std::string line = text.substr(start, end - start);
            start = end;
            for (const auto& [pattern, replacement] : kRules)
                line =
                    std::regex_replace(line, pattern, replacement, std::regex_constants::format_first_only);
            out += line;
        }
        for (const auto& [from, to] : {std::pair<std::string, std::string>{root_, "<sandbox>"},
                                       {":" + std::to_string(port), ":<port>"},
                                       {" " + std::to_string(port) + "\r", " <port>\r"}}) {
            for (std::size_t at = out.find(from); at != std::string::npos;
                 at = out.find(from, at + to.size()))
                out.replace(at, from.size(), to);
        }
        return out;
    }

    // Compares the normalised log with the golden file `name` of this folder, or writes it there
    // when DOVRANE_UPDATE_GOLDEN is 1.
    void ExpectLogAsGolden(const std::string& name, int port) {
        const std::string log = NormalisedLog(port);
        const std::string path = std::string(DOVRANE_TEST_DIR) + "/golden/" + name;
        const char* update = std::getenv("DOVRANE_UPDATE_GOLDEN");
        if (update != nullptr && std::string(update) == "1") {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << log;
            ASSERT_TRUE(out.good()) << "could not write " << path;
            return;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << "no golden file " << path;
        const std::string golden((std::istreambuf_iterator<char>(in)), {});
        if (log == golden) return;
        // The first differing line, for a readable failure; the whole log goes beside the test program.
        std::size_t line = 1, at = 0;
        while (at < log.size() && at < golden.size() && log[at] == golden[at]) {
            if (log[at] == '\n') ++line;
            ++at;
        }
        auto lineAround = [at](const std::string& text) {
            const std::size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
            const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
            return text.substr(from, text.find('\r', from) - from);
        };
        const std::string actual = std::filesystem::current_path().string() + "/" + name + ".actual";
        std::ofstream(actual, std::ios::binary) << log;
        ADD_FAILURE() << name << " differs from line " << line << ":\n  golden: " << lineAround(golden)
                      << "\n  now:    " << lineAround(log) << "\n(whole log in " << actual << ")";
    }

    // One session from a fresh log: connect with the options, send one message, disconnect, and
    // wait for the server's script to end (it must have gone as scripted). Answers the send's error,
    // empty when the message was taken.
    std::string Session(FakeSmtpServer& server, int authType, const std::string& user,
                        const std::string& password, int tlsType) {
        clsSMTPEmail email;
        email.OwnFrom = UniString("Pat Doe <pat@example.com>");
        email.AddTo(UniString("one@example.com"));
        email.SetSubject(UniString("Hello"));
        UniStringList body;
        body.Add(UniString("First line"));
        body.Add(UniString("Last line"));
        email.AddTextBody(&body);
        ClearLog();
        prot.SetSessionOptions(authType, user, password, "", tlsType);
        EXPECT_TRUE(prot.Connect("127.0.0.1", server.Port(), 10)) << prot.LastError;
        const bool sent = prot.SendOneEmail(&email, true);
        const std::string error = prot.LastError;
        EXPECT_EQ(sent, error.empty()) << error;
        prot.Disconnect();
        server.Join();
        EXPECT_EQ(server.Failure(), "");
        return error;
    }

    clsSMTPProt prot;
};

// One message to one recipient, accepted; then QUIT.
std::vector<Step> DeliveryAndQuit() {
    return {Expect("RSET"),
            Send("250 ok\r\n"),
            Expect("MAIL FROM:<pat@example.com>"),
            Send("250 ok\r\n"),
            Expect("RCPT TO:<one@example.com>"),
            Send("250 ok\r\n"),
            Expect("DATA"),
            Send("354 go ahead\r\n"),
            Data(),
            Expect("QUIT"),
            Send("221 bye\r\n"),
            End()};
}

std::vector<Step> Script(std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(SMTPSessionLog, PlainSessionDeliversOneMessage) {
    FakeSmtpServer server({Script({Greeting(), {Send("250-fake.test\r\n250 HELP\r\n")}, DeliveryAndQuit()})});
    EXPECT_EQ(Session(server, 0, "", "", 0), "");
    ExpectLogAsGolden("PlainSession.log", server.Port());
}

TEST_F(SMTPSessionLog, StartTlsAndLoginDeliverOneMessage) {
    FakeSmtpServer server({Script({
        Greeting(),
        {Send("250-fake.test\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN\r\n"), Expect("STARTTLS"),
         Send("220 go ahead\r\n"), StartTls(), Expect("EHLO "),
         Send("250-fake.test\r\n250 AUTH LOGIN PLAIN\r\n"), Expect("AUTH LOGIN"),
         Send("334 VXNlcm5hbWU6\r\n"), Expect("Ym9i"), Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0"),
         Send("235 ok\r\n")},
        DeliveryAndQuit(),
    })});
    EXPECT_EQ(Session(server, 2, "bob", "secret", 1), "");
    ExpectLogAsGolden("StartTlsLoginSession.log", server.Port());
}

// The recipient is refused: the send fails, the session stays open and ends with QUIT.
TEST_F(SMTPSessionLog, RefusedRecipientFailsTheSend) {
    FakeSmtpServer server({Script({
        Greeting(),
        {Send("250-fake.test\r\n250 HELP\r\n"), Expect("RSET"), Send("250 ok\r\n"),
         Expect("MAIL FROM:<pat@example.com>"), Send("250 ok\r\n"), Expect("RCPT TO:<one@example.com>"),
         Send("550 unknown user\r\n"), Expect("QUIT"), Send("221 bye\r\n"), End()},
    })});
    EXPECT_EQ(Session(server, 0, "", "", 0), "SendOneEmail: SMTP Server Error: unknown user\r\n");
    ExpectLogAsGolden("RefusedRecipientSession.log", server.Port());
}

// TLS from the first byte and the automatic choice of authentication: CRAM-MD5 and LOGIN are refused,
// PLAIN is taken.
TEST_F(SMTPSessionLog, TlsOnConnectAndAutomaticAuthenticationDeliverOneMessage) {
    FakeSmtpServer server({Script({
        {StartTls(), Do([this] { WaitForLogLine("NegotiateTLS: State: Cleanup"); }),
         Send("220 fake.test ESMTP\r\n"), Expect("EHLO "), Send("250-fake.test\r\n250 AUTH CRAM-MD5 LOGIN PLAIN\r\n"),
         Expect("AUTH CRAM-MD5"), Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UuZXhhbXBsZT4=\r\n"), Expect(""),
         Send("535 no\r\n"), Expect("AUTH LOGIN"), Send("504 not now\r\n"), Expect("AUTH PLAIN "),
         Send("235 ok\r\n")},
        DeliveryAndQuit(),
    })});
    EXPECT_EQ(Session(server, 4, "bob", "secret", 2), "");
    ExpectLogAsGolden("TlsOnConnectAutoAuthSession.log", server.Port());
}

// EHLO is refused and HELO taken; an address is verified over the open session: VRFY cannot say, so
// RSET, MAIL FROM and RCPT TO probe it.
TEST_F(SMTPSessionLog, HeloSessionVerifiesAnAddress) {
    FakeSmtpServer server({Script({
        Greeting(),
        {Send("500 no EHLO\r\n"), Expect("HELO "), Send("250 fake.test\r\n"), Expect("RSET"), Send("250 ok\r\n"),
         Expect("VRFY pat@example.com"), Send("252 cannot say\r\n"), Expect("RSET"), Send("250 ok\r\n"),
         Expect("MAIL FROM:<me@example.com>"), Send("250 ok\r\n"), Expect("RCPT TO:<pat@example.com>"),
         Send("250 ok\r\n"), Expect("QUIT"), Send("221 bye\r\n"), End()},
    })});
    ClearLog();
    prot.SetSessionOptions(0, "", "", "", 0);
    EXPECT_TRUE(prot.Connect("127.0.0.1", server.Port(), 10)) << prot.LastError;
    clsSMTPProtData data;
    data.VerifyAddress = "<pat@example.com>";
    data.From = "me@example.com";
    std::string failure;
    EXPECT_TRUE(prot.RunRequestCycle("Verify", msgVerifyEmailAddress, &data, msgConnect, &failure)) << failure;
    EXPECT_EQ(data.VerifyAddress, "pat@example.com");
    prot.Disconnect();
    server.Join();
    EXPECT_EQ(server.Failure(), "");
    ExpectLogAsGolden("HeloVerifySession.log", server.Port());
}

}  // namespace
