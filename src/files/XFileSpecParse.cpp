#include <climits>
#include <new>
#include <vector>

#include "files/DebugLog.h"
#include "files/NameEscapeText.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/clsFuncDebug.h"
#include "os/NameEscapes.h"
#include "os/Volumes.h"
#include "os/WideString.h"

namespace {

using U = UniString;

// The host reference prefixes, in the order they are tested.
const char16_t* const kPrefixes[] = {u"FILE:",     u"IMAGE:",   u"MOVIE:",    u"FILEMAC:", u"IMAGEMAC:",
                                     u"MOVIEMAC:", u"FILEWIN:", u"IMAGEWIN:", u"MOVIEWIN:"};

enum NotationMode { nmUndecided, nmSlash, nmBackslash, nmColon };

// The longest text that can name a path: every byte of the longest native path written as an
// escape, after the longest host prefix. A longer text is refused before any work is done on it.
constexpr int kMaxPathTextUnits = 3 * PATH_MAX + 16;

// Builds a text unit by unit: an escape already present (os::NameEscapes) is kept with its hex digits
// in upper case; every other unit is written as `map` gives it.
template <typename Map>
UniString MapUnits(const UniString& text, Map map) {
    if (text.Length == 0) return text;
    UniString out;
    const std::u16string units(text.Buffer + 1, static_cast<std::size_t>(text.Length));
    for (int i = 1; i <= text.Length; ++i) {
        if (const unsigned escape = os::NameEscapes::At(units, static_cast<std::size_t>(i - 1))) {
            out += UniString(os::NameEscapes::Of(escape).c_str());
            i += 2;
        } else {
            out += map(text[i]);
        }
    }
    return out;
}

bool StartsWith(const UniString& text, const char16_t* head, bool ignoreCase = false) {
    UniString start(head);
    if (text.Length < start.Length) return false;
    UniString part = text.SubString(1, start.Length);
    return ignoreCase ? part.UpperCase() == start.UpperCase() : part == start;
}

bool EndsWith(const UniString& text, char16_t unit) {
    return text.Length > 0 && text[text.Length] == unit;
}

// Removes every empty and "." element and lets each ".." take the element before it along.
void ResolveElements(UniStringList* list) {
    auto& items = list->Items;
    std::size_t i = 0;
    while (i < items.size()) {
        if (items[i].Length == 0 || items[i] == U(u".")) {
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (items[i] == U(u"..")) {
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            if (i > 0) {
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i - 1));
                --i;
            }
        } else {
            ++i;
        }
    }
}

// The escape of a unit of the name escapes.
UniString EscapeOf(unsigned unit) {
    return UniString(os::NameEscapes::Of(unit).c_str());
}

// Whether the text holds a drive at `at` (1-based): one letter and ":", then "/" or the end.
bool DriveAt(const UniString& text, int at) {
    if (at + 1 > text.Length || text[at + 1] != u':') return false;
    const char16_t letter = text[at];
    const bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
    return isLetter && (at + 2 > text.Length || text[at + 2] == u'/');
}

// A reference line's path (after its prefix) in internal slash notation, its names taken as they are:
// only the colon of a drive as its first element (/C:/x, C:/x) goes; every "%" and backslash of a name
// is escaped, and a colon of a name is escaped as slash notation escapes it.
UniString LiteralReferenceText(UniString text) {
    const int first = text.Length > 0 && text[1] == u'/' ? 2 : 1;
    if (DriveAt(text, first)) text = text.SubString(1, first) + text.SubString(first + 2);
    UniString out;
    for (int i = 1; i <= text.Length; ++i) {
        const char16_t unit = text[i];
        if (unit == u'%') {
            out += EscapeOf(os::NameEscapes::kPercent);
        } else if (unit == u'\\') {
            out += EscapeOf(os::NameEscapes::kBackslash);
        } else if (unit == u':') {
            out += EscapeOf(os::NameEscapes::kSlash);
        } else {
            out += UniString(unit);
        }
    }
    return out;
}

UniString Quoted(const UniString& text) {
    return U(u"\"") + text + U(u"\"");
}

}  // namespace

UniString XFileSpec::NormalizeNativePath(UniString text) {
    // The first separator decides the notation. A drive's colon goes: /C:/x and /C: are on drive C, as
    // are C:/x and C:\x. A colon after a single character that anything but a separator follows
    // (/d:e) is part of a name.
    NotationMode mode = nmUndecided;
    for (int i = 1; i <= text.Length && mode == nmUndecided; ++i) {
        const char16_t unit = text[i];
        if (unit == u'/') {
            mode = nmSlash;
            if (i + 2 <= text.Length && text[i + 2] == u':' && (i + 3 > text.Length || text[i + 3] == u'/')) {
                text = text.SubString(1, i + 1) + text.SubString(i + 3);
            }
        } else if (unit == u'\\') {
            mode = nmBackslash;
        } else if (unit == u':') {
            const char16_t next = i + 1 <= text.Length ? text[i + 1] : u'\0';
            if (next == u'/' || next == u'\\') {
                mode = next == u'/' ? nmSlash : nmBackslash;
                text = text.SubString(1, i - 1) + text.SubString(i + 1);
            } else {
                mode = nmColon;
            }
        }
    }
    // "%25", "%5C" and "%2F" are escapes already; every other unit is written in internal form.
    using os::NameEscapes;
    return MapUnits(text, [mode](char16_t unit) -> UniString {
        if (unit == u'%') return EscapeOf(NameEscapes::kPercent);
        switch (mode) {
            case nmColon:
                if (unit == u'\\') return EscapeOf(NameEscapes::kBackslash);
                if (unit == u'/') return EscapeOf(NameEscapes::kSlash);
                if (unit == u':') return U(u"/");
                break;
            case nmSlash:
                if (unit == u'\\') return EscapeOf(NameEscapes::kBackslash);
                if (unit == u':') return EscapeOf(NameEscapes::kSlash);
                break;
            case nmBackslash:
                if (unit == u'/') return EscapeOf(NameEscapes::kSlash);
                if (unit == u'\\') return U(u"/");
                break;
            case nmUndecided:
                break;
        }
        return UniString(unit);
    });
}

UniString XFileSpec::EscapeElement(UniString name) {
    return EncodeNameEscapes(name, os::NameEscapes::kAll, true);
}

UniString XFileSpec::UnescapeElement(UniString text, int style) {
    switch (style) {
        case psMacOSX:
            return DecodeNameEscapes(text, {u'%', u'\\', u':'});
        case psMacOS9:
            return DecodeNameEscapes(text, {u'%', u'\\', u'/'});
        case psWindows:
            // A colon stands in a name here as it is; a backslash, the separator, cannot.
            return DecodeNameEscapes(text, {u'%', u'-', u':'});
        case psSlash:
            return DecodeNameEscapes(text, {0, u'\\', 0});
        default:
            return text;
    }
}

bool XFileSpec::SetPath(UniString path) {
    return ParsePath(path);
}

bool XFileSpec::ParsePath(UniString path) {
    return ParseText(path, false);
}

bool XFileSpec::ParseReference(UniString line) {
    return ParseText(line, true);
}

bool XFileSpec::StartsWithHostPrefix(const UniString& text) {
    const UniString upper = text.UpperCase();
    for (const char16_t* prefix : kPrefixes) {
        if (StartsWith(upper, prefix)) return true;
    }
    return false;
}

bool XFileSpec::ParseText(UniString path, bool literal) {
    clsFuncDebug scope(u"XFileSpec::ParsePath");
    if (path.Length > kMaxPathTextUnits) {
        ErrorText = U(u"The path is too long (") + U(path.Length) + U(u" characters).");
        ClearCache();
        scope.Log(dlError, U(u"Error: ") + ErrorText);
        return false;
    }
    scope.Log(dlInfo, U(u"Attempting to parse: ") + Quoted(path));
    ErrorText.Clear();
    bool result = true;
    ClearCache();

    // Steps that end the parse early jump to the closing lines.
    auto finish = [&]() {
        if (ErrorText.Length > 0) {
            scope.Log(dlError, U(u"Error: ") + ErrorText);
        } else {
            scope.Log(dlResult, U(u"Final Path: ") + GetPath(psInternal, true));
        }
        return result;
    };
    auto fail = [&](const char16_t* message) {
        ErrorText = U(message);
        result = false;
        return finish();
    };

    LookUpShortage = false;
    LookUpFailed = false;
    if (path.Length == 0) return fail(u"No path or file name was specified.");

    Protocol.Clear();
    UniString upper = path.UpperCase();
    for (const char16_t* prefix : kPrefixes) {
        if (StartsWith(upper, prefix)) {
            int length = U(prefix).Length;
            Protocol = path.SubString(1, length - 1);
            // Only a drive's colon goes (NormalizeNativePath, LiteralReferenceText); any other colon
            // belongs to a name.
            path = path.SubString(length + 1);
            scope.Log(dlInfo, U(u"Found FM protocol:") + Protocol);
            break;
        }
    }
    if (path.Length == 0) return fail(u"No path or file name was specified.");

    path = literal ? LiteralReferenceText(path) : NormalizeNativePath(path);

    if (path.Length >= 2 && path[1] == u'~' && path[2] != u'/') path = U(u"/") + path;

    if (!StartsWith(path, u"/") && !StartsWith(path, u"~")) {
        if (Protocol.Length > 0) {
            // The database's own path has no folder to start from: an invalid path, never a look-up
            // of itself.
            if (XFSDatabasePathParse::Active()) return fail(u"The Database's path names no folder.");
            scope.Log(dlInfo, U(u"Attempting to resolve relative filemaker path"));
            XFileSpec database = XFSDatabasePath();
            if (database.IsValid(nullptr, nullptr, true, false)) {
                path = database.GetPath(psInternal, false) + U(u"/") + path;
            } else {
                scope.Log(dlWarning, U(u"Could not get Front Database Location"));
                XFileSpec application;
                if (XFSAppLocation(&application)) {
                    path = application.GetPath(psInternal, false) + U(u"/") + path;
                } else {
                    scope.Log(dlWarning, U(u"Could not get FM App Location; using Root."));
                    path = U(u"/") + path;
                }
            }
        } else {
            path = U(u"/") + path;
        }
    }

    if (StartsWith(path, u"/Network/", true)) path = U(u"//") + path.SubString(10);
    scope.Log(dlInfo, U(u"Transformed path: ") + Quoted(path));

    std::shared_ptr<const UniStringList> volumes = XFSVolumeSnapshot();
    int count = volumes ? static_cast<int>(volumes->Items.size()) : 0;
    if (count <= 0) {
        // No snapshot: there was no memory to make one.
        LookUpShortage = volumes == nullptr;
        LookUpFailed = LookUpShortage;
        return fail(u"Could not get Volume Names.");
    }
    scope.Log(dlInfo, U(u"Found ") + UniString(count) + U(u" Volumes (Root Volume counted twice.)"));

    if (PathList == nullptr) {
        PathList = new (std::nothrow) UniStringList();
        if (PathList == nullptr) {
            LookUpShortage = true;
            LookUpFailed = true;
            return fail(u"Could not allocate memory for Path List.");
        }
    } else {
        PathList->Clear();
    }
    UniString rootName = volumes->Items[0].BeforeFirst(u'=');

    if (StartsWith(path, u"~")) {
        scope.Log(dlInfo, U(u"Path starts with '~', so it's a User Path"));
        path = path.SubString(2);
        if (StartsWith(path, u"/")) path = path.SubString(2);
        if (EndsWith(path, u'/')) path = path.SubString(1, path.Length - 1);
        if (path.Length > 0) {
            scope.Log(dlInfo, U(u"Path is not empty"));
            PathList->Split(path, u'/', false, tmNone);
            auto& items = PathList->Items;
            for (std::size_t i = 0; i < items.size();) {
                if (items[i].Length == 0 || items[i] == U(u".")) {
                    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
            scope.Log(dlInfo,
                      U(u"Path list has ") + UniString(static_cast<int>(items.size())) + U(u" items"));
            scope.Log(dlInfo, U(u"... Adding \"~\""));
        }
        PathList->Insert(0, U(u"~"));
        return finish();
    }

    if (StartsWith(path, u"//")) {
        scope.Log(dlInfo, U(u"Path starts with \"//\", so it's a UNC path"));
        path = path.SubString(3);
        if (EndsWith(path, u'/')) path = path.SubString(1, path.Length - 1);
        if (path.Length == 0) {
            return fail(u"UNC Path does not appear to be complete (missing server name and share name).");
        }
        scope.Log(dlInfo, U(u"Path is not empty"));
        PathList->Split(path, u'/', false, tmNone);
        ResolveElements(PathList);
        scope.Log(dlInfo,
                  U(u"Path list has ") + UniString(static_cast<int>(PathList->Items.size())) + U(u" items"));
        scope.Log(dlInfo, U(u"... Adding \"Network\""));
        PathList->Insert(0, U(u"Network"));
        return finish();
    }

    if (StartsWith(path, u"/")) {
        scope.Log(dlInfo, U(u"Path starts with '/', so it's Absolute"));
        path = path.SubString(2);
        if (EndsWith(path, u'/')) path = path.SubString(1, path.Length - 1);
        if (path.Length == 0) {
            scope.Log(dlInfo, U(u"Path is empty, must be the root drive: \"/Volumes/") + rootName + U(u"\""));
            PathList->Add(U(u"Volumes"));
            PathList->Add(rootName);
            return finish();
        }
        scope.Log(dlInfo, U(u"Path is not empty"));
        PathList->Split(path, u'/', false, tmNone);
        ResolveElements(PathList);
        auto& items = PathList->Items;
        scope.Log(dlInfo, U(u"Path list has ") + UniString(static_cast<int>(items.size())) + U(u" items"));
        if (items.empty()) return finish();
        UniString first = items[0].UpperCase();
        scope.Log(dlInfo, U(u"First path item: ") + Quoted(first));
        if (first == U(u"VOLUMES")) {
            scope.Log(dlInfo, U(u"... is \"Volumes\"; removing"));
            PathList->Delete(0);
            if (items.empty()) return finish();
            first = items[0].UpperCase();
            scope.Log(dlInfo, U(u"New first path item: ") + Quoted(first));
        }
        bool matched = false;
        for (const UniString& entry : volumes->Items) {
            UniString name = entry.BeforeFirst(u'=');
            scope.Log(dlInfo, U(u"... compared to ") + Quoted(name.UpperCase()));
            if (first == name.UpperCase()) {
                scope.Log(dlInfo, U(u"... match!"));
                matched = true;
                break;
            }
            UniString letter = entry.AfterFirst(u'=');
            if (letter.Length > 0) {
                scope.Log(dlInfo, U(u"... compared to ") + Quoted(letter.UpperCase()));
                if (first == letter.UpperCase()) {
                    scope.Log(dlInfo, U(u"... match!"));
                    items[0] = name;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) {
            scope.Log(dlInfo, U(u"... Volume Not found, adding Root Volume: ") + Quoted(rootName));
            PathList->Insert(0, rootName);
        }
        scope.Log(dlInfo, U(u"... Adding \"Volumes\""));
        PathList->Insert(0, U(u"Volumes"));
        return finish();
    }

    return fail(u"Path does not start with / or ~");
}

bool XFSNativePathText(const std::string& nativePath, UniString* text) {
    // The drive comes from the path as it is; only the names below the drive's root are escaped, so a
    // root that holds "%" or a backslash still matches its drive.
    std::u16string windows;
    std::string root;
    if (!os::Volumes::ToWindows(nativePath, &windows, &root) || windows.empty()) return false;
    std::string escaped = root == "/" ? std::string() : root;
    for (char unit : nativePath.substr(root == "/" ? 0 : root.size())) {
        if (unit == '%') {
            escaped += "%25";
        } else if (unit == '\\') {
            escaped += "%5C";
        } else {
            escaped += unit;
        }
    }
    if (escaped.empty()) escaped = "/";
    if (!os::Volumes::ToWindows(escaped, &windows)) return false;
    *text = UniString(os::WideString(windows));
    return true;
}
