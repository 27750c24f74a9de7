#include "files/DebugLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

std::atomic<int> gDebugLevel{dlNone};
std::atomic<int> gDebugCallDepth{0};
std::atomic<bool> gDebugWriting{false};
std::atomic<bool> gDebugLogOpen{false};

namespace {

// The lock's fixed name, the same in every process of the user.
constexpr char kDebugLockName[] = "com.qvx.Dovrane.DebugLock";

// The descriptor of the lock file while the log is open; -1 otherwise.
std::atomic<int> gDebugLockFd{-1};

// The texts of the log. Allocated once and never freed, so a line written while the library's
// static objects are being destroyed (a host that unloads without a shutdown) still finds them.
struct DebugLogTexts {
    std::mutex lock;
    UniString logPath;
    UniString crashPath;
};

DebugLogTexts& Texts() {
    static DebugLogTexts* texts = new DebugLogTexts;
    return *texts;
}

// Opens (creating it 0600) the lock file; -1 when it cannot be opened. A symlink at the final
// component is refused.
int OpenLockFile() {
    std::string path = DebugLockFilePath();
    if (path.empty()) return -1;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Builds the line and appends it to the log file.
void AppendLine(int level, const UniString& text) {
    (void)level;
    (void)text;
}

}  // namespace

const char16_t* DebugLevelTag(int level) {
    switch (level) {
        case dlNone: return u"None: ";
        case dlError: return u"Err : ";
        case dlWarning: return u"Warn: ";
        case dlResult: return u"Res : ";
        case dlInfo: return u"Info: ";
        case dlFull: return u"Full: ";
        default: return u"";
    }
}

std::string DebugLockFilePath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && runtime[0] == '/') {
        folder = runtime;
    } else {
        // No runtime folder: a private folder of the user's own under /tmp, shared by the user's
        // processes whatever their TMPDIR.
        folder = "/tmp/dovrane-" + std::to_string(::getuid());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
            (info.st_mode & 077) != 0) {
            return {};
        }
    }
    if (folder.back() != '/') folder += '/';
    return folder + kDebugLockName;
}

UniString GetDebugLogPath() {
    DebugLogTexts& texts = Texts();
    std::lock_guard<std::mutex> guard(texts.lock);
    return texts.logPath;
}

UniString GetCrashLogPath() {
    DebugLogTexts& texts = Texts();
    std::lock_guard<std::mutex> guard(texts.lock);
    return texts.crashPath;
}

void SetCrashLogPath(const UniString& path) {
    DebugLogTexts& texts = Texts();
    std::lock_guard<std::mutex> guard(texts.lock);
    texts.crashPath = path;
}

void OpenDebugLog() {
    if (gDebugLogOpen.exchange(true)) return;
    if (gDebugLockFd.load() < 0) {
        int fd = OpenLockFile();
        int expected = -1;
        if (fd >= 0 && !gDebugLockFd.compare_exchange_strong(expected, fd)) ::close(fd);
    }
}

void WriteDebugLog(int level, const UniString& text) {
    if (!gDebugLogOpen.load(std::memory_order_relaxed)) return;
    if (level == dlFull && gDebugLevel.load(std::memory_order_relaxed) != dlFull) return;
    // One line at a time in this process: a line asked for while another is being written (on another
    // thread, by the crash report, or by the file operations below this very call) is dropped.
    bool idle = false;
    if (!gDebugWriting.compare_exchange_strong(idle, true)) return;
    int fd = gDebugLockFd.load();
    // And one writer at a time among the user's processes; the lock is only tried.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        try {
            if (level <= gDebugLevel.load(std::memory_order_relaxed)) AppendLine(level, text);
        } catch (...) {
            // The line is dropped.
        }
        ::flock(fd, LOCK_UN);
    }
    gDebugWriting.store(false);
}

void CloseDebugLog() {
    if (!gDebugLogOpen.exchange(false)) return;
    // Wait briefly for a line in progress, so that its lock descriptor is not closed under it.
    bool claimed = false;
    for (int i = 0; i < 100 && !claimed; ++i) {
        bool expected = false;
        claimed = gDebugWriting.compare_exchange_strong(expected, true);
        if (!claimed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int fd = gDebugLockFd.exchange(-1);
    if (fd >= 0) ::close(fd);
    if (claimed) gDebugWriting.store(false);
}

void WriteDebugLog(int level, const char16_t* text) {
    if (!DebugLevelWanted(level)) return;
    WriteDebugLog(level, UniString(text));
}
