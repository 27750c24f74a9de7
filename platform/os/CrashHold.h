#pragma once

#include "os/CrashGuard.h"

namespace os {

// Records one thing as held in the calling thread's crash-guard ledger for its own scope: a fault or
// an escaping exception that abandons the scope has release(object) run by the guard; leaving the
// scope in the ordinary way only takes the entry off the ledger. The object must outlive the guarded
// call. The thread that made it only; never allocates.
class CrashHold {
public:
    CrashHold(CrashRelease release, void* object) noexcept : release_(release), object_(object) {
        CrashGuard::Hold(release_, object_);
    }
    ~CrashHold() { CrashGuard::Drop(release_, object_); }
    CrashHold(const CrashHold&) = delete;
    CrashHold& operator=(const CrashHold&) = delete;

private:
    CrashRelease release_;
    void* object_;
};

}  // namespace os
