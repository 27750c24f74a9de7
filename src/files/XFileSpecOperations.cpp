#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/clsFuncDebug.h"
#include "os/FileSystem.h"
#include "os/LastError.h"
#include "os/SpecialFolders.h"

namespace {

using U = UniString;

std::u16string Wide(const UniString& path) {
    return path.ToWideString().Units();
}
bool DirExists(const UniString& path) {
    return os::FileSystem::DirectoryExists(Wide(path));
}
bool FileExists(const UniString& path) {
    return os::FileSystem::FileExists(Wide(path));
}

// The path with the long-path prefix this platform's folder creation takes.
UniString LongPath(const UniString& path) {
    if (path.Length >= 2 && path[1] == u'\\' && path[2] == u'\\') return U(u"\\\\?\\UNC") + path.SubString(2);
    return U(u"\\\\?\\") + path;
}

// A name the operations refuse as the name of an entry: "." and ".." would name the folder itself or
// its parent.
bool IsReservedName(const UniString& name) {
    return name == U(u".") || name == U(u"..");
}

// What the common frame found out about the spec and its child.
struct Situation {
    char row = 0;      // 'A' .. 'H'
    UniString child;   // the child name in internal form; empty when none was given
    UniString joined;  // rows A to C: the path of the child
    UniString own;     // the spec's own path (psWindows, with the last element)
    UniString name;    // the spec's own last element (psInternal)
};

// The rows of the common frame, once IsValid has answered true.
Situation Classify(XFileSpec* spec, bool isFolder, bool isFile, const UniString& child, bool folderFirst,
                   const UniString& checkText, clsFuncDebug* scope, const UniString& logPrefix) {
    Situation s;
    s.child = child;
    s.own = spec->GetPath(psWindows, true);
    const bool hasChild = child.Length > 0;
    if (isFolder && hasChild) {
        s.joined = AddPathSeparator(s.own, psWindows) + XFileSpec::UnescapeElement(child, psWindows);
        if (scope != nullptr) {
            scope->Log(dlInfo, checkText + s.joined);
        } else {
            WriteDebugLog(dlInfo, logPrefix + checkText + s.joined);
        }
        if (folderFirst) {
            if (DirExists(s.joined)) {
                s.row = 'B';
            } else if (FileExists(s.joined)) {
                s.row = 'A';
            } else {
                s.row = 'C';
            }
        } else {
            if (FileExists(s.joined)) {
                s.row = 'A';
            } else if (DirExists(s.joined)) {
                s.row = 'B';
            } else {
                s.row = 'C';
            }
        }
    } else if (isFolder) {
        s.row = 'D';
    } else if (isFile) {
        s.row = hasChild ? 'F' : 'E';
    } else {
        s.row = hasChild ? 'H' : 'G';
    }
    s.name = spec->GetFileOrDirName(psInternal);
    return s;
}

UniString WinError() {
    return U(u"; WinError: ") + XFileSpec::GetWinErrorText();
}

}  // namespace

bool XFileSpec::FindSysFolder(int kind) {
    ErrorText.Clear();
    std::u16string folder;
    bool found = false;
    switch (kind) {
        case sfTemp:
        case sfTemp2:
            found = os::SpecialFolders::TempPath(&folder);
            break;
        case sfWindows:
        case sfDesktop:
        case sfCommonDesktop:
        case sfRecycleBin:
        case sfStartup:
        case sfLocalAppData:
        case sfProgramFiles:
        case sfDocuments:
            found = os::SpecialFolders::Path(static_cast<os::SpecialFolders::Kind>(kind), &folder);
            break;
        default:
            break;
    }
    bool result = false;
    if (found) {
        // A folder whose path cannot be parsed is no answer: the parse error stays.
        result = SetPath(UniString(os::WideString(folder)));
    } else {
        ErrorText = U(u"Unknown System Folder Type or Could not get System Folder.");
    }
    if (ErrorText.Length > 0) {
        WriteDebugLog(dlError, U(u"XFileSpec::FindSysFolder: ") + ErrorText);
    } else {
        WriteDebugLog(dlResult, U(u"XFileSpec::FindSysFolder: ") + GetPath(psInternal, true));
    }
    return result;
}

bool XFileSpec::XFileExists(UniString childName) {
    const UniString prefix = U(u"XFileSpec::XFileExists: ");
    ErrorText = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    if (IsReservedName(childName)) {
        ErrorText = U(u"Invalid File Name: ") + childName;
    } else if (IsValid(&isFolder, &isFile, false, false)) {
        UniString child = EscapeElement(childName);
        Situation s = Classify(this, isFolder, isFile, child, false, U(u"Checking "), nullptr, prefix);
        switch (s.row) {
            case 'A':
            case 'E':
                result = true;
                break;
            case 'B':
                ErrorText = U(u"File is not a File (it's a Folder): ") + child;
                break;
            case 'C':
                ErrorText = U(u"File does not exist: ") + child;
                break;
            case 'D':
                ErrorText = U(u"File is not a File (it's a Folder): ") + s.name;
                break;
            case 'F':
                ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'G':
                ErrorText = U(u"File does not exist: ") + s.name;
                break;
            case 'H':
                ErrorText = U(u"Parent Folder does not exist: ") + s.name;
                break;
        }
        if (result) ErrorText.Clear();
    }
    if (ErrorText.Length > 0) {
        WriteDebugLog(dlError, prefix + ErrorText);
    } else {
        WriteDebugLog(dlResult, prefix + (result ? U(u"Yes") : U(u"No")));
    }
    return result;
}

bool XFileSpec::XDirExists(UniString childName) {
    const UniString prefix = U(u"XFileSpec::XDirExists: ");
    ErrorText = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    if (IsReservedName(childName)) {
        ErrorText = U(u"Invalid File Name: ") + childName;
    } else if (IsValid(&isFolder, &isFile, false, false)) {
        UniString child = EscapeElement(childName);
        Situation s = Classify(this, isFolder, isFile, child, true, U(u"Checking "), nullptr, prefix);
        switch (s.row) {
            case 'A':
                ErrorText = U(u"Folder is not a Folder (it's a File): ") + child;
                break;
            case 'B':
            case 'D':
                result = true;
                break;
            case 'C':
                ErrorText = U(u"Folder does not exist: ") + child;
                break;
            case 'E':
                ErrorText = U(u"Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'F':
                ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'G':
                ErrorText = U(u"Folder does not exist: ") + s.name;
                break;
            case 'H':
                ErrorText = U(u"Parent Folder does not exist: ") + s.name;
                break;
        }
        if (result) ErrorText.Clear();
    }
    if (ErrorText.Length > 0) {
        WriteDebugLog(dlError, prefix + ErrorText);
    } else {
        WriteDebugLog(dlResult, prefix + (result ? U(u"Yes") : U(u"No")));
    }
    return result;
}

bool XFileSpec::XCreateFile(UniString childName, unsigned /*creator*/, unsigned /*fileType*/,
                            bool okIfExists) {
    clsFuncDebug scope(u"XFileSpec::XCreateFile");
    ErrorText = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    if (IsReservedName(childName)) {
        ErrorText = U(u"Invalid File Name: ") + childName;
    } else if (IsValid(&isFolder, &isFile, false, false)) {
        UniString child = EscapeElement(childName);
        Situation s = Classify(this, isFolder, isFile, child, false, U(u"Checking "), &scope, UniString());
        auto existing = [&](const UniString& which) {
            scope.Log(dlWarning, U(u"File Already Exists"));
            if (okIfExists) {
                ErrorText.Clear();
                result = true;
            } else {
                ErrorText = U(u"File already exists: ") + which;
            }
        };
        auto create = [&](const UniString& path, const UniString& which) {
            if (os::FileSystem::CreateNewFile(Wide(path))) {
                ErrorText.Clear();
                result = true;
                return;
            }
            UniString win = WinError();
            // A file that appeared since the check is never truncated; it counts as an existing one.
            if (os::LastError::Get() == os::LastError::kFileExists && FileExists(path)) {
                existing(which);
                return;
            }
            ErrorText = U(u"Could not create File: ") + which + win;
        };
        switch (s.row) {
            case 'A':
                existing(child);
                break;
            case 'B':
                ErrorText = U(u"A Folder with that name already exists: ") + child;
                break;
            case 'C':
                create(s.joined, child);
                break;
            case 'D':
                ErrorText = U(u"A Folder with that name already exists: ") + s.name;
                break;
            case 'E':
                existing(s.name);
                break;
            case 'F':
                ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'G':
                create(s.own, s.name);
                break;
            case 'H':
                ErrorText = U(u"Parent Folder does not exist: ") + s.name;
                break;
        }
    }
    if (ErrorText.Length > 0) {
        scope.Log(dlError, ErrorText);
    } else {
        scope.Log(dlError, result ? U(u"Success") : U(u"Failure"));
    }
    return result;
}

bool XFileSpec::XCreateDir(UniString childName) {
    clsFuncDebug scope(u"XFileSpec::XCreateDir");
    ErrorText = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    if (IsReservedName(childName)) {
        ErrorText = U(u"Invalid File Name: ") + childName;
    } else if (IsValid(&isFolder, &isFile, false, false)) {
        UniString child = EscapeElement(childName);
        Situation s = Classify(this, isFolder, isFile, child, false, U(u"Checking "), &scope, UniString());
        auto create = [&](const UniString& path, const UniString& which) {
            if (os::FileSystem::CreateDirectory(Wide(LongPath(path)))) {
                ErrorText.Clear();
                result = true;
            } else {
                ErrorText = U(u"Could not create Folder: ") + which + WinError();
            }
        };
        switch (s.row) {
            case 'A':
                ErrorText = U(u"A File with that name already exists: ") + child;
                break;
            case 'B':
                ErrorText = U(u"Folder already exists: ") + child;
                break;
            case 'C':
                create(s.joined, child);
                break;
            case 'D':
                ErrorText = U(u"Folder already exists: ") + s.name;
                break;
            case 'E':
                ErrorText = U(u"A File with that name already exists: ") + s.name;
                break;
            case 'F':
                ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'G':
                create(s.own, s.name);
                break;
            case 'H':
                ErrorText = U(u"Parent Folder does not exist: ") + s.name;
                break;
        }
    } else if (!(PathList == nullptr || PathList->Items.empty() ||
                 (PathList->Items.size() == 1 && PathList->Items[0].Length == 0))) {
        // Missing parent folders are made one level at a time, the outermost first.
        const auto& items = PathList->Items;
        UniString first = items[0].UpperCase();
        bool below = (items[0] == U(u"~") && items.size() > 1) ||
                     (first == U(u"VOLUMES") && items.size() > 2) ||
                     (first == U(u"NETWORK") && items.size() > 3);
        if (below) {
            XFileSpec parent(*this);
            parent.SelectParentDir();
            if (parent.XCreateDir(UniString()) && XCreateDir(UniString())) {
                // The folder now exists; a child name is made inside it as asked.
                result = childName.Length == 0 || XCreateDir(childName);
            }
        }
    }
    if (ErrorText.Length > 0) {
        scope.Log(dlError, ErrorText);
    } else {
        scope.Log(dlResult, result ? U(u"Success") : U(u"Failure"));
    }
    return result;
}

bool XFileSpec::XRemoveFile(UniString childName) {
    clsFuncDebug scope(u"XFileSpec::XRemoveFile");
    ErrorText = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    if (IsReservedName(childName)) {
        ErrorText = U(u"Invalid File Name: ") + childName;
    } else if (IsValid(&isFolder, &isFile, false, false)) {
        UniString child = EscapeElement(childName);
        Situation s = Classify(this, isFolder, isFile, child, false, U(u"Checking "), &scope, UniString());
        auto remove = [&](const UniString& path, const UniString& which) {
            if (os::FileSystem::DeleteFile(Wide(path))) {
                ErrorText.Clear();
                result = true;
            } else {
                ErrorText = U(u"Could not delete File: ") + which + WinError();
            }
        };
        switch (s.row) {
            case 'A':
                remove(s.joined, child);
                break;
            case 'B':
                ErrorText = U(u"File is not a File (it's a Folder): ") + child;
                break;
            case 'C':
                ErrorText = U(u"File does not exist: ") + child;
                break;
            case 'D':
                ErrorText = U(u"File is not a File (it's a Folder): ") + s.name;
                break;
            case 'E':
                remove(s.own, s.name);
                break;
            case 'F':
                ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'G':
                ErrorText = U(u"File does not exist: ") + s.name;
                break;
            case 'H':
                ErrorText = U(u"Parent Folder does not exist: ") + s.name;
                break;
        }
    }
    if (ErrorText.Length > 0) {
        scope.Log(dlError, ErrorText);
    } else {
        scope.Log(dlResult, result ? U(u"Success") : U(u"Failure"));
    }
    return result;
}

bool XFileSpec::XRemoveDir(UniString childName) {
    clsFuncDebug scope(u"XFileSpec::XRemoveDir");
    ErrorText = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    if (IsReservedName(childName)) {
        ErrorText = U(u"Invalid File Name: ") + childName;
    } else if (IsValid(&isFolder, &isFile, false, false)) {
        UniString child = EscapeElement(childName);
        Situation s = Classify(this, isFolder, isFile, child, false, U(u"Checking "), &scope, UniString());
        auto remove = [&](const UniString& path, const UniString& which) {
            if (os::FileSystem::RemoveDirectory(Wide(path))) {
                ErrorText.Clear();
                result = true;
            } else {
                ErrorText = U(u"Could not delete Folder: ") + which + WinError();
            }
        };
        switch (s.row) {
            case 'A':
                ErrorText = U(u"Folder is not a Folder (it's a File): ") + child;
                break;
            case 'B':
                remove(s.joined, child);
                break;
            case 'C':
                ErrorText = U(u"Folder does not exist: ") + child;
                break;
            case 'D':
                remove(s.own, s.name);
                break;
            case 'E':
                ErrorText = U(u"Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'F':
                ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'G':
                ErrorText = U(u"Folder does not exist: ") + s.name;
                break;
            case 'H':
                ErrorText = U(u"Parent Folder does not exist: ") + s.name;
                break;
        }
    }
    if (ErrorText.Length > 0) {
        scope.Log(dlError, ErrorText);
    } else {
        scope.Log(dlResult, result ? U(u"Success") : U(u"Failure"));
    }
    return result;
}

bool XFileSpec::XRenameFile(UniString newName, UniString childName) {
    clsFuncDebug scope(u"XFileSpec::XRenameFile");
    ErrorText = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    if (IsReservedName(childName)) {
        ErrorText = U(u"Invalid File Name: ") + childName;
    } else if (IsReservedName(newName)) {
        ErrorText = U(u"Invalid File Name: ") + newName;
    } else if (IsValid(&isFolder, &isFile, false, false)) {
        UniString child = EscapeElement(childName);
        newName = EscapeElement(newName);
        Situation s = Classify(this, isFolder, isFile, child, false, U(u"Checking Src"), &scope, UniString());
        auto rename = [&](const UniString& source, const UniString& folder, const UniString& which) {
            if (newName.Length == 0) {
                ErrorText = U(u"You must specify a New Name for the File.");
                return;
            }
            UniString target = AddPathSeparator(folder, psWindows) + UnescapeElement(newName, psWindows);
            scope.Log(dlInfo, U(u"Checking Dest") + target);
            if (FileExists(target)) {
                ErrorText = U(u"A File with that name already exists: ") + newName;
            } else if (DirExists(target)) {
                ErrorText = U(u"A Folder with that name already exists: ") + newName;
            } else if (os::FileSystem::MoveFile(Wide(source), Wide(target))) {
                ErrorText.Clear();
                result = true;
            } else {
                ErrorText = U(u"Could not rename File: ") + which + U(u" to: ") + newName + WinError();
            }
        };
        switch (s.row) {
            case 'A':
                rename(s.joined, s.own, child);
                break;
            case 'B':
                ErrorText = U(u"File is not a File (it's a Folder): ") + child;
                break;
            case 'C':
                ErrorText = U(u"File does not exist: ") + child;
                break;
            case 'D':
                ErrorText = U(u"File is not a File (it's a Folder): ") + s.name;
                break;
            case 'E':
                rename(s.own, GetPath(psWindows, false), s.name);
                if (result) {
                    SelectParentDir();
                    AddFileOrDirName(newName);
                }
                break;
            case 'F':
                ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + s.name;
                break;
            case 'G':
                ErrorText = U(u"File does not exist: ") + s.name;
                break;
            case 'H':
                ErrorText = U(u"Parent Folder does not exist: ") + s.name;
                break;
        }
    }
    if (ErrorText.Length > 0) {
        scope.Log(dlError, ErrorText);
    } else {
        scope.Log(dlResult, result ? U(u"Success") : U(u"Failure"));
    }
    return result;
}

namespace {

// Copying and moving: one algorithm, told apart by these.
struct Transfer {
    const char16_t* scopeName;
    const char16_t* failure;         // "Could not copy File: "
    const char16_t* ownFileFailure;  // the text for a source that is the spec's own file
    const char16_t* done;
    const char16_t* notDone;
    bool (*call)(const std::u16string&, const std::u16string&);
};

bool CopyCall(const std::u16string& source, const std::u16string& target) {
    return os::FileSystem::CopyFile(source, target);
}
bool MoveCall(const std::u16string& source, const std::u16string& target) {
    return os::FileSystem::MoveFile(source, target);
}

const Transfer kCopy = {u"XFileSpec::XCopyFile", u"Could not copy File: ", u"Could not copy File :",
                        u"Copied File",          u"Didn't Copy File",      CopyCall};
const Transfer kMove = {u"XFileSpec::XMoveFile", u"Could not move File: ", u"Could not move File: ",
                        u"Moved File",           u"Didn't Move File",      MoveCall};

bool RunTransfer(XFileSpec* self, const Transfer& kind, XFileSpec* destination, UniString childName,
                 UniString destinationName) {
    clsFuncDebug scope(kind.scopeName);
    UniString& error = self->ErrorText;
    error = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    bool destFolder = false, destFile = false;
    auto close = [&]() {
        if (error.Length > 0) {
            scope.Log(dlError, error);
        } else {
            scope.Log(dlResult, U(result ? kind.done : kind.notDone));
        }
        return result;
    };

    if (IsReservedName(childName)) {
        error = U(u"Invalid File Name: ") + childName;
        return close();
    }
    if (IsReservedName(destinationName)) {
        error = U(u"Invalid File Name: ") + destinationName;
        return close();
    }
    if (!self->IsValid(&isFolder, &isFile, false, false)) return close();
    if (destination == nullptr || !destination->IsValid(&destFolder, &destFile, false, false)) {
        error =
            U(u"File Destination is invalid: ") + (destination ? destination->GetErrorText() : UniString());
        return close();
    }
    UniString child = XFileSpec::EscapeElement(childName);
    UniString destName = XFileSpec::EscapeElement(destinationName);

    // The source.
    const UniString own = self->GetPath(psWindows, true);
    const UniString name = self->GetFileOrDirName(psInternal);
    UniString sourcePath, source;
    bool ownFile = false;
    if (isFolder && child.Length > 0) {
        sourcePath = AddPathSeparator(own, psWindows) + XFileSpec::UnescapeElement(child, psWindows);
        scope.Log(dlInfo, U(u"Checking Src: ") + sourcePath);
        if (FileExists(sourcePath)) {
            source = child;
        } else if (DirExists(sourcePath)) {
            error = U(u"Source File is not a File (it's a Folder): ") + child;
        } else {
            error = U(u"Source File does not exist: ") + child;
        }
    } else if (isFolder) {
        error = U(u"Source File is not a File (it's a Folder): ") + name;
    } else if (isFile && child.Length == 0) {
        sourcePath = own;
        source = name;
        ownFile = true;
    } else if (isFile) {
        error = U(u"Source Parent Folder is not a Folder (it's a File): ") + name;
    } else if (child.Length == 0) {
        error = U(u"Source File does not exist: ") + name;
    } else {
        error = U(u"Source Parent Folder does not exist: ") + name;
    }
    if (error.Length > 0) return close();

    // The target.
    const UniString destPath = destination->GetPath(psWindows, true);
    const UniString dname = destination->GetFileOrDirName(psInternal);
    enum { toFolder, toNamed, toOwnPath } targetKind = toNamed;
    UniString target, folder;
    const char16_t* folderCheck = u"Checking New Dest: ";
    if (destFolder && destName.Length > 0) {
        target = AddPathSeparator(destPath, psWindows) + XFileSpec::UnescapeElement(destName, psWindows);
        scope.Log(dlInfo, U(u"Checking Dest: ") + target);
        if (FileExists(target)) {
            error = U(u"Destination File already exists: ") + destName;
        } else if (DirExists(target)) {
            folder = target;
            targetKind = toFolder;
        } else {
            targetKind = toNamed;
        }
    } else if (destFolder) {
        folder = destPath;
        targetKind = toFolder;
        if (!ownFile) folderCheck = u"Checking Dest: ";
    } else if (destFile && destName.Length == 0) {
        error = U(u"Destination File already exists: ") + dname;
    } else if (destFile) {
        error = U(u"Destination Parent Folder is not a Folder (it's a File): ") + dname;
    } else if (destName.Length == 0) {
        target = destPath;
        targetKind = toOwnPath;
    } else {
        error = U(u"Destination Parent Folder does not exist: ") + dname;
    }
    if (error.Length > 0) return close();

    if (targetKind == toFolder) {
        if (ownFile && source.Length == 0) {
            error = U(u"Error getting Source File Name");
            return close();
        }
        target = AddPathSeparator(folder, psWindows) + XFileSpec::UnescapeElement(source, psWindows);
        scope.Log(dlInfo, U(folderCheck) + target);
        if (FileExists(target)) {
            error = U(u"Destination File already exists: ") + source;
        } else if (DirExists(target)) {
            error = U(u"Destination File Name conflicts with an existing Folder Name: ") + source;
        }
        if (error.Length > 0) return close();
    }

    // The call; the system refuses to replace a file that appeared since the checks.
    if (kind.call(Wide(sourcePath), Wide(target))) {
        error.Clear();
        result = true;
        return close();
    }
    UniString win = WinError();
    switch (targetKind) {
        case toFolder:
            error = U(kind.failure) + source + win;
            break;
        case toNamed:
            error = U(ownFile ? kind.ownFileFailure : kind.failure) + source + U(u" to: ") + destName + win;
            break;
        case toOwnPath:
            error = U(kind.failure) + source + U(u" to: ") + dname + win;
            break;
    }
    return close();
}

}  // namespace

bool XFileSpec::XCopyFile(XFileSpec* destination, UniString childName, UniString destinationName) {
    return RunTransfer(this, kCopy, destination, childName, destinationName);
}

bool XFileSpec::XMoveFile(XFileSpec* destination, UniString childName, UniString destinationName) {
    return RunTransfer(this, kMove, destination, childName, destinationName);
}
