// ShowMessageDialog with the plug-in's own neighbours: the compose dialog and the status window on the
// headless backend, driven as a user drives them, the SMTP controller that goes with the global state,
// and a real SMTP server (aiosmtpd) on loopback.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../dialogs/DialogsSandbox.h"
#include "PeerProcess.h"
#include "functions/GetDialogValueHandler.h"
#include "functions/ShowMessageDialogHandler.h"
#include "host/clsPluginVars.h"
#include "host/clsSendValues.h"
#include "hostsim/Host.h"
#include "message/clsSMTPEmail.h"
#include "protocol/StatusSink.h"
#include "windows/clsStatusWindow.h"

namespace {

using dialogs_test::U;
using dialogs_test::Utf8;

class ComposeAndSend : public dialogs_test::DialogTest {
protected:
    void SetUp() override {
        // The program's sandbox first, so that the dialog fixture puts it back at the end, not the
        // environment the program was started with.
        integration::UseSandbox();
        DialogTest::SetUp();
        hostsim::Host::Instance().Reset();
        savedMakers_ = gPluginVarsMakers;
        gPluginVarsMakers.MakeEmail = [] { return new clsSMTPEmail; };
        gPluginVarsMakers.FreeEmail = [](clsSMTPEmail* email) { delete email; };
        gPluginVars = new clsPluginVars;
        std::filesystem::create_directories(root_ + "/mail");
        server_ = std::make_unique<integration::PeerProcess>("mail_sink.py",
                                                             std::vector<std::string>{root_ + "/mail"});
        gPrefs.SetText(U("Host"), U("127.0.0.1"));
        gPrefs.SetInteger(U("Port"), server_->Port());
        gPrefs.SetInteger(U("Timeout"), 10);
        gPrefs.SetText(U("From"), U("Pat <pat@example.test>"));
    }

    void TearDown() override {
        delete gPluginVars;  // also shuts the SMTP controller's worker down
        gPluginVars = nullptr;
        gPluginVarsMakers = savedMakers_;
        server_.reset();
        delete gStatusWindow.Window;
        gStatusWindow.Window = nullptr;
        gStatusWindow.Shown = false;
        clsStatusWindow::HostCanShowWindows = nullptr;
        SetStatusSink(nullptr);
        hostsim::Host::Instance().Reset();
        DialogTest::TearDown();
    }

    static fmx::DataHolder Text(const std::string& text) {
        fmx::DataHolder value;
        fmx::LocaleHolder locale(1);
        fmx::TextHolder units;
        std::u16string utf16(text.begin(), text.end());
        units->AssignUnicode(utf16.c_str());
        value->SetAsText(*units, *locale, fmx::kDTText);
        return value;
    }

    // ShowMessageDialog with the container field "Doc" as its attachment: the user types the recipient
    // and `subject` in the dialog and clicks Send. The call's answer.
    std::string ComposeWithTheDocAndSend(const char16_t* subject) {
        Drive({[&](clsDynamicWindow& w) {
            EXPECT_EQ(EditText(w, 302), "Container: Doc");
            TypeInto(w, 306, u"ann@example.test");
            TypeInto(w, 301, subject);
            Click(w, 200);
        }});
        clsMultiVar parameters;
        parameters.AddListText(U("Addresses"), U("ann@example.test"), true);
        parameters.AddListText(U("Containers"), U("Doc"), true);
        fmx::DataHolder a1 = Text("Container: Doc"), a2, a3;
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        return Utf8(DoShowMessageDialog(&parameters, &*a1, &*a2, &*a3, *environment).Text);
    }

    std::unique_ptr<integration::PeerProcess> server_;

private:
    stcPluginVarsMakers savedMakers_;
};

// The container entry given as the first attachment is shown in the dialog, written back on Send and
// delivered as the exported file; the status window was built and is hidden with its default title.
TEST_F(ComposeAndSend, TheUserPicksTheRecipientAndSends) {
    hostsim::Host::Instance().SetLayoutTable("T");
    ASSERT_EQ(hostsim::Host::Instance().SetValue("T::Name", fmx::kDTText, "Ann"), "");
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Doc", {{"PDF ", "%PDF-1.4 hello"}},
                                                                "report.pdf"),
              "");
    EXPECT_EQ(ComposeWithTheDocAndSend(u"Hi <<Name>>"),
              "Email Sent Successfully.");

    EXPECT_NE(gStatusWindow.Window, nullptr);
    EXPECT_FALSE(gStatusWindow.Shown);
    EXPECT_EQ(Utf8(gStatusWindow.Title), "");
    EXPECT_FALSE(gPluginVars->StatusTitleSet);
    server_->Finish();
    const std::string message = ReadFile(root_ + "/mail/msg-1.eml");
    EXPECT_NE(message.find("Subject: Hi Ann\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("To: ann@example.test\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("filename=\"report.pdf\""), std::string::npos) << message;
    EXPECT_NE(message.find("JVBERi0xLjQgaGVsbG8="), std::string::npos) << message;  // "%PDF-1.4 hello"
    ASSERT_NE(gPluginVars->SendValues, nullptr);
    EXPECT_EQ(Utf8(gPluginVars->SendValues->Subject), "Hi Ann");
}

// A container entry whose file cannot be written to the temporary folder (here one refused as not
// private: another user's link) is not dropped from the message the user saw: the call fails with the
// reason, and nothing is sent.
TEST_F(ComposeAndSend, AContainerEntryThatCannotBeWrittenFailsTheCallInsteadOfBeingDropped) {
    hostsim::Host::Instance().SetLayoutTable("T");
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Doc", {{"PDF ", "%PDF-1.4 hello"}},
                                                                "report.pdf"),
              "");
    const std::string elsewhere = root_ + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    // The temporary folder of the process (the peer's sandbox may have set it after the fixture).
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr);
    const std::string temp = std::string(tmp) + "/Dovrane Temp";
    std::filesystem::create_directories(tmp);
    std::filesystem::remove_all(temp);
    ASSERT_EQ(::symlink(elsewhere.c_str(), temp.c_str()), 0);
    EXPECT_EQ(ComposeWithTheDocAndSend(u"Hi"),
              "ERROR: ShowMessageDialog: Could not create Dovrane Temp Folder for Container File. Permission "
              "denied: Dovrane Temp; WinError: Access is denied.\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::filesystem::remove(temp);
    server_->Finish();
    EXPECT_FALSE(std::filesystem::exists(root_ + "/mail/msg-1.eml"));
}

// A send that fails after the user pressed Send (the server refuses the login or the recipient, or
// cannot be reached) leaves what the user entered for GetDialogValue, so that the solution can offer
// it again; a cancelled dialog leaves nothing.
TEST_F(ComposeAndSend, AFailedSendKeepsWhatTheUserEnteredForGetDialogValue) {
    hostsim::Host::Instance().SetLayoutTable("T");
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Doc", {{"PDF ", "%PDF-1.4 hello"}},
                                                                "report.pdf"),
              "");
    struct Row {
        const char* what;
        const char* script;  // the peer; null: none listens on the port
        std::vector<std::string> args;
        bool cancel;
        const char* answer;  // what the call's answer says
    } rows[] = {
        {"a wrong password", "smtp_peer.py", {"--user", "pat", "--password", "right", "--auth-plain-ok"}, false,
         "Authentication credentials invalid"},
        {"the server down", nullptr, {}, false, "Connection refused"},
        {"the recipient refused", "mail_sink.py", {"--refuse", "ann@example.test"}, false,
         "Mailbox unavailable"},
        {"the dialog cancelled", "mail_sink.py", {}, true, "Message Dialog was Cancelled."},
    };
    const auto value = [](const char* which) {
        clsMultiVar parameters;
        parameters.AddText(U("Which"), U(which), true);
        clsSingleVar answer = DoGetDialogValue(&parameters);
        if (answer.Type == vtList && answer.List != nullptr) {
            std::string lines;
            for (const UniString& line : answer.List->Items) lines += Utf8(line) + "|";
            return lines;
        }
        return Utf8(answer.GetAsText());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = root_ + "/peer-" + std::to_string(&row - rows);
        std::filesystem::create_directories(folder);
        std::vector<std::string> args{folder};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::unique_ptr<integration::PeerProcess> peer =
            std::make_unique<integration::PeerProcess>(row.script ? row.script : "mail_sink.py", args);
        const int port = peer->Port();
        if (row.script == nullptr) peer.reset();  // the port is closed again
        gPrefs.SetInteger(U("Port"), port);
        const bool login = std::string(row.what) == "a wrong password";
        gPrefs.SetText(U("AuthType"), U(login ? "PLAIN" : ""));
        gPrefs.SetText(U("Username"), U("pat"));
        gPrefs.SetText(U("Password"), U("wrong"));
        gPrefs.SetBoolean(U("AllowPlainTextAuth"), true);

        Drive({[&](clsDynamicWindow& w) {
            TypeInto(w, 306, u"ann@example.test");
            TypeInto(w, 301, u"Figures for the third quarter");
            TypeInto(w, 305, u"Here they are.");
            Click(w, row.cancel ? 201 : 200);
        }});
        clsMultiVar parameters;
        parameters.AddListText(U("Containers"), U("Doc"), true);
        fmx::DataHolder a1 = Text("Container: Doc"), a2, a3;
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        const std::string answer = Utf8(DoShowMessageDialog(&parameters, &*a1, &*a2, &*a3, *environment).Text);
        EXPECT_EQ(answer.rfind(row.cancel ? "" : "ERROR: ShowMessageDialog: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(row.answer), std::string::npos) << answer;

        const std::string attachment = value("Attachment1");
        if (row.cancel) {
            for (const char* which : {"To", "From", "Subject", "Body", "Attachment1"})
                EXPECT_EQ(value(which), "") << which;
        } else {
            EXPECT_EQ(value("To"), "ann@example.test");
            EXPECT_EQ(value("From"), "Pat <pat@example.test>");
            EXPECT_EQ(value("Subject"), "Figures for the third quarter");
            EXPECT_EQ(value("Body"), "Here they are.|");
            // The container's file under the name it records, ready to be given to the dialog again.
            EXPECT_EQ(attachment.rfind("report.pdf=C:\\", 0), 0u) << attachment;
            std::string file = attachment.substr(attachment.find('=') + 3);
            std::replace(file.begin(), file.end(), '\\', '/');
            EXPECT_EQ(ReadFile(file), "%PDF-1.4 hello") << attachment;
        }
        if (peer) peer->Finish();
        EXPECT_FALSE(std::filesystem::exists(folder + "/msg-1.eml"));
    }
}

}  // namespace
