/*
 * Implements the File_ operations on files and folders. Copy and Move run through one Transfer
 * routine, told apart by a stcTransferWords table. Each acting function checks its parameters with
 * early returns and builds the success answer. It then runs the action through ActWithReadyAnswer,
 * which hands that answer to ready before acting and reports Acted only after success. Rename,
 * Delete and Size share CheckExistingFile, while the tests and the size change nothing on disk.
 * Every error goes through FileFuncAnswer with an empty clsSingleVar.
 */
#include "filefunctions/FileOperations.h"

#include "filefunctions/FileFuncParams.h"
#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"
#include "text/clsReadyAnswer.h"

namespace {

// Short form for building a UniString from a literal while joining error texts.
UniString U(const char16_t* text) {
    return UniString(text);
}

// The words that tell File_Copy and File_Move apart.
struct stcTransferWords {
    const char16_t* Prefix;     // "ERROR: File_Copy: "
    const char16_t* Verb;       // "copy"
    const char16_t* Done;       // "Copied "
    const char16_t* Failed;     // "File Copy Failed: "
    const char16_t* ScopeName;  // "DoFileCopy"
    // True selects XMoveFile over XCopyFile in Transfer's action.
    bool Move;
};

// The two fixed word sets, passed to Transfer by DoFileCopy and DoFileMove.
const stcTransferWords kCopyWords = {u"ERROR: File_Copy: ", u"copy",       u"Copied ",
                                     u"File Copy Failed: ", u"DoFileCopy", false};
const stcTransferWords kMoveWords = {u"ERROR: File_Move: ", u"move",       u"Moved ",
                                     u"File Move Failed: ", u"DoFileMove", true};

// Runs an action with its answer made ready before it (`ready`, when given, stores it and is told
// once the action is done): the answer `doneText` when the action is done, else `failed` followed by
// the location's error text.
template <class Act>
clsSingleVar ActWithReadyAnswer(const UniString& doneText, clsReadyAnswer* ready, Act act, const UniString& failed,
                                XFileSpec& location) {
    // The answer is built before act runs, so what ready stores is always the success text.
    clsSingleVar answer = FileFuncText(doneText);
    if (ready != nullptr) ready->Store(answer);
    // On failure, ready keeps the stored answer but never gets Acted. The returned value is failed
    // joined with the location's error text, for example "File Copy Failed: " followed by what the
    // source reports.
    if (!act()) return FileFuncText(failed + location.GetErrorText());
    // Acted follows only a true result from act.
    if (ready != nullptr) ready->Acted();
    return answer;
}

// Checks in order: Source given, Source valid and an existing file, Destination given, Destination
// valid, and no separator-ended Destination that is not a folder. The first failure is answered,
// and nothing on disk is touched.
clsSingleVar Transfer(clsMultiVar* params, const stcTransferWords& words, clsReadyAnswer* ready) {
    clsFuncDebug debug(words.ScopeName, dlFull);
    UniString prefix(words.Prefix);
    UniString error;
    clsSingleVar result;
    UniString sourceText = FileFuncParam(params, u"Source");
    if (sourceText.Length == 0) {
        // result is never filled; it is the empty value that FileFuncAnswer pairs with the error
        // text.
        return FileFuncAnswer(result, prefix + U(u"You must specify the Source File ('Source' parameter)."));
    }
    XFileSpec source;
    source.SetPath(sourceText);
    bool isFolder = false;
    bool isFile = false;
    // The three source cases share one return below: an invalid path, a folder, or nothing there.
    if (!source.IsValid(&isFolder, &isFile, false, false)) {
        error = prefix + U(u"Source File is invalid: ") + source.GetErrorText();
    } else if (isFolder) {
        error = prefix + U(u"You cannot ") + U(words.Verb) +
                U(u" Folders with this function; you must specify a File.");
    } else if (!isFile) {
        error = prefix + U(u"Source File does not exist.");
    }
    if (error.Length > 0) return FileFuncAnswer(result, error);

    UniString destinationText = FileFuncParam(params, u"Destination");
    if (destinationText.Length == 0) {
        return FileFuncAnswer(
            result, prefix + U(u"You must specify the File Destination ('Destination' parameter)."));
    }
    XFileSpec destination;
    destination.SetPath(destinationText);
    bool destinationFolder = false;
    // Only the folder flag is asked for, because the destination may be an existing folder or a
    // new file's path.
    if (!destination.IsValid(&destinationFolder, nullptr, false, false)) {
        return FileFuncAnswer(result,
                              prefix + U(u"File Destination is invalid: ") + destination.GetErrorText());
    }
    // A destination written with a separator at its end names a folder, never a new file.
    const char16_t last = destinationText[destinationText.Length];
    // For example, "D:\Backup\" where Backup is missing passes IsValid but is no folder, so the
    // error names it.
    if (!destinationFolder && (last == u'/' || last == u'\\')) {
        return FileFuncAnswer(result, prefix + U(u"File Destination is invalid: Folder does not exist: ") +
                                          destination.GetFileOrDirName(psNative));
    }
    // The answer names the destination as given (a folder stays the folder); it is made before the
    // action, so that nothing can fail once the file went.
    return ActWithReadyAnswer(
        U(words.Done) + FileFuncPathText(source, true) + U(u" to ") + FileFuncPathText(destination, true), ready,
        [&] {
            // The action runs on source with destination as its target. The lambda captures by
            // reference, and both extra arguments are empty texts.
            return words.Move ? source.XMoveFile(&destination, UniString(), UniString())
                              : source.XCopyFile(&destination, UniString(), UniString());
        },
        prefix + U(words.Failed), source);
}

// Parses the parameter and checks that it names an existing file: the error text, empty when it does.
UniString CheckExistingFile(XFileSpec& location, const UniString& prefix, const char16_t* verb) {
    // Used by Rename, Delete and Size, which check for an invalid path, then a folder, then a
    // missing file, in that order.
    bool isFolder = false;
    bool isFile = false;
    if (!location.IsValid(&isFolder, &isFile, false, false)) {
        return prefix + U(u"File Name is invalid: ") + location.GetErrorText();
    }
    if (isFolder) {
        // verb carries its object too, so "rename Folders" gives "You cannot rename Folders with
        // this function; you must specify a File."
        return prefix + U(u"You cannot ") + U(verb) + U(u" with this function; you must specify a File.");
    }
    if (!isFile) return prefix + U(u"File does not exist.");
    return UniString();
}

}  // namespace

// Copy and Move differ only in the word set passed to Transfer.
clsSingleVar DoFileCopy(clsMultiVar* params, clsReadyAnswer* ready) {
    return Transfer(params, kCopyWords, ready);
}

clsSingleVar DoFileMove(clsMultiVar* params, clsReadyAnswer* ready) {
    return Transfer(params, kMoveWords, ready);
}

clsSingleVar DoFileRename(clsMultiVar* params, clsReadyAnswer* ready) {
    clsFuncDebug debug(u"DoFileRename", dlFull);
    UniString prefix(u"ERROR: File_Rename: ");
    clsSingleVar result;
    UniString fileText = FileFuncParam(params, u"File");
    if (fileText.Length == 0) {
        return FileFuncAnswer(result, prefix + U(u"You must specify the File to Rename ('File' parameter)."));
    }
    XFileSpec file;
    file.SetPath(fileText);
    // The file checks run before NewName is read, so their errors win over an empty NewName.
    UniString error = CheckExistingFile(file, prefix, u"rename Folders");
    if (error.Length > 0) return FileFuncAnswer(result, error);
    UniString newName = FileFuncParam(params, u"NewName");
    if (newName.Length == 0) {
        return FileFuncAnswer(
            result, prefix + U(u"You must specify a new Name for the File ('NewName' parameter). (2)"));
    }
    // A new name stays in the file's folder: a "/" or a "\\" (a Windows path) would make another name
    // than the one asked for.
    if (newName.FindChar(u'/') > 0 || newName.FindChar(u'\\') > 0) {
        return FileFuncAnswer(result, prefix + U(u"File Renaming Failed: Invalid File Name: ") + newName);
    }
    // The location follows its file to the name made: the answer names it, made before the action.
    XFileSpec renamed(file);
    renamed.SelectParentDir();
    // NewName is escaped as a path element here, but XRenameFile below receives it unescaped.
    renamed.AddFileOrDirName(XFileSpec::EscapeElement(newName));
    return ActWithReadyAnswer(
        U(u"Renamed ") + FileFuncPathText(file, true) + U(u" to ") + renamed.GetFileOrDirName(psNative), ready,
        [&] { return file.XRenameFile(newName, UniString()); }, prefix + U(u"File Renaming Failed: "), file);
}

clsSingleVar DoFileDelete(clsMultiVar* params, clsReadyAnswer* ready) {
    clsFuncDebug debug(u"DoFileDelete", dlFull);
    UniString prefix(u"ERROR: File_Delete: ");
    clsSingleVar result;
    UniString fileText = FileFuncParam(params, u"File");
    if (fileText.Length == 0) {
        return FileFuncAnswer(result, prefix + U(u"You must specify a File to Delete ('File' parameter)."));
    }
    XFileSpec file;
    file.SetPath(fileText);
    UniString error = CheckExistingFile(file, prefix, u"delete Folders");
    if (error.Length > 0) return FileFuncAnswer(result, error);
    // Same shape as Rename: the path and " Deleted." become the answer, built while the file still
    // exists.
    return ActWithReadyAnswer(
        FileFuncPathText(file, true) + U(u" Deleted."), ready, [&] { return file.XRemoveFile(UniString()); },
        prefix + U(u"File Deletion Failed: "), file);
}

clsSingleVar DoFileDeleteFolder(clsMultiVar* params, clsReadyAnswer* ready) {
    clsFuncDebug debug(u"DoFileDeleteFolder", dlFull);
    UniString prefix(u"ERROR: File_DeleteFolder: ");
    clsSingleVar result;
    UniString folderText = FileFuncParam(params, u"Folder");
    if (folderText.Length == 0) {
        return FileFuncAnswer(result,
                              prefix + U(u"You must specify a Folder to Delete ('Folder' parameter)."));
    }
    XFileSpec folder;
    folder.SetPath(folderText);
    bool isFolder = false;
    bool isFile = false;
    UniString error;
    // Mirrors CheckExistingFile with file and folder swapped, so a path to a file is refused
    // rather than deleted.
    if (!folder.IsValid(&isFolder, &isFile, false, false)) {
        error = prefix + U(u"Folder Name is invalid: ") + folder.GetErrorText();
    } else if (isFile) {
        error = prefix + U(u"You cannot delete Files with this function; you must specify a Folder.");
    } else if (!isFolder) {
        error = prefix + U(u"Folder does not exist.");
    }
    if (error.Length > 0) return FileFuncAnswer(result, error);
    // When XRemoveDir refuses, the folder's error text follows "Folder Deletion Failed: ".
    return ActWithReadyAnswer(
        FileFuncPathText(folder, true) + U(u" Deleted."), ready, [&] { return folder.XRemoveDir(UniString()); },
        prefix + U(u"Folder Deletion Failed: "), folder);
}

clsSingleVar DoFileCreateFolder(clsMultiVar* params, clsReadyAnswer* ready) {
    clsFuncDebug debug(u"DoFileCreateFolder", dlFull);
    UniString prefix(u"ERROR: File_CreateFolder: ");
    clsSingleVar result;
    UniString folderText = FileFuncParam(params, u"Folder");
    if (folderText.Length == 0) {
        return FileFuncAnswer(
            result, prefix + U(u"You must specify a name for the New Folder ('Folder' parameter)."));
    }
    XFileSpec folder;
    folder.SetPath(folderText);
    // An existing folder is answered with a plain text rather than an error. This happens before
    // any validity check and without touching ready.
    if (folder.XDirExists(UniString())) return FileFuncText(U(u"Folder already exists."));
    // Only the one folder is made: a missing parent folder is an error here, as the function promises.
    bool isFolder = false;
    bool isFile = false;
    // The flags are not read; only whether the path is valid decides here, and XCreateDir then
    // makes the one folder.
    if (!folder.IsValid(&isFolder, &isFile, false, false)) {
        return FileFuncAnswer(result, prefix + U(u"Folder Creation Failed: ") + folder.GetErrorText());
    }
    return ActWithReadyAnswer(
        FileFuncPathText(folder, true) + U(u" Created."), ready, [&] { return folder.XCreateDir(UniString()); },
        prefix + U(u"Folder Creation Failed: "), folder);
}

clsSingleVar DoFileExists(clsMultiVar* params) {
    clsFuncDebug debug(u"DoFileExists", dlFull);
    UniString prefix(u"ERROR: File_Exists: ");
    clsSingleVar result;
    UniString fileText = FileFuncParam(params, u"File");
    if (fileText.Length == 0) {
        return FileFuncAnswer(result, prefix + U(u"You must specify a File to test ('File' parameter)."));
    }
    XFileSpec file;
    file.SetPath(fileText);
    // A missing file answers the location's own error text behind the prefix, never the integer 0.
    if (!file.XFileExists(UniString())) return FileFuncAnswer(result, prefix + file.GetErrorText());
    // The integer 1 is the only success answer.
    return FileFuncInteger(1);
}

clsSingleVar DoFileFolderExists(clsMultiVar* params) {
    clsFuncDebug debug(u"DoFileFolderExists", dlFull);
    UniString prefix(u"ERROR: File_FolderExists: ");
    clsSingleVar result;
    UniString folderText = FileFuncParam(params, u"Folder");
    if (folderText.Length == 0) {
        return FileFuncAnswer(result, prefix + U(u"You must specify a Folder to test ('Folder' parameter)."));
    }
    XFileSpec folder;
    folder.SetPath(folderText);
    // Works as DoFileExists does, but for folders through XDirExists.
    if (!folder.XDirExists(UniString())) return FileFuncAnswer(result, prefix + folder.GetErrorText());
    return FileFuncInteger(1);
}

clsSingleVar DoFileSize(clsMultiVar* params) {
    clsFuncDebug debug(u"DoFileSize", dlFull);
    UniString prefix(u"ERROR: File_Size: ");
    clsSingleVar result;
    UniString fileText = FileFuncParam(params, u"File");
    if (fileText.Length == 0) {
        return FileFuncAnswer(result,
                              prefix + U(u"You must specify a File to get its Size ('File' parameter)."));
    }
    XFileSpec file;
    file.SetPath(fileText);
    UniString error = CheckExistingFile(file, prefix, u"get the size of Folders");
    if (error.Length > 0) return FileFuncAnswer(result, error);
    // -1 marks failure, so an empty file's 0 is a real size.
    int size = file.XFileSize(UniString());
    if (size == -1) {
        return FileFuncAnswer(result, prefix + U(u"Getting File Size failed: ") + file.GetErrorText());
    }
    return FileFuncInteger(size);
}
