// stall_shim: a library put in front of the C library (LD_PRELOAD) of a host process that stands for a
// file system that stops answering: the file calls on one folder block until the test releases them.
// Driven by the environment:
//   DOVRANE_STALL_UNDER    only calls on paths under this folder (and on descriptors of files there)
//   DOVRANE_STALL_CALLS    the kinds of call that block, separated by commas: lookup (stat, lstat,
//                          fstatat, statx, access), open (open, openat, opendir), read, write, fsync,
//                          rename, unlink (unlink, unlinkat)
//   DOVRANE_STALL_THREADS  "all" (the default), or "others": the process's main thread (the host's)
//                          is let through, every other thread blocks
//   DOVRANE_STALL_SKIP     the first this many calls that would block go through at once (a stall
//                          that begins in the middle of a sequence of calls)
//   DOVRANE_STALL_LATE     when set, a blocked call is made first and its answer is what waits (a
//                          server that made the change and answers late)
//   DOVRANE_STALL_RELEASE  a blocked call goes on once this file exists (the test makes it)
//   DOVRANE_STALL_NOTES    a folder where each blocked call makes "stalled-<kind>-<n>" when it begins
//                          to wait and "returned-<kind>-<n>" once the call, let through, has returned
//   DOVRANE_STALL_RELEASE_AT_EXIT  when set, the process's exit makes the release file itself once
//                          its other exit handlers and the destructors of static objects have run, and
//                          goes on once the blocked calls have returned and the threads that made them
//                          have ended: they resume in an exit that has destroyed what it destroys
//   DOVRANE_STALL_ERRNO    when set (an error number), the calls of those kinds on the folder do not
//                          block: each fails at once with this error, as a share that answers EIO or
//                          ESTALE does, and makes "failed-<kind>-<n>" in the notes folder
// A call blocks for two minutes at most, so that code that waits for it returns late (and fails its
// test) instead of never. The shim's own files are made through the system calls directly.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace {

constexpr long kLongestStallMs = 120000;

std::atomic<long> gNumber{0};
std::atomic<long> gFailed{0};
// The calls that would have blocked, let through or not.
std::atomic<long> gSeen{0};

const char* Env(const char* name) {
    return std::getenv(name);
}

bool Under(const char* path) {
    const char* root = Env("DOVRANE_STALL_UNDER");
    return path != nullptr && root != nullptr && std::strncmp(path, root, std::strlen(root)) == 0;
}

// The path that a descriptor stands for (its /proc link); false when there is none.
bool FdPath(int fd, char* path, std::size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long length = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, size - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return true;
}

// Whether a name in a folder the process opened (or the working folder) lies under the root.
bool UnderAt(int dirfd, const char* path) {
    if (path == nullptr) return false;
    if (path[0] == '/' || dirfd == AT_FDCWD) return Under(path);
    char folder[4096];
    if (!FdPath(dirfd, folder, sizeof folder)) return false;
    const std::size_t used = std::strlen(folder);
    std::snprintf(folder + used, sizeof folder - used, "/%s", path);
    return Under(folder);
}

bool UnderFd(int fd) {
    char path[4096];
    return fd >= 0 && FdPath(fd, path, sizeof path) && Under(path);
}

// Whether calls of this kind block on this thread.
bool Blocks(const char* kind) {
    const char* calls = Env("DOVRANE_STALL_CALLS");
    if (calls == nullptr) return false;
    const char* threads = Env("DOVRANE_STALL_THREADS");
    if (threads != nullptr && std::strcmp(threads, "others") == 0 && ::syscall(SYS_gettid) == ::syscall(SYS_getpid))
        return false;
    const std::size_t length = std::strlen(kind);
    for (const char* at = calls; (at = std::strstr(at, kind)) != nullptr; at += length) {
        const bool starts = at == calls || at[-1] == ',';
        if (starts && (at[length] == '\0' || at[length] == ',')) return true;
    }
    return false;
}

void Note(const char* what, const char* kind, long number) {
    const char* notes = Env("DOVRANE_STALL_NOTES");
    if (notes == nullptr) return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s-%s-%ld", notes, what, kind, number);
    const long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::syscall(SYS_close, fd);
}

bool Released(const char* release) {
    return ::syscall(SYS_faccessat, AT_FDCWD, release, F_OK, 0) == 0;
}

long NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Waits until the release file exists (watched through inotify: its folder's creations wake the
// wait), two minutes at most.
void WaitForRelease() {
    const char* release = Env("DOVRANE_STALL_RELEASE");
    if (release == nullptr) return;
    char folder[4096];
    std::snprintf(folder, sizeof folder, "%s", release);
    char* slash = std::strrchr(folder, '/');
    if (slash != nullptr) *slash = '\0';
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) ::inotify_add_watch(watch, folder, IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    const long end = NowMs() + kLongestStallMs;
    while (!Released(release)) {
        const long left = end - NowMs();
        if (left <= 0 || watch < 0) break;
        pollfd wait{watch, POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left));
        char events[4096];
        while (::syscall(SYS_read, watch, events, sizeof events) > 0) {
        }
    }
    if (watch >= 0) ::syscall(SYS_close, watch);
}

std::atomic<long> gReturned{0};

// The number of the process's threads (its status file's "Threads:"); 0 when it cannot be read.
long ThreadCount() {
    const long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[8192];
    const long length = ::syscall(SYS_read, fd, text, sizeof text - 1);
    ::syscall(SYS_close, fd);
    if (length <= 0) return 0;
    text[length] = '\0';
    const char* line = std::strstr(text, "\nThreads:");
    return line != nullptr ? std::strtol(line + 9, nullptr, 10) : 0;
}

// At exit, once every other exit handler has run: lets the blocked calls through and waits (ten
// seconds at most each) until they have returned and the threads that made them have ended.
void ReleaseAtExit() {
    const char* release = Env("DOVRANE_STALL_RELEASE");
    if (release == nullptr || gNumber.load() == 0) return;
    const long fd = ::syscall(SYS_openat, AT_FDCWD, release, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::syscall(SYS_close, fd);
    const timespec pause{0, 1000 * 1000};
    for (const long end = NowMs() + 10000; gReturned.load() < gNumber.load() && NowMs() < end;)
        ::syscall(SYS_nanosleep, &pause, nullptr);
    for (const long end = NowMs() + 10000; ThreadCount() > 1 && NowMs() < end;)
        ::syscall(SYS_nanosleep, &pause, nullptr);
}

// Registered before the program starts, so that it runs after every exit handler and destructor
// that the program and the libraries it loads register.
__attribute__((constructor)) void RegisterReleaseAtExit() {
    if (Env("DOVRANE_STALL_RELEASE_AT_EXIT") != nullptr) std::atexit(&ReleaseAtExit);
}

// Makes the call, first blocking when its kind blocks on this thread and it is on the folder.
template <class R, class Call>
R Around(const char* kind, bool under, Call call) {
    if (!under || !Blocks(kind)) return call();
    if (const char* failWith = Env("DOVRANE_STALL_ERRNO"); failWith != nullptr) {
        Note("failed", kind, gFailed.fetch_add(1) + 1);
        errno = std::atoi(failWith);
        if constexpr (std::is_pointer_v<R>) {
            return nullptr;
        } else {
            return static_cast<R>(-1);
        }
    }
    const char* skip = Env("DOVRANE_STALL_SKIP");
    if (skip != nullptr && gSeen.fetch_add(1) < std::strtol(skip, nullptr, 10)) return call();
    const bool late = Env("DOVRANE_STALL_LATE") != nullptr;
    const int saved = errno;
    R result{};
    int error = 0;
    if (late) {
        result = call();
        error = errno;
    }
    const long number = gNumber.fetch_add(1) + 1;
    Note("stalled", kind, number);
    WaitForRelease();
    if (!late) {
        errno = saved;
        result = call();
        error = errno;
    }
    Note("returned", kind, number);
    gReturned.fetch_add(1);
    errno = error;
    return result;
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int OpenWith(int dirfd, const char* path, int flags, mode_t mode) {
    using OpenAt = int (*)(int, const char*, int, ...);
    static auto nextAt = Next<OpenAt>("openat");
    return Around<int>("open", UnderAt(dirfd, path), [&] { return nextAt(dirfd, path, flags, mode); });
}

}  // namespace

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

// open and openat (and their 64-bit and checked forms) all go through the one openat.
SHIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = OpenWith(dirfd, path, flags, ModeOf(flags, args));
    va_end(args);
    return fd;
}

SHIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

SHIM_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = OpenWith(AT_FDCWD, path, flags, ModeOf(flags, args));
    va_end(args);
    return fd;
}

SHIM_EXPORT int open64(const char* path, int flags, ...) __attribute__((alias("open")));

SHIM_EXPORT int __open_2(const char* path, int flags) {
    return OpenWith(AT_FDCWD, path, flags, 0);
}

SHIM_EXPORT int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));

SHIM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    return OpenWith(dirfd, path, flags, 0);
}

SHIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags) __attribute__((alias("__openat_2")));

SHIM_EXPORT DIR* opendir(const char* path) {
    static auto next = Next<DIR* (*)(const char*)>("opendir");
    return Around<DIR*>("open", Under(path), [&] { return next(path); });
}

SHIM_EXPORT ssize_t read(int fd, void* data, size_t size) {
    static auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
    const bool under = Blocks("read") && UnderFd(fd);
    return Around<ssize_t>("read", under, [&] { return next(fd, data, size); });
}

SHIM_EXPORT ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    static auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    const bool under = Blocks("read") && UnderFd(fd);
    return Around<ssize_t>("read", under, [&] { return next(fd, data, size, offset); });
}

// The 64-bit offset forms: the same as the plain ones on a 64-bit system, a wider offset on a 32-bit one.
SHIM_EXPORT ssize_t pread64(int fd, void* data, size_t size, __off64_t offset) {
    static auto next = Next<ssize_t (*)(int, void*, size_t, __off64_t)>("pread64");
    const bool under = Blocks("read") && UnderFd(fd);
    return Around<ssize_t>("read", under, [&] { return next(fd, data, size, offset); });
}

SHIM_EXPORT ssize_t write(int fd, const void* data, size_t size) {
    static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    const bool under = Blocks("write") && UnderFd(fd);
    return Around<ssize_t>("write", under, [&] { return next(fd, data, size); });
}

SHIM_EXPORT ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const bool under = Blocks("write") && UnderFd(fd);
    return Around<ssize_t>("write", under, [&] { return next(fd, data, size, offset); });
}

SHIM_EXPORT ssize_t pwrite64(int fd, const void* data, size_t size, __off64_t offset) {
    static auto next = Next<ssize_t (*)(int, const void*, size_t, __off64_t)>("pwrite64");
    const bool under = Blocks("write") && UnderFd(fd);
    return Around<ssize_t>("write", under, [&] { return next(fd, data, size, offset); });
}

SHIM_EXPORT int fsync(int fd) {
    static auto next = Next<int (*)(int)>("fsync");
    const bool under = Blocks("fsync") && UnderFd(fd);
    return Around<int>("fsync", under, [&] { return next(fd); });
}

SHIM_EXPORT int fdatasync(int fd) {
    static auto next = Next<int (*)(int)>("fdatasync");
    const bool under = Blocks("fsync") && UnderFd(fd);
    return Around<int>("fsync", under, [&] { return next(fd); });
}

SHIM_EXPORT int stat(const char* path, struct stat* info) {
    static auto next = Next<int (*)(const char*, struct stat*)>("stat");
    return Around<int>("lookup", Under(path), [&] { return next(path, info); });
}

// The 64-bit forms take the same structure on a 64-bit system; named through the assembler, as the
// headers declare them with a type of their own.
SHIM_EXPORT int Stat64(const char* path, struct stat* info) __asm__("stat64") __attribute__((alias("stat")));

SHIM_EXPORT int lstat(const char* path, struct stat* info) {
    static auto next = Next<int (*)(const char*, struct stat*)>("lstat");
    return Around<int>("lookup", Under(path), [&] { return next(path, info); });
}

SHIM_EXPORT int Lstat64(const char* path, struct stat* info) __asm__("lstat64") __attribute__((alias("lstat")));

SHIM_EXPORT int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
    static auto next = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    // An empty path with AT_EMPTY_PATH looks at the descriptor itself.
    const bool under = path != nullptr && path[0] == '\0' ? UnderFd(dirfd) : UnderAt(dirfd, path);
    return Around<int>("lookup", under, [&] { return next(dirfd, path, info, flags); });
}

SHIM_EXPORT int Fstatat64(int dirfd, const char* path, struct stat* info, int flags) __asm__("fstatat64")
    __attribute__((alias("fstatat")));

SHIM_EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* info) {
    static auto next = Next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    const bool under = path != nullptr && path[0] == '\0' ? UnderFd(dirfd) : UnderAt(dirfd, path);
    return Around<int>("lookup", under, [&] { return next(dirfd, path, flags, mask, info); });
}

SHIM_EXPORT int access(const char* path, int mode) {
    static auto next = Next<int (*)(const char*, int)>("access");
    return Around<int>("lookup", Under(path), [&] { return next(path, mode); });
}

SHIM_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
    static auto next = Next<int (*)(int, const char*, int, int)>("faccessat");
    return Around<int>("lookup", UnderAt(dirfd, path), [&] { return next(dirfd, path, mode, flags); });
}

SHIM_EXPORT int unlink(const char* path) {
    static auto next = Next<int (*)(const char*)>("unlink");
    return Around<int>("unlink", Under(path), [&] { return next(path); });
}

SHIM_EXPORT int unlinkat(int dirfd, const char* path, int flags) {
    static auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    return Around<int>("unlink", UnderAt(dirfd, path), [&] { return next(dirfd, path, flags); });
}

SHIM_EXPORT int rename(const char* from, const char* to) {
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    return Around<int>("rename", Under(from) || Under(to), [&] { return next(from, to); });
}

SHIM_EXPORT int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return Around<int>("rename", UnderAt(fromDir, from) || UnderAt(toDir, to),
                       [&] { return next(fromDir, from, toDir, to); });
}

SHIM_EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return Around<int>("rename", UnderAt(fromDir, from) || UnderAt(toDir, to),
                       [&] { return next(fromDir, from, toDir, to, flags); });
}
