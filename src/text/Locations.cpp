#include "text/Locations.h"

#include <string>
#include <vector>

#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "os/Dispatcher.h"
#include "os/ProcessInfo.h"
#include "os/Volumes.h"

const void* gModuleHandle = nullptr;

namespace {

// Sets *out to a native file path; false when it cannot be placed on a volume or fails the check.
bool SetNativeFile(XFileSpec* out, const std::string& native, const char16_t* logPrefix) {
    if (native.empty()) return false;
    std::u16string windows;
    if (!os::Volumes::ToWindows(native, &windows)) return false;
    out->SetPath(UniString(os::WideString(windows)));
    if (!out->IsValid(nullptr, nullptr, false, false)) return false;
    WriteDebugLog(dlInfo, UniString(logPrefix) + out->GetPath(psInternal, true));
    return true;
}

}  // namespace

void KeepModuleHandle() {
    const void* base = nullptr;
    os::ProcessInfo::ModuleFileName(reinterpret_cast<const void*>(&KeepModuleHandle), &base);
    if (base) gModuleHandle = base;
}

bool My_GetPluginLocationX(XFileSpec* out) {
    if (!out) return false;
    out->Clear();
    if (!gModuleHandle) KeepModuleHandle();
    if (!gModuleHandle) return false;
    return SetNativeFile(out, os::ProcessInfo::ModuleFileName(gModuleHandle), u"My_GetPluginLocationX: ");
}

bool My_GetAppLocationX(XFileSpec* out) {
    if (!out) return false;
    out->Clear();
    return SetNativeFile(out, os::ProcessInfo::ProgramFileName(), u"My_GetAppLocationX: ");
}

bool PumpOneMessage() {
    std::shared_ptr<os::Dispatcher> dispatcher;
    try {
        dispatcher = os::Dispatcher::Current();
    } catch (...) {
        return false;
    }
    try {
        return dispatcher->PumpOne();
    } catch (...) {
        return true;  // the work ran and failed; it is gone from the queue
    }
}

void PumpMessages() {
    while (PumpOneMessage()) {
    }
}

bool ShellOpenDocument(const UniString& pathOrAddress) {
    std::string text = pathOrAddress.ToAnsiString(ucsSystem).Bytes();
    os::ProcessInfo::StartProgram("xdg-open", {text});
    return true;
}
