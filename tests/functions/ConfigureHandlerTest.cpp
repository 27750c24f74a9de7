#include "functions/ConfigureHandler.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>

#include "HandlersSandbox.h"
#include "support/ChildProcess.h"
#include "host/FunctionRegistration.h"
#include "text/PasswordScrambler.h"
#include "text/UniStringList.h"

using namespace handlers_test;

namespace {

// A native path as the plug-in names it: on drive C, with backslashes.
std::string WindowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + path;
}

class ConfigureTest : public HandlerTest {
protected:
    // Configure with the parameters given (a null pointer leaves one out).
    clsSingleVar Configure(const char* option, const char* name = nullptr, const char* value = nullptr) {
        // Each parameter is a text exactly as given, as the configure callback passes it.
        clsMultiVar parameters;
        auto add = [&parameters](const char16_t* key, const char* text) {
            if (text == nullptr) return;
            parameters.AddText(UniString(key), UniString(), true);
            parameters.VarContainer.back().Text = U(text);
        };
        add(u"Option", option);
        add(u"PrefName", name);
        add(u"PrefValue", value);
        clsSingleVar result;
        auto environment = Environment();
        DoConfigure(&result, &parameters, *environment);
        EXPECT_EQ(gConfigDialog, nullptr);
        return result;
    }
    std::string Text(const char* option, const char* name = nullptr, const char* value = nullptr) {
        return Utf8(Configure(option, name, value).GetAsText());
    }

    // The cases of ASetThatCannotBeSavedAnswersWhyAndKeepsNothing.
    void UnsavableCases();

    // A store reading the saved files afresh, as the next process would.
    std::unique_ptr<clsPrefs> SavedStore() const {
        auto store = std::make_unique<clsPrefs>();
        std::string folder = pluginFolder_;
        store->SetPluginFolderLocator([folder](UniString* out) {
            *out = UniString(folder.c_str());
            return true;
        });
        return store;
    }
};

TEST_F(ConfigureTest, SetDebugLevelWordsLogAndSave) {
    OpenLog(dlNone);
    struct Case {
        const char* name;
        const char* word;
        int level;
        const char* answer;  // before "; File Location="
    } cases[] = {
        {"debug level", " warning ", dlWarning, "Debug Level Set to \"Warning\""},
        {"DebugLevel", "info", dlInfo, "Debug Level Set to \"Info\""},
        {"DEBUG LEVEL", "Full", dlFull, "Debug Level Set to \"Full\""},
        {"debuglevel", "eRRor", dlError, "Debug Level Set to \"Error\""},
        {"DebugLevel", "result", dlResult, "Debug Level Set to \"Result\""},
    };
    for (const auto& c : cases) {
        std::string answer = Text("Set", c.name, c.word);
        EXPECT_EQ(answer, std::string(c.answer) + "; File Location=" + Utf8(GetDebugLogPath())) << c.word;
        EXPECT_EQ(gDebugLevel.load(), c.level) << c.word;
        EXPECT_EQ(Utf8(SavedStore()->GetText(UniString(u"DebugLevel"), UniString()).UpperCase()),
                  Utf8(U(c.word).Trim().UpperCase()));
    }
    EXPECT_EQ(Utf8(GetDebugLogPath()), WindowsPath(DebugLogFile()));
    std::vector<std::string> lines = LogLines();
    auto first = std::find(lines.begin(), lines.end(), "Err : Setting Debug Level to \"Warning\"");
    ASSERT_NE(first, lines.end());
    ASSERT_GE(lines.end() - first, 5);
    EXPECT_EQ(first[1], "Err : *** Dovrane v.1.1.4");
    EXPECT_EQ(first[2].rfind("Err : *** ", 0), 0u);
    EXPECT_EQ(first[3].rfind("Err : *** FileMaker Version: ", 0), 0u);
    EXPECT_EQ(first[4].rfind("Err : *** File DateTime Stamp: ", 0), 0u);

    EXPECT_EQ(Text("SET", "DebugLevel", "loud"),
              "ERROR: Configure: Could not Set Preference: Unknown Debug Level: Loud");
    EXPECT_EQ(gDebugLevel.load(), dlResult);
}

TEST_F(ConfigureTest, SwitchingTheLogOffWritesOnlyWhenItWasOn) {
    OpenLog(dlInfo);
    EXPECT_EQ(Text("set", "debuglevel", "OFF"),
              "Debug Level Set to \"None\"; File Location=" + WindowsPath(DebugLogFile()));
    EXPECT_EQ(gDebugLevel.load(), dlNone);
    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("Err : File DateTime Stamp: ", 0), 0u);
    EXPECT_EQ(lines.back(), "Err : Setting Debug Level to \"None\"");

    std::string before = ReadFile(DebugLogFile());
    std::filesystem::remove_all(root_ + "/data");
    EXPECT_EQ(Text("set", "debuglevel", "none"), "Debug Level Set to \"None\"");
    EXPECT_EQ(ReadFile(DebugLogFile()), before);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/data"));  // nothing saved
}

TEST_F(ConfigureTest, SetStoresTextsAndListsAndSaves) {
    EXPECT_EQ(Text("Set", "Port", "587"), "Preference Set.");
    EXPECT_EQ(Text("Set", " Footer ", "a\rb"), "Preference Set.");
    EXPECT_EQ(Text("Set", "Note", "a\nb"), "Preference Set.");
    EXPECT_EQ(Text("set", "Empty"), "Preference Set.");

    auto saved = SavedStore();
    clsSingleVar port = saved->GetValue(UniString(u"Port"));
    EXPECT_EQ(port.Type, vtText);
    EXPECT_EQ(Utf8(port.Text), "587");
    clsSingleVar footer = saved->GetValue(UniString(u"Footer"));
    ASSERT_EQ(footer.Type, vtList);
    EXPECT_EQ(footer.List->Items.size(), 2u);
    EXPECT_EQ(Utf8(saved->GetValue(UniString(u"Note")).GetAsText()), "a\nb");
    EXPECT_TRUE(saved->Exists(UniString(u"Empty")));

    clsSingleVar list = Configure("get", "footer");
    ASSERT_EQ(list.Type, vtList);
    EXPECT_EQ(Utf8(list.GetAsText()), "a\rb");
}

// A value holding a carriage return is a list, one item per line (a CR LF pair is one line end, a
// last line end adds no item); a value with line feeds only is a text. A new key's value enclosed in a
// matching pair of quotes is stored without them, an existing key's exactly as given. The same from
// this process and from the saved files.
TEST_F(ConfigureTest, SetStoresListsByLinesAndANewKeysQuotedValueWithoutItsQuotes) {
    struct Case {
        const char* value;
        std::vector<std::string> items;  // empty: a text
        const char* text;                // the text, for a text
    } cases[] = {
        {"a\rb\r", {"a", "b"}, nullptr},
        {"a\r\nb", {"a", "b"}, nullptr},
        {"a\r\nb\r\n", {"a", "b"}, nullptr},
        {"one\rtwo\r\nthree\n", {"one", "two", "three"}, nullptr},
        {"a\r\rb", {"a", "", "b"}, nullptr},
        // An empty last line stays, in this process and in the saved files.
        {"H1\r\r", {"H1", ""}, nullptr},
        {"H1\r\n\r\n", {"H1", ""}, nullptr},
        {"H1\r\r\r", {"H1", "", ""}, nullptr},
        {"H1\n\r", {"H1", ""}, nullptr},
        {"a\nb\n", {}, "a\nb\n"},
        {"'x'", {}, "x"},
        {"\"x\"", {}, "x"},
        {" 'quoted' ", {}, "quoted"},
        {"'unmatched\"", {}, "'unmatched\""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string key = "Value" + std::to_string(++n);
        ASSERT_EQ(Text("Set", key.c_str(), c.value), "Preference Set.");
        for (const clsSingleVar& value : {Configure("Get", key.c_str()), SavedStore()->GetValue(U(key))}) {
            if (c.items.empty()) {
                ASSERT_EQ(value.Type, vtText);
                EXPECT_EQ(Utf8(value.Text), c.text);
                continue;
            }
            ASSERT_EQ(value.Type, vtList);
            std::vector<std::string> items;
            for (const UniString& item : value.List->Items) items.push_back(Utf8(item));
            EXPECT_EQ(items, c.items);
        }
    }
    // A text of line feeds only, read as a list, gives the lines the same text with carriage returns
    // gives.
    ASSERT_EQ(Text("Set", "TextHeader", "H1\n\n"), "Preference Set.");
    auto header = gPrefs.GetList(UniString(u"TextHeader"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->Items.size(), 2u);
    EXPECT_EQ(Utf8(header->Items[0]), "H1");
    // A list set with a last line end holds no empty item, which a send would take for a nameless file.
    const std::string image = root_ + "/image.png";
    ASSERT_EQ(Text("Set", "HTMLImages", (image + "\r").c_str()), "Preference Set.");
    auto images = gPrefs.GetList(UniString(u"HTMLImages"));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->Items.size(), 1u);
    EXPECT_EQ(Configure("Get", "HTMLImages").Type, vtList);
    // A second Set of an existing key keeps the quotes.
    ASSERT_EQ(Text("Set", "Value7", "'y'"), "Preference Set.");
    EXPECT_EQ(Utf8(SavedStore()->GetValue(UniString(u"Value7")).GetAsText()), "'y'");
}

TEST_F(ConfigureTest, APasswordOfSeveralLinesStaysScrambled) {
    EXPECT_EQ(Text("Set", "SMTPPassword", "Swordfish\r\nline"), "Preference Set.");
    EXPECT_EQ(AllFiles().find("Swordfish"), std::string::npos);
    EXPECT_EQ(Text("Get", "smtppassword"), "Swordfish\r\nline");
    EXPECT_EQ(Utf8(SavedStore()->GetText(UniString(u"SMTPPassword"), UniString())), "Swordfish\r\nline");
}

// Every password comes back exactly, through the file and a fresh store reading it; one the plain
// scrambled form keeps is stored in that form, byte for byte.
TEST_F(ConfigureTest, PasswordsOfAnyCharactersComeBackFromTheFile) {
    const std::string ascii = "Swordfish 42!";
    struct Case {
        const char* what;
        std::string password;
    } cases[] = {
        {"ASCII", ascii},
        {"Latin-1", "p\xC3\xA4ssw\xC3\xB6rd \xC2\xA3"},
        {"beyond the BMP", "key \xF0\x9F\x94\x91 \xF0\x9D\x84\x9E"},
        {"64 bytes", std::string(62, 'k') + "\xC3\xA9"},
        {"65 bytes", std::string(63, 'k') + "\xC3\xA9"},
        {"a percent sign and marks", "%%41 \xC3\xA9%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Text("Set", "SMTPPassword", c.password.c_str()), "Preference Set.");
        EXPECT_EQ(Text("Get", "SMTPPassword"), c.password);
        auto saved = SavedStore();
        EXPECT_EQ(Utf8(saved->GetText(UniString(u"SMTPPassword"), UniString())), c.password);
        EXPECT_EQ(Utf8(saved->GetValue(UniString(u"smtppassword")).GetAsText()), c.password);
        EXPECT_EQ(AllFiles().find(c.password), std::string::npos);
    }
    Text("Set", "SMTPPassword", ascii.c_str());
    EXPECT_NE(AllFiles().find("SMTPPassword=\"" + ScramblePassword(os::AnsiString(ascii)).Bytes() + "\""),
              std::string::npos);
}

// A name that would not come back unchanged from the files is refused, and nothing is stored.
TEST_F(ConfigureTest, NamesThatCannotBeStoredAsGivenAreRefused) {
    const std::string prefix = "ERROR: Configure: Could not Set Preference: ";
    struct Case {
        const char* name;
        const char* value;
        std::string answer;
    } cases[] = {
        {"A=B", "x",
         "Invalid Preference Name: A=B; Preference Names cannot contain the following: \",',$,{,},;,="},
        {"Cost$", "x",
         "Invalid Preference Name: Cost$; Preference Names cannot contain the following: \",',$,{,},;,="},
        {"Tab\there", "x", "Invalid Preference Name: Preference Names cannot contain Control Characters."},
        {"Line\nBreak", "a\r\nb",
         "Invalid Preference Name: Preference Names cannot contain Control Characters."},
        {"  ", "x", "Preference Name is blank."},
        {"a/b", "one\rtwo",
         "Invalid List Preference Name: a/b; List Preference Names become File Names: they cannot contain "
         "/,\\,: nor be Prefs, Prefs.bak, the name of a Log or begin with _WIN, _OSX or _LNX."},
        {"prefs", "one\rtwo",
         "Invalid List Preference Name: prefs; List Preference Names become File Names: they cannot "
         "contain /,\\,: nor be Prefs, Prefs.bak, the name of a Log or begin with _WIN, _OSX or _LNX."},
        {"Prefs.bak2", "one\rtwo",
         "Invalid List Preference Name: Prefs.bak2; List Preference Names become File Names: they cannot "
         "contain /,\\,: nor be Prefs, Prefs.bak, the name of a Log or begin with _WIN, _OSX or _LNX."},
        {"_LNX.fmx", "one\rtwo",
         "Invalid List Preference Name: _LNX.fmx; List Preference Names become File Names: they cannot "
         "contain /,\\,: nor be Prefs, Prefs.bak, the name of a Log or begin with _WIN, _OSX or _LNX."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text("Set", c.name, c.value), prefix + c.answer) << c.name;
        EXPECT_FALSE(gPrefs.Exists(U(c.name))) << c.name;
    }
    // What a list may be named, a text may not, and the other way round.
    EXPECT_EQ(Text("Set", "A=B", "one\rtwo"), "Preference Set.");
    EXPECT_EQ(Text("Set", "a/b", "x"), "Preference Set.");
    auto saved = SavedStore();
    clsSingleVar list = saved->GetValue(UniString(u"A=B"));
    EXPECT_EQ(list.Type, vtList);
    EXPECT_EQ(Utf8(list.Name), "A=B");
    EXPECT_EQ(Utf8(saved->GetText(UniString(u"a/b"), UniString())), "x");

    // A list name becomes a file name: it may be as long as a file name may be, and no longer.
    const std::string longest(247, 'L');
    EXPECT_EQ(Text("Set", (longest + "\xC3\xA9").c_str(), "one\rtwo"),
              prefix + "Invalid List Preference Name: " + longest +
                  "\xC3\xA9; List Preference Names become File Names: they cannot be longer than 247 bytes "
                  "of UTF-8.");
    EXPECT_EQ(Text("Set", longest.c_str(), "one\rtwo"), "Preference Set.");
    EXPECT_EQ(SavedStore()->GetValue(U(longest)).Type, vtList);
}

// A private mount namespace for this test's thread, in which mounts stay private; only root gets one.
bool PrivateMountNamespace() {
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A Set that cannot be saved answers why, keeps nothing and leaves the file as it was: in a
// read-only folder (a read-only mount for root, whom permissions do not stop) and on a full disk.
// The cases run in a child process: its mount namespace is its own, and so is the store's thread,
// made in it (one an earlier test made would still see the process's mounts).
TEST_F(ConfigureTest, ASetThatCannotBeSavedAnswersWhyAndKeepsNothing) {
    const std::string outcome = test_support::AnswerOfChild([this] {
        UnsavableCases();
        return std::string(::testing::Test::HasFailure() ? "a case failed (see above)" : "");
    });
    EXPECT_EQ(outcome, "");
}

void ConfigureTest::UnsavableCases() {
    const std::string prefix = "ERROR: Configure: Could not Set Preference: ";
    const std::string data = root_ + "/data";
    const std::string folder = data + "/QVX/Dovrane/1.1";
    const bool mounts = PrivateMountNamespace();
    struct Case {
        const char* what;
        std::string reason;
    } cases[] = {{"read-only folder", mounts ? "Read-only file system" : "Permission denied"},
                 {"full disk", "No space left on device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool fullDisk = c.reason == "No space left on device";
        if (fullDisk && !mounts) {
            std::cout << "no private mount namespace: the full disk is not tried\n";
            continue;
        }
        if (fullDisk) {
            std::filesystem::remove_all(data);
            std::filesystem::create_directories(data);
            ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0);
        }
        ASSERT_EQ(Text("Set", "Host", "before"), "Preference Set.");
        const std::string bytes = ReadFile(folder + "/Dovrane Prefs");
        if (fullDisk) {
            std::ofstream filler(data + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) filler.flush();
        } else if (mounts) {
            ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
            ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        } else {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        }

        EXPECT_EQ(Text("Set", "Host", "after"), prefix + c.reason);
        EXPECT_EQ(Text("Set", "Added", std::string(20000, 'x').c_str()), prefix + c.reason);
        EXPECT_EQ(Text("Set", "Footer", "one\rtwo"), prefix + c.reason);
        EXPECT_EQ(Text("Get", "Host"), "before");
        EXPECT_EQ(Text("Get", "Added"), "ERROR: Configure: Could not Get Preference: Unknown Preference Name: Added");
        EXPECT_EQ(Text("Get", "Footer"), "ERROR: Configure: Could not Get Preference: Unknown Preference Name: Footer");
        EXPECT_EQ(ReadFile(folder + "/Dovrane Prefs"), bytes);
        EXPECT_EQ(Utf8(SavedStore()->GetText(UniString(u"Host"), UniString())), "before");

        if (fullDisk) {
            ASSERT_EQ(::umount2(data.c_str(), MNT_DETACH), 0);
        } else if (mounts) {
            ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);
        } else {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
        // Once the folder takes files again, so does a Set.
        EXPECT_EQ(Text("Set", "Host", "again"), "Preference Set.");
    }
}

// Runs `work` in a child process as a user of no account and answers what it returned.
std::string AsAnotherUser(const std::function<std::string()>& work) {
    return test_support::AnswerOfChild([&work] {
        if (::setgid(12346) != 0 || ::setuid(12345) != 0) return std::string("could not become another user");
        return work();
    });
}

// The administrator's presets in the plug-in's folder: a user's Set of a preset key answers who set
// it and where, a preset file the user may not read is named, and root's Set of another key leaves
// a DebugLevel line that the load gives no effect (an unknown word, a number) as it is.
TEST_F(ConfigureTest, PresetsAreNamedAndKeptAsTheAdministratorWroteThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be the administrator and another user";
    const std::string plugin = root_ + "/plugin";
    const std::string preset = plugin + "/Dovrane Prefs";
    const std::string prefix = "ERROR: Configure: Could not Set Preference: ";
    ::chmod(root_.c_str(), 0755);
    std::filesystem::create_directories(root_ + "/data");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/data"))
        ::chown(entry.path().c_str(), 12345, 12346);
    ::chown((root_ + "/data").c_str(), 12345, 12346);
    // A clock far ahead, so that each process looks at the files at once.
    SetMonotonicClockSource([] { return std::int64_t{1} << 50; });
    struct {
        const char* what;
        const char* lines;
        mode_t mode;
        bool asRoot;
        const char* key;
        std::string answer;
    } rows[] = {
        {"preset key", "Host=\"admin.example\"", 0644, false, "Host",
         prefix + "Preset by the administrator in the plug-in's folder (" + plugin +
             "); it cannot be changed here (Permission denied)."},
        {"unreadable preset file", "Host=\"admin.example\"", 0600, false, "Subject",
         prefix + "The preferences could not be read: " + preset + ": Permission denied"},
        {"unknown level word", "DebugLevel=\"Verbose\"\r\nHost=\"admin.example\"", 0644, true, "Subject",
         "Preference Set."},
        {"level as a number", "DebugLevel=3\r\nHost=\"admin.example\"", 0644, true, "Subject", "Preference Set."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string bytes = std::string("\xEF\xBB\xBF") + row.lines;
        std::ofstream(preset, std::ios::binary | std::ios::trunc) << bytes;
        ::chmod(preset.c_str(), row.mode);
        auto set = [this, &row] { return Text("Set", row.key, "x"); };
        EXPECT_EQ(row.asRoot ? set() : AsAnotherUser(set), row.answer);
        EXPECT_EQ(ReadFile(preset), bytes) << "the administrator's file changed";
    }
    SetMonotonicClockSource(nullptr);
}

TEST_F(ConfigureTest, GetAnswersTheLevelTheValueOrTheDefault) {
    gDebugLevel = dlInfo;
    gPrefs.SetInteger(UniString(u"Port"), 2525);
    struct Case {
        const char* name;
        const char* value;
        const char* answer;
    } cases[] = {
        {"DebugLevel", nullptr, "Debug Level Set to \"Info\""},
        {"debug level", "x", "Debug Level Set to \"Info\""},
        {" Port ", "25", "2525"},
        {"Missing", "<blank>", ""},
        {"Missing", "<BLANK>", ""},
        {"Missing", " fallback ", " fallback "},
        {" Missing ", nullptr,
         "ERROR: Configure: Could not Get Preference: Unknown Preference Name: Missing"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text("GET", c.name, c.value), c.answer) << c.name;
    EXPECT_EQ(Configure("Get", "Port").Type, vtInteger);
}

TEST_F(ConfigureTest, WithoutADialogLayerTheDialogReportsItCouldNotBeMade) {
    struct Case {
        const char* option;
        const char* answer;
    } cases[] = {
        {nullptr, "Configuration Dialog Shown."},
        {"", "Configuration Dialog Shown."},
        {"advanced", "Configuration Dialog Shown. (Initial Tab: advanced)"},
        // The tab name comes back as written, blanks included.
        {" Debug ", "Configuration Dialog Shown. (Initial Tab:  Debug )"},
        {"  about ", "Configuration Dialog Shown. (Initial Tab:   about )"},
        {"Basics", "Configuration Dialog Shown. (Initial Tab: Basics)"},
        {"Elsewhere", "Configuration Dialog Shown."},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.option), c.answer) << (c.option ? c.option : "(none)");

    std::vector<std::string> messages;
    static std::vector<std::string>* shown;
    shown = &messages;
    gConfigDialogHooks.Message = [](const UniString& text) { shown->push_back(Utf8(text)); };
    EXPECT_EQ(Text("About"), "Configuration Dialog Shown. (Initial Tab: About)");
    EXPECT_EQ(messages, std::vector<std::string>{"Could not create configuration dialog!"});

    gHostAppType = 3;
    EXPECT_EQ(
        Text("About"),
        "ERROR: Configure: You cannot open the Configuration Dialog with this FileMaker Product (Server, "
        "Web Publishing Engine).");
    EXPECT_EQ(messages.size(), 1u);
}

// A dialog layer whose dialog the test drives: it records the tab it was opened on and runs `action`.
struct FakeDialogLayer {
    static inline std::vector<std::string> calls;
    static inline void (*action)() = nullptr;
    static inline bool failCreate = false;

    static void Install() {
        calls.clear();
        action = nullptr;
        failCreate = false;
        gConfigDialogHooks.Create = []() -> clsNewCfgDlg* {
            if (failCreate) return nullptr;
            calls.push_back("create");
            return reinterpret_cast<clsNewCfgDlg*>(new int(7));
        };
        gConfigDialogHooks.Free = [](clsNewCfgDlg* dialog) {
            calls.push_back("free");
            delete reinterpret_cast<int*>(dialog);
        };
        gConfigDialogHooks.Show = [](clsNewCfgDlg*, const UniString& tab) {
            calls.push_back("show " + Utf8(tab));
            if (action) action();
            UniString key = tab.Trim().UpperCase();
            return key == UniString(u"ADVANCED") ? tab : UniString();
        };
        gConfigDialogHooks.Message = [](const UniString& text) { calls.push_back("message " + Utf8(text)); };
    }
};

TEST_F(ConfigureTest, TheDialogLayerShowsTheTabAndIsFreedAfterwards) {
    FakeDialogLayer::Install();
    EXPECT_EQ(Text(" Advanced "), "Configuration Dialog Shown. (Initial Tab:  Advanced )");
    EXPECT_EQ(FakeDialogLayer::calls, (std::vector<std::string>{"create", "show  Advanced ", "free"}));

    FakeDialogLayer::calls.clear();
    FakeDialogLayer::failCreate = true;
    EXPECT_EQ(Text(nullptr),
              "ERROR: Configure: Could not Show Configuration Dialog: Could not allocate memory.");
    EXPECT_EQ(
        FakeDialogLayer::calls,
        std::vector<std::string>{"message Could not Show Configuration Dialog: Could not allocate memory."});
}

// A Get while the dialog is open (a calculation of the host's during the modal run) answers and leaves
// the open dialog to the call that showed it.
TEST_F(ConfigureTest, AGetWhileTheDialogIsOpenLeavesItOpen) {
    FakeDialogLayer::Install();
    gPrefs.SetText(U("Subject"), U("Kept"));
    static std::string answer;
    FakeDialogLayer::action = [] {
        clsMultiVar parameters;
        parameters.AddText(UniString(u"Option"), UniString(), true);
        parameters.VarContainer.back().Text = U("Get");
        parameters.AddText(UniString(u"PrefName"), UniString(), true);
        parameters.VarContainer.back().Text = U("Subject");
        clsNewCfgDlg* open = gConfigDialog;
        clsSingleVar result;
        fmx::ExprEnvHolder environment;
        DoConfigure(&result, &parameters, *environment);
        answer = Utf8(result.GetAsText());
        FakeDialogLayer::calls.push_back(gConfigDialog == open ? "still held" : "dropped");
    };
    EXPECT_EQ(Text("Basics"), "Configuration Dialog Shown.");
    EXPECT_EQ(answer, "Kept");
    EXPECT_EQ(FakeDialogLayer::calls,
              (std::vector<std::string>{"create", "show Basics", "still held", "free"}));
}

// The prototypes the host holds, in registration order.
std::vector<std::string> RegisteredPrototypes() {
    std::vector<std::string> out;
    for (const auto& f : hostsim::Host::Instance().Functions())
        out.push_back(std::string(f.prototype.begin(), f.prototype.end()));
    return out;
}

std::vector<std::string> ExpectedPrototypes(bool addHelp) {
    std::vector<std::string> out;
    for (const auto& entry : kFunctionTable) out.push_back(FunctionPrototype(entry, addHelp));
    return out;
}

TEST_F(ConfigureTest, FunctionsAreRegisteredAgainWhenTheDialogChangedTheirPreferences) {
    FakeDialogLayer::Install();
    ASSERT_EQ(InternalRegisterFunctions(), 0);
    ASSERT_EQ(RegisteredPrototypes(), ExpectedPrototypes(true));

    // Help comments turned off: registered again without them.
    FakeDialogLayer::action = [] { gPrefs.SetBoolean(UniString(u"AddHelp"), false); };
    Text(nullptr);
    EXPECT_EQ(RegisteredPrototypes(), ExpectedPrototypes(false));

    // Nothing changed: left as they are (writing through SET alone never registers).
    FakeDialogLayer::action = nullptr;
    EXPECT_EQ(Text("Set", "AddHelp", "1"), "Preference Set.");
    EXPECT_EQ(RegisteredPrototypes(), ExpectedPrototypes(false));

    // The new functions turned off: withdrawn; turned on again: registered.
    FakeDialogLayer::action = [] { gPrefs.SetBoolean(UniString(u"UseNewFunctions"), false); };
    Text(nullptr);
    EXPECT_TRUE(RegisteredPrototypes().empty());
    FakeDialogLayer::action = [] { gPrefs.SetBoolean(UniString(u"UseNewFunctions"), true); };
    Text(nullptr);
    EXPECT_EQ(RegisteredPrototypes(), ExpectedPrototypes(true));
    InternalUnregisterFunctions();
}

}  // namespace
