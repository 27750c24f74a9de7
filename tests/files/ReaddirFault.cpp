/*
 * Replaces readdir in the test program, failing with EIO from a set call on and otherwise
 * forwarding to the next readdir.
 */
#include "ReaddirFault.h"

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> gFailFrom{0};
std::atomic<int> gCalls{0};

}  // namespace

void SetReaddirFault(int fromCall) {
    gCalls.store(0);
    gFailFrom.store(fromCall);
}

extern "C" struct dirent* readdir(DIR* dir) {
    using Readdir = struct dirent* (*)(DIR*);
    static const Readdir next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    const int from = gFailFrom.load();
    // Calls are counted only while a failure is set. With 3, the first two pass, and the third and
    // every later call fail.
    if (from > 0 && gCalls.fetch_add(1) + 1 >= from) {
        errno = EIO;
        return nullptr;
    }
    return next(dir);
}
