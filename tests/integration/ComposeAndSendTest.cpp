// ShowMessageDialog with the plug-in's own neighbours: the compose dialog and the status window on the
// headless backend, driven as a user drives them, the SMTP controller that goes with the global state,
// and a real SMTP server (aiosmtpd) on loopback.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../dialogs/DialogsSandbox.h"
#include "PeerProcess.h"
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

}  // namespace
