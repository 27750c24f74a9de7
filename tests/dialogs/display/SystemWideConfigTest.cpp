// The configuration dialog of a system-wide install, used by an ordinary user: the plug-in's folder
// belongs to root and holds the administrator's preference file presetting the SMTP host and the
// sender. The user's OK without changes and OK with changes are saved (in the user's own folder) and
// a fresh reader reads them beside the administrator's presets, which the dialog shows read-only.
// An OK the files refuse (the administrator presets a changed key after the dialog opened) is
// refused whole, and Cancel after it leaves nothing of it stored.
//
// The test runs as root: it lays the folders out, then runs a copy of this program (wherever the build
// folder is, the user can read the copy) again as an unused uid with the second test alone (on an Xvfb
// server of its own), and adds the administrator's key when that run asks for it.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/clsPrefs.h"
#include "os/SystemCodePage.h"
#include "windows/DWMessageDialog.h"
#include "windows/DialogServices.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsNewCfgDlg.h"

// Last: Xlib's macros must not reach the other headers.
#include "DialogDisplayTest.h"

namespace {

namespace fs = std::filesystem;

// A uid and gid no account on the machine uses: the ordinary user.
constexpr uid_t kUserUid = 23456;
constexpr gid_t kUserGid = 23457;
// Tells the second run where the layout is and which pipes reach the first: "root;request;answer".
constexpr char kLayoutVariable[] = "DOVRANE_SYSTEM_WIDE_LAYOUT";

constexpr char kAdminHost[] = "smtp.admin.example";
constexpr char kAdminFrom[] = "\"Office\" <office@admin.example>";

std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAdminFile(const std::string& root, const std::string& lines) {
    const std::string file = root + "/plugin/Dovrane Prefs";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBF" << lines;
    ::chmod(file.c_str(), 0644);
}

TEST(SystemWideConfigTest, AnOrdinaryUserSavesTheirOwnSettingsAndARefusedOKLeavesNothing) {
    if (std::getenv(kLayoutVariable) != nullptr) GTEST_SKIP() << "the ordinary user's run";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out a system-wide install and become a user";
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not available";

    char pattern[] = "/tmp/dovrane-system-wide-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    ::chmod(root.c_str(), 0755);
    fs::create_directories(root + "/plugin");
    ::chmod((root + "/plugin").c_str(), 0755);
    WriteAdminFile(root, std::string("Host=\"") + kAdminHost +
                             "\"\r\nFrom=\"\\\"Office\\\" <office@admin.example>\"\r\n");
    for (const char* folder : {"/user", "/user/data", "/user/tmp"}) {
        fs::create_directories(root + folder);
        ASSERT_EQ(::chown((root + folder).c_str(), kUserUid, kUserGid), 0);
        ::chmod((root + folder).c_str(), 0700);
    }

    // The user runs a copy of this program, and of the libraries it loads from outside the system's
    // folders (the host library of the build tree), from a folder anyone may read: the build folder
    // may lie where only root can (root's own home).
    const std::string bin = root + "/bin";
    fs::create_directories(bin);
    ::chmod(bin.c_str(), 0755);
    const std::string program = bin + "/" + fs::read_symlink("/proc/self/exe").filename().string();
    fs::copy_file("/proc/self/exe", program, fs::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            const std::size_t path = line.find('/');
            if (path == std::string::npos) continue;
            const fs::path library = line.substr(path);
            if (library.string().rfind("/usr/", 0) == 0 || library.string().rfind("/lib", 0) == 0 ||
                library.filename().string().find(".so") == std::string::npos)
                continue;
            const std::string copy = bin + "/" + library.filename().string();
            if (fs::exists(copy)) continue;
            fs::copy_file(library, copy);
            ::chmod(copy.c_str(), 0755);
        }
    }

    int request[2], answer[2];
    ASSERT_EQ(::pipe(request), 0);
    ASSERT_EQ(::pipe(answer), 0);
    const std::string output = root + "/run.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(request[0]);
        ::close(answer[1]);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string layout = root + ";" + std::to_string(request[1]) + ";" + std::to_string(answer[0]);
        ::setenv(kLayoutVariable, layout.c_str(), 1);
        ::setenv("HOME", (root + "/user").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/user/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/user").c_str(), 1);
        ::setenv("TMPDIR", (root + "/user/tmp").c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("DISPLAY");
        ::setenv("LD_LIBRARY_PATH", bin.c_str(), 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUserGid) != 0 || ::setuid(kUserUid) != 0) ::_exit(3);
        const char* argv[] = {program.c_str(), "--gtest_filter=SystemWideConfigUserTest.*", nullptr};
        ::execv(argv[0], const_cast<char**>(argv));
        ::_exit(4);
    }
    ::close(request[1]);
    ::close(answer[0]);
    // The run asks once for the administrator's late key; the pipe ends when it exits.
    char asked = 0;
    if (::read(request[0], &asked, 1) == 1) {
        WriteAdminFile(root, std::string("Host=\"") + kAdminHost +
                                 "\"\r\nFrom=\"\\\"Office\\\" <office@admin.example>\"\r\nPort=2500\r\n");
        (void)::write(answer[1], "k", 1);
    }
    ::close(request[0]);
    ::close(answer[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string report = ReadAll(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
    // Nothing of the user's was written into the administrator's folder.
    for (const auto& entry : fs::directory_iterator(root + "/plugin"))
        EXPECT_EQ(entry.path().filename().string()[0] == '.' || entry.path().filename() == "Dovrane Prefs",
                  true)
            << entry.path();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// The ordinary user's part, run by the test above.
class SystemWideConfigUserTest : public DialogDisplayTest {
protected:
    void SetUp() override {
        const char* layout = std::getenv(kLayoutVariable);
        if (layout == nullptr) GTEST_SKIP() << "run by SystemWideConfigTest as an ordinary user";
        std::istringstream parts(layout);
        std::string request, answer;
        std::getline(parts, root_, ';');
        std::getline(parts, request, ';');
        std::getline(parts, answer, ';');
        request_ = std::stoi(request);
        answer_ = std::stoi(answer);
        DialogDisplayTest::SetUp();
        if (IsSkipped()) return;
        // The user's own folders, not the display's sandbox.
        environment_.Set("HOME", root_ + "/user");
        environment_.Set("XDG_DATA_HOME", root_ + "/user/data");
        std::string folder = "C:" + root_ + "/plugin";
        for (char& c : folder)
            if (c == '/') c = '\\';
        pluginFolder_ = folder;
        gPrefs.SetPluginFolderLocator(Locator());
        // The real message box, its texts noted.
        gDialogServices.MessageBox = [](UniString message, int buttons, UniString title, bool* again,
                                        UniString hint, int flags) {
            Messages().push_back(message.ToAnsiString(ucsUTF8).Bytes());
            return DWMessageDialog(message, buttons, title, again, hint, flags);
        };
    }
    void TearDown() override {
        gDialogServices.MessageBox = DWMessageDialog;
        environment_.Restore();
    }

    clsPrefs::PluginFolderLocator Locator() const {
        const UniString folder(pluginFolder_.c_str());
        return [folder](UniString* out) {
            *out = folder;
            return true;
        };
    }
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> messages;
        return messages;
    }
    // What a fresh reader reads: a store of its own that has read nothing yet.
    std::string Fresh(const char* key, const char* missing = "<absent>") {
        clsPrefs fresh;
        fresh.SetPluginFolderLocator(Locator());
        const UniString text = fresh.GetText(UniString(key), UniString(missing));
        return text.ToAnsiString(ucsUTF8).Bytes();
    }

    clsDynamicWindow* Dialog() {
        auto* form = gui::ActiveForm();
        return form != nullptr && form == sink_.Window ? sink_.Window : nullptr;
    }
    gui::Control* Control(int id) { return clsDynamicWindow::FindControl(sink_.Window, id); }
    // Selects the text of an edit and types the digits over it.
    void TypeDigits(int id, const std::string& digits) {
        XvfbDisplay::Click(*Control(id));
        XvfbDisplay::KeyWith(XK_Control_L, XK_a);
        for (char digit : digits) XvfbDisplay::Key(XK_0 + (digit - '0'));
    }
    std::string EditText(int id) {
        auto* edit = dynamic_cast<gui::CustomEdit*>(Control(id));
        return edit ? os::SystemCodePage::FromWide(edit->Text()) : std::string("?");
    }
    void ChoosePage(int index) { dynamic_cast<gui::PageControl&>(*Control(101)).UserChoosePage(index); }
    bool Checked(int id) { return dynamic_cast<gui::CheckBox&>(*Control(id)).Checked; }
    bool OnPage(int sheet) {
        return dynamic_cast<gui::PageControl&>(*Control(101)).ActivePage() == Control(sheet);
    }

    // Runs the dialog with the steps; answers where they stopped (empty when they all ran).
    std::string Run(ScriptedSteps& steps) {
        steps.Start([this] {
            if (Dialog() != nullptr) XvfbDisplay::Click(*Control(201));
        });
        ShowConfigDialog(&sink_, UniString("Basics"));
        steps.Stop();
        return steps.StoppedAt;
    }

    std::string root_;
    std::string pluginFolder_;
    int request_ = -1, answer_ = -1;
    clsNewCfgDlg sink_;
    test_support::ScopedEnvironment environment_;
};

TEST_F(SystemWideConfigUserTest, AsTheOrdinaryUser) {
    ASSERT_NE(::geteuid(), 0u);
    // OK without changes: nothing to write, the dialog closes, the presets stay the administrator's.
    {
        ScriptedSteps steps;
        bool presetsFixed = false;
        steps.Then(
            "shown",
            [&] {
                return Dialog() != nullptr &&
                       XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*sink_.Window),
                                               root_ + "/user/tmp/system-wide-config.ppm") > 3;
            },
            [&] {
                presetsFixed = !Control(308)->Enabled() && !Control(316)->Enabled() &&
                               !Control(309)->Enabled() && Control(318)->Enabled();
                EXPECT_EQ(EditText(308), kAdminHost);
                EXPECT_EQ(EditText(309), "office@admin.example");
                XvfbDisplay::Click(*Control(200));
            },
            true);
        steps.Then(
            "closed", [&] { return Dialog() == nullptr; }, [] {});
        EXPECT_EQ(Run(steps), "");
        EXPECT_TRUE(sink_.OKPressed);
        EXPECT_TRUE(presetsFixed);
        EXPECT_TRUE(Messages().empty()) << Messages()[0];
        EXPECT_EQ(Fresh("Host"), kAdminHost);
        EXPECT_EQ(Fresh("From"), kAdminFrom);
        EXPECT_EQ(ReadAll(root_ + "/user/data/QVX/Dovrane/1.1/Dovrane Prefs").find("Host"),
                  std::string::npos);
    }
    // OK with changes of the user's own settings: saved, read by a fresh reader beside the presets.
    {
        ScriptedSteps steps;
        steps.Then(
            "shown", [&] { return Dialog() != nullptr; }, [&] { ChoosePage(2); });
        steps.Then(
            "advanced", [&] { return OnPage(103); }, [&] { TypeDigits(318, "587"); }, true);
        steps.Then(
            "port typed", [&] { return EditText(318) == "587"; }, [&] { ChoosePage(1); });
        steps.Then(
            "authentication", [&] { return OnPage(106); }, [&] { XvfbDisplay::Click(*Control(319)); }, true);
        steps.Then(
            "ticked", [&] { return Checked(319); }, [&] { XvfbDisplay::Click(*Control(200)); }, true);
        steps.Then(
            "closed", [&] { return Dialog() == nullptr; }, [] {});
        EXPECT_EQ(Run(steps), "");
        EXPECT_TRUE(sink_.OKPressed);
        EXPECT_TRUE(Messages().empty()) << Messages()[0];
        EXPECT_EQ(Fresh("Port"), "587");
        EXPECT_EQ(Fresh("TLSNoVerify"), "1");
        EXPECT_EQ(Fresh("Host"), kAdminHost);
        EXPECT_EQ(Fresh("From"), kAdminFrom);
    }
    // The administrator presets the port while the dialog is open; the user changes it and the
    // certificate check: OK is refused whole and says why, and Cancel after it leaves nothing stored.
    {
        ScriptedSteps steps;
        steps.Then(
            "shown", [&] { return Dialog() != nullptr; },
            [&] {
                char ack = 0;
                ASSERT_EQ(::write(request_, "a", 1), 1);
                ASSERT_EQ(::read(answer_, &ack, 1), 1);
                ChoosePage(2);
            });
        steps.Then(
            "advanced", [&] { return OnPage(103); }, [&] { TypeDigits(318, "2525"); }, true);
        steps.Then(
            "port typed", [&] { return EditText(318) == "2525"; }, [&] { ChoosePage(1); });
        steps.Then(
            "authentication", [&] { return OnPage(106); }, [&] { XvfbDisplay::Click(*Control(319)); }, true);
        steps.Then(
            "unticked", [&] { return !Checked(319); }, [&] { XvfbDisplay::Click(*Control(200)); }, true);
        steps.Then(
            "refused", [&] { return !Messages().empty() && gui::ActiveForm() != sink_.Window; },
            [&] { XvfbDisplay::Key(XK_Return); }, true);
        steps.Then(
            "box closed", [&] { return Dialog() != nullptr; }, [&] { XvfbDisplay::Click(*Control(201)); },
            true);
        steps.Then(
            "cancelled", [&] { return gui::ActiveForm() == nullptr; }, [] {});
        EXPECT_EQ(Run(steps), "");
        EXPECT_FALSE(sink_.OKPressed);
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0], "The settings could not be saved: Permission denied");
        EXPECT_EQ(Fresh("Port"), "2500");
        EXPECT_EQ(Fresh("TLSNoVerify"), "1");
        EXPECT_EQ(Fresh("Host"), kAdminHost);
    }
}

}  // namespace
