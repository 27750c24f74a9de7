#include "files/clsPrefs.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "PrefsSandbox.h"
#include "os/CrashGuard.h"

#if defined(__SANITIZE_ADDRESS__)
#define PREFS_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PREFS_TEST_LSAN 1
#endif
#endif
#ifdef PREFS_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif
#include "files/DebugLog.h"
#include "files/PrefDefaults.h"
#include "files/PrefsFileIO.h"
#include "text/PasswordScrambler.h"

namespace {

const std::string kSystem = "home/.local/share/QVX/Dovrane/1.1";
const std::string kProduct = "home/.local/share/QVX/Dovrane";
const std::string kLocal = "plugin";
const std::string kBom = "\xEF\xBB\xBF";

std::int64_t gWallMs = 0;
std::int64_t gMonoMs = 0;

UniString U(const char16_t* text) {
    return UniString(text);
}
std::string S(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

// A store in a sandbox: the plug-in's folder is "plugin", the per-user folders lie under the sandbox's
// home, and both clocks are the test's.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count() /
                  1000 * 1000;
        gMonoMs = 1000000;
        SetWallClockSource([] { return gWallMs; });
        SetMonotonicClockSource([] { return gMonoMs; });
        savedLevel_ = gDebugLevel.load();
        sandbox_.MakeFolder(kLocal);
    }
    void TearDown() override {
        SetWallClockSource(nullptr);
        SetMonotonicClockSource(nullptr);
        gDebugLevel.store(savedLevel_);
    }

    // A new store over the sandbox, as a new process would see it.
    std::unique_ptr<clsPrefs> NewStore() const {
        auto prefs = std::make_unique<clsPrefs>();
        UniString folder = sandbox_.Windows(kLocal);
        prefs->SetPluginFolderLocator([folder](UniString* out) {
            *out = folder;
            return true;
        });
        return prefs;
    }

    // Writes a preference file (mark, then the lines as given) dated `secondsAgo` before the test's
    // wall clock.
    void WritePrefFile(const std::string& relative, const std::string& content, int secondsAgo = 100) const {
        std::filesystem::create_directories(std::filesystem::path(sandbox_.Native(relative)).parent_path());
        sandbox_.WriteFile(relative, kBom + content);
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = gWallMs / 1000 - secondsAgo;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        utimensat(AT_FDCWD, sandbox_.Native(relative).c_str(), times, 0);
    }

    static void Advance(int seconds) { gMonoMs += seconds * 1000LL; }

    static const clsSingleVar* Var(clsMultiVar& layer, const char16_t* key) {
        clsMultiVar::iterator position;
        return layer.Find(UniString(key), &position) ? &*position : nullptr;
    }

    PrefsSandbox sandbox_;
    int savedLevel_ = 0;
};

TEST_F(PrefsTest, LocalLayerWinsAndGettersConvertInPlace) {
    WritePrefFile(
        kSystem + "/Dovrane Prefs",
        "Host=\"sys.example\"\r\nPort=\"587\"\r\nAddHelp=\" yes \"\r\nOff=\"off\"\r\nWord=\"maybe\"\r\n"
        "Five=5\r\nMinus=-1\r\nHeader=\"one line\"\r\nLimit=25");
    WritePrefFile(kLocal + "/Dovrane Prefs", "Host=\"local.example\"");
    auto prefs = NewStore();

    EXPECT_EQ(S(prefs->GetText(U(u"host"), U(u"default"))), "local.example");
    EXPECT_EQ(prefs->GetInteger(U(u"Port"), 25), 587);
    EXPECT_EQ(Var(prefs->SystemLayer, u"Port")->Type, vtInteger);
    EXPECT_EQ(S(prefs->GetText(U(u"Limit"), U(u""))), "25");
    EXPECT_EQ(Var(prefs->SystemLayer, u"Limit")->Type, vtText);

    struct {
        const char16_t* key;
        bool expected;
        int stored;
    } booleans[] = {{u"AddHelp", true, 1},
                    {u"Off", false, 0},
                    {u"Word", false, 0},
                    {u"Five", true, 5},
                    {u"Minus", false, -1}};
    for (const auto& c : booleans) {
        EXPECT_EQ(prefs->GetBoolean(U(c.key), !c.expected), c.expected) << S(U(c.key));
        EXPECT_EQ(Var(prefs->SystemLayer, c.key)->Type, vtInteger);
        EXPECT_EQ(Var(prefs->SystemLayer, c.key)->Integer, c.stored);
    }

    // Absent keys answer the default as given, a password key too.
    EXPECT_EQ(S(prefs->GetText(U(u"Password"), U(u"as given"))), "as given");
    EXPECT_TRUE(prefs->GetBoolean(U(u"Absent"), true));
    EXPECT_EQ(prefs->GetList(U(u"Absent")), nullptr);
    EXPECT_FALSE(prefs->Exists(U(u"Absent")));

    // A one-line text read as a list becomes a list of one item.
    auto header = prefs->GetList(U(u"Header"));
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->Items.size(), 1u);
    EXPECT_EQ(S(header->Items[0]), "one line");
    EXPECT_EQ(Var(prefs->SystemLayer, u"Header")->Type, vtList);

    // Setting a key held in both layers changes the local one only.
    prefs->SetText(U(u"Host"), U(u"changed.example"));
    EXPECT_EQ(S(Var(prefs->LocalLayer, u"Host")->Text), "changed.example");
    EXPECT_EQ(S(Var(prefs->SystemLayer, u"Host")->Text), "sys.example");
    clsSingleVar value = prefs->GetValue(U(u"Port"), clsSingleVar());
    EXPECT_EQ(value.Type, vtInteger);  // as GetInteger left it; GetValue converts nothing
    EXPECT_EQ(value.Integer, 587);
    EXPECT_EQ(S(value.Name), "Port");
}

TEST_F(PrefsTest, SavedValuesComeBackWholeAndPasswordsAreScrambledOnDisk) {
    auto prefs = NewStore();
    prefs->LoadPrefs();
    const char16_t* tricky[] = {u"a;b", u"ends with \\", u"line one\r\nline two", u"say \"hi\"; \\n"};
    prefs->SetText(U(u"SMTPPassword"), U(u"s3cret;\\"));
    for (int i = 0; i < 4; ++i) prefs->SetText(UniString(u"Tricky") + UniString(i), U(tricky[i]));
    prefs->SetInteger(U(u"Port"), 465);
    prefs->SetBoolean(U(u"AddHelp"), false);
    prefs->SavePrefs();

    // New keys went to the system folder, made private.
    ASSERT_TRUE(sandbox_.Exists(kSystem + "/Dovrane Prefs"));
    EXPECT_FALSE(sandbox_.Exists(kLocal + "/Dovrane Prefs"));
    EXPECT_EQ(sandbox_.Mode(kSystem + "/Dovrane Prefs"), 0600u);
    for (const std::string& folder : {kSystem, kProduct, std::string("home/.local/share/QVX")})
        EXPECT_EQ(sandbox_.Mode(folder), 0700u) << folder;
    std::string bytes = sandbox_.ReadFile(kSystem + "/Dovrane Prefs");
    EXPECT_EQ(bytes.rfind(kBom, 0), 0u);
    EXPECT_NE(bytes.find("\r\nPort=465\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    EXPECT_NE(bytes.back(), '\n');

    auto again = NewStore();
    EXPECT_EQ(S(again->GetText(U(u"smtppassword"), U(u""))), "s3cret;\\");
    clsSingleVar password = again->GetValue(U(u"SMTPPassword"), clsSingleVar());
    EXPECT_EQ(password.Type, vtText);
    EXPECT_EQ(S(password.Text), "s3cret;\\");
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(again->GetText(UniString(u"Tricky") + UniString(i), U(u"")) == U(tricky[i])) << i;
    EXPECT_EQ(again->GetInteger(U(u"Port"), 25), 465);
    EXPECT_FALSE(again->GetBoolean(U(u"AddHelp"), true));
}

// Every password comes back from the files exactly: beyond ASCII, with "%", control characters and
// U+0000 too; an ASCII password keeps the plain scrambled form that earlier files hold.
TEST_F(PrefsTest, PasswordsOfAnyCharactersComeBackFromTheFiles) {
    const std::u16string passwords[] = {
        u"p\u00E4ss\u20AC",  u"%%41", u"100%", std::u16string(u"a\0b", 3), u"tab\there\x7F",
        u"\U0001F600 smile", u"%0041",  u"plain"};
    auto prefs = NewStore();
    prefs->LoadPrefs();
    for (int i = 0; i < 8; ++i) {
        const UniString key = UniString(u"Password") + UniString(i);
        prefs->SetText(key, UniString(passwords[i].data(), static_cast<int>(passwords[i].size())));
    }
    prefs->SavePrefs();
    EXPECT_NE(sandbox_.ReadFile(kSystem + "/Dovrane Prefs").find(ScramblePassword(os::AnsiString("plain")).Bytes()),
              std::string::npos);
    auto again = NewStore();
    for (int i = 0; i < 8; ++i) {
        const UniString back = again->GetText(UniString(u"Password") + UniString(i), U(u"missing"));
        EXPECT_EQ(std::u16string(back.Length > 0 ? back.Buffer + 1 : u"", static_cast<std::size_t>(back.Length)),
                  passwords[i])
            << i;
    }
}

TEST_F(PrefsTest, FilesAreLookedAtAgainOnlyAfterFifteenSeconds) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"first\"", 100);
    WritePrefFile(kLocal + "/Dovrane Prefs", "Subject=\"local\"", 100);
    auto prefs = NewStore();
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "first");
    prefs->LoadPrefs();  // the files are old: this look happens, finds nothing new and starts the interval

    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"second\"", 50);
    Advance(14);
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "first");
    Advance(1);
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "second");

    // A main file rewritten to one empty line, or to nothing (another program's save caught midway)
    // leaves its layer as it was, lists included; a later save of this process writes it whole again.
    // The mark alone is what a save writes for a layer emptied on purpose: that empties it.
    WritePrefFile(kSystem + "/Dovrane Signature", "regards");
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"third\"", 40);
    Advance(15);
    ASSERT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "third");
    int age = 30;
    for (const std::string blank : {"\r\n", "", "\xEF\xBB\xBF\r\n"}) {
        SCOPED_TRACE(blank.size());
        sandbox_.WriteFile(kSystem + "/Dovrane Prefs", blank);
        const std::string signature = "changed " + std::to_string(age);
        WritePrefFile(kSystem + "/Dovrane Signature", signature);
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = gWallMs / 1000 - age--;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        utimensat(AT_FDCWD, sandbox_.Native(kSystem + "/Dovrane Prefs").c_str(), times, 0);
        Advance(15);
        EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u"forgotten"))), "third");
        ASSERT_NE(prefs->GetList(U(u"Signature")), nullptr);
        EXPECT_EQ(S(prefs->GetList(U(u"Signature"))->Items[0]), signature);
    }
    prefs->SetText(U(u"Subject2"), U(u"s"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "third");
    WritePrefFile(kSystem + "/Dovrane Prefs", "", 10);
    Advance(15);
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u"removed"))), "removed");

    // A main file read before that goes empties its layer; the other layer stays.
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"second\"", 5);
    Advance(15);
    std::filesystem::remove(sandbox_.Native(kLocal + "/Dovrane Prefs"));
    Advance(15);
    EXPECT_EQ(S(prefs->GetText(U(u"Subject"), U(u"gone"))), "gone");
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "second");
}

TEST_F(PrefsTest, ListFilesAreReadReplacedAndPrunedWithoutTouchingOtherFiles) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile(kSystem + "/Dovrane EmailHeaders", "X-One: 1\r\nX-Two: 2");
    WritePrefFile(kSystem + "/Dovrane Signature", "Regards");
    WritePrefFile(kLocal + "/Dovrane TextFooter", "local footer");
    const std::string others[] = {kSystem + "/Dovrane Debug Log.txt", kSystem + "/Dovrane Crash Log.txt",
                                  kLocal + "/Dovrane_LNX.fmx",        kLocal + "/dovrane_win.FMX",
                                  kSystem + "/Dovrane_OSX",           kLocal + "/Dovrane Debug Log.txt"};
    for (const std::string& other : others) sandbox_.WriteFile(other, "not a preference\r\n");

    auto prefs = NewStore();
    auto headers = prefs->GetList(U(u"EmailHeaders"));
    ASSERT_NE(headers, nullptr);
    ASSERT_EQ(headers->Items.size(), 2u);
    EXPECT_EQ(S(headers->Items[1]), "X-Two: 2");
    EXPECT_EQ(S(prefs->GetList(U(u"TextFooter"))->Items[0]), "local footer");
    clsMultiVar listed;
    prefs->ListSystemPrefFiles(&listed);
    EXPECT_EQ(listed.VarContainer.size(), 2u);
    prefs->ListLocalPrefFiles(&listed);
    ASSERT_EQ(listed.VarContainer.size(), 1u);
    EXPECT_EQ(S(listed.VarContainer.front().Name), "Dovrane TextFooter");

    // A list handed out is the caller's own.
    prefs->SetList(U(u"EmailHeaders"), U(u"X-Three: 3"));
    EXPECT_EQ(headers->Items.size(), 2u);

    // A reload replaces the lists it read instead of adding them again.
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h2\"", 10);
    WritePrefFile(kLocal + "/Dovrane TextFooter", "new footer", 10);
    Advance(15);
    prefs->LoadPrefs();
    int footers = 0;
    for (const clsSingleVar& var : prefs->LocalLayer.VarContainer)
        if (var.Type == vtList && S(var.Name) == "TextFooter") ++footers;
    EXPECT_EQ(footers, 1);
    EXPECT_EQ(S(prefs->GetList(U(u"TextFooter"))->Items[0]), "new footer");

    // Saving: an emptied list loses its file, a file that appeared since the load is left alone.
    sandbox_.WriteFile(kSystem + "/Dovrane Foreign", "from elsewhere");
    prefs->SetList(U(u"Signature"), U(u""));
    prefs->SetList(U(u"EmailHeaders"), U(u"X-A: a\r\nX-B: b"));
    prefs->SetList(U(u"NewList"), U(u"n1\rn2"));
    const unsigned headersMode = sandbox_.Mode(kSystem + "/Dovrane EmailHeaders");
    prefs->SavePrefs();
    EXPECT_FALSE(sandbox_.Exists(kSystem + "/Dovrane Signature"));
    EXPECT_TRUE(sandbox_.Exists(kSystem + "/Dovrane Foreign"));
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane EmailHeaders"), kBom + "X-A: a\r\nX-B: b");
    // A replaced file keeps its mode; a new one takes the main file's, so that whoever reads the one
    // reads the other.
    EXPECT_EQ(sandbox_.Mode(kSystem + "/Dovrane EmailHeaders"), headersMode);
    EXPECT_EQ(sandbox_.Mode(kSystem + "/Dovrane NewList"), sandbox_.Mode(kSystem + "/Dovrane Prefs"));
    for (const std::string& other : others)
        EXPECT_EQ(sandbox_.ReadFile(other), "not a preference\r\n") << other;
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs").find("EmailHeaders"), std::string::npos);
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Native(kSystem)))
        EXPECT_NE(entry.path().filename().string().rfind(".Dovrane-save-", 0), 0u) << entry.path();
}

TEST_F(PrefsTest, DebugLevelWordsAndARemovedKeyStaysRemoved) {
    struct {
        const char* line;  // the local main file's DebugLevel line; empty: no such key
        int before;
        int after;
    } cases[] = {{"DebugLevel=\" info \"", 0, 4},
                 {"DebugLevel=\"FULL\"", 1, 5},
                 {"DebugLevel=3", 2, 2},
                 {"DebugLevel=\"loud\"", 2, 2},
                 {"", 3, 0}};
    for (const auto& c : cases) {
        WritePrefFile(kLocal + "/Dovrane Prefs", std::string("Port=25\r\n") + c.line);
        gDebugLevel.store(c.before);
        NewStore()->LoadPrefs();
        EXPECT_EQ(gDebugLevel.load(), c.after) << c.line;
    }

    // The system file holds only the level; saving at level 0 removes it for good.
    std::filesystem::remove(sandbox_.Native(kLocal + "/Dovrane Prefs"));
    WritePrefFile(kSystem + "/Dovrane Prefs", "DebugLevel=\"Warning\"");
    auto prefs = NewStore();
    prefs->LoadPrefs();
    EXPECT_EQ(gDebugLevel.load(), 2);
    gDebugLevel.store(0);
    prefs->SavePrefs();
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs"), kBom);
    gDebugLevel.store(4);
    NewStore()->LoadPrefs();
    EXPECT_EQ(gDebugLevel.load(), 0);

    gDebugLevel.store(3);
    prefs->SavePrefs();
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs"), kBom + "DebugLevel=\"Result\"");
}

TEST_F(PrefsTest, AnEarlierVersionsFileIsCarriedOverOnFirstUse) {
    for (const char* folder : {"0.9", "1.0", "1.0.2", "Logs"}) sandbox_.MakeFolder(kProduct + "/" + folder);
    WritePrefFile(kProduct + "/0.9/Dovrane Prefs", "Host=\"old\"");
    WritePrefFile(kProduct + "/1.0/Dovrane Prefs", "Host=\"previous\"");
    WritePrefFile(kProduct + "/1.0.2/Dovrane Prefs", "Host=\"not a version\"");
    WritePrefFile(kProduct + "/1.0/Dovrane Signature", "lists stay behind");

    auto prefs = NewStore();
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "previous");
    EXPECT_NE(sandbox_.ReadFile(kSystem + "/Dovrane Prefs").find("Host=\"previous\""), std::string::npos);
    EXPECT_EQ(prefs->GetList(U(u"Signature")), nullptr);

    // "1.1" is the newest version whenever it exists, also empty: what the user removed from it does
    // not come back from the earlier folder, at this start or the next.
    std::filesystem::remove(sandbox_.Native(kSystem + "/Dovrane Prefs"));
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u"none"))), "none");
        EXPECT_FALSE(sandbox_.Exists(kSystem + "/Dovrane Prefs"));
    }
}

// Two stores over one folder stand for two processes: each save puts in only what its own store
// changed, so neither loses the other's keys, lists or removals.
TEST_F(PrefsTest, TwoStoresOnOneFolderKeepEachOthersChanges) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile(kSystem + "/Dovrane Shared", "s1\r\ns2");
    auto first = NewStore();
    auto second = NewStore();
    first->LoadPrefs();
    second->LoadPrefs();

    first->SetText(U(u"KeyA"), U(u"a"));
    first->SetList(U(u"ListA"), U(u"a1\ra2"));
    EXPECT_EQ(S(first->SavePrefs()), "");
    second->SetText(U(u"KeyB"), U(u"b"));
    second->SetList(U(u"Shared"), U(u""));
    EXPECT_EQ(S(second->SavePrefs()), "");
    // The first store has not looked at the files again, and still holds the old Shared list.
    first->SetText(U(u"KeyC"), U(u"c"));
    first->SetText(U(u"Host"), U(u"h2"));
    EXPECT_EQ(S(first->SavePrefs()), "");

    auto third = NewStore();
    for (const char16_t* key : {u"KeyA", u"KeyB", u"KeyC"})
        EXPECT_EQ(S(third->GetText(U(key), U(u"missing"))), S(U(key).SubString(4).LowerCase())) << S(U(key));
    EXPECT_EQ(S(third->GetText(U(u"Host"), U(u""))), "h2");
    ASSERT_NE(third->GetList(U(u"ListA")), nullptr);
    EXPECT_EQ(third->GetList(U(u"ListA"))->Items.size(), 2u);
    EXPECT_FALSE(sandbox_.Exists(kSystem + "/Dovrane Shared"));
    // The first store now holds what the files hold.
    EXPECT_EQ(S(first->GetText(U(u"KeyB"), U(u"missing"))), "b");
}

// A main file with a line the reader does not understand: the lines before and after it are read,
// and a save keeps that line as it is, after the values. A file too large to read is kept aside before it is replaced.
TEST_F(PrefsTest, DamagedMainFilesLoseNothing) {
    struct {
        const char* what;
        std::string bad;
    } cases[] = {
        {"unescaped delimiter in quotes", "Note='a;b'"},
        {"text after a quoted value", "a='x' y"},
        {"trailing backslash", "Trail=\"ends\\"},
        {"duplicate key", "Before=\"dup\""},
        {"nesting too deep", "Deep=" + std::string(40, '{') + std::string(40, '}')},
        {"bracket never closed", "Tags={x"},
        {"binary garbage", std::string("\xC3\x28\xFF\xFE\x01\x02'\"{=\x7F", 12)},
        {"two bad items on one line", "Good=1; Bad=\"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WritePrefFile(kSystem + "/Dovrane Prefs", "Before=\"b\"\r\n" + c.bad + "\r\nAfter=\"a\"\r\nPort=26");
        auto prefs = NewStore();
        EXPECT_EQ(S(prefs->GetText(U(u"Before"), U(u""))), "b");
        EXPECT_EQ(S(prefs->GetText(U(u"After"), U(u""))), "a");
        prefs->SetText(U(u"New"), U(u"n"));
        prefs->SetInteger(U(u"Port"), 27);
        ASSERT_EQ(S(prefs->SavePrefs()), "");

        // Kept as the characters it was read as (a byte that is no UTF-8 as the character of its value).
        const std::string kept = S(UniString(c.bad.data(), ucsUTF8Lenient, static_cast<int>(c.bad.size())));
        const std::string bytes = sandbox_.ReadFile(kSystem + "/Dovrane Prefs");
        const std::string tail = "\r\n" + kept;  // after the values
        EXPECT_EQ(bytes.compare(bytes.size() - std::min(bytes.size(), tail.size()), tail.size(), tail), 0) << bytes;
        auto again = NewStore();
        EXPECT_EQ(S(again->GetText(U(u"Before"), U(u""))), "b");
        EXPECT_EQ(S(again->GetText(U(u"After"), U(u""))), "a");
        EXPECT_EQ(S(again->GetText(U(u"New"), U(u""))), "n");
        EXPECT_EQ(again->GetInteger(U(u"Port"), 0), 27);
        EXPECT_FALSE(again->Exists(U(u"Good")));
    }

    // Too large to be read: kept as it was under another name, and the save goes on.
    const std::string large = "Host=\"kept\"\r\n" + std::string(16 * 1024 * 1024, ' ');
    WritePrefFile(kSystem + "/Dovrane Prefs", large);
    auto prefs = NewStore();
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u"unread"))), "unread");
    prefs->SetText(U(u"New"), U(u"n"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs.bak"), kBom + large);
    EXPECT_EQ(S(NewStore()->GetText(U(u"New"), U(u""))), "n");
    // A second one does not replace the first copy.
    sandbox_.WriteFile(kSystem + "/Dovrane Prefs", kBom + large);
    prefs->SetText(U(u"New"), U(u"n2"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_TRUE(sandbox_.Exists(kSystem + "/Dovrane Prefs.bak2"));
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs.bak"), kBom + large);

    // A file that starts with two marks reads its first key.
    WritePrefFile(kSystem + "/Dovrane Prefs", kBom + "Host=\"marked\"");
    EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "marked");
}

// --- What the user made of the files, and saves that fail.

// A uid no account on the machine uses, for files of another owner.
constexpr uid_t kSpareUid = 12345;
constexpr gid_t kSpareGid = 12346;

// Runs `work` in a child process (as `uid` when it is not 0 and this is root) and answers what it
// returned; "child broke off" when it ended without answering.
std::string InChild(uid_t uid, const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer = "could not become the spare user";
        if (uid == 0 || ::geteuid() != 0 || (::setgid(kSpareGid) == 0 && ::setuid(uid) == 0)) answer = work();
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t put = ::write(fds[1], answer.data() + done, answer.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && !answer.empty() ? answer : "child broke off";
}

struct stat StatOf(const std::string& native, bool follow = true) {
    struct stat info {};
    if (follow) {
        ::stat(native.c_str(), &info);
    } else {
        ::lstat(native.c_str(), &info);
    }
    return info;
}

// A symlinked main file and list file (a dotfiles folder) stay links; their targets are replaced,
// in their own folder.
TEST_F(PrefsTest, SymlinkedFilesStayLinksAndTheirTargetsAreUpdated) {
    sandbox_.MakeFolder("dotfiles");
    WritePrefFile("dotfiles/prefs", "Host=\"h\"");
    WritePrefFile("dotfiles/headers", "X-Old: 1");
    sandbox_.MakeFolder(kSystem);
    std::filesystem::create_symlink("../../../../../../dotfiles/prefs", sandbox_.Native(kSystem + "/Dovrane Prefs"));
    std::filesystem::create_symlink(sandbox_.Native("dotfiles/headers"),
                                    sandbox_.Native(kSystem + "/Dovrane EmailHeaders"));
    auto prefs = NewStore();
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
    prefs->SetText(U(u"Host"), U(u"h2"));
    prefs->SetList(U(u"EmailHeaders"), U(u"X-New: 2"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");

    for (const char* link : {"/Dovrane Prefs", "/Dovrane EmailHeaders"})
        EXPECT_TRUE(std::filesystem::is_symlink(sandbox_.Native(kSystem + link))) << link;
    EXPECT_NE(sandbox_.ReadFile("dotfiles/prefs").find("Host=\"h2\""), std::string::npos);
    EXPECT_EQ(sandbox_.ReadFile("dotfiles/headers"), kBom + "X-New: 2");
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Native("dotfiles")))
        EXPECT_NE(entry.path().filename().string().rfind(".Dovrane-save-", 0), 0u) << entry.path();
    auto again = NewStore();
    EXPECT_EQ(S(again->GetText(U(u"Host"), U(u""))), "h2");
    EXPECT_EQ(S(again->GetList(U(u"EmailHeaders"))->Items[0]), "X-New: 2");
}

// A save cleans up old temporary files only in the folders whose lock it holds: a list file's link
// into a folder it does not lock leaves what another process's save there keeps alone.
TEST_F(PrefsTest, OldTemporaryFilesGoOnlyFromFoldersTheSaveLocks) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile("dotfiles/headers", "X-Old: 1");
    std::filesystem::create_symlink(sandbox_.Native("dotfiles/headers"),
                                    sandbox_.Native(kSystem + "/Dovrane EmailHeaders"));
    for (const std::string folder : {"dotfiles", kSystem.c_str()}) {
        WritePrefFile(folder + "/.Dovrane-save-old", "Other=\"o\"", 600);
        sandbox_.WriteFile(folder + "/.Dovrane Prefs.lock", "");
    }
    auto prefs = NewStore();
    prefs->SetList(U(u"EmailHeaders"), U(u"X-New: 2"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_EQ(sandbox_.ReadFile("dotfiles/headers"), kBom + "X-New: 2");
    EXPECT_TRUE(sandbox_.Exists("dotfiles/.Dovrane-save-old"));
    EXPECT_FALSE(sandbox_.Exists(kSystem + "/.Dovrane-save-old"));
}

// Files of another owner, readable by all, saved by root: owner, group and mode stay.
TEST_F(PrefsTest, AReplacedFileKeepsItsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to another owner";
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile(kSystem + "/Dovrane EmailHeaders", "X-Old: 1");
    for (const char* file : {"/Dovrane Prefs", "/Dovrane EmailHeaders"}) {
        ASSERT_EQ(::chown(sandbox_.Native(kSystem + file).c_str(), kSpareUid, kSpareGid), 0);
        ASSERT_EQ(::chmod(sandbox_.Native(kSystem + file).c_str(), 0644), 0);
    }
    auto prefs = NewStore();
    prefs->SetText(U(u"Host"), U(u"h2"));
    prefs->SetList(U(u"EmailHeaders"), U(u"X-New: 2"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    for (const char* file : {"/Dovrane Prefs", "/Dovrane EmailHeaders"}) {
        const struct stat info = StatOf(sandbox_.Native(kSystem + file));
        EXPECT_EQ(info.st_uid, kSpareUid) << file;
        EXPECT_EQ(info.st_gid, kSpareGid) << file;
        EXPECT_EQ(info.st_mode & 07777, 0644u) << file;
    }
    EXPECT_NE(sandbox_.ReadFile(kSystem + "/Dovrane Prefs").find("h2"), std::string::npos);
}

// A main file that exists but cannot be read, or is no regular file: the save answers the reason,
// nothing is moved or written, and the value set is not kept. A FIFO holds nobody up.
TEST_F(PrefsTest, AMainFileThatCannotBeReadFailsTheSaveAndStaysWhereItIs) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    const std::string main = sandbox_.Native(kSystem + "/Dovrane Prefs");
    const std::string bytes = sandbox_.ReadFile(kSystem + "/Dovrane Prefs");
    // Root reads whatever the mode says: the store runs as the file's owner in a child process.
    const uid_t owner = ::geteuid() == 0 ? kSpareUid : 0;
    if (owner != 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root))
            ASSERT_EQ(::lchown(entry.path().c_str(), kSpareUid, kSpareGid), 0);
        ASSERT_EQ(::chown(sandbox_.Root.c_str(), kSpareUid, kSpareGid), 0);
    }
    ASSERT_EQ(::chmod(main.c_str(), 0200), 0);
    const std::string answer = InChild(owner, [this] {
        auto prefs = NewStore();
        if (S(prefs->GetText(U(u"Host"), U(u"unread"))) != "unread") return std::string("the file was read");
        prefs->SetText(U(u"Host"), U(u"new"));
        const std::string error = S(prefs->SavePrefs());
        return error + "|" + S(prefs->GetText(U(u"Host"), U(u"unset")));
    });
    EXPECT_EQ(answer, "The preferences could not be read: " + main + ": Permission denied|unset");
    ASSERT_EQ(::chmod(main.c_str(), 0600), 0);
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs"), bytes);
    EXPECT_FALSE(sandbox_.Exists(kSystem + "/Dovrane Prefs.bak"));

    std::filesystem::rename(main, main + ".moved");
    ASSERT_EQ(::mkfifo(main.c_str(), 0600), 0);
    auto prefs = NewStore();
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u"unread"))), "unread");
    prefs->SetText(U(u"Host"), U(u"new"));
    EXPECT_EQ(S(prefs->SavePrefs()),
              "The preferences could not be read: " + main + ": Dovrane Prefs is not a regular file.");
    EXPECT_TRUE(S_ISFIFO(StatOf(main).st_mode));
}

// A folder that cannot be made answers the reason of the call that failed.
TEST_F(PrefsTest, AFolderThatCannotBeMadeAnswersWhy) {
    sandbox_.MakeFolder("home/.local/share");
    for (const std::string folder : {std::string(), std::string("home"), std::string("home/.local"), kLocal})
        ASSERT_EQ(::chmod(sandbox_.Native(folder).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sandbox_.Native("home/.local/share").c_str(), 0555), 0);
    // Root makes folders whatever the mode says: the store runs as another user in a child process.
    const std::string answer = InChild(::geteuid() == 0 ? kSpareUid : 0, [this] {
        auto prefs = NewStore();
        prefs->SetText(U(u"Host"), U(u"h"));
        const std::string error = S(prefs->SavePrefs());
        return error + "|" + S(prefs->GetText(U(u"Host"), U(u"unset")));
    });
    EXPECT_EQ(answer, "Permission denied|unset");
}

// A save whose file would be larger than the reader takes is refused, naming the limit; the files
// and the layers stay as they were.
TEST_F(PrefsTest, AFileLargerThanTheReaderTakesIsRefused) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    const std::string bytes = sandbox_.ReadFile(kSystem + "/Dovrane Prefs");
    auto prefs = NewStore();
    // A save this large takes a while on a busy machine: the store waits for it.
    prefs->FolderWaitOverrideMs = 600000;
    const UniString huge(std::string(16 * 1024 * 1024, 'x').c_str());
    for (bool asList : {false, true}) {
        SCOPED_TRACE(asList ? "list" : "text");
        if (asList) {
            prefs->SetList(U(u"Big"), huge);
        } else {
            prefs->SetText(U(u"Big"), huge);
        }
        const std::string file = asList ? "Dovrane Big" : "Dovrane Prefs";
        EXPECT_EQ(S(prefs->SavePrefs()),
                  "The preference file " + file + " would be larger than 16 MiB, the most a preference file may hold.");
        EXPECT_FALSE(prefs->Exists(U(u"Big")));
        EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs"), bytes);
        EXPECT_FALSE(sandbox_.Exists(kSystem + "/Dovrane Big"));
    }
}

// Text to list on a full disk: the list file cannot be written, so the main file keeps the text
// (before, the main file was rewritten without it first). A tmpfs in a child's own mount namespace.
TEST_F(PrefsTest, TextToListOnAFullDiskKeepsTheText) {
    const std::string data = sandbox_.Native("home/.local/share");
    sandbox_.MakeFolder("home/.local/share");
    const std::string answer = InChild(0, [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
            return "skip";
        auto prefs = NewStore();
        prefs->SetText(U(u"Host"), U(u"h"));
        prefs->SetText(U(u"Key"), U(u"old"));
        if (prefs->SavePrefs().Length > 0) return "the first save failed";
        const std::string main = data + "/QVX/Dovrane/1.1/Dovrane Prefs";
        const std::string before = sandbox_.ReadFile("home/.local/share/QVX/Dovrane/1.1/Dovrane Prefs");
        // The disk full but one page: room for the main file, not for a list of three pages.
        const int filler = ::open((data + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        off_t size = 0;
        while (::write(filler, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 4096;
        if (::ftruncate(filler, size - 4096) != 0) return "no truncate";
        ::close(filler);
        prefs->SetList(U(u"Key"), UniString((std::string(6000, 'a') + "\r" + std::string(6000, 'b')).c_str()));
        std::string result = S(prefs->SavePrefs());
        const clsSingleVar kept = prefs->GetValue(U(u"Key"));
        result += "|" + S(kept.GetAsText()) + "|" + std::to_string(kept.Type == vtText);
        result += "|" + std::to_string(sandbox_.ReadFile("home/.local/share/QVX/Dovrane/1.1/Dovrane Prefs") == before);
        result += "|" + S(NewStore()->GetText(U(u"Key"), U(u"gone")));
        (void)main;
        return result;
    });
    if (answer == "skip") GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    EXPECT_EQ(answer, "No space left on device|old|1|1|old");
}

// The kept copy of a main file is no preference: neither read as a list nor reached by a Set.
TEST_F(PrefsTest, TheKeptCopyOfAnOversizeFileIsNoPreference) {
    const std::string large = "Host=\"kept\"\r\n" + std::string(16 * 1024 * 1024, ' ');
    WritePrefFile(kSystem + "/Dovrane Prefs", large);
    WritePrefFile(kSystem + "/Dovrane Prefs.bak7", "an older copy");
    auto prefs = NewStore();
    prefs->SetText(U(u"New"), U(u"n"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    ASSERT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs.bak"), kBom + large);
    auto again = NewStore();
    EXPECT_FALSE(again->Exists(U(u"Prefs.bak")));
    EXPECT_FALSE(again->Exists(U(u"Prefs.bak7")));
    clsMultiVar listed;
    again->ListSystemPrefFiles(&listed);
    EXPECT_TRUE(listed.VarContainer.empty());
    EXPECT_GT(clsPrefs::KeyProblem(U(u"Prefs.bak"), true).Length, 0);
    again->SetText(U(u"Prefs.bak"), U(u"x"));
    again->SetList(U(u"prefs.BAK2"), U(u"a\rb"));
    ASSERT_EQ(S(again->SavePrefs()), "");
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs.bak"), kBom + large);
    EXPECT_FALSE(sandbox_.Exists(kSystem + "/Dovrane Prefs.bak2"));
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs.bak7"), kBom + "an older copy");
}

// Hand-written lines in Latin-1 are read as the user wrote them and written back as the same text in
// UTF-8; a list whose first item begins with U+FEFF reads back whole; temporary files a killed
// process left are removed, a fresh one is not.
TEST_F(PrefsTest, HandWrittenTextMarksAndLeftoversSurviveASave) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "From=\"Ren\xE9 <r@example.test>\"");
    WritePrefFile(kSystem + "/Dovrane TextFooter", "Gr\xFC\xDF" "e");
    WritePrefFile(kSystem + "/Dovrane Marked", kBom + "item");  // an editor's second mark
    const std::string old = kSystem + "/.Dovrane-save-Ab12Cd";
    const std::string fresh = kSystem + "/.Dovrane-save-Ef34Gh";
    sandbox_.WriteFile(old, "cut");
    sandbox_.WriteFile(fresh, "being written");
    timespec times[2] = {{std::time(nullptr) - 600, 0}, {std::time(nullptr) - 600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, sandbox_.Native(old).c_str(), times, 0), 0);

    auto prefs = NewStore();
    EXPECT_TRUE(prefs->GetText(U(u"From"), U(u"")) == U(u"Ren\u00E9 <r@example.test>"));
    EXPECT_TRUE(prefs->GetList(U(u"TextFooter"))->Items[0] == U(u"Gr\u00FC\u00DFe"));
    EXPECT_EQ(S(prefs->GetList(U(u"Marked"))->Items[0]), "item");
    prefs->SetText(U(u"Other"), U(u"x"));
    prefs->SetList(U(u"Lead"), U(u"\uFEFFfirst\rsecond"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");

    EXPECT_NE(sandbox_.ReadFile(kSystem + "/Dovrane Prefs").find("From=\"Ren\xC3\xA9 <r@example.test>\""),
              std::string::npos);
    auto again = NewStore();
    EXPECT_TRUE(again->GetText(U(u"From"), U(u"")) == U(u"Ren\u00E9 <r@example.test>"));
    auto lead = again->GetList(U(u"Lead"));
    ASSERT_NE(lead, nullptr);
    ASSERT_EQ(lead->Items.size(), 2u);
    EXPECT_TRUE(lead->Items[0] == U(u"\uFEFFfirst"));
    EXPECT_FALSE(sandbox_.Exists(old));
    EXPECT_TRUE(sandbox_.Exists(fresh));
}

// A save by root with a private umask in a user's folder that has no lock file yet leaves a lock
// file the user can take (the folder owner's, read and write for those who may write the folder:
// here the owner alone), so the user's next Set is saved.
TEST_F(PrefsTest, RootsSaveWithAPrivateUmaskLeavesALockTheUserCanTake) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can save as root and then as another user";
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root))
        ASSERT_EQ(::lchown(entry.path().c_str(), kSpareUid, kSpareGid), 0);
    ASSERT_EQ(::chown(sandbox_.Root.c_str(), kSpareUid, kSpareGid), 0);
    ASSERT_FALSE(sandbox_.Exists(kSystem + "/.Dovrane Prefs.lock"));
    const std::string asRoot = InChild(0, [this] {
        ::umask(077);
        auto prefs = NewStore();
        prefs->SetText(U(u"ByRoot"), U(u"r"));
        return "root:" + S(prefs->SavePrefs());
    });
    ASSERT_EQ(asRoot, "root:");
    const struct stat lock = StatOf(sandbox_.Native(kSystem + "/.Dovrane Prefs.lock"));
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    EXPECT_EQ(lock.st_uid, kSpareUid);
    const std::string asUser = InChild(kSpareUid, [this] {
        auto prefs = NewStore();
        prefs->SetText(U(u"ByUser"), U(u"u"));
        return "user:" + S(prefs->SavePrefs());
    });
    EXPECT_EQ(asUser, "user:");
    auto again = NewStore();
    EXPECT_EQ(S(again->GetText(U(u"ByRoot"), U(u""))), "r");
    EXPECT_EQ(S(again->GetText(U(u"ByUser"), U(u""))), "u");
}

// What root's save makes in a user's home (the missing folders, a new main file, a new list file)
// belongs to the owner of the folder it is made in, so the user reads it and saves over it afterwards.
TEST_F(PrefsTest, WhatRootMakesInAUsersHomeIsTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can save as root and then as another user";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root))
        ASSERT_EQ(::lchown(entry.path().c_str(), kSpareUid, kSpareGid), 0);
    ASSERT_EQ(::chown(sandbox_.Root.c_str(), kSpareUid, kSpareGid), 0);
    const std::string asRoot = InChild(0, [this] {
        auto prefs = NewStore();
        prefs->SetText(U(u"ByRoot"), U(u"r"));
        prefs->SetList(U(u"RootList"), U(u"a\nb"));
        return "root:" + S(prefs->SavePrefs());
    });
    ASSERT_EQ(asRoot, "root:");
    for (const std::string& file : {std::string("home/.local"), kSystem, kSystem + "/Dovrane Prefs", kSystem + "/Dovrane RootList"}) {
        const struct stat info = StatOf(sandbox_.Native(file));
        EXPECT_EQ(info.st_uid, kSpareUid) << file;
        EXPECT_EQ(info.st_gid, kSpareGid) << file;
    }
    const std::string asUser = InChild(kSpareUid, [this] {
        auto prefs = NewStore();
        std::string seen = S(prefs->GetText(U(u"ByRoot"), U(u"")));
        auto list = prefs->GetList(U(u"RootList"));
        seen += "," + std::to_string(list == nullptr ? 0 : list->Items.size());
        prefs->SetText(U(u"ByUser"), U(u"u"));
        prefs->SetList(U(u"RootList"), U(u"c"));
        return seen + ":" + S(prefs->SavePrefs());
    });
    EXPECT_EQ(asUser, "r,2:");
    auto again = NewStore();
    EXPECT_EQ(S(again->GetText(U(u"ByUser"), U(u""))), "u");
    EXPECT_EQ(S(again->GetList(U(u"RootList"))->Items[0]), "c");
}

// A list file whose key the main file holds as a text was left by a save that did not finish: it is
// not read, a clear of the key does not bring it back, and a later save of the key removes it.
TEST_F(PrefsTest, AListFileTheMainFileOverridesIsNeverRead) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"\r\nKey=\"text\"");
    WritePrefFile(kSystem + "/Dovrane Key", "left\r\nover");
    auto prefs = NewStore();
    EXPECT_EQ(S(prefs->GetValue(U(u"Key")).GetAsText()), "text");
    prefs->SetList(U(u"Key"), U(u"\r"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_FALSE(sandbox_.Exists(kSystem + "/Dovrane Key"));
    auto list = NewStore()->GetList(U(u"Key"));
    EXPECT_TRUE(list == nullptr || list->Items.size() <= 1) << "the left-over list came back";
    if (list != nullptr && !list->Items.empty()) EXPECT_EQ(S(list->Items[0]), "");
}

// A failed removal fails the save, and everything the save did is put back: here the main file is a
// link into a folder that may be written, the list file lies in one that may not.
TEST_F(PrefsTest, AListFileThatCannotBeRemovedFailsTheSetAndChangesNothing) {
    WritePrefFile("shared/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile(kSystem + "/Dovrane Key", "a\r\nb");
    const std::string folder = sandbox_.Native(kSystem);
    std::filesystem::create_symlink(sandbox_.Native("shared/Dovrane Prefs"), folder + "/Dovrane Prefs");
    const uid_t user = ::geteuid() == 0 ? kSpareUid : 0;
    if (user != 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Root))
            ASSERT_EQ(::lchown(entry.path().c_str(), kSpareUid, kSpareGid), 0);
        ASSERT_EQ(::chown(sandbox_.Root.c_str(), kSpareUid, kSpareGid), 0);
    }
    std::string before;
    const std::string answer = InChild(user, [&] {
        auto prefs = NewStore();
        prefs->SetText(U(u"Other"), U(u"o"));
        if (prefs->SavePrefs().Length > 0) return std::string("the first save failed");
        before = sandbox_.ReadFile("shared/Dovrane Prefs");
        // The folder keeps its lock file but may no longer be written.
        if (::chmod(folder.c_str(), 0500) != 0) return std::string("no chmod");
        prefs->SetText(U(u"Key"), U(u"plain"));
        std::string result = S(prefs->SavePrefs());
        result += "|" + S(prefs->GetValue(U(u"Key")).GetAsText());
        result += "|" + std::to_string(sandbox_.ReadFile("shared/Dovrane Prefs") == before);
        ::chmod(folder.c_str(), 0700);
        return result;
    });
    EXPECT_EQ(answer, "Could not remove Dovrane Key: Permission denied|a\rb|1");
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/Dovrane Prefs"));
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Key"), kBom + "a\r\nb");
    EXPECT_EQ(S(NewStore()->GetList(U(u"Key"))->Items[1]), "b");
}

// The lock is taken in the folder, never through a symlink: a save that cannot have it answers why
// and writes nothing.
TEST_F(PrefsTest, ASaveWithoutTheFoldersLockWritesNothing) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    const std::string bytes = sandbox_.ReadFile(kSystem + "/Dovrane Prefs");
    std::filesystem::create_symlink(sandbox_.Native("elsewhere"), sandbox_.Native(kSystem + "/.Dovrane Prefs.lock"));
    auto prefs = NewStore();
    prefs->SetText(U(u"Host"), U(u"h2"));
    EXPECT_EQ(S(prefs->SavePrefs()), "Too many levels of symbolic links");
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs"), bytes);
    EXPECT_FALSE(sandbox_.Exists("elsewhere"));
}

// --- Users sharing folders: root with a user's environment, a user in the admin's folder.

// Gives the whole sandbox to the spare user, as a user's home is theirs.
void GiveSandboxToSpareUser(const PrefsSandbox& sandbox) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.Root))
        ASSERT_EQ(::lchown(entry.path().c_str(), kSpareUid, kSpareGid), 0);
    ASSERT_EQ(::chown(sandbox.Root.c_str(), kSpareUid, kSpareGid), 0);
}

// The names in a folder, sorted.
std::string NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& name : names) all += name + ";";
    return all;
}

// A link the user plants at each file or folder the store opens, into a folder only root may read:
// neither root (running with the user's home) nor the user reads the file or writes there, and a
// Set through the link answers an error. A link of the user's own to the user's own file is followed
// (see SymlinkedFilesStayLinksAndTheirTargetsAreUpdated).
TEST_F(PrefsTest, AUsersLinksLeadNobodyIntoFilesTheUserMayNotTouch) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and as another user";
    struct stcPlace {
        const char* Name;
        std::string Link;    // where the user plants the link
        std::string Target;  // what it leads to, in the root-only folder
        bool List;           // the Set is a list Set of "Key"
    };
    const std::vector<stcPlace> places = {
        {"main file", kSystem + "/Dovrane Prefs", "secret/file", false},
        {"list file", kSystem + "/Dovrane Key", "secret/file", true},
        {"new list file", kSystem + "/Dovrane Key", "secret/new", true},
        {"system folder", kSystem, "secret", false},
        {"folder above", kProduct, "secret", false},
        {"lock file", kSystem + "/.Dovrane Prefs.lock", "secret/lock", false},
        {"earlier version's main file", kProduct + "/1.0/Dovrane Prefs", "secret/file", false},
    };
    for (const stcPlace& place : places) {
        for (const uid_t runner : {uid_t(0), kSpareUid}) {
            SCOPED_TRACE(std::string(place.Name) + (runner == 0 ? ", root" : ", the user"));
            std::error_code ignored;
            std::filesystem::remove_all(sandbox_.Native("home"), ignored);
            std::filesystem::remove_all(sandbox_.Native("secret"), ignored);
            sandbox_.MakeFolder("home");
            const std::string link = sandbox_.Native(place.Link);
            std::filesystem::create_directories(std::filesystem::path(link).parent_path());
            if (place.Name != std::string("earlier version's main file") && place.Link != kSystem &&
                place.Link != kProduct)
                WritePrefFile(kSystem + "/Dovrane Prefs", "Other=\"o\"");
            GiveSandboxToSpareUser(sandbox_);
            // Only root may read or write the folder the link leads into.
            sandbox_.MakeFolder("secret");
            WritePrefFile("secret/file", "Host=\"stolen\"\r\nKey=\"stolen\"");
            WritePrefFile("secret/Dovrane Prefs", "Host=\"stolen\"");
            ASSERT_EQ(::chmod(sandbox_.Native("secret").c_str(), 0700), 0);
            const std::string secretBefore = NamesIn(sandbox_.Native("secret"));
            const std::string fileBefore = sandbox_.ReadFile("secret/file");
            std::filesystem::remove_all(link, ignored);
            std::filesystem::create_symlink(sandbox_.Native(place.Target), link);
            ASSERT_EQ(::lchown(link.c_str(), kSpareUid, kSpareGid), 0);

            const std::string seen = InChild(runner, [&] {
                auto prefs = NewStore();
                std::string result = S(prefs->GetText(U(u"Host"), U(u"-")));
                auto list = prefs->GetList(U(u"Key"));
                for (const UniString& item : list ? list->Items : std::vector<UniString>()) result += "," + S(item);
                if (place.List) {
                    prefs->SetList(U(u"Key"), U(u"a\rb"));
                } else {
                    prefs->SetText(U(u"Host"), U(u"new"));
                }
                return result + "|" + (prefs->SavePrefs().Length > 0 ? "refused" : "saved");
            });
            EXPECT_EQ(seen.find("stolen"), std::string::npos) << seen;
            if (place.Name != std::string("earlier version's main file")) {
                EXPECT_NE(seen.find("|refused"), std::string::npos) << seen;
            }
            EXPECT_EQ(NamesIn(sandbox_.Native("secret")), secretBefore);
            EXPECT_EQ(sandbox_.ReadFile("secret/file"), fileBefore);
            if (sandbox_.Exists(kSystem + "/Dovrane Prefs") && !std::filesystem::is_symlink(sandbox_.Native(kSystem)) &&
                !std::filesystem::is_symlink(sandbox_.Native(kSystem + "/Dovrane Prefs"))) {
                EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs").find("stolen"), std::string::npos);
            }
        }
    }
}

// The admin's file beside the plug-in holds the debug level in any word: a user's Set of another key
// answers for that key (its value stored, the admin's file untouched), whatever the word.
TEST_F(PrefsTest, TheAdminsDebugLevelWordNeverFailsAUsersSet) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    for (const char* word : {"error", "Off", "NONE", " Info ", "FULL", "warning", "Result", "verbose"}) {
        SCOPED_TRACE(word);
        std::error_code ignored;
        std::filesystem::remove_all(sandbox_.Native("home"), ignored);
        sandbox_.MakeFolder("home");
        GiveSandboxToSpareUser(sandbox_);
        // The plug-in's folder is root's; the user may read it, not write it.
        WritePrefFile(kLocal + "/Dovrane Prefs", std::string("Host=\"admin\"\r\nDebugLevel=\"") + word + "\"");
        for (const std::string& folder : {sandbox_.Native(kLocal), sandbox_.Native(kLocal + "/Dovrane Prefs")})
            ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(sandbox_.Native(kLocal).c_str(), 0755), 0);
        ASSERT_EQ(::chmod(sandbox_.Native(kLocal + "/Dovrane Prefs").c_str(), 0644), 0);
        const std::string admin = sandbox_.ReadFile(kLocal + "/Dovrane Prefs");
        const std::string answer = InChild(kSpareUid, [this] {
            auto prefs = NewStore();
            prefs->GetText(U(u"Host"), U(u""));
            prefs->SetText(U(u"Mine"), U(u"m"));
            const std::string saved = S(prefs->SavePrefs());
            return "[" + saved + "]" + S(NewStore()->GetText(U(u"Mine"), U(u"lost")));
        });
        EXPECT_EQ(answer, "[]m");
        EXPECT_EQ(sandbox_.ReadFile(kLocal + "/Dovrane Prefs"), admin);
    }
}

// A key of the admin's layer turned into a list by root: the new list file is as readable as the
// admin's main file, so every user reads the list; a user who may not write the folder takes no
// lock there and is held up by none (root holding the lock here), and cannot open the lock file.
TEST_F(PrefsTest, AListRootMakesInTheSharedFolderIsReadByEveryUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and as another user";
    GiveSandboxToSpareUser(sandbox_);
    WritePrefFile(kLocal + "/Dovrane Prefs", "Host=\"admin\"\r\nEmailHeaders=\"X-One: 1\"");
    for (const std::string& path : {sandbox_.Native(kLocal), sandbox_.Native(kLocal + "/Dovrane Prefs")}) {
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), path.find("Prefs") != std::string::npos ? 0644 : 0755), 0);
    }
    // A lock file an earlier version left readable by everyone is set right by root's save.
    sandbox_.WriteFile(kLocal + "/.Dovrane Prefs.lock", "");
    ASSERT_EQ(::chmod(sandbox_.Native(kLocal + "/.Dovrane Prefs.lock").c_str(), 0644), 0);
    const std::string byRoot = InChild(0, [this] {
        auto prefs = NewStore();
        prefs->GetText(U(u"Host"), U(u""));
        prefs->SetList(U(u"EmailHeaders"), U(u"X-One: 1\rX-Two: 2"));
        return "[" + S(prefs->SavePrefs()) + "]";
    });
    ASSERT_EQ(byRoot, "[]");
    EXPECT_EQ(sandbox_.Mode(kLocal + "/Dovrane EmailHeaders"), 0644u);
    EXPECT_EQ(sandbox_.Mode(kLocal + "/.Dovrane Prefs.lock"), 0600u);

    const int lock = ::open(sandbox_.Native(kLocal + "/.Dovrane Prefs.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const std::string byUser = InChild(kSpareUid, [this] {
        const bool opened = ::open(sandbox_.Native(kLocal + "/.Dovrane Prefs.lock").c_str(), O_RDONLY) >= 0;
        auto prefs = NewStore();
        auto list = prefs->GetList(U(u"EmailHeaders"));
        return std::string(opened ? "opened " : "") + std::to_string(list ? list->Items.size() : 0) + "[" +
               S(prefs->ReadError()) + "]";
    });
    ::close(lock);
    EXPECT_EQ(byUser, "2[]");
}

// A folder whose lock cannot be had within the wait is not loaded: the store answers why, keeps no
// Set made meanwhile (it would have gone by a layer that may not hold what the files hold), and the
// next call reads the folder once the lock is free.
TEST_F(PrefsTest, AFolderThatCouldNotBeReadIsNotLoadedAndHoldsEverySetBack) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile(kLocal + "/Dovrane Prefs", "Key=\"admin\"");
    for (const std::string& folder : {kSystem, kLocal}) {
        SCOPED_TRACE(folder);
        const std::string bytes = sandbox_.ReadFile(folder + "/Dovrane Prefs");
        sandbox_.WriteFile(folder + "/.Dovrane Prefs.lock", "");
        const int lock = ::open(sandbox_.Native(folder + "/.Dovrane Prefs.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        auto prefs = NewStore();
        prefs->FilesLockWaitMs = 20;
        EXPECT_EQ(S(prefs->ReadError()), "The preference files are in use by another program.");
        prefs->SetText(U(u"Key"), U(u"user"));
        EXPECT_EQ(S(prefs->SavePrefs()), "The preferences could not be read: The preference files are in use by "
                                         "another program.");
        EXPECT_EQ(sandbox_.ReadFile(folder + "/Dovrane Prefs"), bytes);
        ::close(lock);
        EXPECT_EQ(S(prefs->ReadError()), "");
        EXPECT_EQ(S(prefs->GetText(U(u"Key"), U(u""))), "admin");
        EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
        EXPECT_FALSE(sandbox_.Exists(kSystem + "/Dovrane Prefs") &&
                     sandbox_.ReadFile(kSystem + "/Dovrane Prefs").find("user") != std::string::npos);
    }
}

// A save with changes in both layers is one answer. A user who may not write the admin's folder
// is told at once which keys are the admin's (WhyFixed); a save that changes one of them beside the
// user's own keys is refused whole, and the user's keys are not stored either. A key the admin's
// main file came to hold after the store loaded is changed where a fresh reader finds it.
TEST_F(PrefsTest, ASaveSpanningBothLayersIsStoredWholeOrNotAtAll) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    GiveSandboxToSpareUser(sandbox_);
    WritePrefFile(kLocal + "/Dovrane Prefs", "Host=\"admin\"\r\nFrom=\"<a@example.org>\"");
    for (const std::string& file : {sandbox_.Native(kLocal), sandbox_.Native(kLocal + "/Dovrane Prefs")})
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(sandbox_.Native(kLocal).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sandbox_.Native(kLocal + "/Dovrane Prefs").c_str(), 0644), 0);
    const std::string admin = sandbox_.ReadFile(kLocal + "/Dovrane Prefs");
    const std::string answer = InChild(kSpareUid, [this] {
        auto prefs = NewStore();
        std::string seen = S(prefs->GetText(U(u"Host"), U(u""))) + "|";
        seen += (prefs->WhyFixed(U(u"Host")).Length > 0 ? "fixed" : "free") + std::string("|");
        seen += (prefs->WhyFixed(U(u"Port")).Length > 0 ? "fixed" : "free") + std::string("|");
        prefs->SetInteger(U(u"Port"), 587);
        prefs->SetList(U(u"EmailHeaders"), U(u"X-A: 1"));
        prefs->SetText(U(u"Host"), U(u"mine"));
        seen += S(prefs->SavePrefs()) + "|";
        auto fresh = NewStore();
        seen += S(fresh->GetText(U(u"Host"), U(u""))) + "|" +
                std::to_string(fresh->GetInteger(U(u"Port"), 25)) + "|" +
                (fresh->GetList(U(u"EmailHeaders")) ? "list" : "none") + "|";
        // The same store saves the user's own keys afterwards.
        prefs->SetInteger(U(u"Port"), 2525);
        seen += S(prefs->SavePrefs()) + "|";
        return seen + std::to_string(NewStore()->GetInteger(U(u"Port"), 25));
    });
    EXPECT_EQ(answer, "admin|fixed|free|Permission denied|admin|25|none||2525");
    EXPECT_EQ(sandbox_.ReadFile(kLocal + "/Dovrane Prefs"), admin);
}

TEST_F(PrefsTest, ASetGoesWhereAFreshReaderFindsTheKeyNow) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Port=25\r\nMine=\"m\"");
    WritePrefFile(kLocal + "/Dovrane Prefs", "Host=\"admin\"");
    auto prefs = NewStore();
    ASSERT_EQ(prefs->GetInteger(U(u"Port"), 0), 25);
    // The admin presets the port after the store loaded; the store has not looked again.
    WritePrefFile(kLocal + "/Dovrane Prefs", "Host=\"admin\"\r\nPort=2500", 10);
    prefs->SetInteger(U(u"Port"), 587);
    prefs->SetText(U(u"Mine"), U(u"m2"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    auto fresh = NewStore();
    EXPECT_EQ(fresh->GetInteger(U(u"Port"), 0), 587);
    EXPECT_EQ(S(fresh->GetText(U(u"Mine"), U(u""))), "m2");
    EXPECT_NE(sandbox_.ReadFile(kLocal + "/Dovrane Prefs").find("Port=587"), std::string::npos);
    EXPECT_NE(sandbox_.ReadFile(kSystem + "/Dovrane Prefs").find("Port=25"), std::string::npos);
    // The admin takes the key away again: the next Set of it goes to the user's folder.
    WritePrefFile(kLocal + "/Dovrane Prefs", "Host=\"admin\"", 5);
    prefs->SetInteger(U(u"Port"), 465);
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_EQ(NewStore()->GetInteger(U(u"Port"), 0), 465);
    EXPECT_EQ(sandbox_.ReadFile(kLocal + "/Dovrane Prefs").find("Port"), std::string::npos);
}

// A Set that fails because the per-user folder cannot be made leaves the admin's layer readable:
// later Gets answer its keys and ReadError stays empty.
TEST_F(PrefsTest, ASetWithoutAPerUserFolderLeavesTheOtherLayerReadable) {
    WritePrefFile(kLocal + "/Dovrane Prefs", "Host=\"admin\"");
    // The per-user folder's parent is a file: no folder can be made there, whoever runs.
    sandbox_.MakeFolder("home");
    sandbox_.WriteFile("home/.local", "not a folder");
    auto prefs = NewStore();
    EXPECT_EQ(S(prefs->ReadError()), "");
    prefs->SetText(U(u"Mine"), U(u"m"));
    EXPECT_NE(S(prefs->SavePrefs()), "");
    EXPECT_EQ(S(prefs->ReadError()), "");
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "admin");
    EXPECT_EQ(S(prefs->GetText(U(u"Mine"), U(u"lost"))), "lost");
    Advance(20);
    EXPECT_EQ(S(prefs->ReadError()), "");
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "admin");
}

// One key, one list file: a list Set under another spelling of the name replaces the file of the
// first, and every later Set of the key is read back.
TEST_F(PrefsTest, AListKeyUnderAnotherSpellingKeepsOneListFile) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile(kSystem + "/Dovrane KEY", "old");
    WritePrefFile(kSystem + "/Dovrane key", "older");
    auto prefs = NewStore();
    prefs->SetList(U(u"Key"), U(u"a\rb"));
    ASSERT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_EQ(NamesIn(sandbox_.Native(kSystem)), ".Dovrane Prefs.lock;Dovrane Key;Dovrane Prefs;");
    EXPECT_EQ(S(NewStore()->GetList(U(u"key"))->Items[1]), "b");
    // A second store that never loaded the key sets it under its own spelling.
    auto other = NewStore();
    other->SetList(U(u"kEy"), U(u"c"));
    ASSERT_EQ(S(other->SavePrefs()), "");
    EXPECT_EQ(NamesIn(sandbox_.Native(kSystem)), ".Dovrane Prefs.lock;Dovrane Prefs;Dovrane kEy;");
    EXPECT_EQ(S(NewStore()->GetList(U(u"Key"))->Items[0]), "c");
}

// The small things: a main file linked into its own folder under another spelling locks once; the
// folders made get the owner's rights whatever the umask; a main file dated ahead still shows another
// process's save; temporary files of processes that ended go at once, a running one's stay.
TEST_F(PrefsTest, SpellingsUmasksDatesAndLeftoversChangeNothing) {
    sandbox_.MakeFolder(kSystem);
    WritePrefFile(kSystem + "/real", "Host=\"h\"");
    std::filesystem::create_symlink("../1.1/./real", sandbox_.Native(kSystem + "/Dovrane Prefs"));
    auto prefs = NewStore();
    prefs->FilesLockWaitMs = 2000;
    prefs->SetText(U(u"Host"), U(u"h2"));
    EXPECT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_NE(sandbox_.ReadFile(kSystem + "/real").find("h2"), std::string::npos);

    std::error_code ignored;
    std::filesystem::remove_all(sandbox_.Native("home/.local"), ignored);
    const mode_t old = ::umask(0277);
    auto fresh = NewStore();
    fresh->SetText(U(u"Host"), U(u"h3"));
    const std::string saved = S(fresh->SavePrefs());
    ::umask(old);
    EXPECT_EQ(saved, "");
    for (const std::string& folder : {std::string("home/.local"), kProduct, kSystem})
        EXPECT_EQ(sandbox_.Mode(folder) & 0700, 0700u) << folder;

    // A main file dated a day ahead.
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"ahead\"", -86400);
    auto reader = NewStore();
    EXPECT_EQ(S(reader->GetText(U(u"Host"), U(u""))), "ahead");
    auto writer = NewStore();
    writer->SetText(U(u"Host"), U(u"later"));
    ASSERT_EQ(S(writer->SavePrefs()), "");
    Advance(15);
    EXPECT_EQ(S(reader->GetText(U(u"Host"), U(u""))), "later");

    // Temporary files of a process that ended, of a process that runs (this one's parent), and of one
    // that cannot be told: only one of a process that ended goes within minutes, after a minute (the
    // process id may be one of another machine sharing the folder, still saving).
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string gone = kSystem + "/.Dovrane-save-" + std::to_string(child) + "-abcdef";
    const std::string goneNew = kSystem + "/.Dovrane-save-" + std::to_string(child) + "-ghijkl";
    const std::string running = kSystem + "/.Dovrane-save-" + std::to_string(::getppid()) + "-abcdef";
    const std::string unknown = kSystem + "/.Dovrane-save-abcdef";
    for (const std::string& file : {gone, running, unknown}) WritePrefFile(file, "Other=\"o\"", 61);
    WritePrefFile(goneNew, "Other=\"o\"", 0);
    writer->SetText(U(u"Host"), U(u"again"));
    ASSERT_EQ(S(writer->SavePrefs()), "");
    EXPECT_FALSE(sandbox_.Exists(gone));
    EXPECT_TRUE(sandbox_.Exists(goneNew));
    EXPECT_TRUE(sandbox_.Exists(running));
    EXPECT_TRUE(sandbox_.Exists(unknown));
}

// --- A fault inside the store (the crash guard's jump back to its guard).

// What the stand-ins for rename and opendir below do: pass the call on, make a hardware fault at the
// first rename of a temporary file over a main file or at the first listing of a folder, and note
// whether the folder's lock was free (nobody held it) when a kept file was put back or a folder
// listed.
enum class enumFaultAt { None, MainRename, Listing, ListingThrows };
std::atomic<enumFaultAt> gFaultAt{enumFaultAt::None};
std::atomic<int> gUnlockedSteps{0};

// Whether another open file could take the folder's lock now.
bool FolderLockFree(const std::string& folder) {
    const int fd = ::open((folder + "/.Dovrane Prefs.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// For a test that makes faults: what the frames a fault abandons held stays allocated (the jump runs
// no destructor). The faults strike on the store's own thread, whose allocations a switch of the
// test's thread does not reach, so the leak checker of a sanitizer build checks now, before any
// fault, and not again at the end of the process (which runs this test alone under ctest).
class LeaksNotCounted {
public:
    LeaksNotCounted() {
#ifdef PREFS_TEST_LSAN
        __lsan_do_leak_check();
#endif
    }
};

[[gnu::noinline]] void FaultHere() {
    static void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 42;
}

}  // namespace

// The path a name in a folder open as `folder` stands for.
std::string PathAt(int folder, const char* name) {
    if (folder == AT_FDCWD || name[0] == '/') return name;
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), path.data(), path.size());
    path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return path + "/" + name;
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    const std::string source = PathAt(fromFolder, from), target = PathAt(toFolder, to);
    const std::string folder = target.substr(0, target.find_last_of('/'));
    if (source.find("/.Dovrane-kept-") != std::string::npos && FolderLockFree(folder)) ++gUnlockedSteps;
    enumFaultAt expected = enumFaultAt::MainRename;
    if (source.find("/.Dovrane-save-") != std::string::npos && target.size() > 14 &&
        target.compare(target.size() - 14, 14, "/Dovrane Prefs") == 0 &&
        gFaultAt.compare_exchange_strong(expected, enumFaultAt::None))
        FaultHere();
    return static_cast<int>(::syscall(SYS_renameat, fromFolder, from, toFolder, to));
}

// While set, a look at a name a save keeps an earlier file under fails as a folder that answers no
// more (a network share gone stale) fails it.
std::atomic<bool> gKeptLooksFail{false};

// While set, the look at this path (or one that begins with it) that gSwapAtLook counts down to is
// followed at once by gSwap (a user who swaps a file or folder for a link just after the store looked
// at it).
std::string gSwapLookPath;
bool gSwapByPrefix = false;
std::atomic<int> gSwapAtLook{0};
std::function<void()> gSwap;

extern "C" int lstat(const char* path, struct stat* info) noexcept {
    if (gKeptLooksFail && std::string(path).find("/.Dovrane-kept-") != std::string::npos) {
        errno = EIO;
        return -1;
    }
    const int result = ::fstatat(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
    if (gSwapAtLook > 0 && (gSwapByPrefix ? std::string(path).rfind(gSwapLookPath, 0) == 0 : path == gSwapLookPath) &&
        --gSwapAtLook == 0)
        gSwap();
    return result;
}

extern "C" DIR* opendir(const char* name) {
    static auto real = reinterpret_cast<DIR* (*)(const char*)>(::dlsym(RTLD_NEXT, "opendir"));
    const std::string folder = name;
    if (folder.size() > 4 && folder.compare(folder.size() - 4, 4, "/1.1") == 0) {
        if (FolderLockFree(folder)) ++gUnlockedSteps;
        enumFaultAt expected = enumFaultAt::Listing;
        if (gFaultAt.compare_exchange_strong(expected, enumFaultAt::None)) FaultHere();
        expected = enumFaultAt::ListingThrows;
        if (gFaultAt.compare_exchange_strong(expected, enumFaultAt::None)) throw std::bad_alloc();
    }
    return real(name);
}

namespace {

// The user swaps the main file for a link, or its folder, or the folder above the first folder root's
// store makes, into a folder only root may read, just after any one of the looks root's store takes
// at it: root reads nothing from there and writes nothing there.
TEST_F(PrefsTest, ALinkSwappedInAfterTheLookLeadsNowhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root in a user's home";
    const std::string main = sandbox_.Native(kSystem + "/Dovrane Prefs");
    for (const char* swapped : {"main file", "folder", "folder above"}) {
        const bool swapFolder = swapped != std::string("main file");
        const bool fresh = swapped == std::string("folder above");
        const std::string folder = sandbox_.Native(fresh ? "home/.local/share" : kSystem);
        for (int look = 1; look <= 12; ++look) {
            SCOPED_TRACE(std::string(swapped) + " swapped after look " + std::to_string(look));
            std::error_code ignored;
            std::filesystem::remove_all(sandbox_.Native("home"), ignored);
            std::filesystem::remove_all(sandbox_.Native("secret"), ignored);
            if (fresh) {
                sandbox_.MakeFolder("home/.local/share");
            } else {
                WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"mine\"");
            }
            GiveSandboxToSpareUser(sandbox_);
            sandbox_.MakeFolder("secret");
            WritePrefFile("secret/file", "Host=\"stolen\"");
            WritePrefFile("secret/Dovrane Prefs", "Host=\"stolen\"");
            ASSERT_EQ(::chmod(sandbox_.Native("secret").c_str(), 0700), 0);
            const std::string secretBefore = NamesIn(sandbox_.Native("secret"));
            const std::string secretMain = sandbox_.ReadFile("secret/Dovrane Prefs");
            const std::string seen = InChild(0, [&] {
                gSwapLookPath = swapFolder ? folder : main;
                gSwapAtLook = look;
                gSwap = [&] {
                    if (swapFolder) {
                        (void)::rename(folder.c_str(), (folder + "-moved").c_str());
                        (void)::symlink(sandbox_.Native("secret").c_str(), folder.c_str());
                    } else {
                        (void)::symlink(sandbox_.Native("secret/file").c_str(), (main + "-link").c_str());
                        (void)::rename((main + "-link").c_str(), main.c_str());
                    }
                    (void)::lchown(swapFolder ? folder.c_str() : main.c_str(), kSpareUid, kSpareGid);
                };
                auto prefs = NewStore();
                prefs->FilesLockWaitMs = 2000;
                std::string result = S(prefs->GetText(U(u"Host"), U(u"-")));
                prefs->SetText(U(u"Host"), U(u"new"));
                result += "|" + S(prefs->SavePrefs());
                return result + "|" + S(prefs->GetText(U(u"Host"), U(u"-")));
            });
            EXPECT_EQ(seen.find("stolen"), std::string::npos) << seen;
            EXPECT_EQ(NamesIn(sandbox_.Native("secret")), secretBefore);
            EXPECT_EQ(sandbox_.ReadFile("secret/Dovrane Prefs"), secretMain);
        }
    }
}

// The same while a save keeps a main file too large to be read before it replaces it: the kept copy
// is made in the folder as checked, not where the link swapped in after the look leads.
TEST_F(PrefsTest, ALinkSwappedInBeforeAnOversizeFileIsKeptLeadsNowhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root in a user's home";
    const std::string folder = sandbox_.Native(kSystem);
    WritePrefFile(kSystem + "/Dovrane Prefs", std::string(prefsio::kMaxPrefFileBytes + 1, 'x'));
    WritePrefFile(kSystem + "/Dovrane Key", "a");
    GiveSandboxToSpareUser(sandbox_);
    sandbox_.MakeFolder("secret");
    WritePrefFile("secret/Dovrane Prefs", "Host=\"stolen\"");
    ASSERT_EQ(::chmod(sandbox_.Native("secret").c_str(), 0700), 0);
    const std::string secretBefore = NamesIn(sandbox_.Native("secret"));
    const std::string seen = InChild(0, [&] {
        // Just after the look for a name to keep the list file under.
        gSwapLookPath = folder + "/.Dovrane-kept-";
        gSwapByPrefix = true;
        gSwapAtLook = 1;
        gSwap = [&] {
            (void)::rename(folder.c_str(), (folder + "-moved").c_str());
            (void)::symlink(sandbox_.Native("secret").c_str(), folder.c_str());
            (void)::lchown(folder.c_str(), kSpareUid, kSpareGid);
        };
        auto prefs = NewStore();
        prefs->SetList(U(u"Key"), U(u"b\rc"));
        const std::string answer = S(prefs->SavePrefs());
        return answer + "|" + std::to_string(gSwapAtLook.load());
    });
    EXPECT_NE(seen.find("|0"), std::string::npos) << seen;
    EXPECT_EQ(NamesIn(sandbox_.Native("secret")), secretBefore) << seen;
}

// A fault in the middle of a save: what it replaced is put back while the folder's lock is still
// held (no other process can be saving in between), the values are the old ones, and the next save
// takes the lock and succeeds.
TEST_F(PrefsTest, AFaultInASavePutsBackUnderTheLockAndTheNextSaveSucceeds) {
    const LeaksNotCounted leaksNotCounted;
    os::CrashGuard::SetReporter(nullptr);
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile(kSystem + "/Dovrane Key", "a\r\nb");
    sandbox_.WriteFile(kSystem + "/.Dovrane Prefs.lock", "");
    const std::string main = sandbox_.ReadFile(kSystem + "/Dovrane Prefs");
    auto prefs = NewStore();
    prefs->LoadPrefs();
    prefs->SetText(U(u"Host"), U(u"h2"));
    prefs->SetList(U(u"Key"), U(u"c"));
    gUnlockedSteps = 0;
    gFaultAt = enumFaultAt::MainRename;
    // The fault is caught on the store's own thread: the save answers an error.
    EXPECT_NE(S(prefs->SavePrefs()), "");
    gFaultAt = enumFaultAt::None;
    EXPECT_EQ(gUnlockedSteps.load(), 0) << "a kept file was put back without the folder's lock";
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs"), main);
    EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Key"), kBom + "a\r\nb");
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
    EXPECT_TRUE(FolderLockFree(sandbox_.Native(kSystem)));
    prefs->SetText(U(u"Host"), U(u"h3"));
    EXPECT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "h3");
}

// A fault while a load reads a folder gives its lock back, and the loads after it still read under
// the lock.
TEST_F(PrefsTest, AFaultInALoadLeavesLaterLoadsUnderTheLock) {
    const LeaksNotCounted leaksNotCounted;
    os::CrashGuard::SetReporter(nullptr);
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    sandbox_.WriteFile(kSystem + "/.Dovrane Prefs.lock", "");
    auto prefs = NewStore();
    gUnlockedSteps = 0;
    gFaultAt = enumFaultAt::Listing;
    prefs->LoadPrefs();
    gFaultAt = enumFaultAt::None;
    EXPECT_TRUE(FolderLockFree(sandbox_.Native(kSystem)));
    EXPECT_EQ(gUnlockedSteps.load(), 0);
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h2\"", 10);
    Advance(16);
    EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h2");
    EXPECT_EQ(gUnlockedSteps.load(), 0) << "a later load read the folder without its lock";
}

// A fault while the first start carries an earlier version's values over: the product folder's lock
// and the current folder's are given back, nothing of the carry-over is left (no main file, no
// temporary file), and the next save succeeds.
TEST_F(PrefsTest, AFaultInTheCarryOverGivesBackItsLocksAndLeavesNothing) {
    const LeaksNotCounted leaksNotCounted;
    os::CrashGuard::SetReporter(nullptr);
    sandbox_.MakeFolder(kProduct + "/1.0");
    WritePrefFile(kProduct + "/1.0/Dovrane Prefs", "Host=\"previous\"");
    auto prefs = NewStore();
    gFaultAt = enumFaultAt::MainRename;
    prefs->LoadPrefs();
    gFaultAt = enumFaultAt::None;
    EXPECT_TRUE(FolderLockFree(sandbox_.Native(kProduct)));
    EXPECT_TRUE(FolderLockFree(sandbox_.Native(kSystem)));
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Native(kSystem))) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == ".Dovrane Prefs.lock" || name.rfind(".Dovrane-kept-", 0) == 0) << name;
    }
    prefs->SetText(U(u"Host"), U(u"new"));
    EXPECT_EQ(S(prefs->SavePrefs()), "");
    EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "new");
}

// A save that cannot look whether a name to keep an earlier file under is free, whether it replaces
// a file or removes one, fails with why, leaves every file as it was and gives the lock back; the
// next save succeeds.
TEST_F(PrefsTest, ASaveThatCannotLookForANameToKeepAFileUnderFailsAndChangesNothing) {
    struct stcCase {
        const char* Main;
        const char* Answer;
    };
    for (const stcCase& check : {stcCase{"Host=\"h\"", "Input/output error"},
                                 stcCase{nullptr, "Could not remove Dovrane Key: Input/output error"}}) {
        SCOPED_TRACE(check.Answer);
        std::filesystem::remove(sandbox_.Native(kSystem + "/Dovrane Prefs"));
        if (check.Main != nullptr) WritePrefFile(kSystem + "/Dovrane Prefs", check.Main);
        WritePrefFile(kSystem + "/Dovrane Key", "a\r\nb");
        const bool hadMain = sandbox_.Exists(kSystem + "/Dovrane Prefs");
        const std::string main = hadMain ? sandbox_.ReadFile(kSystem + "/Dovrane Prefs") : std::string();
        auto prefs = NewStore();
        // A text over the key's list: the main file is replaced, or (without one) the list file removed.
        if (hadMain) {
            prefs->SetText(U(u"Key"), U(u"plain"));
        } else {
            prefs->SetList(U(u"Key"), U(u"\r"));
        }
        gKeptLooksFail = true;
        const std::string answer = S(prefs->SavePrefs());
        gKeptLooksFail = false;
        EXPECT_EQ(answer, check.Answer);
        EXPECT_EQ(sandbox_.Exists(kSystem + "/Dovrane Prefs"), hadMain);
        if (hadMain) EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Prefs"), main);
        EXPECT_EQ(sandbox_.ReadFile(kSystem + "/Dovrane Key"), kBom + "a\r\nb");
        EXPECT_TRUE(FolderLockFree(sandbox_.Native(kSystem)));
        prefs->SetText(U(u"Other"), U(u"o"));
        EXPECT_EQ(S(prefs->SavePrefs()), "");
        EXPECT_EQ(S(NewStore()->GetText(U(u"Other"), U(u""))), "o");
    }
}

// An exception (no memory) while a load reads a folder, or while the first start carries values
// over, gives back every lock it took, and the next load reads the files.
TEST_F(PrefsTest, AnExceptionInALoadOrTheCarryOverGivesBackItsLocks) {
    sandbox_.MakeFolder(kProduct + "/1.0");
    WritePrefFile(kProduct + "/1.0/Dovrane Prefs", "Host=\"previous\"");
    auto prefs = NewStore();
    // The first start: the carry-over lists the current folder before it writes.
    gFaultAt = enumFaultAt::ListingThrows;
    prefs->LoadPrefs();
    EXPECT_EQ(gFaultAt.load(), enumFaultAt::None) << "no exception was thrown";
    EXPECT_TRUE(FolderLockFree(sandbox_.Native(kProduct)));
    EXPECT_TRUE(FolderLockFree(sandbox_.Native(kSystem)));
    // A load of a folder that has a main file.
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"", 10);
    sandbox_.WriteFile(kSystem + "/.Dovrane Prefs.lock", "");
    auto reader = NewStore();
    gFaultAt = enumFaultAt::ListingThrows;
    reader->LoadPrefs();
    EXPECT_EQ(gFaultAt.load(), enumFaultAt::None) << "no exception was thrown";
    EXPECT_TRUE(FolderLockFree(sandbox_.Native(kSystem)));
    Advance(16);
    EXPECT_EQ(S(reader->GetText(U(u"Host"), U(u""))), "h");
}

TEST_F(PrefsTest, TwoThreadsUseTheStoreAtOnce) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    WritePrefFile(kSystem + "/Dovrane TextHeader", "a\r\nb\r\nc");
    auto prefs = NewStore();
    prefs->LoadPrefs();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            prefs->SetList(U(u"TextHeader"), i % 2 ? U(u"x\ny\nz") : U(u"a\nb\nc"));
            prefs->SetText(U(u"Host"), UniString(i));
        }
        stop = true;
    });
    std::size_t seen = 0;
    while (!stop) {
        auto list = prefs->GetList(U(u"TextHeader"));
        seen += list->Items.size();
        prefs->GetText(U(u"Host"), U(u""));
    }
    writer.join();
    EXPECT_EQ(seen % 3, 0u);
}

// A preference folder that stops answering: the hook of the file work holds every open or rename of
// the main file until the test releases it, as a share whose server went away holds the calls on it.
struct stcStall {
    std::mutex Guard;
    std::condition_variable Changed;
    std::string Call;
    bool Released = false;
    int Held = 0;
};
stcStall* gStall = nullptr;

void StallHook(const char* call, const std::string& path) {
    stcStall& stall = *gStall;
    if (stall.Call != call || path.size() < 13 || path.compare(path.size() - 13, 13, "Dovrane Prefs") != 0) return;
    std::unique_lock<std::mutex> hold(stall.Guard);
    ++stall.Held;
    stall.Changed.notify_all();
    stall.Changed.wait(hold, [&stall] { return stall.Released; });
}

// Each row stalls one kind of call of a look or a save. Every call of the store answers within its
// bound, a look that did not end answers the values held before and says why, a save given up on is
// refused with the old value kept (in this process and, through the folder's lock, in another), and
// once the folder answers again nothing of the given-up save is stored and the next save works.
TEST_F(PrefsTest, AFolderThatStopsAnsweringHoldsNoCallPastItsBound) {
    struct {
        const char* name;
        const char* call;
        bool save;
    } rows[] = {{"look: open", "open", false}, {"save: open", "open", true}, {"save: rename", "rename", true}};
    using Clock = std::chrono::steady_clock;
    const auto within = [](Clock::time_point start) { return Clock::now() - start < std::chrono::seconds(10); };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
        auto prefs = NewStore();
        prefs->FolderWaitOverrideMs = 300;
        ASSERT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
        stcStall stall;
        stall.Call = row.call;
        gStall = &stall;
        prefsio::gFileCallHook = &StallHook;
        auto start = Clock::now();
        if (row.save) {
            prefs->SetText(U(u"Host"), U(u"h2"));
            const std::string answer = S(prefs->SavePrefs());
            EXPECT_NE(answer.find("not answering"), std::string::npos) << answer;
            // A rename held by the folder may be made late: the answer cannot say it was not.
            EXPECT_NE(answer.find(std::string(row.call) == "rename" ? "may or may not have been saved"
                                                                     : "the old value stays"),
                      std::string::npos)
                << answer;
            EXPECT_EQ(prefs->LastSaveUncertain(), std::string(row.call) == "rename");
        } else {
            WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h2\"", 10);
            Advance(16);
            EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
            EXPECT_NE(S(prefs->ReadError()).find("not answering"), std::string::npos);
        }
        EXPECT_TRUE(within(start));
        {
            std::lock_guard<std::mutex> hold(stall.Guard);
            EXPECT_GT(stall.Held, 0) << "the call never reached the folder";
        }
        // The next calls answer from memory; a later save of this process, and one of another, are
        // refused while the given-up work holds the folder.
        start = Clock::now();
        EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
        prefs->SetText(U(u"Host"), U(u"h3"));
        std::string answer = S(prefs->SavePrefs());
        EXPECT_NE(answer.find("not answering"), std::string::npos) << answer;
        // Named for the work that holds the folder.
        EXPECT_NE(answer.find(row.save ? ": an earlier save there has not ended."
                                       : ": an earlier reading of the preference files there has not ended."),
                  std::string::npos)
            << answer;
        EXPECT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
        EXPECT_TRUE(within(start));
        if (std::string(row.call) == "rename") {
            prefsio::gFileCallHook = nullptr;
            auto other = NewStore();
            other->FilesLockWaitMs = 100;
            other->FolderWaitOverrideMs = 2000;
            other->SetText(U(u"Host"), U(u"other"));
            answer = S(other->SavePrefs());
            EXPECT_NE(answer, "") << "another process saved over a save still under way";
            prefsio::gFileCallHook = &StallHook;
        }
        {
            std::lock_guard<std::mutex> hold(stall.Guard);
            stall.Released = true;
        }
        stall.Changed.notify_all();
        // Once the folder answers, the store reads it again and saves.
        start = Clock::now();
        while (prefs->ReadError().Length > 0 && within(start)) {
            Advance(16);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        prefsio::gFileCallHook = nullptr;
        EXPECT_EQ(S(prefs->ReadError()), "");
        EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), row.save ? "h" : "h2")
            << "a save given up on was stored";
        prefs->SetText(U(u"Host"), U(u"h4"));
        EXPECT_EQ(S(prefs->SavePrefs()), "");
        EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "h4");
        gStall = nullptr;
    }
}

// The administrator's folder (the plug-in's) stops answering while the user's answers: the look
// names the folder that stopped, not the user's.
TEST_F(PrefsTest, AFolderThatStopsAnsweringIsNamedAsItIs) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"user\"");
    WritePrefFile(kLocal + "/Dovrane Prefs", "Port=\"25\"");
    auto prefs = NewStore();
    prefs->FolderWaitOverrideMs = 300;
    ASSERT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "user");
    static std::string stalledFolder;
    stalledFolder = sandbox_.Native(kLocal) + "/";
    stcStall stall;
    stall.Call = "open";
    gStall = &stall;
    prefsio::gFileCallHook = [](const char* call, const std::string& path) {
        if (path.rfind(stalledFolder, 0) == 0) StallHook(call, path);
    };
    WritePrefFile(kLocal + "/Dovrane Prefs", "Port=\"26\"", 10);
    Advance(16);
    EXPECT_EQ(prefs->GetInteger(U(u"Port"), 0), 25);
    const std::string why = S(prefs->ReadError());
    EXPECT_NE(why.find("not answering (" + sandbox_.Native(kLocal) + ")"), std::string::npos) << why;
    {
        std::lock_guard<std::mutex> hold(stall.Guard);
        EXPECT_GT(stall.Held, 0) << "the look never reached the folder";
        stall.Released = true;
    }
    stall.Changed.notify_all();
    // Once the folder answers, the store reads it again.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    while (prefs->ReadError().Length > 0 && Clock::now() - start < std::chrono::seconds(10)) {
        Advance(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    prefsio::gFileCallHook = nullptr;
    EXPECT_EQ(prefs->GetInteger(U(u"Port"), 0), 26);
    gStall = nullptr;
}

// The hook of a child process that holds the Nth call of one kind for good, as a folder that stops
// answering does while the process ends.
const char* gHoldCall = nullptr;
int gHoldAt = 0;
std::atomic<int> gHoldSeen{0};

void HoldForGoodHook(const char* call, const std::string&) {
    if (std::string(call) != gHoldCall || gHoldSeen.fetch_add(1) + 1 != gHoldAt) return;
    for (;;) ::pause();
}

// Waits for the child's answer on the pipe: what it wrote, or "(none)" when it wrote nothing within
// the bound.
std::string ChildAnswer(int fd, int boundMs) {
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return "(none)";
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return answer.empty() ? "(none)" : answer;
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.back() == '\n') return answer.substr(0, answer.size() - 1);
    }
}

// A host process saves while its folder stops answering at one step of the save, answers, and ends
// (exits, or is killed) before the folder answers again: what a fresh reader reads then is what the
// answer said. Given up before any file was put in place: the old value; after a rename may have been
// made (the list file's, the main file's): the old value or the new, whole; given up while the save
// was committing (removing the files it had kept aside): saved, and the new value.
TEST_F(PrefsTest, AStalledSaveAnswersWhatAReaderReadsAfterTheProcessEnds) {
    enum class enumAnswer { OldValueStays, MayOrMayNot, Saved };
    struct {
        const char* name;
        const char* call;
        int at;
        bool kill;
        enumAnswer answer;
    } rows[] = {
        {"the first open, exit", "open", 1, false, enumAnswer::OldValueStays},
        {"the list file's rename, kill", "rename", 1, true, enumAnswer::MayOrMayNot},
        {"the main file's rename after the list file's, exit", "rename", 2, false, enumAnswer::MayOrMayNot},
        {"the commit, kill", "unlink", 1, true, enumAnswer::Saved},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"\r\nItems=\"old\"");
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(channel[0]);
            auto prefs = NewStore();
            prefs->FolderWaitOverrideMs = 500;
            prefs->GetText(U(u"Host"), U(u""));
            gHoldCall = row.call;
            gHoldAt = row.at;
            prefsio::gFileCallHook = &HoldForGoodHook;
            // A text that becomes a list: its list file is put in place before the main file.
            prefs->SetList(U(u"Items"), U(u"new1\rnew2"));
            std::string answer = S(prefs->SavePrefs());
            if (prefs->LastSaveUncertain()) answer += " [uncertain]";
            answer += gHoldSeen.load() >= row.at ? " [held]" : " [never held]";
            answer += "\n";
            (void)!::write(channel[1], answer.data(), answer.size());
            if (row.kill) {
                for (;;) ::pause();
            }
            std::exit(0);
        }
        ::close(channel[1]);
        const std::string answer = ChildAnswer(channel[0], 20000);
        ::close(channel[0]);
        if (row.kill) ::kill(child, SIGKILL);
        int status = 0;
        for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
            if (waited == 2000) ::kill(child, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(row.kill ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(answer.find("[held]"), std::string::npos) << answer;
        const auto list = NewStore()->GetList(U(u"Items"));
        ASSERT_NE(list, nullptr);
        std::string read;
        for (const UniString& item : list->Items) read += S(item) + "|";
        switch (row.answer) {
            case enumAnswer::OldValueStays:
                EXPECT_EQ(answer.rfind("The preference folder is not answering", 0), 0u) << answer;
                EXPECT_NE(answer.find("The setting was not saved; the old value stays. [held]"), std::string::npos)
                    << answer;
                EXPECT_EQ(read, "old|");
                break;
            case enumAnswer::MayOrMayNot:
                EXPECT_NE(answer.find("may or may not have been saved; it is read back once the folder answers. "
                                      "[uncertain]"),
                          std::string::npos)
                    << answer;
                EXPECT_TRUE(read == "old|" || read == "new1|new2|") << read;
                break;
            case enumAnswer::Saved:
                EXPECT_EQ(answer, " [held]");
                EXPECT_EQ(read, "new1|new2|");
                break;
        }
        EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "h");
        // What the ended process left (the files it kept aside, its temporary files) holds no later
        // save up.
        auto next = NewStore();
        next->SetText(U(u"Host"), U(u"h2"));
        EXPECT_EQ(S(next->SavePrefs()), "");
        EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "h2");
    }
}

// A child forked while a save holds the folder's lock keeps no copy of it: once the parent's save
// ends, another process saves at once. A child forked from a store that did its work on a thread of
// its own (which the child does not have) saves.
TEST_F(PrefsTest, AForkedChildHoldsNoLockAndSavesOnItsOwn) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    auto prefs = NewStore();
    prefs->FolderWaitOverrideMs = 20000;
    ASSERT_EQ(S(prefs->GetText(U(u"Host"), U(u""))), "h");
    stcStall stall;
    stall.Call = "rename";
    gStall = &stall;
    prefsio::gFileCallHook = &StallHook;
    prefs->SetText(U(u"Host"), U(u"parent"));
    std::string answer;
    std::thread saver([&] { answer = S(prefs->SavePrefs()); });
    {
        std::unique_lock<std::mutex> hold(stall.Guard);
        stall.Changed.wait(hold, [&stall] { return stall.Held > 0; });
    }
    // The save holds the folder's lock now.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        for (;;) ::pause();
    }
    {
        std::lock_guard<std::mutex> hold(stall.Guard);
        stall.Released = true;
    }
    stall.Changed.notify_all();
    saver.join();
    prefsio::gFileCallHook = nullptr;
    gStall = nullptr;
    EXPECT_EQ(answer, "");
    auto other = NewStore();
    other->FilesLockWaitMs = 200;
    other->SetText(U(u"Host"), U(u"other"));
    EXPECT_EQ(S(other->SavePrefs()), "") << "the forked child kept the folder's lock";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        prefs->SetText(U(u"Host"), U(u"child"));
        _exit(S(prefs->SavePrefs()).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "child");
}

// A save past the process's file-size limit answers "File too large" and keeps the old value; the
// host is not ended by SIGXFSZ.
TEST_F(PrefsTest, ASavePastTheFileSizeLimitAnswersAndTheHostLives) {
    WritePrefFile(kSystem + "/Dovrane Prefs", "Host=\"h\"");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        auto prefs = NewStore();
        prefs->GetText(U(u"Host"), U(u""));
        struct rlimit limit {
            4096, 4096
        };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        prefs->SetText(U(u"Host"), UniString(std::string(8192, 'x').c_str()));
        const std::string answer = S(prefs->SavePrefs());
        if (answer.find("File too large") == std::string::npos) _exit(3);
        if (S(prefs->GetText(U(u"Host"), U(u""))) != "h") _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(S(NewStore()->GetText(U(u"Host"), U(u""))), "h");
}

// The store waits for its folder as long as the send's Timeout reads, but never past 30 seconds
// whatever it says, nor less than its lock's wait.
TEST_F(PrefsTest, TheWaitForTheFolderFollowsTheTimeoutUpTo30Seconds) {
    struct {
        const char* timeout;
        int ms;
    } rows[] = {{"20", 20000}, {"600", 30000}, {"2", 11000},        {"0x30", 30000},
                {"20abc", 20000}, {"-5", 30000}, {"99999999999", 30000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.timeout);
        WritePrefFile(kSystem + "/Dovrane Prefs", std::string("Timeout=\"") + row.timeout + "\"");
        auto prefs = NewStore();
        prefs->GetText(U(u"Host"), U(u""));
        EXPECT_EQ(prefs->FolderWaitMs(), row.ms);
    }
}

TEST(PrefDefaults, PlaceholderHostIsRecognisedInAnyCase) {
    EXPECT_TRUE(IsPlaceholderHost(UniString(kPlaceholderHost).UpperCase()));
    EXPECT_TRUE(IsPlaceholderHost(UniString(u"Mail.YourServer.Com")));
    EXPECT_FALSE(IsPlaceholderHost(U(u"smtp.example.com")));
}

}  // namespace
