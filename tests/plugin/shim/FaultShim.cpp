// fault_shim: a library put in front of the C library (LD_PRELOAD) of a host process that fails one
// file-system call, or ends the process right after it, to show what a save leaves at each step.
// Driven by the environment:
//   DOVRANE_FAULT_UNDER   only calls on paths under this folder (and on files opened there) count
//   DOVRANE_FAULT_ARM     calls count while this file exists (the test makes it before the call it
//                         means to fault and removes it once that call has answered)
//   DOVRANE_FAULT_AT      the number of the counted call to fault (from 1)
//   DOVRANE_FAULT_FROM    instead: every counted call from this number on fails (a file system that
//                         breaks down), with DOVRANE_FAULT_ERRNO
//   DOVRANE_FAULT_ERRNO   that call fails with this error number without being made; or
//   DOVRANE_FAULT_KILL    when set, the process is killed (SIGKILL) right after that call
//   DOVRANE_FAULT_HIT     this file is made when the fault happens
//   DOVRANE_FAULT_LOG     the name of each counted call is added to this file, a line each
//   DOVRANE_FAULT_ONLY    when set, only calls of this name count
//   DOVRANE_FAULT_WRITES  when set, only calls that change the file system count (one remounted
//                         read-only: reads go on working)
// The shim's own looks use the system calls directly, so that they count for nothing.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxFd = 4096;
std::atomic<bool> gTracked[kMaxFd];
std::atomic<long> gCount{0};

const char* Env(const char* name) {
    return std::getenv(name);
}

bool Under(const char* path) {
    const char* root = Env("DOVRANE_FAULT_UNDER");
    return path != nullptr && root != nullptr && std::strncmp(path, root, std::strlen(root)) == 0;
}

// The same for a name in a folder the process opened (or the working folder).
bool UnderAt(int dirfd, const char* path) {
    if (path == nullptr) return false;
    if (path[0] == '/' || dirfd == AT_FDCWD) return Under(path);
    char link[64];
    char folder[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const long length = ::syscall(SYS_readlinkat, AT_FDCWD, link, folder, sizeof folder - 1);
    if (length <= 0) return false;
    folder[length] = '\0';
    const char* root = Env("DOVRANE_FAULT_UNDER");
    if (root == nullptr) return false;
    // The folder itself under the root, or the root's folder with a name that goes on into it.
    const std::size_t rootLength = std::strlen(root);
    if (std::strncmp(folder, root, rootLength) == 0) return true;
    const std::size_t folderLength = static_cast<std::size_t>(length);
    return folderLength < rootLength && std::strncmp(root, folder, folderLength) == 0 &&
           root[folderLength] == '/' && std::strncmp(root + folderLength + 1, path, rootLength - folderLength - 1) == 0;
}

bool TrackedFd(int fd) {
    return fd >= 0 && fd < kMaxFd && gTracked[fd].load();
}

void Track(int fd, bool tracked) {
    if (fd >= 0 && fd < kMaxFd) gTracked[fd].store(tracked);
}

bool Armed() {
    const char* arm = Env("DOVRANE_FAULT_ARM");
    return arm != nullptr && ::syscall(SYS_faccessat, AT_FDCWD, arm, F_OK, 0) == 0;
}

void MarkHit() {
    const char* hit = Env("DOVRANE_FAULT_HIT");
    if (hit == nullptr) return;
    const long fd = ::syscall(SYS_openat, AT_FDCWD, hit, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::syscall(SYS_close, fd);
}

void Log(const char* name) {
    const char* log = Env("DOVRANE_FAULT_LOG");
    if (log == nullptr) return;
    const long fd = ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[64];
    const std::size_t length = std::strlen(name) < sizeof line - 1 ? std::strlen(name) : sizeof line - 2;
    std::memcpy(line, name, length);
    line[length] = '\n';
    ::syscall(SYS_write, fd, line, length + 1);
    ::syscall(SYS_close, fd);
}

// Whether the open being made opens for writing or creates.
thread_local bool tOpenWrites = false;

// Whether a call of this name changes the file system.
bool Changes(const char* name) {
    if (std::strcmp(name, "open") == 0) return tOpenWrites;
    static const char* const kChanging[] = {"mkostemp", "write", "fchmod", "fchown", "mkdir",
                                            "rename",   "link",  "linkat", "unlink", "unlinkat"};
    for (const char* changing : kChanging)
        if (std::strcmp(name, changing) == 0) return true;
    return false;
}

// What to do about one counted call: 0 to make it, else the error number to fail it with. *kill is
// set when the process is to end right after it.
int Decide(const char* name, bool counts, bool* kill) {
    *kill = false;
    const char* only = Env("DOVRANE_FAULT_ONLY");
    if (!counts || !Armed() || (only != nullptr && std::strcmp(only, name) != 0)) return 0;
    if (Env("DOVRANE_FAULT_WRITES") != nullptr && !Changes(name)) return 0;
    Log(name);
    const char* at = Env("DOVRANE_FAULT_AT");
    const long number = gCount.fetch_add(1) + 1;
    const char* from = Env("DOVRANE_FAULT_FROM");
    if (from != nullptr && number >= std::atol(from)) {
        if (number == std::atol(from)) MarkHit();
        const char* code = Env("DOVRANE_FAULT_ERRNO");
        return code != nullptr ? std::atoi(code) : EIO;
    }
    if (at == nullptr || std::atol(at) != number) return 0;
    MarkHit();
    if (Env("DOVRANE_FAULT_KILL") != nullptr) {
        *kill = true;
        return 0;
    }
    const char* code = Env("DOVRANE_FAULT_ERRNO");
    return code != nullptr ? std::atoi(code) : 0;
}

void KillIf(bool kill) {
    if (kill) ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGKILL);
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Makes a call through `call` unless it is to fail; ends the process after it when asked.
template <class R, class Call>
R Around(const char* name, bool counts, R failed, Call call) {
    bool kill = false;
    const int error = Decide(name, counts, &kill);
    if (error != 0) {
        errno = error;
        return failed;
    }
    const R result = call();
    const int saved = errno;
    KillIf(kill);
    errno = saved;
    return result;
}

int OpenWith(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    using OpenAt = int (*)(int, const char*, int, ...);
    static auto next = Next<OpenAt>(name);
    const bool counts = UnderAt(dirfd, path);
    tOpenWrites = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    const int fd = Around<int>("open", counts, -1, [&] { return next(dirfd, path, flags, mode); });
    if (fd >= 0) Track(fd, counts);
    return fd;
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

SHIM_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenWith("openat", AT_FDCWD, path, flags, mode);
}

// The same call on a 64-bit system.
SHIM_EXPORT int open64(const char* path, int flags, ...) __attribute__((alias("open")));

SHIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenWith("openat", dirfd, path, flags, mode);
}

SHIM_EXPORT int mkostemp(char* pattern, int flags) {
    static auto next = Next<int (*)(char*, int)>("mkostemp");
    const bool counts = Under(pattern);
    const int fd = Around<int>("mkostemp", counts, -1, [&] { return next(pattern, flags); });
    if (fd >= 0) Track(fd, counts);
    return fd;
}

SHIM_EXPORT int close(int fd) {
    static auto next = Next<int (*)(int)>("close");
    const bool counts = TrackedFd(fd);
    Track(fd, false);
    // As the system does, a close that fails still gives the descriptor (and its locks) back.
    bool kill = false;
    const int error = Decide("close", counts, &kill);
    const int result = next(fd);
    KillIf(kill);
    if (error == 0) return result;
    errno = error;
    return -1;
}

SHIM_EXPORT ssize_t read(int fd, void* data, size_t size) {
    static auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
    return Around<ssize_t>("read", TrackedFd(fd), -1, [&] { return next(fd, data, size); });
}

SHIM_EXPORT ssize_t write(int fd, const void* data, size_t size) {
    static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return Around<ssize_t>("write", TrackedFd(fd), -1, [&] { return next(fd, data, size); });
}

SHIM_EXPORT int fsync(int fd) {
    static auto next = Next<int (*)(int)>("fsync");
    return Around<int>("fsync", TrackedFd(fd), -1, [&] { return next(fd); });
}

SHIM_EXPORT int fchmod(int fd, mode_t mode) {
    static auto next = Next<int (*)(int, mode_t)>("fchmod");
    return Around<int>("fchmod", TrackedFd(fd), -1, [&] { return next(fd, mode); });
}

SHIM_EXPORT int fchown(int fd, uid_t owner, gid_t group) {
    static auto next = Next<int (*)(int, uid_t, gid_t)>("fchown");
    return Around<int>("fchown", TrackedFd(fd), -1, [&] { return next(fd, owner, group); });
}

SHIM_EXPORT int fstat(int fd, struct stat* info) {
    static auto next = Next<int (*)(int, struct stat*)>("fstat");
    return Around<int>("fstat", TrackedFd(fd), -1, [&] { return next(fd, info); });
}

SHIM_EXPORT int flock(int fd, int operation) {
    static auto next = Next<int (*)(int, int)>("flock");
    return Around<int>("flock", TrackedFd(fd), -1, [&] { return next(fd, operation); });
}

SHIM_EXPORT int stat(const char* path, struct stat* info) {
    static auto next = Next<int (*)(const char*, struct stat*)>("stat");
    return Around<int>("stat", Under(path), -1, [&] { return next(path, info); });
}

SHIM_EXPORT int lstat(const char* path, struct stat* info) {
    static auto next = Next<int (*)(const char*, struct stat*)>("lstat");
    return Around<int>("lstat", Under(path), -1, [&] { return next(path, info); });
}

SHIM_EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
    static auto next = Next<ssize_t (*)(const char*, char*, size_t)>("readlink");
    return Around<ssize_t>("readlink", Under(path), -1, [&] { return next(path, buffer, size); });
}

SHIM_EXPORT DIR* opendir(const char* path) {
    static auto next = Next<DIR* (*)(const char*)>("opendir");
    return Around<DIR*>("opendir", Under(path), nullptr, [&] { return next(path); });
}

SHIM_EXPORT int mkdir(const char* path, mode_t mode) {
    static auto next = Next<int (*)(const char*, mode_t)>("mkdir");
    return Around<int>("mkdir", Under(path), -1, [&] { return next(path, mode); });
}

SHIM_EXPORT int rename(const char* from, const char* to) {
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    return Around<int>("rename", Under(from) || Under(to), -1, [&] { return next(from, to); });
}

SHIM_EXPORT int link(const char* from, const char* to) {
    static auto next = Next<int (*)(const char*, const char*)>("link");
    return Around<int>("link", Under(from) || Under(to), -1, [&] { return next(from, to); });
}

SHIM_EXPORT int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Around<int>("linkat", UnderAt(fromDir, from) || UnderAt(toDir, to), -1,
                       [&] { return next(fromDir, from, toDir, to, flags); });
}

SHIM_EXPORT int unlink(const char* path) {
    static auto next = Next<int (*)(const char*)>("unlink");
    return Around<int>("unlink", Under(path), -1, [&] { return next(path); });
}

SHIM_EXPORT int unlinkat(int dirfd, const char* path, int flags) {
    static auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    return Around<int>("unlinkat", UnderAt(dirfd, path), -1, [&] { return next(dirfd, path, flags); });
}

SHIM_EXPORT int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return Around<int>("rename", UnderAt(fromDir, from) || UnderAt(toDir, to), -1,
                       [&] { return next(fromDir, from, toDir, to); });
}

SHIM_EXPORT int mkdirat(int dirfd, const char* path, mode_t mode) {
    static auto next = Next<int (*)(int, const char*, mode_t)>("mkdirat");
    return Around<int>("mkdir", UnderAt(dirfd, path), -1, [&] { return next(dirfd, path, mode); });
}

SHIM_EXPORT int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
    static auto next = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return Around<int>((flags & AT_SYMLINK_NOFOLLOW) != 0 ? "lstat" : "stat", UnderAt(dirfd, path), -1,
                       [&] { return next(dirfd, path, info, flags); });
}

// The 64-bit twins of the calls above, which code built for 64-bit file offsets asks for (the same
// calls and structures on a 64-bit system).
SHIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));
SHIM_EXPORT int Fstat64(int fd, struct stat* info) __asm__("fstat64") __attribute__((alias("fstat")));
SHIM_EXPORT int Stat64(const char* path, struct stat* info) __asm__("stat64") __attribute__((alias("stat")));
SHIM_EXPORT int Lstat64(const char* path, struct stat* info) __asm__("lstat64") __attribute__((alias("lstat")));
SHIM_EXPORT int Fstatat64(int dirfd, const char* path, struct stat* info, int flags) __asm__("fstatat64")
    __attribute__((alias("fstatat")));
