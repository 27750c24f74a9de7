#include "host/CallbackCrashGuard.h"

#include <cstring>
#include <optional>

#include "files/DebugLog.h"
#include "host/HostGlobals.h"
#include "host/HostValueConversions.h"
#include "host/PluginRequests.h"

namespace {

const char16_t kProductName[] = u"Dovrane";

}  // namespace

CallbackCrashGuard::CallbackCrashGuard(const char* callbackName)
    : callbackName_(callbackName), depthAtStart_(gDebugCallDepth.load()) {
    label_[0] = '\0';
    std::strncat(label_, callbackName, sizeof label_ - 1);
    std::strncat(label_, " main try/catch", sizeof label_ - 1 - std::strlen(label_));
}

void CallbackCrashGuard::SetLabel(const char* label) {
    label_[0] = '\0';
    std::strncat(label_, label, sizeof label_ - 1);
}

bool CallbackCrashGuard::Finish(bool completed) {
    if (!completed) gDebugCallDepth.store(depthAtStart_);
    return completed;
}

void CallbackCrashGuard::StoreCrashResult(fmx::Data& result, const fmx::Locale* locale) {
    UniString name(callbackName_);
    UniString path = GetCrashLogPath();
    UniString text = UniString(u"ERROR: ") + name + UniString(u": Crash Log Generated: ") + path;
    bool stored = false;
    // Host exceptions are caught here; a fault while the result is stored ends in the guard.
    os::CrashGuard::Run(label_, [&] {
        try {
            fmx::TextHolder hostText;
            AssignUniStringToFMText(text, *hostText);
            std::optional<fmx::LocaleHolder> systemLocale;
            if (locale == nullptr) locale = systemLocale.emplace(1).get();
            result.SetAsText(*hostText, *locale, fmx::kDTText);
            stored = true;
        } catch (...) {
        }
    });
    if (stored || !HostCanShowWindows()) return;
    UniString message = UniString(kProductName) + UniString(u" caught an error in the ") + name +
                        UniString(u" Function.\nA Crash Log was created:\n") + path;
    // A failure while the box is shown is reported like any other and goes no further.
    os::CrashGuard::Run(label_, [&] {
        if (gConfigDialogHooks.Message != nullptr) {
            gConfigDialogHooks.Message(message);
        } else {
            WriteDebugLog(dlError, message);
        }
    });
}
