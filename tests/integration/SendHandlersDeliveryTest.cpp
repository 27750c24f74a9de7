// SendMessage and ShowMessageDialog in this process against a real SMTP server (aiosmtpd) on
// loopback: the status window's title while connected, the values kept for GetDialogValue, and the
// compose dialog's container entries delivered as files; against the scripted server, a message whose
// outcome the server's replies leave unsure.

#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "files/TempFileRemoval.h"
#include "../functions/HandlersSandbox.h"
#include "PeerProcess.h"
#include "functions/ConfigureHandler.h"
#include "functions/SendMessageHandler.h"
#include "functions/SendServices.h"
#include "functions/ShowMessageDialogHandler.h"
#include "host/clsSendValues.h"
#include "hostsim/TextForms.h"
#include "message/clsSMTPEmail.h"
#include "text/Base64.h"
#include "net/NetTestSupport.h"
#include "smtp/FakeSmtpServer.h"
#include "smtp/clsSMTPProt.h"
#include "smtp/clsSMTPProtThread.h"

using namespace handlers_test;

namespace {

std::vector<std::string> Items(const UniStringList* list) {
    std::vector<std::string> out;
    if (list != nullptr)
        for (const UniString& item : list->Items) out.push_back(Utf8(item));
    return out;
}

// What the handlers did to the status window, and what the compose dialog does.
struct stcRecorded {
    std::vector<std::string> status;
    bool shown = false;
    UniString title;
    std::function<bool(clsSMTPEmail*)> dialog;
    clsSMTPProt* smtp = nullptr;
};
stcRecorded gRecorded;

stcSendServices RecordingServices() {
    stcSendServices services;
    services.SMTP = [](clsPluginVars*) { return gRecorded.smtp; };
    services.ShowStatus = [] {
        gRecorded.status.push_back("show");
        gRecorded.shown = true;
    };
    services.StatusShown = [] { return gRecorded.shown; };
    services.StatusTitle = [] { return gRecorded.title; };
    services.SetStatusTitle = [](const UniString& title) {
        gRecorded.title = title.Trim();
        gRecorded.status.push_back("title " + Utf8(gRecorded.title));
    };
    services.HideStatus = [] {
        if (gRecorded.shown) gRecorded.status.push_back("hide");
        gRecorded.shown = false;
    };
    services.RunComposeDialog = [](clsSMTPEmail* message, UniStringList*, UniStringList*, UniStringList*) {
        return gRecorded.dialog ? gRecorded.dialog(message) : false;
    };
    return services;
}

class SendHandlersDelivery : public HandlerTest {
protected:
    void SetUp() override {
        savedMakers_ = gPluginVarsMakers;
        gPluginVarsMakers.MakeEmail = [] { return new clsSMTPEmail; };
        gPluginVarsMakers.FreeEmail = [](clsSMTPEmail* email) { delete email; };
        HandlerTest::SetUp();
        gRecorded = stcRecorded();
        gRecorded.smtp = &smtp_;
        savedServices_ = SetSendServices(RecordingServices());
        mail_ = root_ + "/mail";
        std::filesystem::create_directories(mail_);
        server_ = std::make_unique<integration::PeerProcess>("mail_sink.py", std::vector<std::string>{mail_});
        gPrefs.SetText(UniString(u"Host"), U("127.0.0.1"));
        gPrefs.SetInteger(UniString(u"Port"), server_->Port());
        gPrefs.SetInteger(UniString(u"Timeout"), 10);
    }

    void TearDown() override {
        smtp_.ShutdownProtocol();
        server_.reset();
        HandlerTest::TearDown();
        SetSendServices(savedServices_);
        gPluginVarsMakers = savedMakers_;
        gRecorded = stcRecorded();
    }

    // The n-th message the server took, and its envelope.
    std::string Message(int n) const { return ReadFile(mail_ + "/msg-" + std::to_string(n) + ".eml"); }
    std::string Envelope(int n) const { return ReadFile(mail_ + "/msg-" + std::to_string(n) + ".json"); }

    static fmx::DataHolder Field(const std::string& name) {
        fmx::DataHolder result;
        fmx::TextHolder expression;
        std::u16string units = hostsim::Utf16("GetField(\"" + name + "\")");
        expression->AssignUnicode(units.c_str());
        EXPECT_EQ(Environment()->Evaluate(*expression, *result), 0) << name;
        return result;
    }

    clsSMTPProt smtp_;
    std::string mail_;
    std::unique_ptr<integration::PeerProcess> server_;

private:
    stcPluginVarsMakers savedMakers_;
    stcSendServices savedServices_;
};

// The window is titled while connected and given back its default title; the sent values are kept and
// the message reset.
TEST_F(SendHandlersDelivery, SendMessageTitlesTheStatusWindowAndKeepsTheSentValues) {
    gPrefs.SetText(UniString(u"From"), U("Your Name <pat@example.test>"));
    hostsim::Host::Instance().SetLayoutTable("T");
    ASSERT_EQ(hostsim::Host::Instance().SetValue("T::Name", fmx::kDTText, "Ann"), "");
    clsMultiVar parameters;
    parameters.AddListText(UniString(u"To"), U("Ann <ann@example.test>\r"), true);
    parameters.AddText(UniString(u"Subject"), U("For <<Name>>"), true);
    parameters.AddListText(UniString(u"Body"), U("Dear <<T::Name>>,\rBye"), true);
    fmx::DataHolder a1, a2, a3;
    EXPECT_EQ(Utf8(DoSendMessage(&parameters, &*a1, &*a2, &*a3, *Environment()).Text),
              "Email Sent Successfully.");

    EXPECT_EQ(gRecorded.status, (std::vector<std::string>{
                                    "show", "title Dovrane - Connected to \"127.0.0.1\"", "title ", "hide"}));
    EXPECT_FALSE(gPluginVars->StatusTitleSet);
    server_->Finish();
    EXPECT_EQ(Envelope(1), R"({"mail_from": "pat@example.test", "rcpt_tos": ["ann@example.test"]})");
    const std::string message = Message(1);
    EXPECT_NE(message.find("Subject: For Ann\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Dear Ann,\r\nBye"), std::string::npos) << message;
    EXPECT_NE(message.find("X-Mailer: Dovrane (WIN 1.1.4)\r\n"), std::string::npos) << message;

    clsSendValues* kept = gPluginVars->SendValues;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Utf8(kept->To), "Ann <ann@example.test>");
    EXPECT_EQ(Utf8(kept->From), "Your Name <pat@example.test>");
    EXPECT_EQ(Utf8(kept->Subject), "For Ann");
    EXPECT_EQ(Items(kept->Body), (std::vector<std::string>{"Dear Ann,", "Bye"}));
    EXPECT_TRUE(IsBlankList(gPluginVars->Email->ToList.get()));
}

// The container picked in the dialog goes out as a file; the temporary copy is deleted after the send.
// A recorded name with blanks around it is sent under the name without them.
TEST_F(SendHandlersDelivery, ShowMessageDialogSendsThePickedContainer) {
    gPrefs.SetText(UniString(u"From"), U("pat@example.test"));
    hostsim::Host::Instance().SetLayoutTable("T");
    struct Case {
        const char* streamType;
        std::string recorded, sent;
    } cases[] = {
        {"PDF ", "report.pdf", "report.pdf"},
        {"FILE", "  notes.txt  ", "notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams(
                      "T::Doc", {{c.streamType, "%PDF-1.4 hello"}}, c.recorded),
                  "");
        gRecorded.dialog = [](clsSMTPEmail* message) {
            message->AddTo(U("ann@example.test"));
            message->SetSubject(U("Report"));
            message->AddAttachment(U("Container: Doc"));
            return true;
        };
        clsMultiVar parameters;
        parameters.AddListText(UniString(u"Containers"), U("Doc"), true);
        fmx::DataHolder a1, a2, a3;
        EXPECT_EQ(Utf8(DoShowMessageDialog(&parameters, &*a1, &*a2, &*a3, *Environment()).Text),
                  "Email Sent Successfully.");
        ASSERT_NE(gPluginVars->SendValues, nullptr);
        EXPECT_EQ(Utf8(gPluginVars->SendValues->To), "ann@example.test");
        std::vector<std::string> kept = Items(gPluginVars->SendValues->Attachments);
        ASSERT_EQ(kept.size(), 1u);
        ASSERT_EQ(kept[0].rfind(c.sent + "=C:", 0), 0u) << kept[0];
        // The exported copy was written into the send's own folder, which is gone with it.
        std::string copy = kept[0].substr(c.sent.size() + 3);
        std::replace(copy.begin(), copy.end(), '\\', '/');
        EXPECT_NE(copy.find("/Dovrane Temp/send-"), std::string::npos) << copy;
        EXPECT_EQ(std::filesystem::path(copy).filename().string(), c.sent);
        // Removed by a thread of its own: waited for here.
        TempFileRemoval::Settle(10000);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(copy).parent_path()));
        EXPECT_TRUE(Items(gPluginVars->TempFileList).empty());
    }
    server_->Finish();
    for (int n = 1; n <= 2; ++n) {
        const std::string message = Message(n);
        EXPECT_NE(message.find("filename=\"" + cases[n - 1].sent + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("JVBERi0xLjQgaGVsbG8="), std::string::npos) << message;  // "%PDF-1.4 hello"
    }
}

// Sends back to back in one process, each with containers whose stored names repeat from send to send,
// with no pause between them: every send goes out with its own record's bytes, whatever an earlier
// send's clean-up still does, and nothing of them is left or kept afterwards. Rows: one name for
// every record (SendMessage, and a container chosen in the compose dialog), names that all differ,
// and names that collide once made unique in a folder ("report.pdf" twice beside "report1.pdf").
// DOVRANE_BACK_TO_BACK_SENDS sets the sends per row (default 75).
TEST_F(SendHandlersDelivery, BackToBackSendsEachSendTheirOwnRecordsFiles) {
    gPrefs.SetText(UniString(u"From"), U("pat@example.test"));
    hostsim::Host::Instance().SetLayoutTable("T");
    const char* setting = std::getenv("DOVRANE_BACK_TO_BACK_SENDS");
    const int perRow = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 75;
    const std::string temp = root_ + "/tmp/Dovrane Temp";
    struct stcFile {
        std::string Field, Name, Bytes;
    };
    struct stcRow {
        const char* Name;
        bool Dialog;
        // The files of record n.
        std::function<std::vector<stcFile>(int n)> Files;
    };
    const auto tag = [](const char* what, int n) { return std::string("%PDF-1.4 ") + what + " " + std::to_string(n); };
    const stcRow rows[] = {
        {"one name", false, [&](int n) { return std::vector<stcFile>{{"T::A", "report.pdf", tag("one", n)}}; }},
        {"one name, chosen in the dialog", true,
         [&](int n) { return std::vector<stcFile>{{"T::A", "report.pdf", tag("dialog", n)}}; }},
        {"names that differ", false,
         [&](int n) {
             return std::vector<stcFile>{{"T::A", "scan-" + std::to_string(n) + ".pdf", tag("differ", n)}};
         }},
        {"names that collide once made unique", false,
         [&](int n) {
             return std::vector<stcFile>{{"T::A", "report.pdf", tag("a", n)},
                                         {"T::B", "report.pdf", tag("b", n)},
                                         {"T::C", "report1.pdf", tag("c", n)}};
         }},
    };
    int sent = 0;
    std::vector<std::vector<stcFile>> expected;
    for (const stcRow& row : rows) {
        SCOPED_TRACE(row.Name);
        for (int n = 1; n <= perRow; ++n) {
            const std::vector<stcFile> files = row.Files(n);
            for (const stcFile& file : files)
                ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams(file.Field, {{"PDF ", file.Bytes}}, file.Name),
                          "");
            std::string result;
            if (row.Dialog) {
                gRecorded.dialog = [](clsSMTPEmail* message) {
                    message->AddTo(U("ann@example.test"));
                    message->AddAttachment(U("Container: A"));
                    return true;
                };
                clsMultiVar parameters;
                parameters.AddListText(UniString(u"Containers"), U("A"), true);
                fmx::DataHolder a1, a2, a3;
                result = Utf8(DoShowMessageDialog(&parameters, &*a1, &*a2, &*a3, *Environment()).Text);
            } else {
                clsMultiVar parameters;
                parameters.AddListText(UniString(u"To"), U("ann@example.test"), true);
                parameters.AddText(UniString(u"Subject"), U("Record " + std::to_string(n)), true);
                fmx::DataHolder values[3];
                for (std::size_t i = 0; i < files.size(); ++i) values[i] = Field(files[i].Field);
                result = Utf8(DoSendMessage(&parameters, &*values[0], &*values[1], &*values[2], *Environment()).Text);
            }
            ASSERT_EQ(result, "Email Sent Successfully.") << "send " << n;
            expected.push_back(files);
            ++sent;
        }
    }
    server_->Finish();
    for (int m = 1; m <= sent; ++m) {
        SCOPED_TRACE("message " + std::to_string(m));
        const std::string message = Message(m);
        std::size_t from = 0;
        for (const stcFile& file : expected[m - 1]) {
            // In the order attached, under its own name, with its own record's bytes.
            const std::string part = "filename=\"" + file.Name + "\"";
            const std::size_t at = message.find(part, from);
            ASSERT_NE(at, std::string::npos) << message;
            const std::string body = Base64Encode(os::AnsiString(file.Bytes)).Bytes();
            const std::size_t bytesAt = message.find(body, at);
            ASSERT_NE(bytesAt, std::string::npos) << file.Bytes << "\n" << message;
            EXPECT_EQ(message.find("filename=", at + part.size()) == std::string::npos ||
                          bytesAt < message.find("filename=", at + part.size()),
                      true)
                << file.Bytes << "\n" << message;
            from = at + part.size();
        }
    }
    // Nothing is left behind, and nothing is kept for the sends that went out.
    TempFileRemoval::Settle(10000);
    EXPECT_TRUE(!std::filesystem::exists(temp) || std::filesystem::is_empty(temp));
    EXPECT_EQ(TempSendFolder::LiveCount(), 0u);
    EXPECT_TRUE(Items(gPluginVars->TempFileList).empty());
}

// The answer once the message's end went out: a complete 250 in step took the message, unless the
// server refuses behind it (its replies then disagree, and the answer says so); an answer that was
// never read may have been a 250 (the server may hold the message), while a 421 closed without it;
// a 250 behind a reply that answered something else leaves the outcome open.
TEST_F(SendHandlersDelivery, SendMessageAnswersWhatTheReplyToTheMessageShows) {
    using namespace smtptest;
    const std::string sent = "Email Sent Successfully.";
    const std::string maybe =
        " The message may have been sent: it went out, and its server's answer could not be read.";
    struct Case {
        std::string replyToTheEnd;
        bool closeAfter;  // the server closes at once after its reply
        std::string result;
    } cases[] = {
        {"250 2.0.0 queued\r\n250 2.0.0 again\r\n", false, sent},
        {"250 2.0.0 queued\r\n421 4.3.2 closing now\r\n", false, sent},
        {"250 2.0.0 queued\r\n554 5.6.0 message rejected\r\n", false,
         std::string("ERROR: SendMessage: Disconnect: ") + clsSMTPProtThread::kRepliesDisagree +
             "554 5.6.0 message rejected\r\n"},
        {"250 2.0.0 queued\r\n", true, sent},
        // A server that closes in answer to the end (a rate limit) refused the message.
        {"421 4.7.0 Try again later\r\n", false,
         "ERROR: SendMessage: SendOneEmail: SMTP Server Error: 4.7.0 Try again later\r\n"},
        {"", true,
         std::string("ERROR: SendMessage: SendOneEmail: ") + clsSMTPProtThread::kClosedByServer + maybe},
        {"25", true,
         "ERROR: SendMessage: SendOneEmail: SMTP Server did not respond with a proper status code. It "
         "returned: 25" + maybe},
        {"250-2.0.0 queued\r\n", true,
         std::string("ERROR: SendMessage: SendOneEmail: ") + clsSMTPProtThread::kReplyCutShort + maybe},
        {"220 2.0.0 hello\r\n250 2.0.0 queued\r\n", false,
         std::string("ERROR: SendMessage: Disconnect: ") + clsSMTPProtThread::kRepliesOutOfStep +
             "250 2.0.0 queued\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyToTheEnd);
        FakeSmtpServer server({{Send("220 fake.test ESMTP\r\n"), Expect("EHLO "), Send("250 fake.test\r\n"),
                                Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("250 ok\r\n"),
                                Expect("RCPT TO:<ann@example.test>"), Send("250 ok\r\n"), Expect("DATA"),
                                Send("354 go ahead\r\n"), Data(c.replyToTheEnd), c.closeAfter ? Close() : End()}});
        gPrefs.SetInteger(UniString(u"Port"), server.Port());
        gPrefs.SetText(UniString(u"From"), U("pat@example.test"));
        clsMultiVar parameters;
        parameters.AddListText(UniString(u"To"), U("ann@example.test"), true);
        parameters.AddText(UniString(u"Subject"), U("Hello"), true);
        fmx::DataHolder a1, a2, a3;
        EXPECT_EQ(Utf8(DoSendMessage(&parameters, &*a1, &*a2, &*a3, *Environment()).Text), c.result);
        server.Join();
        EXPECT_EQ(server.Failure(), "");
        EXPECT_FALSE(server.Message(0).empty());
        ASSERT_NE(gPluginVars->SendValues, nullptr);
        // The kept values go with a call that failed.
        EXPECT_EQ(gPluginVars->SendValues->Subject.Length > 0, c.result == sent);
    }
}

// The TLS settings as a solution sets them through Configure reach the session: a self-signed server
// is reached with verification off, and a server of a private CA through the CA file; without them the
// error names both settings.
TEST_F(SendHandlersDelivery, SendMessageTakesTheTlsSettingsFromConfigure) {
    using namespace smtptest;
    const std::string caFile = root_ + "/private-ca.pem";
    {
        FILE* out = std::fopen(caFile.c_str(), "w");
        ASSERT_NE(out, nullptr);
        PEM_write_X509(out, nettest::TestCertificates().strangerCa);
        std::fclose(out);
    }
    auto configure = [](const char* name, const std::string& value) {
        clsMultiVar parameters;
        parameters.AddText(UniString(u"Option"), U("Set"), true);
        parameters.AddText(UniString(u"PrefName"), U(name), true);
        parameters.AddText(UniString(u"PrefValue"), U(value.c_str()), true);
        clsSingleVar result;
        EXPECT_EQ(Utf8(DoConfigure(&result, &parameters, *Environment()).GetAsText()), "Preference Set.");
    };
    configure("TLSType", "BeforeConnect");
    gPrefs.SetText(UniString(u"From"), U("pat@example.test"));
    struct Case {
        const char* name;
        ServerCertificate shown;
        const char* pref;
        std::string value;
        bool sent;
    } cases[] = {
        {"self-signed, verified", SelfSignedCertificate, "TLSNoVerify", "0", false},
        {"self-signed, not verified", SelfSignedCertificate, "TLSNoVerify", "1", true},
        {"private CA, not trusted", StrangerCertificate, "TLSNoVerify", "0", false},
        {"private CA, its file", StrangerCertificate, "TLSCAFile", caFile, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps{StartTls(c.shown)};
        if (c.sent) {
            steps.insert(steps.end(),
                         {Send("220 fake.test ESMTP\r\n"), Expect("EHLO "), Send("250 fake.test\r\n"),
                          Expect("RSET"), Send("250 ok\r\n"), Expect("MAIL FROM:"), Send("250 ok\r\n"),
                          Expect("RCPT TO:<ann@example.test>"), Send("250 ok\r\n"), Expect("DATA"),
                          Send("354 go ahead\r\n"), Data(), Expect("QUIT"), Send("221 bye\r\n")});
        }
        FakeSmtpServer server({steps});
        gPrefs.SetInteger(UniString(u"Port"), server.Port());
        configure(c.pref, c.value);
        clsMultiVar parameters;
        parameters.AddListText(UniString(u"To"), U("ann@example.test"), true);
        parameters.AddText(UniString(u"Subject"), U("Hello"), true);
        fmx::DataHolder a1, a2, a3;
        const std::string result = Utf8(DoSendMessage(&parameters, &*a1, &*a2, &*a3, *Environment()).Text);
        if (c.sent) {
            EXPECT_EQ(result, "Email Sent Successfully.");
        } else {
            EXPECT_NE(result.find("TLS certificate verification failed"), std::string::npos) << result;
            EXPECT_NE(result.find("\"TLSNoVerify\""), std::string::npos) << result;
            EXPECT_NE(result.find("\"TLSCAFile\""), std::string::npos) << result;
        }
        server.Join();
        EXPECT_EQ(server.Failure(), c.sent ? "" : "TLS handshake failed");
    }
}

}  // namespace
