/*
 * Inspects and edits a location's list of path elements. A leading root part ("~", or
 * Volumes/Network plus a name) is never removed, and the final element is read, replaced or
 * extended with escaped names. IsValid turns the list into a walkable backslash path and asks the
 * file system whether that path is a folder or a file. It tells "not found" apart from other
 * lookup errors, tries a network share connection once, and then walks up the parent folders to
 * name the first missing or non-folder element. FindUniqueFileName probes numbered names on a copy
 * of the location, keeping each name within the system's byte limit.
 */
#include "files/DebugLog.h"
#include "files/NameEscapeText.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "os/FileSystem.h"
#include "os/LastError.h"

#include <climits>

namespace {

using U = UniString;

// How many leading elements form the root part: 1 for [~ ...], 2 for [Volumes, volume ...] and
// [Network, server ...]; 0 for a list of another form.
std::size_t RootPart(const conUniStringList& items) {
    if (items.empty()) return 0;
    // For example, [~, docs] has a root part of 1, [Volumes, C, dir] has 2, and [Network, srv,
    // share] has 2.
    if (items[0] == U(u"~")) return 1;
    UniString first = items[0].UpperCase();
    if (first == U(u"VOLUMES") || first == U(u"NETWORK")) return 2;
    return 0;
}

bool IsMissingOrBlank(const UniStringList* list) {
    // A list holding a single empty element counts as blank, just like a null or empty list.
    return list == nullptr || list->Items.empty() || (list->Items.size() == 1 && list->Items[0].Length == 0);
}

UniString YesNo(bool value) {
    return value ? U(u"Yes") : U(u"No");
}

// The name after the last backslash of a walkable path (WalkablePath), as the file has it; empty when
// there is none.
UniString LastComponent(const UniString& path) {
    // The search runs backwards from the end. A backslash at position 1 also counts as none, so
    // "\name" gives an empty result.
    int at = path.FindChar(u'\\', false, path.Length, -1);
    return at > 0 ? DecodeNameEscapes(path.SubString(at + 1), {u'%', u'\\', 0}) : UniString();
}

// The access path of an XFileSpec (XFSAccessPath) without its long-path prefix: a Windows-style text whose
// names are written as in an access path, so that its folders can be walked at the backslashes.
UniString WalkablePath(XFileSpec& spec) {
    const UniString access = XFSAccessPath(spec, true);
    // "\\?\UNC\srv\share" becomes "\\srv\share": SubString(8) starts at the backslash after "UNC",
    // and one more backslash is added in front.
    if (access.Length >= 8 && access.SubString(1, 8) == U(u"\\\\?\\UNC\\"))
        return U(u"\\") + access.SubString(8);
    // "\\?\C:\dir" becomes "C:\dir".
    if (access.Length >= 4 && access.SubString(1, 4) == U(u"\\\\?\\")) return access.SubString(5);
    return access;
}

// A walkable path as the platform takes it: a path on a drive gets its long-path prefix back.
std::u16string Access(const UniString& path) {
    // Only a drive path (':' at position 2) gets the prefix back; UNC paths are passed as they
    // are.
    const UniString text = path.Length >= 2 && path[2] == u':' ? U(u"\\\\?\\") + path : path;
    return text.ToWideString().Units();
}

int LastBackslash(const UniString& path) {
    // The result is 0 both for an empty path and for a path with no backslash, and callers stop on
    // 0.
    return path.Length > 0 ? path.FindChar(u'\\', false, path.Length, -1) : 0;
}

// Why a look-up that found nothing did not look: every error but "not found" (the system's ENOENT
// and ENOTDIR, a name longer than any the system takes, and a path that names no volume or server of
// this system); null for those and for success.
const char16_t* CouldNotLook(std::uint32_t error) {
    switch (error) {
        case os::LastError::kSuccess:
        case os::LastError::kFileNotFound:
        case os::LastError::kPathNotFound:
        case os::LastError::kBadNetPath:
        case os::LastError::kInvalidName:
        case os::LastError::kFilenameTooLong:
            // These errors mean the entry cannot be there, so callers treat them as "not found"
            // and go on looking.
            return nullptr;
        case os::LastError::kAccessDenied:
            return u"Permission denied";
        case os::LastError::kTooManyOpenFiles:
            return u"Too many open files";
        case os::LastError::kNotEnoughMemory:
            return u"Out of memory";
        default:
            // Any other error gets this generic text, and the caller appends the name and the
            // system error text.
            return u"File system error for";
    }
}

bool IsShortage(std::uint32_t error) {
    return error == os::LastError::kTooManyOpenFiles || error == os::LastError::kNotEnoughMemory;
}

bool DirExists(const UniString& path) {
    return os::FileSystem::DirectoryExists(Access(path));
}
bool FileExists(const UniString& path) {
    return os::FileSystem::FileExists(Access(path));
}

}  // namespace

// The error is read when this is called, so it must run directly after the failed lookup, before
// anything else can change the last error.
UniString XFileSpec::GetLookErrorText(const UniString& name) {
    const std::uint32_t error = os::LastError::Get();
    const char16_t* reason = CouldNotLook(error);
    if (reason == nullptr) return UniString();
    return U(reason) + U(u": ") + name + U(u"; WinError: ") + GetWinErrorText();
}

UniString XFileSpec::GetShortageText() {
    const std::uint32_t error = os::LastError::Get();
    // Only "too many open files" and "out of memory" yield text; any other error gives an empty
    // string.
    if (error != os::LastError::kTooManyOpenFiles && error != os::LastError::kNotEnoughMemory) return UniString();
    return U(CouldNotLook(error)) + U(u"; WinError: ") + GetWinErrorText();
}

UniString XFileSpec::GetFileOrDirName(int style) {
    UniString result;
    if (!IsMissingOrBlank(PathList)) {
        const auto& items = PathList->Items;
        std::size_t root = RootPart(items);
        // A list that holds only its root part, such as [Volumes, C], has no name and gives an
        // empty string; a list of another form gives its last element.
        if (root == 0 || items.size() > root) result = items.back();
    }
    result = UnescapeElement(result, style);
    WriteDebugLog(dlResult, U(u"XFileSpec::GetFileOrDirName: ") + result);
    return result;
}

void XFileSpec::SelectParentDir() {
    if (IsMissingOrBlank(PathList)) return;
    auto& items = PathList->Items;
    std::size_t root = RootPart(items);
    // Only a list with a recognised root loses its last element, and the root part itself is never
    // removed; other lists stay unchanged.
    if (root > 0 && items.size() > root) items.pop_back();
    ClearCache();
}

void XFileSpec::AddFileOrDirName(UniString name) {
    if (PathList == nullptr) return;
    // The name is escaped before it is stored, so a caller passes the plain name; no existence
    // check is made.
    name = EscapeElement(name);
    WriteDebugLog(dlInfo, U(u"XFileSpec::AddFileOrDirName: Adding: ") + name);
    PathList->Add(name);
    ClearCache();
}

bool XFileSpec::SelectDirName(UniString name) {
    name = EscapeElement(name);
    WriteDebugLog(dlInfo, U(u"XFileSpec::SelectDirName: Selecting: ") + name);
    bool result = false;
    // The element is added only when both existence checks pass, the first on the current location
    // and the second on the named folder; otherwise the list stays unchanged.
    if (XDirExists(UniString()) && XDirExists(name) && PathList != nullptr) {
        PathList->Add(name);
        ClearCache();
        result = true;
    }
    WriteDebugLog(dlResult, U(u"XFileSpec::SelectDirName: ") +
                                (result ? U(u"DirName Existed") : U(u"DirName did not Exist")));
    return result;
}

namespace {

// The longest name a file system takes, in bytes of the name as the system writes it.
constexpr int kMaxNameBytes = 255;

// The bytes of an element's name as the system writes it (UTF-8).
int NativeNameBytes(const UniString& element) {
    const UniString name = XFileSpec::UnescapeElement(element, psNative);
    int bytes = 0;
    for (int i = 1; i <= name.Length; ++i) {
        const char16_t unit = name[i];
        // UTF-8 lengths: "é" (0xE9) counts 2. A high surrogate falls in the 3-byte range and a low
        // surrogate counts 1, so a surrogate pair adds up to the 4 bytes it takes.
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : (unit >= 0xDC00 && unit < 0xE000) ? 1 : 3;
    }
    return bytes;  // a surrogate pair counts 3 + 1
}

// The stem shortened by one character from its end: a whole character (both halves of a surrogate
// pair) or a whole escape ("%25"), never a part of one.
UniString ShorterStem(const UniString& stem) {
    int cut = 1;
    const int length = stem.Length;
    // A '%' two places from the end marks an escape, so "ab%25" shortens to "ab" rather than
    // "ab%2".
    if (length >= 3 && stem[length - 2] == u'%') {
        cut = 3;
    } else if (length >= 2 && stem[length] >= 0xDC00 && stem[length] < 0xE000 && stem[length - 1] >= 0xD800 &&
               stem[length - 1] < 0xDC00) {
        cut = 2;
    }
    return stem.SubString(1, length - cut);
}

}  // namespace

UniString XFileSpec::FindUniqueFileName(UniString name, int digits) {
    name = EscapeElement(name);
    WriteDebugLog(dlInfo, U(u"XFileSpec::FindUniqueFileName: Initial FileName: ") + name);
    // The probe is a copy, so this object's location is never changed by the search.
    XFileSpec probe(*this);
    probe.AddFileOrDirName(name);
    auto taken = [&probe]() {
        bool isFolder = false, isFile = false;
        // The check looks at the full path only, so a missing name with an existing parent counts
        // as free.
        return probe.IsValid(&isFolder, &isFile, true, false) && (isFolder || isFile);
    };
    UniString result = name;
    if (taken()) {
        UniString extension = GetFileExtension(name);
        // "report.txt" splits into the base "report" and the extension ".txt"; a name without a
        // dot keeps its whole text as the base.
        UniString base = extension.Length > 0 ? name.SubString(1, name.Length - extension.Length) : name;
        for (int n = 1;; ++n) {
            UniString number(n);
            // With digits 3, n = 7 gives "007". With digits 0 or less there is no padding and no
            // limit.
            if (digits > number.Length) {
                number = UniString::Fill(u'0', digits - number.Length) + number;
            } else if (digits >= 1 && digits < number.Length) {
                // Once the number needs more characters than digits allows (for example n = 100
                // with digits 2), the search gives up and returns an empty name.
                result = UniString();
                break;
            }
            // A numbered name stays within the system's limit: the stem gives way to the number.
            UniString stem = base;
            // The stem is cut until the whole name fits 255 bytes or the stem is empty; the number
            // and the extension are never cut.
            while (stem.Length > 0 && NativeNameBytes(stem + number + extension) > kMaxNameBytes)
                stem = ShorterStem(stem);
            UniString candidate = stem + number + extension;
            // The previous candidate is removed before the next one is added, so the probe always
            // names exactly one candidate.
            probe.SelectParentDir();
            probe.AddFileOrDirName(candidate);
            if (!taken()) {
                result = candidate;
                break;
            }
        }
    }
    WriteDebugLog(dlResult, U(u"XFileSpec::FindUniqueFileName: ") + result);
    return result;
}

bool XFileSpec::IsValid(bool* isFolder, bool* isFile, bool fullPathOnly, bool uncRetried) {
    bool result = false;
    bool folder = false, file = false;
    // Both flags are reset on every call, so they describe only this call's lookups.
    LookUpShortage = false;
    LookUpFailed = false;
    // An error other than "not found" while looking at `path`: said as such with the name of the entry
    // looked at, never as a missing entry, and nothing more is tried. The entry may well exist.
    auto lookFailed = [&](const UniString& path) {
        const std::uint32_t error = os::LastError::Get();
        // A name too long cannot exist; a whole path too long for the system may well.
        const bool pathTooLong = error == os::LastError::kFilenameTooLong &&
                                 path.ToAnsiString(ucsUTF8).Bytes().size() >= static_cast<std::size_t>(PATH_MAX);
        // Returning false means plain "not found", and the caller keeps checking.
        if (!pathTooLong && CouldNotLook(error) == nullptr) return false;
        LookUpShortage = IsShortage(error);
        LookUpFailed = true;
        ErrorText = pathTooLong ? U(u"The path is too long for the system: ") + LastComponent(path) +
                                      U(u"; WinError: ") + GetWinErrorText()
                                : GetLookErrorText(LastComponent(path));
        WriteDebugLog(dlError, U(u"XFileSpec::IsValid: ") + ErrorText);
        if (isFolder != nullptr) *isFolder = false;
        if (isFile != nullptr) *isFile = false;
        return true;
    };
    UniString full = PathList != nullptr ? WalkablePath(*this) : GetPath(psWindows, true);
    WriteDebugLog(dlInfo, U(u"XFileSpec::IsValid: Checking Full Path: ") + full);
    if (full.Length > 0) {
        folder = DirExists(full);
        // Folder is tested first and file second, and each negative answer is checked for a lookup
        // failure before the next test.
        if (!folder && lookFailed(full)) return false;
        file = !folder && FileExists(full);
        if (!folder && !file && lookFailed(full)) return false;
        if (folder || file) {
            ErrorText.Clear();
            result = true;
        }
        // A UNC path with at least server and share elements gets one connection attempt;
        // uncRetried stops the nested call from trying again.
        if (!result && !uncRetried && full.Length >= 2 && full[1] == u'\\' && full[2] == u'\\' &&
            PathList != nullptr && PathList->Items.size() >= 3) {
            WriteDebugLog(dlInfo,
                          U(u"XFileSpec::IsValid: This is a UNC Path, going to try to connect to it if we "
                            u"aren't already connected..."));
            UniString remote = U(u"\\\\") + PathList->Items[1] + U(u"\\") + PathList->Items[2];
            std::uint32_t code = os::FileSystem::ConnectShare(remote.ToWideString().Units());
            if (code == 0) {
                WriteDebugLog(
                    dlInfo,
                    U(u"XFileSpec::IsValid: WMNetUseConnection was successful, recalling IsValid..."));
                // The nested call writes its own folder and file answers, which are reported
                // below.
                if (IsValid(&folder, &file, fullPathOnly, true)) {
                    ErrorText.Clear();
                    result = true;
                } else if (LookUpFailed) {
                    // A lookup failure in the nested call has already set ErrorText and the flags,
                    // so it is returned as is.
                    return false;
                }
            } else {
                WriteDebugLog(dlWarning, U(u"XFileSpec::IsValid: WMNetUseConnection returned an error: ") +
                                             UniString(static_cast<int>(code)));
            }
        }
        // With fullPathOnly set, a missing entry is reported as false with no diagnosis.
        if (!result && !fullPathOnly) {
            WriteDebugLog(dlWarning,
                          U(u"XFileSpec::IsValid: Full Path is invalid, checking individual elements"));
            int slash = LastBackslash(full);
            if (slash == 0) {
                ErrorText = U(u"Could not find a Back Slash!");
            } else {
                UniString parent = full.SubString(1, slash - 1);
                const bool parentFolder = DirExists(parent);
                if (!parentFolder && lookFailed(parent)) return false;
                const bool parentFile = !parentFolder && FileExists(parent);
                if (!parentFolder && !parentFile && lookFailed(parent)) return false;
                // An existing parent folder makes the result true even though the entry itself
                // does not exist; isFolder and isFile then both stay false.
                if (parentFolder) {
                    ErrorText.Clear();
                    result = true;
                } else if (parentFile) {
                    ErrorText = U(u"Parent Folder is not a Folder (it's a File): ") + LastComponent(parent);
                } else {
                    UniString current = parent;
                    UniString missing;
                    bool found = false;
                    // Walks up one folder at a time. missing holds the element just below current,
                    // so the first existing folder found names the highest missing one.
                    while (LastBackslash(current) > 0) {
                        int at = LastBackslash(current);
                        missing = LastComponent(current);
                        current = current.SubString(1, at - 1);
                        const bool currentFolder = DirExists(current);
                        if (!currentFolder && lookFailed(current)) return false;
                        if (currentFolder) {
                            ErrorText = U(u"One of the Parent Folders does not exist: ") + missing;
                            found = true;
                            break;
                        }
                        const bool currentFile = FileExists(current);
                        if (!currentFile && lookFailed(current)) return false;
                        if (currentFile) {
                            ErrorText = U(u"One of the Parent Folders is not a Folder (it's a File): ") +
                                        LastComponent(current);
                            found = true;
                            break;
                        }
                    }
                    // Reaching a drive root ("C:") or an empty path without finding a folder
                    // reports the topmost missing element.
                    if (!found && (current.Length == 0 || (current.Length >= 2 && current[2] == u':')) &&
                        missing.Length > 0) {
                        ErrorText = U(u"One of the Parent Folders does not exist: ") + missing;
                    }
                }
            }
        }
    }
    // Outputs are written on every path that reaches here; paths that return early have already
    // set them to false through lookFailed.
    if (isFolder != nullptr) *isFolder = folder;
    if (isFile != nullptr) *isFile = file;
    if (ErrorText.Length > 0) {
        WriteDebugLog(dlError, U(u"XFileSpec::IsValid: ") + ErrorText);
    } else {
        WriteDebugLog(dlResult, U(u"XFileSpec::IsValid: Parent: ") + YesNo(result) + U(u"; IsDir: ") +
                                    YesNo(folder) + U(u"; IsFile: ") + YesNo(file));
    }
    return result;
}

UniString AddPathSeparator(UniString path, int style) {
    char16_t separator;
    switch (style) {
        case psInternal:
        case psMacOSX:
        case psSlash:
            separator = u'/';
            break;
        case psMacOS9:
            separator = u':';
            break;
        case psWindows:
            separator = u'\\';
            break;
        default:
            // An unknown style returns the path unchanged.
            return path;
    }
    // A separator is added only when it is not already last: "C:\dir" becomes "C:\dir\", and an
    // empty path becomes "\".
    if (path.Length == 0 || path[path.Length] != separator) path += UniString(separator);
    return path;
}

UniString GetFileExtension(UniString name) {
    // The result starts at the last dot and includes it: "a.tar.gz" gives ".gz" and ".profile"
    // gives ".profile"; a name without a dot gives an empty string.
    int dot = name.Length > 0 ? name.FindChar(u'.', false, name.Length, -1) : 0;
    return dot > 0 ? name.SubString(dot) : UniString();
}

UniString GetFileNameFromPath(UniString path) {
    if (path.Length == 0) return path;
    UniString converted = XFileSpec::NormalizeNativePath(path);
    int slash = converted.FindChar(u'/', false, converted.Length, -1);
    // Without a '/' the original path is returned, not its normalised form.
    return slash > 0 ? converted.SubString(slash + 1) : path;
}
