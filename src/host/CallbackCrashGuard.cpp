#include "host/CallbackCrashGuard.h"

#include <cstring>
#include <optional>

#include "files/DebugLog.h"
#include "host/HostGlobals.h"
#include "host/HostValueConversions.h"
#include "host/PluginRequests.h"

namespace {

const char16_t kProductName[] = u"Dovrane";

// The answer of the running call once its work is done; null before that. Each guard keeps the note
// of the call it is nested in and puts it back when it ends.
thread_local const char16_t* tDoneAnswer = nullptr;

// Appends ASCII text to a fixed buffer of units, cut at its end.
void AppendAscii(char16_t* buffer, std::size_t size, std::size_t* used, const char* text) {
    for (; *text != '\0' && *used + 1 < size; ++text) buffer[(*used)++] = static_cast<char16_t>(*text);
    buffer[*used] = u'\0';
}

}  // namespace

CallbackCrashGuard::CallbackCrashGuard(const char* callbackName)
    : callbackName_(callbackName), depthAtStart_(gDebugCallDepth.load()), outerDone_(tDoneAnswer) {
    label_[0] = '\0';
    std::strncat(label_, callbackName, sizeof label_ - 1);
    std::strncat(label_, " main try/catch", sizeof label_ - 1 - std::strlen(label_));
    tDoneAnswer = nullptr;
}

CallbackCrashGuard::~CallbackCrashGuard() {
    tDoneAnswer = outerDone_;
}

void CallbackCrashGuard::SetLabel(const char* label) {
    label_[0] = '\0';
    std::strncat(label_, label, sizeof label_ - 1);
    labelSet_ = true;
}

void CallbackCrashGuard::NoteCallDone(const char16_t* answer) noexcept {
    tDoneAnswer = answer;
}

void CallbackCrashGuard::StoreOutOfMemoryResult(const char* function, fmx::Data& result,
                                                const fmx::Locale* locale) noexcept {
    // Made without the heap: memory has just run out.
    char16_t text[128];
    std::size_t used = 0;
    AppendAscii(text, sizeof text / sizeof text[0], &used, "ERROR: ");
    AppendAscii(text, sizeof text / sizeof text[0], &used, function);
    AppendAscii(text, sizeof text / sizeof text[0], &used, ": Out of memory.");
    const bool stored = StoreText(text, result, locale);
    try {
        WriteDebugLog(dlError, UniString(text) + UniString(stored ? u"" : u" (not stored)"));
    } catch (...) {
    }
}

bool CallbackCrashGuard::StoreText(const char16_t* text, fmx::Data& result,
                                   const fmx::Locale* locale) noexcept {
    try {
        fmx::TextHolder hostText;
        hostText->AssignUnicode(text);
        std::optional<fmx::LocaleHolder> systemLocale;
        if (locale == nullptr) locale = systemLocale.emplace(1).get();
        result.SetAsText(*hostText, *locale, fmx::kDTText);
        return true;
    } catch (...) {
        return false;
    }
}

bool CallbackCrashGuard::Finish(bool completed) {
    if (!completed) gDebugCallDepth.store(depthAtStart_);
    return completed;
}

void CallbackCrashGuard::StoreCrashResult(fmx::Data& result, const fmx::Locale* locale) {
    if (tDoneAnswer != nullptr) {
        // The work is done (the server took the message, the value is saved): a failure after that
        // is logged, never answered as a failure that would have the caller do it again.
        const bool stored = StoreText(tDoneAnswer, result, locale);
        try {
            WriteDebugLog(dlError, UniString(u"The call's work was done; a later step of ") +
                                       UniString(callbackName_) +
                                       UniString(outOfMemory_ ? u" ran out of memory." : u" failed.") +
                                       UniString(stored ? u"" : u" The answer could not be stored."));
        } catch (...) {
        }
        return;
    }
    if (outOfMemory_) {
        StoreOutOfMemoryResult(labelSet_ ? label_ : callbackName_, result, locale);
        return;
    }
    try {
        StoreCrashText(result, locale);
    } catch (...) {
    }
}

void CallbackCrashGuard::StoreCrashText(fmx::Data& result, const fmx::Locale* locale) {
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
