// slow_rename_shim: a library put in front of the C library (LD_PRELOAD) of a host process, to stand
// for a slow disk and to show when the process waits for a lock. Driven by the environment:
//   DOVRANE_SHIM_FOLDER        the folder for the marker files below
//   DOVRANE_SHIM_HOLD_RENAME   when set, the first rename onto a file named "Dovrane Prefs" creates
//                              "renaming" in the folder and waits (up to two minutes) until "go" exists
//   DOVRANE_SHIM_NOTE_WAIT     when set, a flock that finds the lock taken creates "waiting"
//   DOVRANE_SHIM_HOLD_FLOCK    when set, the first flock creates "locking" in the folder and waits (up
//                              to two minutes) until "go" exists

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool gHeld = false;
bool gFlockHeld = false;

void Mark(const char* name) {
    const char* folder = std::getenv("DOVRANE_SHIM_FOLDER");
    if (folder == nullptr) return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

bool NamesMainFile(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, "Dovrane Prefs") == 0;
}

// Marks `marker` and waits until "go" exists.
void Hold(const char* folder, const char* marker) {
    const int saved = errno;
    Mark(marker);
    char go[4096];
    std::snprintf(go, sizeof go, "%s/go", folder);
    const timespec pause{0, 5 * 1000 * 1000};
    for (int waited = 0; ::access(go, F_OK) != 0 && waited < 24000; ++waited) ::nanosleep(&pause, nullptr);
    errno = saved;
}

void HoldIfAsked(const char* target) {
    const char* folder = std::getenv("DOVRANE_SHIM_FOLDER");
    if (gHeld || folder == nullptr || std::getenv("DOVRANE_SHIM_HOLD_RENAME") == nullptr || !NamesMainFile(target))
        return;
    gHeld = true;
    Hold(folder, "renaming");
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    HoldIfAsked(to);
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

__attribute__((visibility("default"))) int renameat(int fromDir, const char* from, int toDir, const char* to) {
    HoldIfAsked(to);
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromDir, from, toDir, to);
}

__attribute__((visibility("default"))) int flock(int fd, int operation) {
    static auto next = Next<int (*)(int, int)>("flock");
    const char* folder = std::getenv("DOVRANE_SHIM_FOLDER");
    if (!gFlockHeld && folder != nullptr && std::getenv("DOVRANE_SHIM_HOLD_FLOCK") != nullptr) {
        gFlockHeld = true;
        Hold(folder, "locking");
    }
    const int result = next(fd, operation);
    if (result != 0 && errno == EWOULDBLOCK && std::getenv("DOVRANE_SHIM_NOTE_WAIT") != nullptr) {
        const int saved = errno;
        Mark("waiting");
        errno = saved;
    }
    return result;
}

}  // extern "C"
