#pragma once

#include <new>
#include <utility>

#include "os/ProcessInfo.h"

namespace os {

// A static object that a thread left behind may still use. Made in place at its definition; its
// holder destroys it (at the module's unload or the process's exit) only while the module was never
// kept loaded. A module is kept loaded once a thread was left behind in it (or its code must stay
// reachable for another reason): such a module is unloaded by nothing but the process's exit, which
// then leaves the object as it is, so that a thread that resumes in the exit finds it whole. A
// module that was not kept is unloaded as before: the object goes with it.
template <class T>
class Lasting {
public:
    template <class... Args>
    explicit Lasting(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    ~Lasting() {
        if (!ProcessInfo::ModuleKeptLoaded()) Get().~T();
    }
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T& Get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace os
