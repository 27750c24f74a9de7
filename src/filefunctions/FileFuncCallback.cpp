#include "filefunctions/FileFuncCallback.h"

#include "filefunctions/FileChoosers.h"
#include "filefunctions/FileFuncTable.h"
#include "filefunctions/FileFuncsRegistry.h"
#include "filefunctions/FileGetPath.h"
#include "filefunctions/FileImport.h"
#include "filefunctions/FileOperations.h"
#include "files/DebugLog.h"
#include "files/clsFuncDebug.h"
#include "functions/ContainerExport.h"
#include "host/CallbackCrashGuard.h"
#include "host/FunctionCallbacksInternal.h"
#include "host/HostValueConversions.h"
#include "host/clsCallGate.h"
#include "host/clsParameterExtractor.h"
#include "text/clsReadyAnswer.h"

namespace {

// One parameter a function reads: its 0-based position, its name, whether it is read whenever the
// count check passed (otherwise only when the host passed it and it is not empty), and whether it
// names a file or folder, which a U+0000 unit must not cut short.
struct stcFileParam {
    uint32_t Position;
    const char16_t* Name;
    bool Required;
    bool NamesFile;
};

// What the callback does for one function: the fewest parameters it accepts, the parameters it reads
// and, for the hidden variants, the fixed path type it passes instead.
struct stcFileCall {
    uint32_t MinimumCount;
    stcFileParam Params[3];
    int ParamCount;
    const char16_t* FixedType;
};

// clang-format off
stcFileCall CallFor(int16_t id) {
    switch (id) {
        case 2010:
        case 2090:
            return {2, {{0, u"Source", true, true}, {1, u"Destination", true, true}}, 2, nullptr};
        case 2020:
        case 2035:
        case 2055:
            return {1, {{0, u"Folder", true, true}}, 1, nullptr};
        case 2030:
        case 2040:
        case 2110:
            return {1, {{0, u"File", true, true}}, 1, nullptr};
        case 2050:
            return {2, {{1, u"Path", true, true}, {2, u"SaveAs", false, true}, {3, u"ReqType", false, false}},
                    3, nullptr};
        case 2065:
            return {1, {{0, u"Type", true, false}}, 1, nullptr};
        case 2060:
            return {0, {}, 0, u"DB"};
        case 2070:
            return {0, {}, 0, u"FM"};
        case 2075:
            return {0, {}, 0, u"Root"};
        case 2080:
            return {1, {{0, u"File", true, true}, {1, u"Type", false, false}}, 2, nullptr};
        case 2100:
            return {2, {{0, u"File", true, true}, {1, u"NewName", true, true}}, 2, nullptr};
        default:  // the two choosers
            return {0, {{0, u"StartPath", false, true}, {1, u"Prompt", false, false}}, 2, nullptr};
    }
}

// clang-format on

// The answer of a function that acts, stored as the host's result before the action; once the action
// is done, that answer stands whatever fails after it.
class clsHostReadyAnswer final : public clsReadyAnswer {
public:
    clsHostReadyAnswer(stcCallbackCall& call, const fmx::DataVect& parameters, fmx::Data& result)
        : call_(call), parameters_(parameters), result_(result) {}

    void Store(const clsSingleVar& answer) override {
        stored_ = false;
        if (!call_.ResultLocale) call_.ResultLocale.emplace(1);
        if (parameters_.Size() > 0) **call_.ResultLocale = parameters_.At(0).GetLocale();
        SingleVarToFMData(answer, result_, **call_.ResultLocale);
        stored_ = true;
    }
    void Acted() noexcept override { acted_ = stored_; }
    // The action is done and its answer stored: nothing may replace it.
    bool Final() const { return acted_; }

private:
    stcCallbackCall& call_;
    const fmx::DataVect& parameters_;
    fmx::Data& result_;
    bool stored_ = false;
    bool acted_ = false;
};

// Calls the function's work; false when File_Import stored the result itself.
// clang-format off
bool CallFunction(int16_t id, const fmx::DataVect& parameters, stcCallbackCall& call, fmx::Data& result,
                  clsReadyAnswer* ready) {
    clsMultiVar* params = &call.Parameters;
    switch (id) {
        case 2010: call.Result.Assign(DoFileCopy(params, ready)); break;
        case 2020: call.Result.Assign(DoFileCreateFolder(params, ready)); break;
        case 2030: call.Result.Assign(DoFileDelete(params, ready)); break;
        case 2035: call.Result.Assign(DoFileDeleteFolder(params, ready)); break;
        case 2040: call.Result.Assign(DoFileExists(params)); break;
        case 2055: call.Result.Assign(DoFileFolderExists(params)); break;
        case 2065:
        case 2060:
        case 2070:
        case 2075: call.Result.Assign(DoFileGetPath(params)); break;
        case 2090: call.Result.Assign(DoFileMove(params, ready)); break;
        case 2100: call.Result.Assign(DoFileRename(params, ready)); break;
        case 2115: call.Result.Assign(DoFileSelectFileWithDialog(params)); break;
        case 2116: call.Result.Assign(DoFileSelectFolderWithDialog(params)); break;
        case 2110: call.Result.Assign(DoFileSize(params)); break;
        case 2080:
            call.ErrorText = DoFileImport(params, result);
            return call.ErrorText.Length > 0;
        default:  // File_Export
            call.Result.Assign(DoFileExport(&call.Result, parameters.At(0), params, ready, true));
            break;
    }
    return true;
}
// clang-format on

// The work of one call; false when the result is already stored.
bool RunFileFunction(int16_t functionId, const fmx::DataVect& parameters, fmx::Data& result,
                     clsFuncDebug& scope, CallbackCrashGuard& guard, stcCallbackCall& call,
                     clsCallGate& gate, clsReadyAnswer* ready) {
    call.ResultLocale.emplace(1);
    const stcFileFuncEntry* entry = FindFileFunc(functionId);
    // A chooser is a modal dialog: none opens while another call holds the shared state or runs on
    // another thread.
    const bool chooser =
        entry != nullptr && (gFileFuncsMask & entry->MaskBit) != 0 && entry->FlagsKind == ffkDialog;
    if (!gate.Admitted() || (chooser && !gate.Hold())) {
        call.ErrorText =
            clsCallGate::BusyText(UniString(entry != nullptr ? entry->BaseName : "FileFuncCallback"));
        return true;
    }
    if (!CreateParameterExtractor()) {
        WriteDebugLog(dlError, kNoParameterExtractor);
        call.ErrorText = UniString(kNoParameterExtractor);
        return true;
    }
    call.ErrorText = UniString(u"ERROR: FileFuncCallback: Unknown File Function.");
    if (entry == nullptr || (gFileFuncsMask & entry->MaskBit) == 0) return true;

    UniString baseName(entry->BaseName);
    guard.SetLabel(entry->BaseName);
    scope.Log(dlInfo, baseName);
    call.ErrorText.Clear();
    stcFileCall function = CallFor(functionId);
    uint32_t count = parameters.Size();
    if (count < function.MinimumCount) {
        call.ErrorText = UniString(u"ERROR: ") + baseName + UniString(u": Incorrect number of parameters.");
        return true;
    }
    if (functionId == 2050) {
        int type = parameters.At(0).GetNativeType();
        if (type != fmx::kDTBinary && type != fmx::kDTText) {
            call.ErrorText =
                UniString(u"ERROR: File_Export: The 'Container' parameter must be a container field.");
            return true;
        }
    }
    for (int i = 0; i < function.ParamCount; ++i) {
        const stcFileParam& param = function.Params[i];
        if (!param.Required && (count <= param.Position || parameters.At(param.Position).IsEmpty())) continue;
        if (param.NamesFile && count > param.Position && ParameterHoldsZeroUnit(parameters.At(param.Position))) {
            call.ErrorText = ZeroUnitErrorText(baseName, UniString(param.Name));
            return true;
        }
        if (!gParameterExtractor->GetParameter(parameters.At(param.Position), &call.Work, pkText) ||
            !AddParameterCopy(call.Parameters, call.Work, UniString(param.Name))) {
            call.ErrorText = ParameterErrorText(baseName, UniString(param.Name), pkText);
            return true;
        }
    }
    if (function.FixedType != nullptr) {
        call.Parameters.AddText(UniString(u"Type"), UniString(function.FixedType), true);
    }
    return CallFunction(functionId, parameters, call, result, ready);
}

}  // namespace

fmx::ErrorCode FileFuncCallback(int16_t functionId, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                fmx::Data& result) {
    // Whether a function's action is done with its answer stored: a failure after it changes nothing.
    bool final = false;
    // A failed allocation before the guard runs (the debug scope, the gate) is answered here.
    try {
        // First made, last gone: a shutdown held during the call runs after everything below has ended.
        clsCallGate gate(clsCallGate::otRefuse);
        clsFuncDebug scope(u"FileFuncCallback");
        CallbackCrashGuard guard("FileFuncCallback");
        stcCallbackCall call;
        clsHostReadyAnswer ready(call, parameters, result);
        bool completed = guard.Run([&] {
            const bool finish = RunFileFunction(functionId, parameters, result, scope, guard, call, gate, &ready);
            final = ready.Final();
            if (final) {
                scope.Log(dlResult, call.Result.Text);
            } else if (finish) {
                FinishCallbackCall(call, parameters, result, scope, dlError);
            }
        });
        final = final || ready.Final();
        if (!completed && !final) guard.StoreCrashResult(result, call.Locale());
    } catch (const std::bad_alloc&) {
        if (!final) CallbackCrashGuard::StoreOutOfMemoryResult("FileFuncCallback", result, nullptr);
    }
    return 0;
}
