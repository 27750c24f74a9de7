#include <array>
#include <new>

#include "files/NameEscapeText.h"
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

// A name the operations refuse as the name of an entry: "." and ".." would name the folder itself or
// its parent.
bool IsReservedName(const UniString& name) {
    return name == U(u".") || name == U(u"..");
}

UniString WinError() {
    return U(u"; WinError: ") + XFileSpec::GetWinErrorText();
}

// Notes the outcome of a platform call on an entry: success empties ErrorText, a failure sets it to
// `failure`, the entry's name and the system's text of the error. Answers `ok`.
bool CallOutcome(XFileSpec* self, bool ok, const char16_t* failure, const UniString& name) {
    if (ok) {
        self->ErrorText.Clear();
    } else {
        self->ErrorText = U(failure) + name + WinError();
    }
    return ok;
}

// Where an operation writes its lines: its debug scope, which names it, or, for the quiet existence
// checks, the log itself behind the operation's name.
struct OperationLog {
    clsFuncDebug* scope;
    UniString prefix;

    // A line that cannot be made is dropped (and counted by the log): an operation that was done is
    // never undone in its answer by its log line.
    void Write(int level, const UniString& text) const noexcept {
        try {
            if (scope != nullptr) {
                scope->Log(level, text);
            } else if (DebugLevelWanted(level)) {
                WriteDebugLog(level, prefix + text);
            }
        } catch (...) {
            CountDroppedDebugLine();
        }
    }
};

// The last line of an operation: its error text when it has one, otherwise its outcome. Never throws.
void LogOutcome(const OperationLog& log, const UniString& error, int outcomeLevel, const char16_t* outcome) noexcept {
    if (error.Length > 0) {
        log.Write(dlError, error);
    } else if (DebugLevelWanted(outcomeLevel)) {
        try {
            log.Write(outcomeLevel, U(outcome));
        } catch (...) {
            CountDroppedDebugLine();
        }
    }
}

// What the common frame found out about the location and its child.
struct Situation {
    char row = 0;      // 'A' .. 'H', see Classify
    UniString child;   // the child name in internal form; empty when none was given
    UniString joined;  // rows A to C: the path of the child
    UniString own;     // the location's own access path (XFSAccessPath, with the last element)
    UniString name;    // the location's own last element (psInternal)
    UniString lookError;  // rows A to C: why the child could not be looked at (not "not found")
};

// The rows of the common frame, once IsValid has answered true. With a child name inside a folder:
// A the child is a file, B a folder, C missing. Without a child name: D the location is a folder,
// E a file, G missing. With a child name below a file: F; below a missing folder: H.
Situation Classify(XFileSpec* spec, bool isFolder, bool isFile, const UniString& child, bool folderFirst,
                   const UniString& checkText, const OperationLog& log) {
    Situation s;
    s.child = child;
    s.own = XFSAccessPath(*spec, true);
    const bool hasChild = child.Length > 0;
    if (isFolder && hasChild) {
        s.joined = AddPathSeparator(s.own, psWindows) + XFSAccessElement(child);
        log.Write(dlInfo, checkText + s.joined);
        // A look that fails with an error other than "not found" picks no row: the entry may exist.
        auto look = [&](bool (*exists)(const UniString&)) {
            const bool there = exists(s.joined);
            if (!there && s.lookError.Length == 0) s.lookError = XFileSpec::GetLookErrorText(child);
            return there;
        };
        if (folderFirst) {
            if (look(&DirExists)) {
                s.row = 'B';
            } else if (look(&FileExists)) {
                s.row = 'A';
            } else {
                s.row = 'C';
            }
        } else {
            if (look(&FileExists)) {
                s.row = 'A';
            } else if (look(&DirExists)) {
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

// What an operation does in one of the rows A to H: fail with an error text followed by the entry's
// name, or run one of the operation's actions on the entry.
struct Row {
    const char16_t* error;  // nullptr: run `action`
    int action;
};
using Rows = std::array<Row, 8>;

constexpr Row Fail(const char16_t* text) {
    return {text, 0};
}
constexpr Row Act(int action = 0) {
    return {nullptr, action};
}
// Rows F and H read the same for every operation.
constexpr Row kParentIsFile = Fail(u"Parent Folder is not a Folder (it's a File): ");
constexpr Row kParentMissing = Fail(u"Parent Folder does not exist: ");

// The operations that need an existing file: XFileExists, XRemoveFile, XRenameFile.
constexpr Rows kExistingFile = {
    Act(),                                          // A
    Fail(u"File is not a File (it's a Folder): "),  // B
    Fail(u"File does not exist: "),                 // C
    Fail(u"File is not a File (it's a Folder): "),  // D
    Act(),                                          // E
    kParentIsFile,                                  // F
    Fail(u"File does not exist: "),                 // G
    kParentMissing,                                 // H
};

// The operations that need an existing folder: XDirExists, XRemoveDir.
constexpr Rows kExistingFolder = {
    Fail(u"Folder is not a Folder (it's a File): "),  // A
    Act(),                                            // B
    Fail(u"Folder does not exist: "),                 // C
    Act(),                                            // D
    Fail(u"Folder is not a Folder (it's a File): "),  // E
    kParentIsFile,                                    // F
    Fail(u"Folder does not exist: "),                 // G
    kParentMissing,                                   // H
};

// The source of a copy or a move.
constexpr Rows kSourceFile = {
    Act(),                                                          // A
    Fail(u"Source File is not a File (it's a Folder): "),           // B
    Fail(u"Source File does not exist: "),                          // C
    Fail(u"Source File is not a File (it's a Folder): "),           // D
    Act(),                                                          // E
    Fail(u"Source Parent Folder is not a Folder (it's a File): "),  // F
    Fail(u"Source File does not exist: "),                          // G
    Fail(u"Source Parent Folder does not exist: "),                 // H
};

// XCreateFile's actions and rows.
enum { kCreate, kAlreadyThere };
constexpr Rows kCreateFileRows = {
    Act(kAlreadyThere),                                 // A
    Fail(u"A Folder with that name already exists: "),  // B
    Act(kCreate),                                       // C
    Fail(u"A Folder with that name already exists: "),  // D
    Act(kAlreadyThere),                                 // E
    kParentIsFile,                                      // F
    Act(kCreate),                                       // G
    kParentMissing,                                     // H
};

// XCreateDir's rows.
constexpr Rows kCreateDirRows = {
    Fail(u"A File with that name already exists: "),  // A
    Fail(u"Folder already exists: "),                 // B
    Act(),                                            // C
    Fail(u"Folder already exists: "),                 // D
    Fail(u"A File with that name already exists: "),  // E
    kParentIsFile,                                    // F
    Act(),                                            // G
    kParentMissing,                                   // H
};

// The entry a row's action works on: in rows A to C the child inside the location, otherwise the
// location itself.
struct Entry {
    UniString path;  // its access path (XFSAccessPath)
    UniString name;  // its name as the error texts show it
    bool isChild;
};

Entry EntryOf(const Situation& s) {
    return s.row <= 'C' ? Entry{s.joined, s.child, true} : Entry{s.own, s.name, false};
}

// How the frame looks at the location before it picks the row.
struct FrameOptions {
    const char16_t* checkText = u"Checking ";  // logged before the path of the child
    bool folderFirst = false;                  // a child folder is looked for before a child file
    const UniString* otherName = nullptr;      // a second name refused like the child name
};

enum class FrameEnd { refused, invalid, ran };

// The frame every operation on one entry shares. The ErrorText starts as "Unknown Error"; a reserved
// child name (then the other name) is refused with "Invalid File Name: "; IsValid must answer true (its
// error text stays otherwise); the row found for the location and the child then sets its error text or
// runs `action(number, entry)`. The caller writes the last log line with LogOutcome.
template <class Action>
FrameEnd RunRows(XFileSpec* self, const Rows& rows, const UniString& childName, const OperationLog& log,
                 Action&& action, const FrameOptions& options = {}) {
    UniString& error = self->ErrorText;
    error = U(u"Unknown Error");
    self->LookUpFailed = false;
    for (const UniString* name : {&childName, options.otherName}) {
        if (name != nullptr && IsReservedName(*name)) {
            error = U(u"Invalid File Name: ") + *name;
            return FrameEnd::refused;
        }
    }
    bool isFolder = false, isFile = false;
    if (!self->IsValid(&isFolder, &isFile, false, false)) return FrameEnd::invalid;
    const UniString child = XFileSpec::EscapeElement(childName);
    const Situation s =
        Classify(self, isFolder, isFile, child, options.folderFirst, U(options.checkText), log);
    if (s.row == 'C' && s.lookError.Length > 0) {
        self->LookUpFailed = true;
        error = s.lookError;
        return FrameEnd::invalid;
    }
    const Entry entry = EntryOf(s);
    const Row& row = rows[s.row - 'A'];
    if (row.error != nullptr) {
        error = U(row.error) + entry.name;
    } else {
        action(row.action, entry);
    }
    return FrameEnd::ran;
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
        // The folder's own name: a "%" in it is no escape.
        result = SetPath(EncodeNameEscapes(UniString(os::WideString(folder)), os::NameEscapes::kPercent));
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
    const OperationLog log{nullptr, U(u"XFileSpec::XFileExists: ")};
    bool result = false;
    RunRows(this, kExistingFile, childName, log, [&](int, const Entry&) {
        ErrorText.Clear();
        result = true;
    });
    LogOutcome(log, ErrorText, dlResult, result ? u"Yes" : u"No");
    return result;
}

bool XFileSpec::XDirExists(UniString childName) {
    const OperationLog log{nullptr, U(u"XFileSpec::XDirExists: ")};
    bool result = false;
    RunRows(this, kExistingFolder, childName, log,
            [&](int, const Entry&) {
                ErrorText.Clear();
                result = true;
            },
            {.folderFirst = true});
    LogOutcome(log, ErrorText, dlResult, result ? u"Yes" : u"No");
    return result;
}

bool XFileSpec::XCreateFile(UniString childName, unsigned /*creator*/, unsigned /*fileType*/,
                            bool okIfExists, bool shared) {
    clsFuncDebug scope(u"XFileSpec::XCreateFile");
    const OperationLog log{&scope, UniString()};
    bool result = false;
    auto alreadyThere = [&](const UniString& which) {
        scope.Log(dlWarning, U(u"File Already Exists"));
        if (okIfExists) {
            ErrorText.Clear();
            result = true;
        } else {
            ErrorText = U(u"File already exists: ") + which;
        }
    };
    RunRows(this, kCreateFileRows, childName, log, [&](int action, const Entry& entry) {
        if (action == kAlreadyThere) {
            alreadyThere(entry.name);
            return;
        }
        if (os::FileSystem::CreateNewFile(Wide(entry.path), shared)) {
            ErrorText.Clear();
            result = true;
            return;
        }
        UniString win = WinError();
        // A file that appeared since the check is never truncated; it counts as an existing one.
        if (os::LastError::Get() == os::LastError::kFileExists && FileExists(entry.path)) {
            alreadyThere(entry.name);
            return;
        }
        ErrorText = U(u"Could not create File: ") + entry.name + win;
    });
    LogOutcome(log, ErrorText, dlError, result ? u"Success" : u"Failure");
    return result;
}

bool XFileSpec::XCreateDir(UniString childName) {
    clsFuncDebug scope(u"XFileSpec::XCreateDir");
    const OperationLog log{&scope, UniString()};
    bool result = false;
    FrameEnd end = RunRows(this, kCreateDirRows, childName, log, [&](int, const Entry& entry) {
        result = CallOutcome(this, os::FileSystem::CreateDirectory(Wide(entry.path)),
                             u"Could not create Folder: ", entry.name);
    });
    if (end == FrameEnd::invalid && !LookUpFailed && !(PathList == nullptr || PathList->Items.empty() ||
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
    LogOutcome(log, ErrorText, dlResult, result ? u"Success" : u"Failure");
    return result;
}

bool XFileSpec::XRemoveFile(UniString childName) {
    clsFuncDebug scope(u"XFileSpec::XRemoveFile");
    const OperationLog log{&scope, UniString()};
    bool result = false;
    RunRows(this, kExistingFile, childName, log, [&](int, const Entry& entry) {
        result = CallOutcome(this, os::FileSystem::DeleteFile(Wide(entry.path)), u"Could not delete File: ",
                             entry.name);
    });
    LogOutcome(log, ErrorText, dlResult, result ? u"Success" : u"Failure");
    return result;
}

bool XFileSpec::XRemoveDir(UniString childName) {
    clsFuncDebug scope(u"XFileSpec::XRemoveDir");
    const OperationLog log{&scope, UniString()};
    bool result = false;
    RunRows(this, kExistingFolder, childName, log, [&](int, const Entry& entry) {
        result = CallOutcome(this, os::FileSystem::RemoveDirectory(Wide(entry.path)),
                             u"Could not delete Folder: ", entry.name);
    });
    LogOutcome(log, ErrorText, dlResult, result ? u"Success" : u"Failure");
    return result;
}

bool XFileSpec::XRenameFile(UniString newName, UniString childName) {
    clsFuncDebug scope(u"XFileSpec::XRenameFile");
    const OperationLog log{&scope, UniString()};
    bool result = false;
    auto rename = [&](int, const Entry& entry) {
        const UniString name = EscapeElement(newName);
        if (name.Length == 0) {
            ErrorText = U(u"You must specify a New Name for the File.");
            return;
        }
        // The folder that holds the entry: the location itself for a child, its parent otherwise.
        const UniString folder = XFSAccessPath(*this, entry.isChild);
        UniString target = AddPathSeparator(folder, psWindows) + XFSAccessElement(name);
        scope.Log(dlInfo, U(u"Checking Dest") + target);
        // A name that differs only in case finds the file itself on a file system that ignores case:
        // that rename goes ahead.
        if (FileExists(target) && !os::FileSystem::SameFileOtherCase(Wide(entry.path), Wide(target))) {
            ErrorText = U(u"A File with that name already exists: ") + name;
        } else if (DirExists(target)) {
            ErrorText = U(u"A Folder with that name already exists: ") + name;
        } else if (os::FileSystem::MoveFile(Wide(entry.path), Wide(target))) {
            ErrorText.Clear();
            result = true;
            if (!entry.isChild) {
                // The location follows its file to the new name; a failed allocation there leaves it
                // where it was, and the rename done.
                try {
                    XFileSpec followed(*this);
                    followed.SelectParentDir();
                    followed.AddFileOrDirName(name);
                    *this = followed;
                } catch (const std::bad_alloc&) {
                }
            }
        } else {
            ErrorText = U(u"Could not rename File: ") + entry.name + U(u" to: ") + name + WinError();
        }
    };
    RunRows(this, kExistingFile, childName, log, rename,
            {.checkText = u"Checking Src", .otherName = &newName});
    LogOutcome(log, ErrorText, dlResult, result ? u"Success" : u"Failure");
    return result;
}

namespace {

// Copying and moving: one algorithm, told apart by these.
struct Transfer {
    const char16_t* scopeName;
    const char16_t* failure;         // "Could not copy File: "
    const char16_t* ownFileFailure;  // the text for a source that is the location's own file
    const char16_t* done;
    const char16_t* notDone;
    const char16_t* changed;  // the text for a source that changed while it was copied
    bool (*call)(const std::u16string&, const std::u16string&);
};

bool CopyCall(const std::u16string& source, const std::u16string& target) {
    return os::FileSystem::CopyFile(source, target);
}
bool MoveCall(const std::u16string& source, const std::u16string& target) {
    return os::FileSystem::MoveFile(source, target);
}

const Transfer kCopy = {u"XFileSpec::XCopyFile", u"Could not copy File: ", u"Could not copy File :",
                        u"Copied File",          u"Didn't Copy File",
                        u"Source File changed while it was copied; no copy was kept: ", CopyCall};
const Transfer kMove = {u"XFileSpec::XMoveFile", u"Could not move File: ", u"Could not move File: ",
                        u"Moved File",           u"Didn't Move File",
                        u"Source File changed while it was moved; it stays where it was: ", MoveCall};

bool RunTransfer(XFileSpec* self, const Transfer& kind, XFileSpec* destination, UniString childName,
                 UniString destinationName) {
    clsFuncDebug scope(kind.scopeName);
    UniString& error = self->ErrorText;
    error = U(u"Unknown Error");
    bool result = false;
    bool isFolder = false, isFile = false;
    bool destFolder = false, destFile = false;
    const OperationLog log{&scope, UniString()};
    auto close = [&]() {
        LogOutcome(log, error, dlResult, result ? kind.done : kind.notDone);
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

    // The source: a file, the child or the location itself.
    const Situation src = Classify(self, isFolder, isFile, child, false, U(u"Checking Src: "), log);
    const Entry source = EntryOf(src);
    const Row& row = kSourceFile[src.row - 'A'];
    if (row.error != nullptr) {
        error = U(row.error) + source.name;
        return close();
    }
    const bool ownFile = !source.isChild;

    // The target.
    const UniString destPath = XFSAccessPath(*destination, true);
    const UniString dname = destination->GetFileOrDirName(psInternal);
    enum { toFolder, toNamed, toOwnPath } targetKind = toNamed;
    UniString target, folder;
    const char16_t* folderCheck = u"Checking New Dest: ";
    if (destFolder && destName.Length > 0) {
        target = AddPathSeparator(destPath, psWindows) + XFSAccessElement(destName);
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
        if (ownFile && source.name.Length == 0) {
            error = U(u"Error getting Source File Name");
            return close();
        }
        target = AddPathSeparator(folder, psWindows) + XFSAccessElement(source.name);
        scope.Log(dlInfo, U(folderCheck) + target);
        if (FileExists(target)) {
            error = U(u"Destination File already exists: ") + source.name;
        } else if (DirExists(target)) {
            error = U(u"Destination File Name conflicts with an existing Folder Name: ") + source.name;
        }
        if (error.Length > 0) return close();
    }

    // The call; the system refuses to replace a file that appeared since the checks.
    if (kind.call(Wide(source.path), Wide(target))) {
        error.Clear();
        result = true;
        return close();
    }
    UniString win = WinError();
    if (os::LastError::Get() == os::LastError::kSharingViolation) {
        // The file was written to or replaced meanwhile: nothing was made, the source stays.
        error = U(kind.changed) + source.name + win;
        return close();
    }
    switch (targetKind) {
        case toFolder:
            error = U(kind.failure) + source.name + win;
            break;
        case toNamed:
            error =
                U(ownFile ? kind.ownFileFailure : kind.failure) + source.name + U(u" to: ") + destName + win;
            break;
        case toOwnPath:
            error = U(kind.failure) + source.name + U(u" to: ") + dname + win;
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
