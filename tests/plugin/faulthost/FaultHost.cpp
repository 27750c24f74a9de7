// fault_host: a host program that loads the plug-in file and makes it fault on purpose, for
// fault_recovery.py. Usage: fault_host PLUGIN SCENARIO PORT MAILDIR
//
// It starts the plug-in, points its preferences at the SMTP server on 127.0.0.1:PORT, runs the
// scenario and prints each answer of the plug-in as "answer: <text>". Exit status 0 when the scenario
// ran to its end, 77 when it cannot run in this build, anything else when it broke off.
//
// The faults are real: this program's own fsync, write and localtime_r stand in for the C library's
// (the program exports its symbols, so the plug-in calls them) and write through a null pointer when
// armed; a signal is sent to the host's thread; the malloc family is trapped
// (tests/files/AllocationTrap.h).

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "files/AllocationTrap.h"
#include "hostsdk/CallBlock.h"
#include "hostsdk/Fmx.h"
#include "hostsim/Host.h"
#include "hostsim/HostObjects.h"
#include "hostsim/TextForms.h"

namespace {

// What faults next. arAfterLogLine arms arLocalTime once the debug log's thread writes the line
// holding gFaultText: the host's thread, which waits for each line it asked for to be written, then
// faults while it makes its next line (every line asks localtime_r for its time stamp).
enum enumArmed { arNone, arFsync, arSaveLogLine, arLogLineText, arAfterLogLine, arLocalTime };
std::atomic<int> gArmed{arNone};
// The text of the debug-log line that faults (arLogLineText) or arms the next (arAfterLogLine).
const char* gFaultText = "";
// The host's thread (the program's first).
pid_t gHostThread = 0;

volatile int* volatile gNowhere = nullptr;

// A write through a null pointer, out of the compiler's sight.
[[gnu::noinline]] void Fault() {
    *gNowhere = 1;
}

bool FileOfDescriptorNames(int fd, const char* text) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    return std::strstr(target, text) != nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    int armed = arFsync;
    if (gArmed.compare_exchange_strong(armed, arNone)) Fault();
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data, size_t size) {
    // The debug log's line written while the preferences are being saved (their lock held).
    if (gArmed.load() == arSaveLogLine && ::memmem(data, size, "SavePrefs", 9) != nullptr &&
        FileOfDescriptorNames(fd, "Dovrane Debug Log")) {
        gArmed.store(arNone);
        Fault();
    }
    // A line of the debug log holding a given text.
    if (gArmed.load() == arLogLineText &&
        ::memmem(data, size, gFaultText, std::strlen(gFaultText)) != nullptr &&
        FileOfDescriptorNames(fd, "Dovrane Debug Log")) {
        gArmed.store(arNone);
        Fault();
    }
    // The line before the one that faults on the host's thread.
    int after = arAfterLogLine;
    if (gArmed.load() == arAfterLogLine &&
        ::memmem(data, size, gFaultText, std::strlen(gFaultText)) != nullptr &&
        FileOfDescriptorNames(fd, "Dovrane Debug Log"))
        gArmed.compare_exchange_strong(after, arLocalTime);
    return ::syscall(SYS_write, fd, data, size);
}

extern "C" __attribute__((visibility("default"))) struct tm* localtime_r(const time_t* time,
                                                                         struct tm* fields) noexcept {
    int armed = arLocalTime;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == gHostThread &&
        gArmed.compare_exchange_strong(armed, arNone))
        Fault();
    using LocalTime = struct tm* (*)(const time_t*, struct tm*);
    static const auto next = reinterpret_cast<LocalTime>(::dlsym(RTLD_NEXT, "localtime_r"));
    return next(time, fields);
}

namespace {

fmx::CallBlock gBlock{};
fmx::ExternCallProc gEntry = nullptr;
void* gLibrary = nullptr;

void Call(uint8_t kind, intptr_t parm2 = 0) {
    gBlock.whichCall = kind;
    gBlock.parm1 = 0;
    gBlock.parm2 = parm2;
    gEntry(&gBlock);
}

bool Start(const char* plugin) {
    void* library = ::dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::cerr << ::dlerror() << "\n";
        return false;
    }
    gLibrary = library;
    gEntry = reinterpret_cast<fmx::ExternCallProc>(::dlsym(library, fmx::kEntryPointName));
    if (gEntry == nullptr) return false;
    static const std::u16string version = u"Host 11.0v3";
    gBlock.apiVersion = 57;
    gBlock.currentEnv = &hostsim::Host::CurrentEnvironment;
    Call(fmx::kFMXT_Init, reinterpret_cast<intptr_t>(version.c_str()));
    return gBlock.result == fmx::kInitAccepted;
}

std::string Evaluate(const std::string& expression) {
    hostsim::DataObj result;
    const fmx::ErrorCode code = hostsim::Host::Instance().Evaluate(hostsim::Utf16(expression), result);
    const std::string text = code != 0 ? "error: " + std::to_string(code) : hostsim::Utf8(TextFormOf(result));
    std::cout << "answer: " << text << std::endl;
    return text;
}

std::string Configure(const std::string& key, const std::string& value) {
    return Evaluate("Dovrane_Configure(\"Set\"; \"" + key + "\"; \"" + value + "\")");
}

std::string Send(const std::string& subject) {
    return Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"" + subject + "\"; \"Body\")");
}

// Runs work on a second host thread; false when it did not end within a minute (the host would hang).
template <class F>
bool OnAnotherThread(F work) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done.store(true);
    });
    for (int waited = 0; !done.load() && waited < 6000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done.load()) {
        std::cout << "hung" << std::endl;
        ::_exit(2);
    }
    thread.join();
    return true;
}

// Whether the thread sleeps in poll or ppoll, as the host's thread does while it waits for the worker.
bool SleepsInPoll(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_poll || number == SYS_ppoll;
}

// A fault inside the preference save (the preference lock held), then a send: the worker reads the
// preferences while it writes the message.
int FaultInPreferenceSave() {
    gArmed.store(arFsync);
    Configure("Subject", "Saved");
    Send("After a fault in a save");
    return 0;
}

// A set value saved, then a fault inside the save of another value of that key: the same host's Get
// answers what the file holds, and the next Set does not write the abandoned value.
int FaultInPreferenceSaveThenGet() {
    Configure("Subject", "Saved");
    gArmed.store(arFsync);
    Configure("Subject", "Abandoned");
    Evaluate("Dovrane_Configure(\"Get\"; \"Subject\")");
    Configure("Other", "Later");
    return 0;
}

// SIGSEGV sent to the host's thread while it waits for the server's answer to the message, then a
// second send.
int SignalDuringSend(const std::string& mailFolder) {
    const pid_t hostThread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread sender([&] {
        const std::string held = mailFolder + "/held";
        for (int waited = 0; ::access(held.c_str(), F_OK) != 0; ++waited) {
            if (waited > 12000) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        while (!SleepsInPoll(hostThread)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::syscall(SYS_tgkill, ::getpid(), hostThread, SIGSEGV);
    });
    Send("Held by the server");
    sender.join();
    Send("After a fault in a send");
    return 0;
}

// A fault inside a debug-log line written while the preferences are saved, then a preference set from
// another host thread.
int FaultInLogLine() {
    Configure("DebugLevel", "Full");
    gArmed.store(arSaveLogLine);
    Configure("Subject", "First");
    OnAnotherThread([] { Configure("Subject", "Second"); });
    Evaluate("Dovrane_Configure(\"Get\"; \"Subject\")");
    return 0;
}

// A fault on a host thread outside the plug-in's calls, with every allocation of that thread ending
// the process: the fault goes on to the default action, unreported.
int FaultOnUnguardedThread() {
    if (!SetAllocationTrap(false)) return 77;
    std::thread thread([] {
        SetAllocationTrap(true);
        Fault();
    });
    thread.join();
    return 1;
}

sigjmp_buf gHostRecovery;
std::atomic<bool> gHostRecoveryArmed{false};
std::atomic<int> gHostFaults{0};

// The host's own fault handler, installed before the plug-in: it takes the host back to a safe place.
void HostFaultHandler(int, siginfo_t*, void*) {
    ++gHostFaults;
    if (!gHostRecoveryArmed.exchange(false)) ::_exit(3);  // a fault the host did not expect
    siglongjmp(gHostRecovery, 1);
}

fmx::ErrorCode FaultingEnvironment(fmx::ExprEnv*) {
    Fault();
    return 0;
}

void InstallHostHandler() {
    struct sigaction action {};
    action.sa_sigaction = HostFaultHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
}

// A fault of the host's outside the plug-in's calls goes to the host's handler; a fault inside the
// plug-in's idle call that follows is still the plug-in's.
int HostHandlerKeptBehind() {
    gHostRecoveryArmed.store(true);
    if (sigsetjmp(gHostRecovery, 1) == 0) Fault();
    gBlock.currentEnv = &FaultingEnvironment;
    Call(fmx::kFMXT_Idle);
    gBlock.currentEnv = &hostsim::Host::CurrentEnvironment;
    std::cout << "host faults: " << gHostFaults.load() << std::endl;
    return 0;
}

volatile int* gClosedPage = nullptr;
std::atomic<int> gReturningFaults{0};

// A handler of the host's that returns: it mends the fault only on its third pass.
void ReturningHostHandler(int, siginfo_t*, void*) {
    if (++gReturningFaults >= 3) ::mprotect(const_cast<int*>(gClosedPage), 4096, PROT_READ | PROT_WRITE);
}

void InstallReturningHostHandler() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    gClosedPage = page == MAP_FAILED ? nullptr : static_cast<volatile int*>(page);
    struct sigaction action {};
    action.sa_sigaction = ReturningHostHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
}

// A fault of the host's outside the plug-in's calls, whose handler returns until it has mended it:
// each pass goes to that handler, unreported.
int HostHandlerReturns() {
    if (gClosedPage == nullptr) return 1;
    *gClosedPage = 1;
    std::cout << "host faults: " << gReturningFaults.load() << std::endl;
    return 0;
}

// A calculation of the host's that shuts the plug-in down and unloads it, as a host does when the
// user turns the plug-in off while one of its calls (here a send filling a merge field) is running.
fmx::ErrorCode ShutDownAndUnload(int16_t, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    Call(fmx::kFMXT_Shutdown);
    ::dlclose(gLibrary);
    gLibrary = nullptr;
    gEntry = nullptr;
    fmx::TextHolder text;
    text->Assign("unloaded", fmx::kEncodingUTF8);
    fmx::LocaleHolder locale(1);
    result.SetAsText(*text, *locale, fmx::kDTText);
    return 0;
}

// The plug-in shut down and unloaded from inside a send's merge field: the send ends with its answer,
// and the plug-in loaded again sends.
int UnloadDuringSend(const char* plugin) {
    hostsim::RegisteredFunction unload;
    unload.pluginId = "Host";
    unload.id = 1;
    unload.name = u"ShutDownAndUnload";
    unload.prototype = u"ShutDownAndUnload";
    unload.function = &ShutDownAndUnload;
    if (hostsim::Host::Instance().Register(unload) != 0) return 1;
    hostsim::Host::Instance().SetLayoutTable("T");
    hostsim::Host::Instance().SetCalculation("T::Unload", u"ShutDownAndUnload");
    Send("Outer <<Unload>>");
    if (!Start(plugin)) return 1;
    Send("After a reload");
    return 0;
}

// A fault in a calculation function called from a merge field of a send, after that function's own
// guard has ended (while the host's thread makes the debug-log line of its leaving, the next after
// the function's result line): the fault returns to the send's guard. Then a second send, a call
// from another host thread and a shutdown, which withdraws the functions.
int FaultLeavingANestedCall() {
    Configure("DebugLevel", "Full");
    hostsim::Host::Instance().SetLayoutTable("T");
    hostsim::Host::Instance().SetCalculation("T::Version", u"Dovrane_Version");
    gFaultText = "VersionCallback: Dovrane v.";
    gArmed.store(arAfterLogLine);
    Send("Outer <<Version>>");
    Send("After a fault leaving a nested call");
    OnAnotherThread([] { Evaluate("Dovrane_Configure(\"Get\"; \"Host\")"); });
    Call(fmx::kFMXT_Shutdown);
    const bool registered = hostsim::Host::Instance().FindFunction(u"Dovrane_Version") != nullptr;
    std::cout << "registered after shutdown: " << (registered ? "yes" : "no") << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: fault_host PLUGIN SCENARIO PORT MAILDIR\n";
        return 64;
    }
    const std::string scenario = argv[2];
    gHostThread = static_cast<pid_t>(::syscall(SYS_gettid));
    if (scenario == "host-handler") InstallHostHandler();
    if (scenario == "host-handler-returns") InstallReturningHostHandler();
    if (!Start(argv[1])) return 65;
    Configure("Host", "127.0.0.1");
    Configure("Port", argv[3]);
    Configure("From", "pat@example.test");
    Configure("Timeout", "10");
    int status = 64;
    if (scenario == "preference-save") status = FaultInPreferenceSave();
    if (scenario == "send-signal") status = SignalDuringSend(argv[4]);
    if (scenario == "log-line") status = FaultInLogLine();
    if (scenario == "unguarded-thread") status = FaultOnUnguardedThread();
    if (scenario == "host-handler") status = HostHandlerKeptBehind();
    if (scenario == "host-handler-returns") status = HostHandlerReturns();
    if (scenario == "save-then-get") status = FaultInPreferenceSaveThenGet();
    if (scenario == "unload-during-send") status = UnloadDuringSend(argv[1]);
    if (scenario == "nested-call-leaving") status = FaultLeavingANestedCall();
    Call(fmx::kFMXT_Shutdown);
    return status;
}
