#include "files/CrashLog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "AllocationTrap.h"
#include "PrefsSandbox.h"
#include "files/DebugLog.h"
#include "os/UserFileLock.h"

namespace {

constexpr std::size_t kPage = 4096;

std::string Hex16(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016llX", static_cast<unsigned long long>(value));
    return buffer;
}

std::string Utf8Of(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Four pages standing in for a thread's stack and code: pages 0 and 1 readable, page 2 closed, page 3
// readable again.
class MadeUpMemory {
public:
    MadeUpMemory() {
        base_ = static_cast<unsigned char*>(
            mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        std::memset(base_, 0, 4 * kPage);
        mprotect(base_ + 2 * kPage, kPage, PROT_NONE);
    }
    ~MadeUpMemory() { munmap(base_, 4 * kPage); }

    std::uintptr_t At(std::size_t offset) const { return reinterpret_cast<std::uintptr_t>(base_ + offset); }
    void SetWord(std::size_t offset, std::uint64_t value) {
        std::memcpy(base_ + offset, &value, sizeof value);
    }
    void SetBytes(std::size_t offset, const unsigned char* bytes, std::size_t count) {
        std::memcpy(base_ + offset, bytes, count);
    }

private:
    unsigned char* base_;
};

TDateTime FixedTime() {
    TDateTime time = 0;
    DateTimeEncode(&time, 2024, 3, 5, 14, 7, 9);
    return time;
}

TEST(CrashReport, MadeUpContextGivesTheFullLayout) {
    MadeUpMemory memory;
    // Stack dump: the last 128 bytes of page 1, then the closed page.
    const std::size_t rspOffset = 2 * kPage - 128;
    for (std::size_t i = 0; i < 16; ++i) memory.SetWord(rspOffset + i * 8, 0x1111000000000000ULL + i);
    // Two frames: the second one's saved frame pointer and return address lie in the closed page.
    const std::size_t frame1 = 0x100, frame2 = 0x200, code = 0x800;
    memory.SetWord(frame1, memory.At(frame2));
    memory.SetWord(frame1 + 8, memory.At(code));
    for (int i = 0; i < 10; ++i) memory.SetWord(frame1 + 16 + i * 8, 0xA0 + i);
    memory.SetWord(frame2, memory.At(2 * kPage + 64));
    memory.SetWord(frame2 + 8, memory.At(2 * kPage + 8));
    const unsigned char codeBytes[] = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x10};
    memory.SetBytes(code, codeBytes, sizeof codeBytes);

    os::CrashContext context;
    context.code = 0xC0000005;
    context.hasRegisters = true;
    context.rax = 1, context.rbx = 2, context.rcx = 3, context.rdx = 4, context.rsi = 5, context.rdi = 6;
    context.rbp = memory.At(frame1);
    context.rsp = memory.At(rspOffset);
    context.rip = memory.At(2 * kPage - 16);  // 16 readable code bytes, then the closed page

    stcCrashMemory rules{&os::CrashGuard::IsReadable, memory.At(0), memory.At(3 * kPage)};
    std::string report = FormatCrashReport(context, UniString(u"FMExternCallProc main try/__except Idle"),
                                           FixedTime(), os::AnsiString("Linux 6.1 (x86_64)"), rules);

    auto words = [&](std::size_t offset, int count, bool trailingBlank) {
        std::string line;
        for (int i = 0; i < count; ++i) {
            std::uint64_t word;
            std::memcpy(&word, reinterpret_cast<const void*>(memory.At(offset + i * 8)), 8);
            if (i > 0 && !trailingBlank) line += " ";
            line += Hex16(word);
            if (trailingBlank) line += " ";
        }
        return line;
    };
    std::string expected =
        "Plugin: Dovrane v.1.1.4\r\n"
        "OS: Linux 6.1 (x86_64)\r\n"
        "DateTimeStamp: 03/05/2024 14:07:09\r\n"
        "CrashingFunction: FMExternCallProc main try/__except Idle\r\n"
        "\r\n"
        "Exception Code: 0xC0000005\r\n"
        "Exception Name: EXCEPTION_ACCESS_VIOLATION\r\n"
        "\r\n"
        "Registers:\r\n"
        "rax=0000000000000001 rbx=0000000000000002 rcx=0000000000000003 rdx=0000000000000004\r\n"
        "rsi=0000000000000005 rdi=0000000000000006\r\n"
        "rbp=" +
        Hex16(context.rbp) + " rsp=" + Hex16(context.rsp) + " rip=" + Hex16(context.rip) +
        "\r\n"
        "\r\n"
        "Bytes at EIP:\r\n"
        "0E 00 00 00 00 00 11 11\r\n"
        "0F 00 00 00 00 00 11 11\r\n"
        "\r\n"
        "Stack Dump:\r\n" +
        words(rspOffset, 8, false) + "\r\n" + words(rspOffset + 64, 8, false) + "\r\n" +
        "\r\n"
        "FramePtr ReturnAd Param#1  Param#2  Param#3  Param#4  Param#5  Param#6  Param#7  Param#8  Param#9  "
        "Param#10 MachineCode\r\n" +
        words(frame1, 12, true) + "\r\n" + "55 48 89 E5 48 83 EC 10\r\n" + "\r\n" +  //
        words(frame2, 12, true) + "\r\n" + "\r\n" +                                  // no code line
        "Occurrences: 1         \r\n"
        "\r\n"
        "\r\n";
    EXPECT_EQ(report, expected);
}

TEST(CrashReport, WalkStopsAtEightyFramesAndAtTheStacksEdge) {
    MadeUpMemory memory;
    // A frame that names itself as its caller.
    memory.SetWord(0x100, memory.At(0x100));
    os::CrashContext context;
    context.code = 0xC0000094;
    context.rbp = memory.At(0x100);
    stcCrashMemory rules{&os::CrashGuard::IsReadable, memory.At(0), memory.At(2 * kPage)};
    std::string looping =
        FormatCrashReport(context, UniString(u"x"), FixedTime(), os::AnsiString("OS"), rules);
    EXPECT_EQ(CountOf(looping, "\r\n" + Hex16(memory.At(0x100)) + " "), 80);
    EXPECT_NE(looping.find("Exception Name: EXCEPTION_INT_DIVIDE_BY_ZERO\r\n"), std::string::npos);

    // The stack area ends 64 bytes above the stack pointer: one dump line, although more is readable,
    // and a frame above the area's end is not followed.
    context.code = 0x12345678;
    context.rsp = memory.At(0x400);
    context.rbp = memory.At(3 * kPage);
    rules.StackHigh = memory.At(0x400 + 64);
    std::string edge = FormatCrashReport(context, UniString(u"x"), FixedTime(), os::AnsiString("OS"), rules);
    EXPECT_NE(edge.find("Exception Code: 0x12345678\r\nException Name: Unknown\r\n"), std::string::npos);
    std::string zeros;
    for (int i = 0; i < 8; ++i) zeros += (i > 0 ? " " : "") + Hex16(0);
    EXPECT_NE(edge.find("Stack Dump:\r\n" + zeros + "\r\n\r\nFramePtr"), std::string::npos);
    EXPECT_EQ(edge.substr(edge.find("MachineCode")), "MachineCode\r\nOccurrences: 1         \r\n\r\n\r\n");
}

class CrashLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        SetCrashLogPath(UniString());
        sandbox_.MakeFolder("home/Desktop");
    }
    void TearDown() override { SetCrashLogPath(UniString()); }

    static os::CrashContext CppException() {
        os::CrashContext context;
        context.code = os::CrashGuard::kCppExceptionCode;
        context.name = "C++ Exception: boom";
        return context;
    }

    PrefsSandbox sandbox_;
};

TEST_F(CrashLogFile, ReportsAppendToThePrivateFileOnTheDesktopAndMoveOnWhenItGoes) {
    EXPECT_EQ(WriteCrashLog(CppException(), UniString(u"First")), 1);
    const std::string desktopLog = "home/Desktop/Dovrane Crash Log.txt";
    ASSERT_TRUE(sandbox_.Exists(desktopLog));
    EXPECT_EQ(sandbox_.Mode(desktopLog), 0600u);
    EXPECT_TRUE(GetCrashLogPath() == sandbox_.Windows(desktopLog));
    WriteCrashLog(CppException(), UniString(u"Second"));
    std::string text = sandbox_.ReadFile(desktopLog);
    EXPECT_EQ(text.rfind("Plugin: Dovrane v.1.1.4\r\n", 0), 0u);
    EXPECT_EQ(CountOf(text, "Plugin: Dovrane v.1.1.4\r\n"), 2);
    EXPECT_NE(text.find("MachineCode\r\nOccurrences: 1         \r\n\r\n\r\nPlugin:"), std::string::npos);
    EXPECT_NE(text.find("Exception Code: 0xE06D7363\r\nException Name: C++ Exception: boom\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("CrashingFunction: Second\r\n"), std::string::npos);

    // The remembered file and the desktop are gone: the next place is the root of the volume.
    std::filesystem::remove_all(sandbox_.Native("home/Desktop"));
    WriteCrashLog(CppException(), UniString(u"Third"));
    EXPECT_TRUE(GetCrashLogPath() == sandbox_.Windows("Dovrane Crash Log.txt"));
    EXPECT_NE(sandbox_.ReadFile("Dovrane Crash Log.txt").find("CrashingFunction: Third"), std::string::npos);
}

TEST_F(CrashLogFile, ALineHeldElsewhereDelaysTheReportOnlyBriefly) {
    // A line in progress on another thread keeps the report waiting half a second at most.
    gDebugWriting.store(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WriteCrashLog(CppException(), UniString(u"Meanwhile")), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(gDebugWriting.load()) << "the other line keeps its flag";
    gDebugWriting.store(false);
    EXPECT_NE(sandbox_.ReadFile("home/Desktop/Dovrane Crash Log.txt").find("CrashingFunction: Meanwhile"),
              std::string::npos);
}

// The same fault again counts in its report instead of adding one; another fault in between, or a
// report that is no longer as it was written, gets a report of its own.
TEST_F(CrashLogFile, TheSameFaultAgainIsCountedInItsReport) {
    const std::string log = "home/Desktop/Dovrane Crash Log.txt";
    for (int i = 0; i < 3; ++i) WriteCrashLog(CppException(), UniString(u"Again"));
    std::string text = sandbox_.ReadFile(log);
    EXPECT_EQ(CountOf(text, "Plugin: Dovrane"), 1);
    EXPECT_NE(text.find("\r\nOccurrences: 3         \r\n\r\n\r\n"), std::string::npos) << text;

    WriteCrashLog(CppException(), UniString(u"Other"));
    WriteCrashLog(CppException(), UniString(u"Again"));
    WriteCrashLog(CppException(), UniString(u"Again"));
    text = sandbox_.ReadFile(log);
    EXPECT_EQ(CountOf(text, "Plugin: Dovrane"), 3);
    EXPECT_EQ(text.substr(text.rfind("Occurrences")), "Occurrences: 2         \r\n\r\n\r\n");

    // Written over by someone else: the next repeat is a report of its own.
    std::string changed = text;
    changed.replace(changed.rfind("Occurrences: 2"), 14, "Occurrences: 9");
    sandbox_.WriteFile(log, changed);
    WriteCrashLog(CppException(), UniString(u"Again"));
    text = sandbox_.ReadFile(log);
    EXPECT_EQ(CountOf(text, "Plugin: Dovrane"), 4);
    EXPECT_NE(text.find("Occurrences: 9         "), std::string::npos);
}

// A log at its bound drops its oldest reports, whole, to make room: the newest stay, in order.
TEST_F(CrashLogFile, ALogAtItsBoundDropsTheOldestReports) {
    const std::string log = "home/Desktop/Dovrane Crash Log.txt";
    std::string old;
    constexpr int kOld = 4300;  // about 4.3 MB of reports of 1,000 bytes
    for (int i = 0; i < kOld; ++i) {
        std::string report = "Plugin: Dovrane v.1.1.4\r\nCrashingFunction: Old " + std::to_string(i) + "\r\n";
        report.append(1000 - report.size() - 6, 'x');
        old += report + "\r\n\r\n\r\n";
    }
    sandbox_.WriteFile(log, old);
    SetCrashLogPath(sandbox_.Windows(log));
    WriteCrashLog(CppException(), UniString(u"Newest"));
    const std::string text = sandbox_.ReadFile(log);
    EXPECT_LE(text.size(), 4u * 1024 * 1024);
    EXPECT_GE(text.size(), 2u * 1024 * 1024);
    EXPECT_EQ(text.rfind("Plugin: Dovrane v.1.1.4\r\nCrashingFunction: Old ", 0), 0u) << text.substr(0, 80);
    // Whole reports from the first kept one on, up to the newest old one, then the new report.
    const int first = std::stoi(text.substr(text.find("Old ") + 4));
    EXPECT_GT(first, 0);
    const std::size_t newest = text.find("CrashingFunction: Newest\r\n");
    ASSERT_NE(newest, std::string::npos);
    EXPECT_EQ(text.substr(0, text.rfind("Plugin:", newest)),
              old.substr(static_cast<std::size_t>(first) * 1000));
    EXPECT_EQ(text.substr(text.size() - 6), "\r\n\r\n\r\n");
}

// When none of the places takes the file, the report goes to the user's private runtime folder, then
// to standard error.
TEST_F(CrashLogFile, EveryPlaceUnusableFallsBackToTheRuntimeFolderThenStandardError) {
    std::filesystem::remove_all(sandbox_.Native("home/Desktop"));
    sandbox_.WriteFile("home/Desktop", "not a folder");
    sandbox_.MakeFolder("Dovrane Crash Log.txt");  // the root of the volume
    sandbox_.WriteFile("home/.local", "not a folder");  // no application-data folder
    sandbox_.MakeFolder("tmp/Dovrane Crash Log.txt");
    sandbox_.MakeFolder("run");
    ::chmod(sandbox_.Native("run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", sandbox_.Native("run").c_str(), 1);

    WriteCrashLog(CppException(), UniString(u"Fallback"));
    const std::string runtimeLog = "run/Dovrane Crash Log.txt";
    EXPECT_NE(sandbox_.ReadFile(runtimeLog).find("CrashingFunction: Fallback\r\n"), std::string::npos);
    EXPECT_EQ(sandbox_.Mode(runtimeLog), 0600u);
    EXPECT_TRUE(GetCrashLogPath() == sandbox_.Windows(runtimeLog)) << Utf8Of(GetCrashLogPath());

    std::filesystem::remove(sandbox_.Native(runtimeLog));
    sandbox_.MakeFolder(runtimeLog);
    SetCrashLogPath(UniString());
    const std::string captured = sandbox_.Native("stderr.txt");
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    WriteCrashLog(CppException(), UniString(u"Nowhere"));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::string text = sandbox_.ReadFile("stderr.txt");
    EXPECT_EQ(text.rfind("Plugin: Dovrane v.1.1.4\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("CrashingFunction: Nowhere\r\n"), std::string::npos);
    EXPECT_EQ(GetCrashLogPath().Length, 0);
}

// A write through a null pointer, kept from the compiler's and the sanitizers' sight.
__attribute__((noinline, no_sanitize("undefined", "address"))) void WriteThroughNull(volatile int* target) {
    *target = 42;
}

TEST_F(CrashLogFile, RealFaultInAChildProcessIsReported) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstallCrashLogReporter();
        volatile int* volatile target = nullptr;
        bool completed =
            os::CrashGuard::Run("FMExternCallProc SendMessage", [&] { WriteThroughNull(target); });
        _exit(completed ? 1 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::string text = sandbox_.ReadFile("home/Desktop/Dovrane Crash Log.txt");
    EXPECT_NE(text.find("CrashingFunction: FMExternCallProc SendMessage\r\n"), std::string::npos);
    EXPECT_NE(text.find("Exception Code: 0xC0000005\r\nException Name: EXCEPTION_ACCESS_VIOLATION"),
              std::string::npos);
    // The frame walk found at least one frame: a line of twelve words after the column header.
    std::string walk = text.substr(text.find("MachineCode\r\n") + 13);
    EXPECT_EQ(walk.find_first_of("0123456789ABCDEF"), 0u) << walk;
    EXPECT_EQ(walk.find(' '), 16u);
    EXPECT_EQ(text.find("rip=0000000000000000"), std::string::npos);
}

// Runs body in a child process and answers its exit status; -1 when it died of a signal, -2 when it
// did not end within 20 seconds (it is killed then).
int InChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    if (child < 0) return -3;
    int status = 0;
    for (int waited = 0; waited < 2000; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -2;
}

// A file that takes no more bytes (here: past the process's file-size limit) passes the report on to
// the next place instead of losing it.
TEST_F(CrashLogFile, AFileThatTakesNoMoreBytesPassesTheReportOn) {
    sandbox_.WriteFile("home/Desktop/Dovrane Crash Log.txt", std::string(256 * 1024, 'x'));
    ::chmod(sandbox_.Native("home/Desktop/Dovrane Crash Log.txt").c_str(), 0600);
    const int status = InChild([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{128 * 1024, 128 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 50;
        WriteCrashLog(os::CrashContext{}, UniString(u"Overflow"));
        return 3;
    });
    EXPECT_EQ(status, 3);
    EXPECT_NE(sandbox_.ReadFile("Dovrane Crash Log.txt").find("CrashingFunction: Overflow\r\n"), std::string::npos);
}

// A page that can be neither read nor written.
char16_t* ClosedPage() {
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<char16_t*>(page);
}

// Real faults in a child process, with the debug log open at dlInfo on the desktop and its lock in the
// sandbox's runtime folder.
class CrashLogFaults : public CrashLogFile {
protected:
    void SetUp() override {
        CrashLogFile::SetUp();
        sandbox_.MakeFolder("run");
        ::chmod(sandbox_.Native("run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", sandbox_.Native("run").c_str(), 1);
    }

    // In the child: the reporter installed and the log opened (its start lines left out).
    static void OpenLogInChild() {
        InstallCrashLogReporter();
        CloseDebugLog();
        gDebugLevel = dlNone;
        OpenDebugLog();
        gDebugLevel = dlInfo;
    }

    std::string CrashLog() const { return sandbox_.ReadFile("home/Desktop/Dovrane Crash Log.txt"); }
    std::string DebugLog() const { return sandbox_.ReadFile("home/Desktop/Dovrane Debug Log.txt"); }
};

// A fault in the middle of a log line (flag and lock held) is reported; the guard gives both back, so
// another holder can take the lock, the next line is written and the next fault reported too.
TEST_F(CrashLogFaults, AFaultInsideALogLineLeavesTheLogAndTheReportsWorking) {
    const int status = InChild([] {
        OpenLogInChild();
        WriteDebugLog(dlInfo, u"before");
        UniString unreadable;
        unreadable.Buffer = ClosedPage();
        unreadable.Length = 8;
        const bool first = os::CrashGuard::Run("FaultInALine", [&] { WriteDebugLog(dlInfo, unreadable); });
        unreadable.Buffer = nullptr;
        unreadable.Length = 0;
        if (first) return 10;
        if (gDebugWriting.load()) return 11;
        // Another open of the lock file, as another process makes it, gets the lock.
        const int other = ::open(DebugLockFilePath().c_str(), O_RDWR | O_CLOEXEC);
        if (other < 0 || ::flock(other, LOCK_EX | LOCK_NB) != 0) return 12;
        ::flock(other, LOCK_UN);
        ::close(other);
        WriteDebugLog(dlInfo, u"after");
        volatile int* volatile target = nullptr;
        if (os::CrashGuard::Run("SecondFault", [&] { WriteThroughNull(target); })) return 13;
        return 3;
    });
    EXPECT_EQ(status, 3);
    const std::string reports = CrashLog();
    EXPECT_NE(reports.find("CrashingFunction: FaultInALine\r\n"), std::string::npos) << reports;
    EXPECT_NE(reports.find("CrashingFunction: SecondFault\r\n"), std::string::npos) << reports;
    EXPECT_EQ(CountOf(reports, "Exception Name: EXCEPTION_ACCESS_VIOLATION\r\n"), 2);
    const std::string log = DebugLog();
    EXPECT_NE(log.find("Info: before\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Info: after\r\n"), std::string::npos) << log;
}

// A fault inside the report itself (its label cannot be read) gives up that report only: the guard
// gives back what the report held, so lines are written again and the next fault is reported.
TEST_F(CrashLogFaults, AFaultInsideTheReportLeavesTheLogAndTheReportsWorking) {
    const int status = InChild([] {
        OpenLogInChild();
        volatile int* volatile target = nullptr;
        const char* unreadableLabel = reinterpret_cast<const char*>(ClosedPage());
        if (os::CrashGuard::Run(unreadableLabel, [&] { WriteThroughNull(target); })) return 40;
        if (gDebugWriting.load()) return 41;
        WriteDebugLog(dlInfo, u"after");
        if (os::CrashGuard::Run("NextFault", [&] { WriteThroughNull(target); })) return 42;
        return 3;
    });
    EXPECT_EQ(status, 3);
    EXPECT_NE(CrashLog().find("CrashingFunction: NextFault\r\n"), std::string::npos);
    EXPECT_NE(DebugLog().find("Info: after\r\n"), std::string::npos);
}

// Another thread is in the middle of a line (it holds the line-in-progress flag and does not give it
// back while the fault is reported): a fault on this thread is reported after a short wait all the same.
TEST_F(CrashLogFaults, AFaultWhileAnotherThreadHoldsALineIsReported) {
    const int status = InChild([&] {
        OpenLogInChild();
        std::atomic<bool> release{false};
        std::thread holder([&] {
            gDebugWriting.store(true);
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gDebugWriting.store(false);
        });
        while (!gDebugWriting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        volatile int* volatile target = nullptr;
        const bool completed = os::CrashGuard::Run("WhileHeld", [&] { WriteThroughNull(target); });
        release.store(true);
        holder.join();
        return completed ? 21 : 3;
    });
    EXPECT_EQ(status, 3);
    EXPECT_NE(CrashLog().find("CrashingFunction: WhileHeld\r\n"), std::string::npos);
}

// The report of a hardware fault is made without the heap: with every allocation ending the process,
// the report is still written whole.
TEST_F(CrashLogFaults, AFaultReportNeedsNoHeap) {
    if (!SetAllocationTrap(false)) GTEST_SKIP() << "the sanitizers own the allocator in this build";
    const int status = InChild([] {
        OpenLogInChild();
        volatile int* volatile target = nullptr;
        const bool completed = os::CrashGuard::Run("Trapped", [&] {
            SetAllocationTrap(true);
            WriteThroughNull(target);
        });
        SetAllocationTrap(false);
        return completed ? 30 : 3;
    });
    EXPECT_NE(status, kAllocationTrappedStatus) << "the fault handler allocated";
    EXPECT_EQ(status, 3);
    const std::string text = CrashLog();
    EXPECT_EQ(text.rfind("Plugin: Dovrane v.1.1.4\r\nOS: ", 0), 0u) << text;
    EXPECT_NE(text.find("CrashingFunction: Trapped\r\n\r\nException Code: 0xC0000005\r\n"
                        "Exception Name: EXCEPTION_ACCESS_VIOLATION\r\n"),
              std::string::npos);
    std::string walk = text.substr(text.find("MachineCode\r\n") + 13);
    EXPECT_EQ(walk.find(' '), 16u) << walk;
    EXPECT_EQ(text.substr(text.size() - 6), "\r\n\r\n\r\n");
    // The time stamp matches the local clock's date and time format.
    const std::size_t stamp = text.find("DateTimeStamp: ");
    ASSERT_NE(stamp, std::string::npos);
    EXPECT_EQ(text.substr(stamp + 15 + 19, 2), "\r\n");
}

}  // namespace
