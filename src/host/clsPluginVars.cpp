#include "host/clsPluginVars.h"

#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"

stcPluginVarsMakers gPluginVarsMakers;
clsPluginVars* gPluginVars = nullptr;

namespace {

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
        if (TempFileList && !IsBlankList(*TempFileList)) {
            for (const UniString& path : TempFileList->Items) {
                XFileSpec file;
                file.SetPath(path);
                file.XRemoveFile();
            }
        }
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
