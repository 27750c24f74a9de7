#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FilesSandbox.h"
#include "WriteStall.h"
#include "files/DebugLog.h"
#include "files/ShutdownHooks.h"
#include "files/clsFuncDebug.h"
#include "text/Locations.h"
#include "text/UniConverter.h"

namespace {

const char kLogFile[] = "/c/Users/pat/Desktop/Dovrane Debug Log.txt";

// A static object made when the program starts, before anything the log uses lazily; its destructor
// runs after theirs, as a plug-in's global objects do when the host unloads it without a shutdown.
bool gWriteWhenDestroyed = false;
struct LateWriter {
    ~LateWriter() {
        if (gWriteWhenDestroyed) WriteDebugLog(dlError, u"late");
    }
} gLateWriter;

class DebugLogTest : public FilesSandbox {
protected:
    void SetUp() override {
        FilesSandbox::SetUp();
        MakeDir("/c/Users/pat/Desktop");
        MakeDir("/run");
        chmod(Native("/run").c_str(), 0700);
        SetEnv("XDG_RUNTIME_DIR", Native("/run"));
        // Start from a closed log whatever earlier tests left, so that the lock follows this sandbox.
        CloseDebugLog();
        gDebugLevel = dlInfo;
        gDebugCallDepth = 0;
        OpenDebugLog();
    }
    void TearDown() override {
        ReleaseWrites();
        CloseDebugLog();
        SetDebugLogWaits(1000, 2000);
        gDebugLevel = dlNone;
        gDebugCallDepth = 0;
        FilesSandbox::TearDown();
    }

    // The log's lines without their "hh:nn:ss " prefix, which is checked on the way; CR LF ends each.
    std::vector<std::string> Lines() {
        std::string text = ReadFile(kLogFile);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "line without CR LF: " << text.substr(start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            EXPECT_TRUE(std::regex_match(line.substr(0, 9), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ")))
                << line;
            lines.push_back(line.substr(9));
            start = end + 2;
        }
        return lines;
    }
    // The lines after the three start lines.
    std::vector<std::string> BodyLines() {
        auto lines = Lines();
        EXPECT_GE(lines.size(), 3u);
        return std::vector<std::string>(lines.begin() + std::min<size_t>(3, lines.size()), lines.end());
    }
};

TEST_F(DebugLogTest, StartLinesLevelFilterAndScopes) {
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Err : *** Dovrane v.1.1.4");
    EXPECT_EQ(lines[1].rfind("Err : *** ", 0), 0u);
    EXPECT_TRUE(std::regex_match(lines[2],
                                 std::regex("Err : \\*\\*\\* File DateTime Stamp: "
                                            "[01][0-9]/[0-3][0-9]/[0-9]+ [0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << lines[2];
    EXPECT_EQ(ReadFile(kLogFile).substr(0, 3).find('\xEF'), std::string::npos) << "no byte-order mark";
    EXPECT_EQ(Utf8(GetDebugLogPath()), "C:\\Users\\pat\\Desktop\\Dovrane Debug Log.txt");

    WriteDebugLog(dlInfo, UniString(u"shown \u00e9"));
    WriteDebugLog(dlFull, UniString(u"hidden"));
    {
        clsFuncDebug scope(u"Outer");  // dlFull: no entry or exit line at dlInfo
        scope.Log(dlInfo, u"remark");
        scope.Log(dlFull, u"detail");
        WriteDebugLog(dlWarning, u"warned");
    }
    EXPECT_EQ(gDebugCallDepth, 0);
    clsFuncDebug atInfo(u"Shown", dlInfo);
    atInfo.Log(dlFull, u"capped at the scope's level");
    EXPECT_EQ(BodyLines(),
              (std::vector<std::string>{"Info: shown \xC3\xA9", "Info:  Outer: remark", "Warn: warned",
                                        "Info: ==>> Shown", "Info:  Shown: capped at the scope's level"}));

    // Closed: nothing is written, whatever the level.
    gDebugLevel = dlFull;
    CloseDebugLog();
    WriteDebugLog(dlError, u"after close");
    EXPECT_EQ(BodyLines().size(), 5u);
}

TEST_F(DebugLogTest, IndentationIsCappedAndDepthNeverNegative) {
    gDebugLevel = dlFull;
    gDebugCallDepth = 60;
    { clsFuncDebug deep(u"Deep"); }
    EXPECT_EQ(gDebugCallDepth, 60);
    gDebugCallDepth = 0;
    {
        clsFuncDebug a(u"A");
        gDebugCallDepth = 0;
    }
    EXPECT_EQ(gDebugCallDepth, 0);
    auto lines = BodyLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Full: " + std::string(50, ' ') + "==>> Deep");
    EXPECT_EQ(lines[1], "Full: " + std::string(50, ' ') + "<<== Deep");
    EXPECT_EQ(lines[2], "Full: ==>> A");
    EXPECT_EQ(lines[3], "Full: <<== A");
}

TEST_F(DebugLogTest, ExistingFileIsAppendedAndAVanishedFileIsMadeAgain) {
    CloseDebugLog();
    gDebugLevel = dlNone;
    OpenDebugLog();  // no start lines at dlNone
    WriteFile(kLogFile, "old\r\n");
    gDebugLevel = dlInfo;
    WriteDebugLog(dlInfo, u"one");
    EXPECT_TRUE(std::regex_match(ReadFile(kLogFile), std::regex("old\r\n[0-9:]{8} Info: one\r\n")))
        << ReadFile(kLogFile);

    ASSERT_TRUE(std::filesystem::remove(Native(kLogFile)));
    WriteDebugLog(dlInfo, u"two");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Info: two"});
    struct stat info {};
    ASSERT_EQ(lstat(Native(kLogFile).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, LinesFromTheFileLayerWhileWritingAreDropped) {
    // Finding the file runs file operations that log at dlInfo themselves; those nested lines must be
    // dropped while the outer one is written.
    ASSERT_TRUE(std::filesystem::remove(Native(kLogFile)));
    WriteDebugLog(dlInfo, u"outer");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Info: outer"});

    // A line asked for while a crash report is being written waits in the queue, not in its caller,
    // and goes in once the report is done.
    SetDebugLogWaits(50, 2000);
    gDebugWriting = true;
    WriteDebugLog(dlError, u"while busy");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Info: outer"});
    gDebugWriting = false;
    ASSERT_TRUE(FlushDebugLog(10000));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Info: outer", "Err : while busy"}));
}

TEST_F(DebugLogTest, ALockHeldByAnotherProcessDropsTheLineAndCountsIt) {
    WriteDebugLog(dlInfo, u"before");  // opens the lock in this sandbox's runtime folder
    std::string lockPath = DebugLockFilePath();
    ASSERT_EQ(lockPath, Native("/run/com.qvx.Dovrane.DebugLock"));
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(lockPath.c_str(), O_RDWR);
        char byte = 'x';
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        if (read(release[0], &byte, 1) != 1) _exit(1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // The log's thread waits a little for the lock, then drops the line and counts it.
    WriteDebugLog(dlInfo, u"dropped");
    ASSERT_TRUE(FlushDebugLog(10000));
    EXPECT_EQ(DebugLogDroppedLines(), 1u);
    // The lines after it are not waited for while the lock is still held: each is dropped and
    // counted at once, so that a call that logs many lines pays for the lock once (a wait of its own
    // per line would take 20 seconds here).
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) WriteDebugLog(dlInfo, u"also dropped");
    ASSERT_TRUE(FlushDebugLog(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(DebugLogDroppedLines(), 101u);
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    WriteDebugLog(dlInfo, u"after");
    ASSERT_TRUE(FlushDebugLog(10000));
    EXPECT_EQ(BodyLines(), (std::vector<std::string>{"Info: before", "Info: after",
                                                     "Err : *** 101 lines of the log were dropped (the log did "
                                                     "not answer in time)"}));
    EXPECT_EQ(DebugLogDroppedLines(), 0u);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// A line that finds no descriptor left to open the log with is dropped and counted: the log keeps its
// place (the next line goes to the same file, with the count) and is not taken to have none.
TEST_F(DebugLogTest, ALineWithNoDescriptorLeftIsDroppedAndTheLogKeepsItsPlace) {
    WriteDebugLog(dlInfo, u"before");
    ASSERT_TRUE(FlushDebugLog(10000));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        std::vector<int> fillers;
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
        WriteDebugLog(dlInfo, u"no descriptor");
        if (!FlushDebugLog(10000)) _exit(3);
        const bool dropped = DebugLogDroppedLines() == 1;
        const bool placed = !DebugLogHasNoPlace() &&
                            GetDebugLogPath() == UniString(u"C:\\Users\\pat\\Desktop\\Dovrane Debug Log.txt");
        for (int fd : fillers) close(fd);
        if (!dropped) _exit(4);
        if (!placed) _exit(5);
        WriteDebugLog(dlInfo, u"after");
        _exit(FlushDebugLog(10000) ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: not counted as dropped, 5: the log's place was lost";
    EXPECT_EQ(BodyLines(), (std::vector<std::string>{"Info: before", "Info: after",
                                                     "Err : *** 1 line of the log was dropped (the log did "
                                                     "not answer in time)"}));
}

// A log whose file stops answering (its writes stall) holds no caller past the line wait, once: later
// lines queue without waiting, lines beyond the queue's bound are dropped and counted, and once the
// file answers again the queued lines and the count go in. Closing the log while the file does not
// answer returns within its bound and leaves the thread behind; the next start writes with a new one.
TEST_F(DebugLogTest, AStalledFileHoldsNoCallAndItsDroppedLinesAreCounted) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };
    SetDebugLogWaits(200, 300);
    gDebugLevel = dlFull;
    StallWrites("/Dovrane Debug Log.txt");
    auto start = Clock::now();
    WriteDebugLog(dlInfo, u"stalled");
    ASSERT_TRUE(WaitForStalledWrite(10000));
    // Scope lines at Full, more than the queue holds.
    for (int i = 0; i < 5000; ++i) {
        clsFuncDebug scope(u"Busy");
        scope.Log(dlInfo, u"remark");
    }
    // A log that held each caller for its line wait would take 3,000 s here; the bound leaves room for a
    // slow or loaded machine (the sanitizers' build took 5 s beside other work).
    EXPECT_LT(seconds(start), 60.0) << "the log held its callers";
    const std::uint64_t dropped = DebugLogDroppedLines();
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(BodyLines().size(), 0u);

    ReleaseWrites();
    ASSERT_TRUE(FlushDebugLog(60000));
    auto lines = BodyLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Info: stalled");
    EXPECT_EQ(lines.back(), "Err : *** " + std::to_string(dropped) +
                                " lines of the log were dropped (the log did not answer in time)");
    EXPECT_EQ(lines.size() - 1 + dropped, 1u + 3 * 5000);
    EXPECT_EQ(DebugLogDroppedLines(), 0u);

    // Closed while the file does not answer: the close keeps its bound.
    StallWrites("/Dovrane Debug Log.txt");
    WriteDebugLog(dlInfo, u"left with the thread");
    ASSERT_TRUE(WaitForStalledWrite(10000));
    WriteDebugLog(dlInfo, u"queued at the close");
    start = Clock::now();
    CloseDebugLog();
    EXPECT_LT(seconds(start), 5.0);
    EXPECT_EQ(DebugLogDroppedLines(), 1u);
    ReleaseWrites();
    OpenDebugLog();
    WriteDebugLog(dlInfo, u"after the start");
    ASSERT_TRUE(FlushDebugLog(10000));
    lines = BodyLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Info: left with the thread"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Info: after the start"), 1);
    // The count goes in once the file answers, by the thread left behind or the new one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Err : *** 1 line of the log was dropped (the log did not answer in time)"),
              1);
    EXPECT_EQ(DebugLogDroppedLines(), 0u);
}

// The log's thread writes past a file-size limit without the host dying of SIGXFSZ (the write fails
// instead), and the host's own disposition and signal mask stay as they were.
TEST_F(DebugLogTest, AFileSizeLimitEndsNoHost) {
    const std::size_t before = ReadFile(kLogFile).size();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlim_t size = before + 64;
        struct rlimit limit {
            size, size
        };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        for (int i = 0; i < 20; ++i) WriteDebugLog(dlInfo, u"a line long enough to pass the limit soon");
        if (!FlushDebugLog(10000)) _exit(3);
        struct sigaction action {};
        sigset_t mask;
        if (sigaction(SIGXFSZ, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) _exit(4);
        if (pthread_sigmask(SIG_SETMASK, nullptr, &mask) != 0 || sigismember(&mask, SIGXFSZ)) _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LE(ReadFile(kLogFile).size(), before + 64);
}

TEST_F(DebugLogTest, NothingIsWrittenOnceStaticObjectsAreBeingDestroyed) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gWriteWhenDestroyed = true;
        WriteDebugLog(dlError, u"early");
        exit(0);  // runs the static destructors
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(BodyLines(), std::vector<std::string>{"Err : early"});
}

TEST_F(DebugLogTest, NeverWritesThroughASymlink) {
    ASSERT_TRUE(std::filesystem::remove(Native(kLogFile)));
    WriteFile("/c/target.txt", "keep");
    std::filesystem::create_symlink(Native("/c/target.txt"), Native(kLogFile));
    WriteDebugLog(dlError, u"through the link");
    EXPECT_EQ(ReadFile("/c/target.txt"), "keep");
}

// The log is written only to a regular file where no other user can read or plant it; any other place
// is passed over for the next one (here the root of drive C), and the passed-over file is left as it was.
TEST_F(DebugLogTest, PlacesOthersCouldReadOrPlantOrThatWouldWaitArePassedOver) {
    const std::string desktop = "/c/Users/pat/Desktop";
    const std::string next = "/c/Dovrane Debug Log.txt";
    enum Planted { kNothing, kPipe, kOwnFile, kForeignFile };
    struct Case {
        const char* what;
        bool shared;  // the desktop is a folder everyone may write to (sticky, like /tmp)
        Planted planted;
        unsigned mode;
        bool usedThere;
    } cases[] = {
        {"a pipe", false, kPipe, 0600, false},
        {"another user's file in a shared folder", true, kForeignFile, 0666, false},
        {"another user's private file in a shared folder", true, kForeignFile, 0600, false},
        {"an own file others may write to in a shared folder", true, kOwnFile, 0666, false},
        {"an own private file in a shared folder", true, kOwnFile, 0600, true},
        {"no file in a shared folder", true, kNothing, 0, true},
        {"an own file in a private folder", false, kOwnFile, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.planted == kForeignFile && ::geteuid() != 0) {
            std::cout << "not root: no file of another user for \"" << c.what << "\"\n";
            continue;
        }
        std::filesystem::remove(Native(kLogFile));
        std::filesystem::remove(Native(next));
        ::chmod(Native(desktop).c_str(), c.shared ? 01777 : 0700);
        if (c.planted == kPipe) ASSERT_EQ(::mkfifo(Native(kLogFile).c_str(), c.mode), 0);
        if (c.planted == kOwnFile || c.planted == kForeignFile) {
            WriteFile(kLogFile, "planted\r\n");
            ::chmod(Native(kLogFile).c_str(), c.mode);
            if (c.planted == kForeignFile) ASSERT_EQ(::chown(Native(kLogFile).c_str(), 12345, 12345), 0);
        }

        WriteDebugLog(dlInfo, u"the line");
        const std::string used = c.usedThere ? kLogFile : next;
        std::string windows = "C:" + used.substr(2);
        for (char& unit : windows)
            if (unit == '/') unit = '\\';
        EXPECT_EQ(Utf8(GetDebugLogPath()), windows);
        EXPECT_NE(ReadFile(used).find("Info: the line\r\n"), std::string::npos);
        if (!c.usedThere && c.planted != kNothing && c.planted != kPipe)
            EXPECT_EQ(ReadFile(kLogFile), "planted\r\n");
        if (c.planted == kNothing) {
            struct stat info {};
            ASSERT_EQ(::lstat(Native(kLogFile).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
        EXPECT_FALSE(DebugLogHasNoPlace());
    }

    // No usable place at all: nothing is written, and the log says so.
    std::filesystem::remove(Native(kLogFile));
    std::filesystem::remove(Native(next));
    ::chmod(Native(desktop).c_str(), 0700);
    MakeDir("/c/Users/pat/.local/share/QVX/Dovrane/1.1");
    for (const std::string folder :
         {desktop, std::string("/c"), std::string("/c/Users/pat/.local/share/QVX/Dovrane/1.1"),
          std::string("/c/Temp")})
        ASSERT_EQ(::mkfifo(Native(folder + "/Dovrane Debug Log.txt").c_str(), 0600), 0) << folder;
    WriteDebugLog(dlInfo, u"nowhere");
    EXPECT_TRUE(DebugLogHasNoPlace());
    EXPECT_EQ(Utf8(GetDebugLogPath()), "");
}

TEST(ShutdownCommon, RunsTheRegisteredStepsInOrderThenClosesTheLog) {
    static std::vector<int> order;
    order.clear();
    RegisterShutdownStep(ssTimerQueue, [] { order.push_back(ssTimerQueue); });
    RegisterShutdownStep(ssParameterExtractor, [] { order.push_back(ssParameterExtractor); });
    RegisterShutdownStep(ssUniConverters, [] { throw 1; });
    RegisterShutdownStep(ssFileSpecCleanup, [] { order.push_back(ssFileSpecCleanup); });
    OpenDebugLog();
    ShutdownCommon();
    EXPECT_EQ(order, (std::vector<int>{ssParameterExtractor, ssFileSpecCleanup, ssTimerQueue}));
    EXPECT_FALSE(gDebugLogOpen);
    RegisterShutdownStep(ssParameterExtractor, nullptr);
    RegisterShutdownStep(ssFileSpecCleanup, &CleanUpXFileSpec);
    RegisterShutdownStep(ssUniConverters, &FreeUniConverters);
    RegisterShutdownStep(ssTimerQueue, nullptr);
}

// The plug-in's folder, the second place, reached when its name holds a backslash or an escape's
// text: the log goes into that folder and the path shown names it, never a folder whose name the
// Windows rendering or the escapes would give ("-" for the backslash, "%" for "%25").
TEST_F(DebugLogTest, APluginFolderWithABackslashOrAnEscapeInItsNameGetsTheLog) {
    // A copy of a small system library, loaded from the folder, stands for the plug-in's file.
    void* system = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (system == nullptr) system = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(system, nullptr);
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(system, RTLD_DI_LINKMAP, &map), 0);
    const std::string library = map->l_name;
    WriteFile(std::string(kLogFile).substr(0, std::string(kLogFile).rfind('/')) + "/Dovrane Debug Log.txt",
              "");
    ASSERT_EQ(::unlink(Native(kLogFile).c_str()), 0);
    ASSERT_EQ(::mkfifo(Native(kLogFile).c_str(), 0600), 0);  // the desktop is no place
    const void* kept = gModuleHandle;
    for (const auto& [name, twin] : {std::pair<std::string, std::string>{"p\\q", "p-q"}, {"p%25q", "p%q"}}) {
        SCOPED_TRACE(name);
        MakeDir("/c/" + name);
        MakeDir("/c/" + twin);
        ::chmod(Native("/c/" + name).c_str(), 0700);
        ::chmod(Native("/c/" + twin).c_str(), 0700);
        std::filesystem::copy_file(library, Native("/c/" + name + "/libcopy.so"));
        void* copy = dlopen(Native("/c/" + name + "/libcopy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(copy, nullptr) << dlerror();
        Dl_info info{};
        ASSERT_NE(dladdr(dlsym(copy, "cos"), &info), 0);
        gModuleHandle = info.dli_fbase;
        CloseDebugLog();
        OpenDebugLog();
        WriteDebugLog(dlInfo, u"in the plug-in's folder");
        gModuleHandle = kept;
        EXPECT_NE(ReadFile("/c/" + name + "/Dovrane Debug Log.txt").find("in the plug-in's folder"),
                  std::string::npos);
        EXPECT_FALSE(Exists("/c/" + twin + "/Dovrane Debug Log.txt"));
        if (name.find('\\') == std::string::npos)
            EXPECT_EQ(Utf8(GetDebugLogPath()), "C:\\" + name + "\\Dovrane Debug Log.txt");
        dlclose(copy);
        std::filesystem::remove_all(Native("/c/" + name));
        std::filesystem::remove_all(Native("/c/" + twin));
    }
}

}  // namespace
