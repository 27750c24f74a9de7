#include "os/ProcessInfo.h"
#include "os/RecordedMutex.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>

extern char** environ;

namespace os {

namespace {

// Children started by StartProgram that have not been reaped yet. Never freed, so that a late call
// during static destruction finds it.
struct Children {
    os::Mutex lock;
    std::vector<pid_t> pids;
};

Children& StartedChildren() {
    static Children* children = new Children;
    return *children;
}

// Whether KeepModuleLoaded pinned the file that holds this code.
std::atomic<bool> gOwnModuleKept{false};

}  // namespace

std::string ProcessInfo::ModuleFileName(const void* address, const void** base) {
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0) return {};
    if (base) *base = info.dli_fbase;
    std::string name = info.dli_fname ? info.dli_fname : "";
    // The program itself may be reported by the name it was started with, or not at all.
    if (name.empty() || name[0] != '/') {
        char resolved[PATH_MAX];
        if (!name.empty() && ::realpath(name.c_str(), resolved)) return resolved;
        std::string program = ProgramFileName();
        return program;
    }
    return name;
}

bool ProcessInfo::KeepModuleLoaded(const void* address) {
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname) return false;
    // Already loaded: this only marks it so that no dlclose unmaps it. The handle is never closed.
    if (::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) return false;
    Dl_info own{};
    if (::dladdr(reinterpret_cast<const void*>(&ProcessInfo::ModuleKeptLoaded), &own) != 0 &&
        own.dli_fbase == info.dli_fbase)
        gOwnModuleKept.store(true, std::memory_order_release);
    return true;
}

bool ProcessInfo::ModuleKeptLoaded() noexcept {
    return gOwnModuleKept.load(std::memory_order_acquire);
}

void ProcessInfo::HoldOwnModule() noexcept {
    if (gOwnModuleKept.load(std::memory_order_acquire)) return;
    try {
        KeepModuleLoaded(reinterpret_cast<const void*>(&ProcessInfo::HoldOwnModule));
    } catch (...) {
        // Not pinned (no memory for the loader's bookkeeping): the next thread tries again.
    }
}

std::string ProcessInfo::ProgramFileName() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

bool ProcessInfo::SystemName(std::string* name, std::string* release, std::string* machine) {
    struct utsname names {};
    if (::uname(&names) != 0) return false;
    if (name) *name = names.sysname;
    if (release) *release = names.release;
    if (machine) *machine = names.machine;
    return true;
}

bool ProcessInfo::StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
    Children& children = StartedChildren();
    std::lock_guard<os::Mutex> guard(children.lock);
    for (auto it = children.pids.begin(); it != children.pids.end();) {
        if (::waitpid(*it, nullptr, WNOHANG) != 0) {
            it = children.pids.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    children.pids.push_back(pid);
    return true;
}

}  // namespace os
