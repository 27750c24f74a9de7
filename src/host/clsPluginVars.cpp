#include "host/clsPluginVars.h"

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
    {
        clsFuncDebug debug(u"clsPluginVars Destructor", dlFull);
        delete SendValues;
        SendValues = nullptr;
        delete MergeFieldList;
        MergeFieldList = nullptr;
        if (TempFileList) {
            if (!IsBlankList(*TempFileList)) {
                for (const UniString& path : TempFileList->Items) {
                    XFileSpec file;
                    file.SetPath(path);
                    file.XRemoveFile();
                }
            }
            delete TempFileList;
            TempFileList = nullptr;
        }
    }
    if (Email && gPluginVarsMakers.FreeEmail) gPluginVarsMakers.FreeEmail(Email);
    Email = nullptr;
}
