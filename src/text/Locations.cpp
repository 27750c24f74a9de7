#include "text/Locations.h"

#include <string>
#include <vector>

#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "hostsdk/Fmx.h"
#include "os/Dispatcher.h"
#include "os/ProcessInfo.h"
#include "os/Volumes.h"

const void* gModuleHandle = nullptr;
fmx::CallBlock* gCallBlock = nullptr;

namespace {

// Sets *out to a native file path; false when it cannot be placed on a volume or fails the check.
bool SetNativeFile(XFileSpec* out, const std::string& native, const char16_t* logPrefix) {
    if (native.empty()) return false;
    // The file's own names: a "%" or a backslash in them is no escape and no separator.
    UniString text;
    if (!XFSNativePathText(native, &text)) return false;
    if (!out->SetPath(text) || !out->IsValid(nullptr, nullptr, false, false)) return false;
    WriteDebugLog(dlInfo, UniString(logPrefix) + out->GetPath(psInternal, true));
    return true;
}

// The UTF-16 units of a host text; empty when it is empty or cannot be read.
UniString HostTextToUniString(const fmx::Text& text) {
    try {
        uint32_t size = text.GetSize();
        if (size == 0) return UniString();
        std::u16string units(size + 1, u'\0');
        text.GetUnicode(units.data(), 0, size);
        return UniString(units.data(), static_cast<int>(size));
    } catch (...) {
        return UniString();
    }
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

XFileSpec GetDatabasePath() {
    XFileSpec spec;
    fmx::CallBlock* block = gCallBlock;
    if (!block || !block->currentEnv) return spec;
    try {
        fmx::ExprEnvHolder environment;
        fmx::TextHolder expression;
        fmx::DataHolder result;
        if (block->currentEnv(environment.get()) != 0) return spec;
        expression->Assign("Get(FilePath)", fmx::kEncodingNative);
        if (environment->Evaluate(*expression, *result) != 0) return spec;
        // The host wrote the path: its names are taken as they are.
        const UniString path = HostTextToUniString(result->GetAsText());
        XFSDatabasePathParse parse;
        spec.ParseReference(path);
    } catch (...) {
        // The host could not make or fill its objects: the path is unknown.
    }
    return spec;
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
