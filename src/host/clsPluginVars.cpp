#include "host/clsPluginVars.h"

#include <utility>
#include <vector>

#include "files/DebugLog.h"
#include "files/TempFileRemoval.h"
#include "files/clsFuncDebug.h"

stcPluginVarsMakers gPluginVarsMakers;
clsPluginVars* gPluginVars = nullptr;

namespace {

// How long the end waits for the removal of the temporary files before it leaves it behind.
constexpr int kRemovalWaitMs = 250;

// No lines, or exactly one line that is empty.
bool IsBlankList(const UniStringList& list) {
    return list.Items.empty() || (list.Items.size() == 1 && list.Items[0].Length == 0);
}

}  // namespace

clsPluginVars::clsPluginVars() {
    if (gPluginVarsMakers.MakeEmail) Email = gPluginVarsMakers.MakeEmail();
    clsFuncDebug debug(u"clsPluginVars Constructor", dlFull);
    SendValues = nullptr;
    MergeFieldList = nullptr;
    TempFileList = nullptr;
    StatusTitleSet = false;
}

clsPluginVars::~clsPluginVars() {
    delete SendValues;
    SendValues = nullptr;
    delete MergeFieldList;
    MergeFieldList = nullptr;
    try {
        clsFuncDebug debug(u"clsPluginVars Destructor", dlFull);
        std::vector<UniString> paths;
        if (TempFileList && !IsBlankList(*TempFileList)) paths = TempFileList->Items;
        // Removed on threads of their own: a temporary folder that stops answering never holds the
        // host at shutdown (what does not end in time is left behind). The send folders kept for the
        // callers, and any other left, go with the sweep.
        if (!paths.empty()) TempFileRemoval::RemoveAside(paths);
        TempSendFolder::ReleaseAll();
        TempFileRemoval::Settle(kRemovalWaitMs);
    } catch (...) {
        // Memory ran out: the temporary files left are logged, not removed.
        try {
            WriteDebugLog(dlError, u"clsPluginVars: memory ran out while temporary files were removed.");
        } catch (...) {
        }
    }
    delete TempFileList;
    TempFileList = nullptr;
    if (Email && gPluginVarsMakers.FreeEmail) gPluginVarsMakers.FreeEmail(Email);
    Email = nullptr;
}
