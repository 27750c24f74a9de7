#include "filefunctions/FileChooserDialogs.h"

#include "files/XFileSpec.h"

namespace {

bool CancelledFileDialog(XFileSpec* location, int, UniStringList*, int*, bool, const UniString&) {
    location->ErrorText = UniString(u"Dialog Canceled.");
    return false;
}

bool CancelledFolderDialog(XFileSpec* location, const UniString&) {
    location->ErrorText = UniString(u"A Dir was not Chosen");
    return false;
}

void KeepFileTypes(UniStringList*) {}

stcFileChooserDialogs Complete(stcFileChooserDialogs dialogs) {
    if (dialogs.SelectFile == nullptr) dialogs.SelectFile = &CancelledFileDialog;
    if (dialogs.SelectFolder == nullptr) dialogs.SelectFolder = &CancelledFolderDialog;
    if (dialogs.GenerateFileTypeList == nullptr) dialogs.GenerateFileTypeList = &KeepFileTypes;
    return dialogs;
}

stcFileChooserDialogs gDialogs = Complete(stcFileChooserDialogs());

}  // namespace

const stcFileChooserDialogs& GetFileChooserDialogs() {
    return gDialogs;
}

stcFileChooserDialogs SetFileChooserDialogs(const stcFileChooserDialogs& dialogs) {
    stcFileChooserDialogs previous = gDialogs;
    gDialogs = Complete(dialogs);
    return previous;
}
