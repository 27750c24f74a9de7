/*
 * Keeps one process-wide table of chooser dialog functions. Complete fills any null entry with the
 * XFileSpec routine, so every entry is always callable. SetFileChooserDialogs swaps the table and
 * returns the one in use, so a test can put it back.
 */
#include "filefunctions/FileChooserDialogs.h"

#include "files/XFileSpec.h"

namespace {

bool SelectFileWithSpec(XFileSpec* location, int kind, UniStringList* fileTypes, int* filterIndex,
                        bool hideFileTypes, const UniString& prompt) {
    return location->SelectFileNameDlg(kind, fileTypes, filterIndex, hideFileTypes, prompt);
}

bool SelectFolderWithSpec(XFileSpec* location, const UniString& prompt) {
    return location->SelectDirNameDlg(prompt);
}

// Works on a copy, so the caller's table with its nulls is unchanged.
stcFileChooserDialogs Complete(stcFileChooserDialogs dialogs) {
    if (dialogs.SelectFile == nullptr) dialogs.SelectFile = &SelectFileWithSpec;
    if (dialogs.SelectFolder == nullptr) dialogs.SelectFolder = &SelectFolderWithSpec;
    if (dialogs.GenerateFileTypeList == nullptr)
        dialogs.GenerateFileTypeList = &XFileSpec::GenerateFileTypeList;
    return dialogs;
}

stcFileChooserDialogs gDialogs = Complete(stcFileChooserDialogs());

}  // namespace

const stcFileChooserDialogs& GetFileChooserDialogs() {
    return gDialogs;
}

stcFileChooserDialogs SetFileChooserDialogs(const stcFileChooserDialogs& dialogs) {
    // Copied before the assignment, so the returned table is the completed one that was in use,
    // with no nulls.
    stcFileChooserDialogs previous = gDialogs;
    gDialogs = Complete(dialogs);
    return previous;
}
