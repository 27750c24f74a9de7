// The callback of the e-mail functions GetDialogValue, SendMessage and ShowMessageDialog.

#include "host/FunctionCallbacks.h"

#include <new>
#include <optional>

#include "files/DebugLog.h"
#include "files/clsFuncDebug.h"
#include "host/CallbackCrashGuard.h"
#include "host/FunctionCallbacksInternal.h"
#include "host/FunctionHandlers.h"
#include "host/clsCallGate.h"
#include "host/clsParameterExtractor.h"

namespace {

constexpr int16_t kGetDialogValueId = 10;
constexpr int16_t kSendMessageId = 20;
constexpr int16_t kShowMessageDialogId = 30;

// A parameter that is an attachment rather than a named value.
constexpr int kAttachment = -1;

// One parameter of a function: its position, the name it joins the collection under (or the
// attachment it fills), the kind asked of the extractor, whether it is read even when empty
// (otherwise only when the host passed it and it is not empty), and whether its text names mailboxes
// or files, which a U+0000 unit must not cut short.
struct stcParameterRule {
    uint32_t Position;
    const char16_t* Name;
    int Kind;
    bool Always;
    bool NamesMailboxOrFile;
};

const stcParameterRule kGetDialogValueRules[] = {{0, u"Which", pkText, true, false}};

const stcParameterRule kSendMessageRules[] = {
    {0, u"To", pkList, true, true},
    {1, u"Subject", pkText, true, false},
    {2, u"Body", pkList, false, false},
    {3, u"Attachment1", kAttachment, false, true},
    {4, u"Attachment2", kAttachment, false, true},
    {5, u"Attachment3", kAttachment, false, true},
};

const stcParameterRule kShowMessageDialogRules[] = {
    {0, u"Addresses", pkList, false, true},
    {1, u"Subject", pkText, false, false},
    {2, u"Body", pkList, false, false},
    {3, u"Attachment1", kAttachment, false, true},
    {4, u"Attachment2", kAttachment, false, true},
    {5, u"Attachment3", kAttachment, false, true},
    {6, u"MergeFields", pkList, false, false},
    {7, u"Containers", pkList, false, false},
    {8, u"SendEmail", pkBoolean, false, false},
};

struct stcFunctionRules {
    const char* BaseName;
    const stcParameterRule* Rules;
    size_t RuleCount;
    // Fewer parameters than this give the count error.
    uint32_t MinimumCount;
};

std::optional<stcFunctionRules> RulesFor(int16_t functionId) {
    switch (functionId) {
        case kGetDialogValueId:
            return stcFunctionRules{"GetDialogValue", kGetDialogValueRules, 1, 1};
        case kSendMessageId:
            return stcFunctionRules{"SendMessage", kSendMessageRules, 6, 2};
        case kShowMessageDialogId:
            return stcFunctionRules{"ShowMessageDialog", kShowMessageDialogRules, 9, 0};
        default:
            return std::nullopt;
    }
}

// The three attachment values handed to SendMessage and ShowMessageDialog; empty unless a parameter
// fills them.
struct stcAttachments {
    std::optional<fmx::DataHolder> Values[3];
    fmx::Data* At(int index) const { return Values[index] ? Values[index]->get() : nullptr; }
};

// Copies an attachment parameter: a container holding streams as its data, a text (and a container
// that only refers to a file, by its reference text) as a text naming a file. Answers false for any
// other kind of value.
bool CopyAttachment(const fmx::DataVect& parameters, uint32_t position, fmx::Data& attachment) {
    int type = parameters.At(position).GetNativeType();
    if (type == fmx::kDTBinary) {
        const fmx::BinaryData& binary = parameters.AtAsBinaryData(position);
        if (binary.GetCount() > 0) {
            attachment.SetBinaryData(binary, true);
            return true;
        }
        type = fmx::kDTText;
    }
    if (type != fmx::kDTText) return false;
    attachment.SetAsText(parameters.AtAsText(position), parameters.At(position).GetLocale(), fmx::kDTText);
    return true;
}

// Reads the parameters by the function's rules; the first refusal sets the error text and ends it.
void ReadParameters(const stcFunctionRules& function, const fmx::DataVect& parameters, stcCallbackCall& call,
                    stcAttachments& attachments) {
    UniString baseName(function.BaseName);
    uint32_t count = parameters.Size();
    int attachmentIndex = 0;
    for (size_t i = 0; i < function.RuleCount; ++i) {
        const stcParameterRule& rule = function.Rules[i];
        bool isAttachment = rule.Kind == kAttachment;
        int slot = isAttachment ? attachmentIndex++ : -1;
        if (!rule.Always && (count <= rule.Position || parameters.At(rule.Position).IsEmpty())) continue;
        if (rule.NamesMailboxOrFile && count > rule.Position &&
            ParameterHoldsZeroUnit(parameters.At(rule.Position))) {
            call.ErrorText = ZeroUnitErrorText(baseName, UniString(rule.Name));
            return;
        }
        if (isAttachment) {
            if (!CopyAttachment(parameters, rule.Position, *attachments.At(slot))) {
                call.ErrorText =
                    UniString(u"ERROR: ") + baseName + UniString(u": The '") + UniString(rule.Name) +
                    UniString(u"' parameter must be either a Path and File Name or a Container field.");
                return;
            }
            continue;
        }
        if (!gParameterExtractor->GetParameter(parameters.At(rule.Position), &call.Work, rule.Kind) ||
            !AddParameterCopy(call.Parameters, call.Work, UniString(rule.Name))) {
            call.ErrorText = ParameterErrorText(baseName, UniString(rule.Name), rule.Kind);
            return;
        }
    }
}

// The handler's answer, or the not-available text when its layer is not part of the build.
clsSingleVar CallHandler(int16_t functionId, const UniString& baseName, const fmx::ExprEnv& environment,
                         stcCallbackCall& call, stcAttachments& attachments) {
    const stcFunctionHandlers& handlers = GetFunctionHandlers();
    auto mailHandler = functionId == kSendMessageId ? handlers.SendMessage : handlers.ShowMessageDialog;
    if (functionId == kGetDialogValueId && handlers.GetDialogValue != nullptr) {
        return handlers.GetDialogValue(&call.Parameters);
    }
    if (functionId != kGetDialogValueId && mailHandler != nullptr) {
        return mailHandler(&call.Parameters, attachments.At(0), attachments.At(1), attachments.At(2),
                           environment);
    }
    clsSingleVar answer;
    answer.Type = vtText;
    answer.Text = FunctionNotAvailableText(baseName);
    return answer;
}

void RunPluginFunction(int16_t functionId, const fmx::ExprEnv& environment, const fmx::DataVect& parameters,
                       fmx::Data& result, clsFuncDebug& scope, CallbackCrashGuard& guard,
                       stcCallbackCall& call, stcAttachments& attachments, clsCallGate& gate) {
    std::optional<stcFunctionRules> function = RulesFor(functionId);
    // Named from the start: a failed allocation anywhere in the call is answered under this name.
    if (function) guard.SetLabel(function->BaseName);
    call.ResultLocale.emplace(1);
    // A send or a dialog uses the global message, its values and the status window for its whole run:
    // none starts while another call holds them or runs on another thread.
    const bool holds = functionId != kGetDialogValueId;
    if (!gate.Admitted() || (holds && !gate.Hold())) {
        call.ErrorText =
            clsCallGate::BusyText(UniString(function ? function->BaseName : "PluginFunctionCallback"));
        FinishCallbackCall(call, parameters, result, scope, dlError);
        return;
    }
    for (auto& value : attachments.Values) value.emplace();
    if (!CreateParameterExtractor()) {
        WriteDebugLog(dlError, kNoParameterExtractor);
        call.ErrorText = UniString(u"ERROR: ") +
                         UniString(function ? function->BaseName : "PluginFunctionCallback") +
                         UniString(u": ") + UniString(kNoParameterExtractor);
    } else {
        call.ErrorText = UniString(u"ERROR: PluginFunctionCallback: Unknown Plug-in Function.");
        if (function) {
            UniString baseName(function->BaseName);
            guard.SetLabel(function->BaseName);
            scope.Log(dlInfo, baseName);
            call.ErrorText.Clear();
            if (parameters.Size() < function->MinimumCount) {
                call.ErrorText =
                    UniString(u"ERROR: ") + baseName + UniString(u": Incorrect number of parameters.");
            } else {
                ReadParameters(*function, parameters, call, attachments);
                if (call.ErrorText.Length == 0) {
                    call.Result.Assign(CallHandler(functionId, baseName, environment, call, attachments));
                }
            }
        }
    }
    FinishCallbackCall(call, parameters, result, scope, dlError);
}

}  // namespace

fmx::ErrorCode PluginFunctionCallback(int16_t functionId, const fmx::ExprEnv& environment,
                                      const fmx::DataVect& parameters, fmx::Data& result) {
    // A failed allocation before the guard runs (the debug scope, the gate) is answered here.
    try {
        // First made, last gone: a shutdown held during the call runs after everything below has ended.
        clsCallGate gate(clsCallGate::otRefuse);
        clsFuncDebug scope(u"PluginFunctionCallback");
        CallbackCrashGuard guard("PluginFunctionCallback");
        stcCallbackCall call;
        stcAttachments attachments;
        bool completed = guard.Run([&] {
            RunPluginFunction(functionId, environment, parameters, result, scope, guard, call, attachments,
                              gate);
        });
        if (!completed) guard.StoreCrashResult(result, call.Locale());
    } catch (const std::bad_alloc&) {
        const std::optional<stcFunctionRules> function = RulesFor(functionId);
        CallbackCrashGuard::StoreOutOfMemoryResult(function ? function->BaseName : "PluginFunctionCallback",
                                                   result, nullptr);
    }
    return 0;
}
