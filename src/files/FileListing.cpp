// The members of XFileSpec that ask what a location holds: a folder's entries (as names or as a tree
// of typed records), a file's size and the date of a file or folder.

#include "files/FileListing.h"

#include <climits>
#include <memory>
#include <new>

#include "files/DebugLog.h"
#include "files/NameEscapeText.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/clsFuncDebug.h"
#include "os/DirectoryList.h"
#include "os/FileSystem.h"
#include "text/DateTime.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"

namespace {

UniString U(const char16_t* text) {
    return UniString(text);
}

// The text's units as the os layer's std::u16string, taken from its wide-string form.
std::u16string Native(const UniString& text) {
    return text.ToWideString().Units();
}

// Splits the 64-bit time into FILETIME's low and high halves: 0x0000000100000002 gives low 2 and
// high 1.
FILETIME ToFileTime(std::uint64_t time) {
    return FILETIME{static_cast<std::uint32_t>(time & 0xFFFFFFFFu), static_cast<std::uint32_t>(time >> 32)};
}

// The first of the three times that converts to a local date-time; false when none does.
bool FirstDate(TDateTime* out, std::uint64_t first, std::uint64_t second, std::uint64_t third) {
    // The || stops at the first conversion that succeeds, so the order of the arguments sets which
    // time is preferred.
    return FileTimeToDateTime(out, ToFileTime(first)) || FileTimeToDateTime(out, ToFileTime(second)) ||
           FileTimeToDateTime(out, ToFileTime(third));
}

// A size as the 32-bit listings keep it; -1 for a file too large for that.
std::int32_t Size32(std::uint64_t size) {
    // INT32_MAX (2147483647) still fits; 2147483648 gives -1.
    return size > static_cast<std::uint64_t>(INT32_MAX) ? -1 : static_cast<std::int32_t>(size);
}

// The name is taken with its explicit size, not up to a terminator.
UniString EntryName(const os::DirectoryEntry& entry) {
    return UniString(entry.name.data(), static_cast<int>(entry.name.size()));
}

}  // namespace

namespace {

// What a size or date query resolved: the path to ask the file system about and the name used in
// messages; false with the location's error text set when there is nothing to ask about.
struct Target {
    // The Windows-style access path handed to the os calls.
    UniString path;
    // The escaped child name, or else the location's last element, as error texts quote it.
    UniString name;
};

// With a child name, the location must be an existing folder and the child inside it is the
// target; without one, the location itself is. folderAllowed decides whether a folder may be the
// target: dates allow it, sizes do not.
bool ResolveTarget(XFileSpec& spec, UniString childName, bool folderAllowed, Target* target) {
    bool isFolder = false;
    bool isFile = false;
    // ErrorText is not set here when the location is invalid.
    if (!spec.IsValid(&isFolder, &isFile, false, false)) return false;
    // The child is escaped as a path element before it is joined to the path or quoted in a
    // message.
    if (childName.Length) childName = XFileSpec::EscapeElement(childName);
    UniString last = spec.GetFileOrDirName(psInternal);
    if (isFolder && childName.Length) {
        UniString path = AddPathSeparator(XFSAccessPath(spec, true), psWindows) + XFSAccessElement(childName);
        WriteDebugLog(dlInfo, U(u"Checking ") + path);
        const bool file = os::FileSystem::FileExists(Native(path));
        // The folder test runs only when no file is there; its answer picks between the two
        // messages below.
        const bool folder = !file && os::FileSystem::DirectoryExists(Native(path));
        if (file || (folderAllowed && folder)) {
            *target = {path, childName};
            return true;
        }
        // With folders allowed, nothing of either kind was found, so the message names both.
        if (folderAllowed) {
            spec.ErrorText = U(u"File or Directory does not exist: ") + childName;
        } else {
            spec.ErrorText =
                U(folder ? u"File is not a File (it's a Folder): " : u"File does not exist: ") + childName;
        }
        return false;
    }
    if (isFolder) {
        if (!folderAllowed) {
            spec.ErrorText = U(u"File is not a File (it's a Folder): ") + last;
            return false;
        }
        *target = {XFSAccessPath(spec, true), last};
        return true;
    }
    // Neither a folder nor a file: the location is missing, and with a child name that means the
    // child's parent is missing.
    if (!isFile) {
        spec.ErrorText =
            U(childName.Length ? u"Parent Folder does not exist: " : u"File does not exist: ") + last;
        return false;
    }
    if (childName.Length) {
        spec.ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + last;
        return false;
    }
    *target = {XFSAccessPath(spec, true), last};
    return true;
}

// The entry at the target's path; false with the find error set.
bool FindTarget(XFileSpec& spec, const Target& target, os::DirectoryEntry* entry) {
    // Query fills the entry with the target's size and times; on failure the text quotes the last
    // OS error.
    if (os::DirectoryList::Query(Native(target.path), entry)) return true;
    spec.ErrorText = U(u"FindFirstFile returned an Invalid File Handle for file: ") + target.name +
                     U(u"; WinError: ") + XFileSpec::GetWinErrorText();
    return false;
}

}  // namespace

// Returns the size of the location's file, or of childName inside its folder, or -1 with ErrorText
// set; a folder is refused, and a file over INT32_MAX bytes gives -1 with its own message.
int XFileSpec::XFileSize(UniString childName) {
    clsFuncDebug debug(u"XFileSpec::XFileSize");
    // Every path either clears this text or replaces it, so a path that sets nothing still reports
    // an error.
    ErrorText = U(u"Unknown Error");
    int result = -1;
    Target target;
    os::DirectoryEntry entry;
    if (ResolveTarget(*this, childName, false, &target) && FindTarget(*this, target, &entry)) {
        if (entry.size > static_cast<std::uint64_t>(INT32_MAX)) {
            ErrorText = U(u"File is too large.");
        } else {
            ErrorText.Clear();
            result = static_cast<int>(entry.size);
        }
    }
    // An empty ErrorText marks success: the result is logged at dlResult, an error at dlError.
    if (ErrorText.Length) {
        WriteDebugLog(dlError, ErrorText);
    } else {
        WriteDebugLog(dlResult, UniString(result));
    }
    return result;
}

// Allows a folder as the target; the result starts at 1970-01-01 00:00:00 and is returned as it is
// on failure.
TDateTime XFileSpec::XGetModDate(UniString childName) {
    clsFuncDebug debug(u"XFileSpec::XGetModDate");
    ErrorText = U(u"Unknown Error");
    TDateTime result = 0;
    DateTimeEncode(&result, 1970, 1, 1, 0, 0, 0);
    Target target;
    os::DirectoryEntry entry;
    if (ResolveTarget(*this, childName, true, &target) && FindTarget(*this, target, &entry)) {
        ErrorText.Clear();
        // Last-write time first, then last access, then creation; the return is not checked, so
        // ErrorText stays clear even when no time converts.
        FirstDate(&result, entry.lastWriteTime, entry.lastAccessTime, entry.creationTime);
    }
    if (ErrorText.Length) {
        WriteDebugLog(dlError, ErrorText);
    } else {
        WriteDebugLog(dlResult, UniString(DateTimeText(&result)));
    }
    return result;
}

namespace {

// The checks both listings run first; false with the location's error set.
bool CheckListedFolder(XFileSpec& spec) {
    bool isFolder = false;
    bool isFile = false;
    // An invalid location quotes its whole internal path; the other two failures quote only the
    // last element.
    if (!spec.IsValid(&isFolder, &isFile, false, false)) {
        UniString path = spec.GetPath(psInternal, true);
        spec.ErrorText = U(u"Path is Invalid: ") + path;
        return false;
    }
    if (isFile) {
        spec.ErrorText = U(u"Folder is not a Folder (it's a File): ") + spec.GetFileOrDirName(psInternal);
        return false;
    }
    if (!isFolder) {
        spec.ErrorText = U(u"Folder does not exist: ") + spec.GetFileOrDirName(psInternal);
        return false;
    }
    return true;
}

}  // namespace

// Fills names from the folder's entries and returns true only when the whole folder was read;
// names is cleared first, so any failure with a non-null list leaves it empty.
bool XFileSpec::XListFiles(UniStringList* names, int style) {
    clsFuncDebug debug(u"XFileSpec::XListFiles (UniStringList)");
    ErrorText = U(u"Unknown Error");
    if (!names) {
        ErrorText = U(u"Ouput File Name List is NULL.");
    } else {
        names->Clear();
        if (CheckListedFolder(*this)) {
            UniString folder = XFSAccessPath(*this, true);
            WriteDebugLog(dlInfo, U(u"Examining Path: ") + AddPathSeparator(folder, psWindows) + U(u"*.*"));
            os::DirectoryList list;
            if (!list.Open(Native(folder))) {
                ErrorText = U(u"There was an error iterating the files; WinError: ") + GetWinErrorText();
            } else {
                os::DirectoryEntry entry;
                while (list.Next(&entry)) {
                    // Each raw name is percent-escaped first, logged in that form, and
                    // UnescapeElement then turns it into the form chosen by style.
                    UniString name = EncodeNameEscapes(EntryName(entry), os::NameEscapes::kPercent);
                    WriteDebugLog(dlInfo, name);
                    names->Add(UnescapeElement(name, style));
                }
                // A folder that fails midway answers its error, not the names read before it.
                if (list.Failed()) {
                    ErrorText = U(u"There was an error iterating the files; WinError: ") + GetWinErrorText();
                    names->Clear();
                } else {
                    ErrorText.Clear();
                }
            }
        }
    }
    if (ErrorText.Length) {
        WriteDebugLog(dlError, ErrorText);
    } else {
        WriteDebugLog(dlResult,
                      U(u"Found ") + UniString(static_cast<int>(names->Items.size())) + U(u" Files."));
    }
    return ErrorText.Length == 0;
}

// Fills items with one record per entry, keyed by its percent-escaped name and holding the fields
// asked for in fields; recursive lists all levels, otherwise only the top folder. A failure at any
// depth clears items and returns false.
bool XFileSpec::XListFiles(clsMultiVar* items, bool recursive, int fields) {
    clsFuncDebug debug(u"XFileSpec::XListFiles (clsMultiVar)");
    ErrorText = U(u"Unknown Error");
    if (!items) {
        ErrorText = U(u"Output Item List is NULL.");
    } else {
        items->Clear();
        if (CheckListedFolder(*this)) {
            UniString folder = XFSAccessPath(*this, true);
            WriteDebugLog(dlInfo, U(u"Examining Path: ") + folder);
            stcXFSListFilesContext context;
            context.Collection = items;
            context.Path = folder;
            context.Fields = fields;
            // MaxDepth 1: Depth is already 1 while the top folder is read, so the descend test
            // Depth < MaxDepth fails and no subfolder is entered.
            context.MaxDepth = recursive ? 0 : 1;
            // The top level fills items directly; deeper levels fill collections of their own that
            // their folder's record then takes.
            XListFilesLevel(&context);
            if (context.ErrorText.Length) {
                ErrorText = U(u"Error during recursion: ") + context.ErrorText;
                items->Clear();
            } else {
                ErrorText.Clear();
            }
        }
    }
    if (ErrorText.Length) {
        WriteDebugLog(dlError, ErrorText);
    } else {
        WriteDebugLog(dlResult, U(u"Found ") + UniString(static_cast<int>(items->VarContainer.size())) +
                                    U(u" Files (in the first directory)."));
    }
    return ErrorText.Length == 0;
}

// Lists context->Path into context->Collection and recurses into subfolders. Every exit goes
// through restore, so the caller finds Collection and Path as it left them and can go on with its
// own folder. An error is left in context->ErrorText and ends each level above it.
void XFileSpec::XListFilesLevel(stcXFSListFilesContext* context) {
    clsMultiVar* parent = context->Collection;
    const UniString folder = context->Path;
    // parent keeps this level's collection; Collection holds only a child being filled by a nested
    // call and is null otherwise, so it never points at a collection that a unique_ptr here may
    // free.
    context->Collection = nullptr;
    auto restore = [&] {
        context->Collection = parent;
        context->Path = folder;
    };
    if (context->MaxDepth != 0 && context->Depth >= context->MaxDepth) return restore();
    os::DirectoryList list;
    if (!list.Open(Native(folder))) {
        context->ErrorText = U(u"There was an error iterating the files; WinError: ") + GetWinErrorText();
        return restore();
    }
    // The level counts as open only once its folder has opened; the count is taken back at the
    // end.
    context->Depth++;
    os::DirectoryEntry entry;
    while (list.Next(&entry)) {
        // An allocation failure becomes an error text, not an exception; the unique_ptr frees the
        // record when the loop breaks before the parent takes it.
        std::unique_ptr<clsMultiVar> record(new (std::nothrow) clsMultiVar);
        if (!record) {
            context->ErrorText = U(u"Could not allocate memory for new item.");
            break;
        }
        // raw builds the child path and the dot checks; the escaped name is the record key and the
        // log text.
        const UniString raw = EntryName(entry);
        const UniString name = EncodeNameEscapes(raw, os::NameEscapes::kPercent);
        WriteDebugLog(dlFull, name);
        if (context->Fields & lfType)
            record->AddText(U(u"Type"), U(entry.isDirectory ? u"dir" : u"file"), true);
        // Size32 turns a size above INT32_MAX into -1.
        if (context->Fields & lfSize) record->AddInteger(U(u"Size"), Size32(entry.size), true);
        if (context->Fields & lfCreationDate) {
            TDateTime date = 0;
            // CreationDate prefers the creation time, then access, then write; ModDate prefers
            // write. When none converts, the current time is used.
            if (!FirstDate(&date, entry.creationTime, entry.lastAccessTime, entry.lastWriteTime))
                DateTimeNow(&date);
            record->AddDateTime(U(u"CreationDate"), date, true);
        }
        if (context->Fields & lfModDate) {
            TDateTime date = 0;
            if (!FirstDate(&date, entry.lastWriteTime, entry.lastAccessTime, entry.creationTime))
                DateTimeNow(&date);
            record->AddDateTime(U(u"ModDate"), date, true);
        }
        // A symlinked folder is listed but never entered, so a link cannot lead the listing in circles.
        const bool descend = entry.isDirectory && !entry.isSymlink && !(raw == U(u".")) &&
                             !(raw == U(u"..")) &&
                             (context->MaxDepth == 0 || context->Depth < context->MaxDepth);
        // "." and ".." are never entered. With MaxDepth 3, subfolders are entered at Depth 1 and 2
        // but not at 3, so three levels are listed.
        if (descend) {
            std::unique_ptr<clsMultiVar> below(new (std::nothrow) clsMultiVar);
            if (!below) {
                context->ErrorText = U(u"Could not allocate memory for Directory List.");
                break;
            }
            // The nested call's restore hands back what it was given (below and the child path),
            // so Collection and Path are reset here to null and this folder.
            context->Collection = below.get();
            context->Path = AddPathSeparator(folder, psWindows) + XFSAccessName(raw);
            XListFilesLevel(context);
            context->Collection = nullptr;
            context->Path = folder;
            // On a nested error, below and the record are freed by their unique_ptrs, and nothing
            // half-built reaches the parent.
            if (context->ErrorText.Length) break;
            // release passes below to the record, then the record to the parent, so neither
            // unique_ptr frees them.
            record->AddArray(U(u"Items"), below.release(), true, true);
        }
        parent->AddArray(name, record.release(), true, true);
    }
    // A read that fails midway sets an error only when none is set yet, so an earlier allocation
    // or nested error is kept.
    if (list.Failed() && context->ErrorText.Length == 0)
        context->ErrorText = U(u"There was an error iterating the files; WinError: ") + GetWinErrorText();
    context->Depth--;
    restore();
}
