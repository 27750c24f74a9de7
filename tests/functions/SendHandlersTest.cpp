#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "HandlersSandbox.h"
#include "files/TempFileRemoval.h"
#include "files/clsPrefs.h"
#include "functions/CleanEmailAddresses.h"
#include "functions/ContainerAttachments.h"
#include "functions/SendMessageHandler.h"
#include "functions/SendServices.h"
#include "functions/ShowMessageDialogHandler.h"
#include "host/clsSendValues.h"
#include "hostsim/TextForms.h"
#include "message/clsSMTPEmail.h"
#include "smtp/clsSMTPProt.h"

using namespace handlers_test;

namespace {

const char kToMissing[] =
    "ERROR: SendMessage: You must specify the Recipient Email Address ('To' parameter).";
const char kInvalidTo[] = "ERROR: SendMessage: The To Email Address you specified appears to be invalid: ";
const char kInvalidFrom[] =
    "ERROR: SendMessage: The From Email Address you specified appears to be invalid: ";
const char kHostMissing[] =
    "ERROR: SendMessage: Missing or Invalid SMTP Host. (Please use Dovrane's Configuration Dialog to define "
    "a "
    "Host.)";
const char kFromMissing[] =
    "ERROR: SendMessage: Missing or Invalid From Email Address. (Please use Dovrane's Configuration Dialog "
    "to "
    "defina a From Email Address.)";

std::vector<std::string> Items(const UniStringList* list) {
    std::vector<std::string> out;
    if (list != nullptr)
        for (const UniString& item : list->Items) out.push_back(Utf8(item));
    return out;
}

// The native path of a Windows-form path on drive C ("C:\\a\\b" is "/a/b").
std::string Native(const std::string& windows) {
    std::string path = windows.substr(2);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// What the handlers did to the status window and the compose dialog, and what the dialog does.
struct stcRecorded {
    std::vector<std::string> status;
    bool shown = false;
    UniString title;
    int dialogRuns = 0;
    std::optional<std::vector<std::string>> addresses, mergeFields, containers;
    std::function<bool(clsSMTPEmail*)> dialog;
    clsSMTPProt* smtp = nullptr;
};
stcRecorded gRecorded;

std::optional<std::vector<std::string>> Offered(const UniStringList* list) {
    if (list == nullptr) return std::nullopt;
    return Items(list);
}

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
    services.RunComposeDialog = [](clsSMTPEmail* message, UniStringList* addresses,
                                   UniStringList* mergeFields, UniStringList* containers) {
        ++gRecorded.dialogRuns;
        gRecorded.addresses = Offered(addresses);
        gRecorded.mergeFields = Offered(mergeFields);
        gRecorded.containers = Offered(containers);
        return gRecorded.dialog ? gRecorded.dialog(message) : false;
    };
    return services;
}

// A loopback port where nothing listens.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The global state with a message of its own, a real SMTP controller and recorders for the windows.
class SendHandlersTest : public HandlerTest {
protected:
    void SetUp() override {
        savedMakers_ = gPluginVarsMakers;
        gPluginVarsMakers.MakeEmail = [] { return new clsSMTPEmail; };
        gPluginVarsMakers.FreeEmail = [](clsSMTPEmail* email) { delete email; };
        HandlerTest::SetUp();
        gRecorded = stcRecorded();
        gRecorded.smtp = &smtp_;
        savedServices_ = SetSendServices(RecordingServices());
    }

    void TearDown() override {
        smtp_.ShutdownProtocol();
        HandlerTest::TearDown();
        SetSendServices(savedServices_);
        gPluginVarsMakers = savedMakers_;
        gRecorded = stcRecorded();
    }

    // Settings that pass the checks, for a server on loopback where nothing listens.
    void UsableSettings() {
        gPrefs.SetText(UniString(u"Host"), U("127.0.0.1"));
        gPrefs.SetInteger(UniString(u"Port"), ClosedPort());
        gPrefs.SetText(UniString(u"From"), U("Pat <pat@example.test>"));
    }

    // Values kept by an earlier successful call.
    void KeepEarlierValues() {
        delete gPluginVars->SendValues;
        gPluginVars->SendValues = new clsSendValues;
        gPluginVars->SendValues->To = U("earlier@example.test");
        gPluginVars->SendValues->Subject = U("Earlier");
    }

    void ExpectKeptValuesCleared() {
        ASSERT_NE(gPluginVars, nullptr);
        ASSERT_NE(gPluginVars->SendValues, nullptr);
        EXPECT_EQ(Utf8(gPluginVars->SendValues->To), "");
        EXPECT_EQ(Utf8(gPluginVars->SendValues->Subject), "");
    }

    // A host text value, or an empty value for null.
    static fmx::DataHolder Text(const char* text) {
        fmx::DataHolder value;
        if (text != nullptr) {
            fmx::LocaleHolder locale(1);
            fmx::TextHolder units;
            AssignText(*units, text);
            value->SetAsText(*units, *locale, fmx::kDTText);
        }
        return value;
    }

    static void AssignText(fmx::Text& out, const std::string& utf8) {
        std::u16string units = hostsim::Utf16(utf8);
        out.AssignUnicode(units.c_str());
    }

    // The value of a field as the host's calculation gives it.
    static fmx::DataHolder Field(const std::string& name) {
        fmx::DataHolder result;
        fmx::TextHolder expression;
        AssignText(*expression, "GetField(\"" + name + "\")");
        EXPECT_EQ(Environment()->Evaluate(*expression, *result), 0) << name;
        return result;
    }

    std::string MakeFile(const std::string& name, const std::string& bytes) {
        std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    clsSingleVar Send(clsMultiVar& parameters, fmx::Data& a1, fmx::Data& a2, fmx::Data& a3) {
        return DoSendMessage(&parameters, &a1, &a2, &a3, *Environment());
    }

    clsSingleVar Send(clsMultiVar& parameters, const char* attachment = nullptr) {
        fmx::DataHolder a1 = Text(attachment), a2, a3;
        return Send(parameters, *a1, *a2, *a3);
    }

    clsSingleVar ShowDialog(clsMultiVar& parameters, fmx::Data* a1 = nullptr) {
        fmx::DataHolder empty1, empty2, empty3;
        return DoShowMessageDialog(&parameters, a1 ? a1 : &*empty1, &*empty2, &*empty3, *Environment());
    }

    static clsMultiVar Parameters(const char* to, const char* subject = "Hello", const char* body = "Line") {
        clsMultiVar parameters;
        if (to != nullptr) parameters.AddListText(UniString(u"To"), U(to), true);
        if (subject != nullptr) parameters.AddText(UniString(u"Subject"), U(subject), true);
        if (body != nullptr) parameters.AddListText(UniString(u"Body"), U(body), true);
        return parameters;
    }

    clsSMTPProt smtp_;

private:
    stcPluginVarsMakers savedMakers_;
    stcSendServices savedServices_;
};

struct FailureCase {
    const char* name;
    const char* to;  // null: no "To" parameter
    const char* host;
    const char* from;
    const char* attachment;
    std::string result;
    bool prefixOnly;
};

TEST_F(SendHandlersTest, SendMessageFailuresBeforeAnythingIsConnected) {
    const char* ok = "127.0.0.1";
    const char* sender = "Pat <pat@example.test>";
    const std::string missingFile = root_ + "/missing.pdf";
    const FailureCase cases[] = {
        {"no To", nullptr, ok, sender, nullptr, kToMissing, false},
        {"empty To", "", ok, sender, nullptr, kToMissing, false},
        {"only blank lines", "  \r \r", ok, sender, nullptr, kToMissing, false},
        // Blank lines before the recipient are skipped (the host check is the next to fail).
        {"blank first line", "  \rsecond@example.test", nullptr, sender, nullptr, kHostMissing, false},
        // Each line names a recipient, and the message has one: refused, not sent to the first alone.
        {"a second To line", " a@example.test \r\r b@example.test", ok, sender, nullptr,
         std::string(kInvalidTo) + "a@example.test, b@example.test", false},
        {"blank lines after the To", "to@example.test\r \r", nullptr, sender, nullptr, kHostMissing, false},
        {"invalid To", "not an address", ok, sender, nullptr, kInvalidTo, true},
        {"placeholder host", "to@example.test", nullptr, sender, nullptr, kHostMissing, false},
        {"placeholder host in another case", "to@example.test", "MAIL.YourServer.COM", sender, nullptr,
         kHostMissing, false},
        {"empty host", "to@example.test", "", sender, nullptr, kHostMissing, false},
        {"placeholder address", "to@example.test", ok, "YourName@YourServer.com", nullptr, kFromMissing,
         false},
        {"second placeholder address", "to@example.test", ok, "YOU@yourserver.com", nullptr, kFromMissing,
         false},
        {"empty sender", "to@example.test", ok, "", nullptr, kFromMissing, false},
        // The sender is compared by its address: the unchanged default, or a placeholder address
        // written with a name or blanks around it, is no sender.
        {"default sender", "to@example.test", ok, nullptr, nullptr, kFromMissing, false},
        {"placeholder address with a name", "to@example.test", ok, "Pat <YOURNAME@yourserver.com>", nullptr,
         kFromMissing, false},
        {"placeholder address with blanks", "to@example.test", ok, " you@yourserver.com ", nullptr,
         kFromMissing, false},
        {"placeholder address cleaned of a blank", "to@example.test", ok, "Pat <yourname @yourserver.com>",
         nullptr, kFromMissing, false},
        {"blank sender", "to@example.test", ok, "  ", nullptr, kFromMissing, false},
        {"sender with a line break", "to@example.test", ok, "pat@example.test\r\nRCPT TO:<evil@example.test>",
         nullptr, kInvalidFrom, true},
        {"two senders", "to@example.test", ok, "a@example.test, b@example.test", nullptr, kInvalidFrom, true},
        // The files an attachment names are looked for later, by the worker: the settings fail first.
        {"attachment naming no file", "to@example.test", nullptr, sender, missingFile.c_str(), kHostMissing,
         false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        gPrefs.SystemLayer.Clear();
        if (c.host != nullptr) gPrefs.SetText(UniString(u"Host"), U(c.host));
        if (c.from != nullptr) gPrefs.SetText(UniString(u"From"), U(c.from));
        KeepEarlierValues();
        clsMultiVar parameters = Parameters(c.to);
        clsSingleVar result = Send(parameters, c.attachment);
        EXPECT_EQ(result.Type, vtText);
        if (c.prefixOnly) {
            EXPECT_EQ(Utf8(result.Text).rfind(c.result, 0), 0u) << Utf8(result.Text);
        } else {
            EXPECT_EQ(Utf8(result.Text), c.result);
        }
        EXPECT_TRUE(gRecorded.status.empty());
        EXPECT_FALSE(smtp_.IsProtocolStarted());
        ExpectKeptValuesCleared();
    }
}

// The files that the attachment values name are looked for by the worker, under the status window
// (where the cancel and the Timeout apply), never on the host's thread; the error texts are those of
// the attachment values. ShowMessageDialog has them looked for before its dialog.
TEST_F(SendHandlersTest, NamedFilesAreLookedForByTheWorkerUnderTheStatusWindow) {
    UsableSettings();
    const std::string present = MakeFile("present.txt", "here");
    const std::string missing = root_ + "/missing.pdf";
    hostsim::Host::Instance().SetContainerReference("T::Ref", "size:1,1\rfilewin:/C:" + missing);
    hostsim::Host::Instance().SetContainerReference("T::Good", "size:1,1\rfilewin:/C:" + present);
    // The text of the look-up made at once (as it was made on the host's thread).
    UniStringList entries;
    const std::string byReference = "ERROR: SendMessage: " + Utf8(ContainerToAttachmentFiles(*Field("T::Ref"), &entries));
    ASSERT_EQ(byReference.rfind("ERROR: SendMessage: Could not find By Reference Container File 'missing.pdf': ", 0),
              0u)
        << byReference;
    struct Case {
        const char* name;
        fmx::DataHolder value;
        std::string result;
    } cases[] = {
        {"a typed path naming no file", Text(missing.c_str()), "ERROR: SendMessage: No Path Found."},
        {"a second line naming no file", Text((present + "\r" + missing).c_str()),
         "ERROR: SendMessage: Attachment does not exist: " + missing},
        {"a reference to no file", Field("T::Ref"), byReference},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        gRecorded.status.clear();
        KeepEarlierValues();
        clsMultiVar parameters = Parameters("to@example.test");
        fmx::DataHolder empty2, empty3;
        EXPECT_EQ(Utf8(Send(parameters, *c.value, *empty2, *empty3).Text), c.result);
        EXPECT_EQ(gRecorded.status, (std::vector<std::string>{"show", "hide"}));
        ExpectKeptValuesCleared();
    }

    // A reference to a file that exists goes on to the connection (where nothing listens here).
    clsMultiVar parameters = Parameters("to@example.test");
    fmx::DataHolder good = Field("T::Good"), empty2, empty3;
    const std::string result = Utf8(Send(parameters, *good, *empty2, *empty3).Text);
    EXPECT_EQ(result.rfind("ERROR: SendMessage: Connect: ", 0), 0u) << result;

    // Before the dialog is shown, the dialog's own error.
    gRecorded.status.clear();
    fmx::DataHolder reference = Field("T::Ref");
    clsMultiVar dialogParameters;
    EXPECT_EQ(Utf8(ShowDialog(dialogParameters, &*reference).Text),
              "ERROR: ShowMessageDialog: " + byReference.substr(std::string("ERROR: SendMessage: ").size()));
    EXPECT_EQ(gRecorded.dialogRuns, 0);
    EXPECT_EQ(gRecorded.status, (std::vector<std::string>{"show", "hide"}));
}

// A preference file that cannot be read (the main file, or a list file such as the message's headers)
// stops the send with the file's name and the system's reason, before the placeholders of the layer it
// left empty, or a message without that list, are taken for the settings; once the file can be read,
// the send goes on to the next check.
TEST_F(SendHandlersTest, AnUnreadablePreferenceFileStopsTheSendAndSaysWhich) {
    const std::string folder = root_ + "/data/QVX/Dovrane/1.1";
    std::filesystem::create_directories(folder);
    clsMultiVar parameters = Parameters("to@example.test");
    for (const char* name : {"Dovrane Prefs", "Dovrane EmailHeaders"}) {
        SCOPED_TRACE(name);
        const std::string file = folder + "/" + name;
        const std::string main = folder + "/Dovrane Prefs";
        // The store reads its folder again when the main file changed: a list file comes with a new one.
        const auto newMainFile = [&](const char* timeout) {
            std::filesystem::remove(main);
            std::ofstream(main) << "Timeout=\"" << timeout << "\"\r\n";
        };
        if (file != main) newMainFile("31");
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        // A clock far ahead, so that the store looks at its files now.
        static std::int64_t offset = 0;
        offset += 1000000000;
        SetMonotonicClockSource([] {
            return offset + std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        });
        EXPECT_EQ(Utf8(Send(parameters).Text), "ERROR: SendMessage: The preferences could not be read: " + file +
                                                   ": " + name + " is not a regular file.");
        EXPECT_FALSE(smtp_.IsProtocolStarted());
        std::filesystem::remove(file);
        if (file != main) newMainFile("32");
        offset += 1000000000;
        EXPECT_EQ(Utf8(Send(parameters).Text), kHostMissing);
        SetMonotonicClockSource(nullptr);
    }
}

TEST_F(SendHandlersTest, WithoutTheGlobalStateNothingIsSent) {
    delete gPluginVars;
    gPluginVars = nullptr;
    clsMultiVar parameters = Parameters("to@example.test");
    EXPECT_EQ(Utf8(Send(parameters).Text), "ERROR: SendMessage: Plug-in Variables Class is NULL.");
    EXPECT_EQ(Utf8(ShowDialog(parameters).Text),
              "ERROR: ShowMessageDialog: Plug-in Variables Class is NULL.");
    EXPECT_TRUE(gRecorded.status.empty());
}

// The message is filled from the first To line, the subject, the body and one file per attachment
// before the settings are checked, and stays filled when they fail. A container's data is only taken
// from the host then: its file is written by the send's worker, never before the settings passed, so
// nothing is written to the temporary folder.
TEST_F(SendHandlersTest, TheMessageIsFilledBeforeTheSettingsAreChecked) {
    const std::string file = MakeFile("notes.txt", "notes");
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Doc", {{"PDF ", "%PDF"}}, "report.pdf"),
              "");
    clsMultiVar parameters =
        Parameters(" Ann <ann@example.test> \r ", "Report", "one\rtwo");
    fmx::DataHolder a1 = Text((file + "\r" + file).c_str()), a2, a3 = Field("T::Doc");
    EXPECT_EQ(Utf8(Send(parameters, *a1, *a2, *a3).Text), kHostMissing);

    clsSMTPEmail* email = gPluginVars->Email;
    EXPECT_EQ(Items(email->ToList.get()), std::vector<std::string>{"Ann <ann@example.test>"});
    EXPECT_EQ(Utf8(email->OwnSubject), "Report");
    EXPECT_EQ(Items(email->TextBody.get()), (std::vector<std::string>{"one", "two"}));
    std::vector<std::string> attachments = Items(email->Attachments.get());
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0], file);
    EXPECT_EQ(attachments[1].rfind("Container file ", 0), 0u) << attachments[1];
    // The two typed paths to look for, then the container's file to write.
    ASSERT_EQ(email->NamedFiles.size(), 3u);
    EXPECT_FALSE(email->NamedFiles[1].Write);
    EXPECT_TRUE(email->NamedFiles[2].Write);
    EXPECT_EQ(Utf8(email->NamedFiles[2].Path), attachments[1]);
    EXPECT_TRUE(Items(gPluginVars->TempFileList).empty());
    // Nothing was written on the host's thread.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/tmp/Dovrane Temp"));
}

// What the To button's menu hands back for one entry of the address list, read as the menu reads
// its entries: ">" outside angle brackets opens a sub-menu, then the first ";" parts the caption from
// the value; the value is picked, or the caption when the value is empty. Empty when the entry makes
// no item.
static std::string MenuPick(std::string text) {
    const auto trim = [](const std::string& t) {
        const std::size_t first = t.find_first_not_of(" \t\r\n");
        return first == std::string::npos ? std::string() : t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
    };
    for (;;) {
        std::size_t separator = std::string::npos;
        if (text.find('<') == std::string::npos) {
            separator = text.find('>');
        } else {
            int depth = 0;
            for (std::size_t i = 0; i < text.size() && separator == std::string::npos; ++i) {
                if (text[i] == '<') ++depth;
                else if (text[i] == '>' && depth-- == 0) separator = i;
            }
        }
        if (separator == std::string::npos) break;
        text = trim(text.substr(separator + 1));
    }
    text = trim(text);
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) return text;
    const std::string caption = trim(text.substr(0, semicolon)), value = trim(text.substr(semicolon + 1));
    if (caption.empty()) return std::string();
    return value.empty() ? caption : value;
}

// The compose dialog offers only recipients that SendMessage accepts: what the menu hands back for an
// offered entry is sent as it stands, checked or not. An entry that gives no such recipient is
// reported among the problems, never dropped.
TEST_F(SendHandlersTest, TheDialogOffersWhatSendMessageAccepts) {
    const char* const entries[] = {
        "a@example.test;", "a@example.test>", "<a@example.test", "a@example.test; b@example.test",
        "x> y@example.test", "Team>Pat;pat@example.test", "first. last@example.test", "jo@example.co,uk",
        "Pat Smith <pat@example.test>", "\"Smith, Pat\" <pat@example.test>", "pat@example.test (Pat",
        "postmaster", "Pat:a@example.test", "G: a@example.test;", "a@example.test, b",
        "\"Doe; Pat\" <pat@example.test>", "\"a > b\" <c1@example.test>", "(x; y>) c@example.test",
        "Sales>", ";pat@example.test", "x>\"a;b\"@example.test",
    };
    for (bool unchecked : {false, true}) {
        for (const char* entry : entries) {
            SCOPED_TRACE(std::string(entry) + (unchecked ? " (unchecked)" : ""));
            gPrefs.SystemLayer.Clear();
            gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), unchecked);
            UniStringList in, offered, problems;
            in.Add(U(entry));
            CleanEmailAddresses(&in, &offered, &problems);
            EXPECT_EQ(offered.Items.size() + problems.Items.size(), 1u);
            for (const std::string& shown : Items(&offered)) {
                const std::string picked = MenuPick(shown);
                ASSERT_FALSE(picked.empty()) << shown;
                clsMultiVar parameters = Parameters(picked.c_str());
                EXPECT_EQ(Utf8(Send(parameters).Text), kHostMissing) << shown;
                EXPECT_EQ(Items(gPluginVars->Email->ToList.get()), std::vector<std::string>{picked}) << shown;
            }
        }
    }
    gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), false);
}

// A refused connection hides the status window without a title and without a disconnect.
TEST_F(SendHandlersTest, AFailedConnectHidesTheStatusWindow) {
    UsableSettings();
    gPrefs.SetInteger(UniString(u"Timeout"), 5);
    KeepEarlierValues();
    clsMultiVar parameters = Parameters("to@example.test");
    std::string result = Utf8(Send(parameters).Text);
    EXPECT_EQ(result.rfind("ERROR: SendMessage: Connect: ", 0), 0u) << result;
    EXPECT_EQ(gRecorded.status, (std::vector<std::string>{"show", "hide"}));
    EXPECT_FALSE(gPluginVars->StatusTitleSet);
    EXPECT_TRUE(smtp_.IsProtocolStarted());
    ExpectKeptValuesCleared();
}

TEST_F(SendHandlersTest, ShowMessageDialogRefusesServerHostsFirst) {
    delete gPluginVars;
    gPluginVars = nullptr;
    gHostAppType = 3;
    clsMultiVar parameters;
    EXPECT_EQ(Utf8(ShowDialog(parameters).Text),
              "ERROR: ShowMessageDialog: This function is not available from FileMaker Server or the Web "
              "Publishing Engine.");
    EXPECT_EQ(gRecorded.dialogRuns, 0);
}

TEST_F(SendHandlersTest, ShowMessageDialogChecksTheSettingsBeforeTheDialog) {
    clsMultiVar parameters;
    EXPECT_EQ(Utf8(ShowDialog(parameters).Text),
              "ERROR: ShowMessageDialog: Missing or Invalid SMTP Host. (Please use Dovrane's Configuration "
              "Dialog to define a Host.)");
    EXPECT_EQ(gRecorded.dialogRuns, 0);
}

// Cancel: only the valid addresses and the containers that hold something were offered, no merge-field
// menu without "MergeFields", nothing connected, the kept values cleared.
TEST_F(SendHandlersTest, ShowMessageDialogCancelled) {
    UsableSettings();
    KeepEarlierValues();
    hostsim::Host::Instance().SetLayoutTable("T");
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Doc", {{"PDF ", "%PDF"}}, "report.pdf"),
              "");
    clsMultiVar parameters;
    parameters.AddListText(UniString(u"Addresses"), U("good@example.test\rnot valid"), true);
    parameters.AddListText(UniString(u"Containers"), U("Doc\rT::Missing"), true);
    EXPECT_EQ(Utf8(ShowDialog(parameters).Text), "Message Dialog was Cancelled.");
    EXPECT_EQ(gRecorded.dialogRuns, 1);
    EXPECT_EQ(gRecorded.addresses, std::vector<std::string>{"good@example.test"});
    EXPECT_EQ(gRecorded.containers, std::vector<std::string>{"Doc"});
    EXPECT_EQ(gRecorded.mergeFields, std::nullopt);
    EXPECT_TRUE(gRecorded.status.empty());
    EXPECT_FALSE(smtp_.IsProtocolStarted());
    ExpectKeptValuesCleared();
}

TEST_F(SendHandlersTest, ShowMessageDialogChecksTheSenderTheDialogWrote) {
    UsableSettings();
    gRecorded.dialog = [](clsSMTPEmail* message) {
        message->AddTo(U("ann@example.test"));
        message->OwnFrom = U("pat@example.test\nBcc: evil@example.test");
        return true;
    };
    clsMultiVar parameters;
    EXPECT_EQ(Utf8(ShowDialog(parameters).Text),
              "ERROR: ShowMessageDialog: The From Email Address you specified appears to be invalid: "
              "pat@example.test Bcc: evil@example.test");
    EXPECT_TRUE(gRecorded.status.empty());
    EXPECT_FALSE(smtp_.IsProtocolStarted());
}

// Send pressed with "SendEmail" false: merge fields substituted, the picked container exported (its
// file written by the worker, under the status window, into the call's own folder; no connection is
// made), the entered values kept, the message reset, the files kept for the caller until a send goes
// out.
TEST_F(SendHandlersTest, ShowMessageDialogAcceptedWithoutSending) {
    UsableSettings();
    hostsim::Host::Instance().SetLayoutTable("T");
    ASSERT_EQ(hostsim::Host::Instance().SetValue("T::Name", fmx::kDTText, "Ann"), "");
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Doc", {{"PDF ", "%PDF"}}, "report.pdf"),
              "");
    const std::string file = MakeFile("notes.txt", "notes");
    gRecorded.dialog = [file](clsSMTPEmail* message) {
        message->AddTo(U("ann@example.test"));
        message->SetSubject(U("Hi <<T::Name>>"));
        message->ClearTextBody();
        UniStringList body;
        body.Add(U("Dear <<Name>>,"));
        message->AddTextBody(&body);
        message->ClearAttachments();
        message->AddAttachment(U(file));
        message->AddAttachment(U("Container: Doc"));
        return true;
    };
    clsMultiVar parameters;
    parameters.AddListText(UniString(u"MergeFields"), U("T::Name"), true);
    parameters.AddInteger(UniString(u"SendEmail"), 0, true);
    EXPECT_EQ(Utf8(ShowDialog(parameters).Text), "Message Dialog Accepted.");
    EXPECT_EQ(gRecorded.mergeFields, std::vector<std::string>{"T::Name"});

    clsSendValues* kept = gPluginVars->SendValues;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Utf8(kept->To), "ann@example.test");
    EXPECT_EQ(Utf8(kept->From), "Pat <pat@example.test>");
    EXPECT_EQ(Utf8(kept->Subject), "Hi Ann");
    EXPECT_EQ(Items(kept->Body), std::vector<std::string>{"Dear Ann,"});
    std::vector<std::string> attachments = Items(kept->Attachments);
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0], file);
    ASSERT_EQ(attachments[1].rfind("report.pdf=", 0), 0u) << attachments[1];
    EXPECT_EQ(ReadFile(Native(attachments[1].substr(11))), "%PDF");
    EXPECT_TRUE(IsBlankList(gPluginVars->Email->ToList.get()));
    EXPECT_EQ(gRecorded.status, (std::vector<std::string>{"show", "hide"}));
    EXPECT_TRUE(smtp_.IsProtocolStarted());
    // In a folder of the call's own, which stays for the caller.
    const std::string written = Native(attachments[1].substr(11));
    const std::string folder = std::filesystem::path(written).parent_path().string();
    EXPECT_EQ(std::filesystem::path(folder).parent_path().string(), root_ + "/tmp/Dovrane Temp");
    EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("send-", 0), 0u) << folder;
    EXPECT_EQ(Items(gPluginVars->TempFileList).size(), 0u);
    TempFileRemoval::Settle(10000);
    EXPECT_EQ(ReadFile(written), "%PDF");
    // Each answer's folder stays only while the kept values name it: dialogs answered one after the
    // other, none sent, keep the last one's files only.
    std::string lastFolder = folder;
    for (int again = 1; again <= 3; ++again) {
        SCOPED_TRACE("answer " + std::to_string(again + 1));
        ASSERT_EQ(Utf8(ShowDialog(parameters).Text), "Message Dialog Accepted.");
        attachments = Items(gPluginVars->SendValues->Attachments);
        ASSERT_EQ(attachments.size(), 2u);
        const std::string newest = Native(attachments[1].substr(11));
        TempFileRemoval::Settle(10000);
        EXPECT_FALSE(std::filesystem::exists(lastFolder));
        EXPECT_EQ(ReadFile(newest), "%PDF");
        lastFolder = std::filesystem::path(newest).parent_path().string();
    }
    // The next send that goes out lets it go.
    CleanupAfterSend();
    TempFileRemoval::Settle(10000);
    EXPECT_FALSE(std::filesystem::exists(lastFolder));
}

// A container chosen in the dialog that gives no file fails the call with SendMessage's error for the
// same value (a file it refers to that is missing, looked for by the worker under the status window;
// data the host does not hand over; a field that cannot be read), with
// "SendEmail" false too: the user's choice is never dropped, and the dialog's values are not kept.
TEST_F(SendHandlersTest, ShowMessageDialogFailsOnAChosenContainerThatGivesNoFile) {
    UsableSettings();
    hostsim::Host::Instance().SetLayoutTable("T");
    const std::string present = MakeFile("present.txt", "here");
    hostsim::Host::Instance().SetContainerReference("T::Ref", "size:1,1\rfilewin:/C:" + root_ + "/missing.pdf");
    hostsim::Host::Instance().SetContainerReference("T::Good", "size:1,1\rfilewin:/C:" + present);
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Doc", {{"PDF ", "%PDF"}}, "report.pdf"), "");
    struct Case {
        const char* name;
        const char* field;
        std::function<void()> before;  // run before each call
        std::string sendMessageError;  // empty: SendMessage cannot be given the value
        std::string dialogError;       // when it differs from SendMessage's, or has none
    } cases[] = {
        {"a reference to a moved file", "T::Ref", [] {}, "Could not find By Reference Container File 'missing.pdf': ", ""},
        {"data the host does not hand over", "Doc",
         [] { hostsim::Host::FailCall("FM_BinaryData_GetData", 100, 1, 1); },
         "File_Export: Error reading Data from the Container: ", ""},
        {"a field that cannot be read", "T::Nothing", [] {}, "", "Could not read the Container Field 'T::Nothing'."},
    };
    for (const Case& c : cases) {
        for (int sendEmail : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (sendEmail ? ", sending" : ", accepted only"));
            std::string expected = c.dialogError;
            if (!c.sendMessageError.empty()) {
                clsMultiVar sendParameters = Parameters("to@example.test");
                fmx::DataHolder value = Field(std::string(c.field).find("::") == std::string::npos
                                                  ? std::string("T::") + c.field
                                                  : std::string(c.field));
                fmx::DataHolder empty2, empty3;
                c.before();
                const std::string sent = Utf8(Send(sendParameters, *value, *empty2, *empty3).Text);
                const std::string prefix = "ERROR: SendMessage: ";
                ASSERT_EQ(sent.rfind(prefix + c.sendMessageError, 0), 0u) << sent;
                expected = sent.substr(prefix.size());
                hostsim::Host::ClearFailures();
            }
            const std::string field = c.field;
            gRecorded.dialog = [field](clsSMTPEmail* message) {
                message->AddTo(U("ann@example.test"));
                message->ClearAttachments();
                message->AddAttachment(U("Container: Good"));
                message->AddAttachment(U("Container: " + field));
                return true;
            };
            c.before();
            clsMultiVar parameters;
            parameters.AddInteger(UniString(u"SendEmail"), sendEmail, true);
            EXPECT_EQ(Utf8(ShowDialog(parameters).Text), "ERROR: ShowMessageDialog: " + expected);
            hostsim::Host::ClearFailures();
        }
    }
}

}  // namespace
