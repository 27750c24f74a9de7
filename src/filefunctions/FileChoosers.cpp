/*
 * Runs the two chooser functions. Each refuses when the host cannot show windows. Each starts an
 * XFileSpec at the optional StartPath, reads a trimmed Prompt and calls the dialog through the
 * FileChooserDialogs table. The file chooser also turns FileTypes into filter lines and picks open
 * or save-as. A failure there answers the location's error text, while the folder chooser answers
 * empty text on cancel.
 */
#include "filefunctions/FileChoosers.h"

#include <memory>
#include <new>

#include "filefunctions/FileChooserDialogs.h"
#include "filefunctions/FileFuncParams.h"
#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"
#include "host/HostGlobals.h"

clsSingleVar DoFileSelectFileWithDialog(clsMultiVar* params) {
    clsFuncDebug debug(u"DoFileSelectFileWithDialog", dlFull);
    UniString prefix(u"ERROR: File_SelectFileWithDialog: ");
    clsSingleVar result = FileFuncText(UniString());
    if (!HostCanShowWindows()) {
        return FileFuncAnswer(
            result, prefix + UniString(u"This function is not available from FileMaker Server or the Web "
                                       u"Publishing Engine."));
    }
    XFileSpec location;
    UniString startPath = FileFuncParam(params, u"StartPath");
    // An empty StartPath leaves the location as constructed.
    if (startPath.Length > 0) location.SetPath(startPath);

    std::unique_ptr<UniStringList> fileTypes;
    UniString typeText = FileFuncParam(params, u"FileTypes").Trim();
    if (typeText.Length > 0) {
        // A nothrow allocation turns a failure into an error answer instead of an exception.
        fileTypes.reset(new (std::nothrow) UniStringList());
        if (!fileTypes) {
            return FileFuncAnswer(result, prefix + UniString(u"Could not allocate memory for File Types."));
        }
        fileTypes->AppendText(typeText);
        GetFileChooserDialogs().GenerateFileTypeList(fileTypes.get());
    }
    // For example, " saveas " trims and upper-cases to SAVEAS and gives kind 1; "OPEN", empty or
    // any other text gives 0.
    int kind = FileFuncParam(params, u"DialogType").Trim().UpperCase() == UniString(u"SAVEAS") ? 1 : 0;
    UniString prompt = FileFuncParam(params, u"Prompt").Trim();
    int filterIndex = -1;
    if (!GetFileChooserDialogs().SelectFile(&location, kind, fileTypes.get(), &filterIndex, false, prompt)) {
        return FileFuncAnswer(result, prefix + location.GetErrorText());
    }
    // True keeps the last element, so the answer is the chosen file's full path, not its folder.
    return FileFuncText(FileFuncPathText(location, true));
}

clsSingleVar DoFileSelectFolderWithDialog(clsMultiVar* params) {
    clsFuncDebug debug(u"DoFileSelectFolderWithDialog", dlFull);
    clsSingleVar result = FileFuncText(UniString());
    if (!HostCanShowWindows()) {
        return FileFuncAnswer(result, UniString(u"ERROR: File_SelectFolderWithDialog: This function is not "
                                                u"available from FileMaker Server or the Web Publishing "
                                                u"Engine."));
    }
    XFileSpec location;
    UniString startPath = FileFuncParam(params, u"StartPath");
    if (startPath.Length > 0) location.SetPath(startPath);
    UniString prompt = FileFuncParam(params, u"Prompt").Trim();
    if (GetFileChooserDialogs().SelectFolder(&location, prompt)) {
        // psWindows adds a backslash to the end. If the dialog is cancelled, result keeps the
        // empty text set above.
        result = FileFuncText(AddPathSeparator(FileFuncPathText(location, true), psWindows));
    }
    return result;
}
