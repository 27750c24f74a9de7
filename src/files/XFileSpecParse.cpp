#include <new>

#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/clsFuncDebug.h"

namespace {

using U = UniString;

const char16_t kPlaceholder[] = u"**PERCENT**";
constexpr int kPlaceholderLength = 11;

// The host reference prefixes, in the order they are tested.
const char16_t* const kPrefixes[] = {u"FILE:",     u"IMAGE:",   u"MOVIE:",    u"FILEMAC:", u"IMAGEMAC:",
                                     u"MOVIEMAC:", u"FILEWIN:", u"IMAGEWIN:", u"MOVIEWIN:"};

enum NotationMode { nmUndecided, nmSlash, nmBackslash, nmColon };

bool IsHexEscape(const UniString& text, int percentAt) {
    if (percentAt + 2 > text.Length) return false;
    UniString code = text.SubString(percentAt + 1, 2).UpperCase();
    return code == U(u"25") || code == U(u"5C") || code == U(u"2F");
}

// Replaces the "%" at `at` by the placeholder; answers the position of the unit after it.
int ProtectEscape(UniString* text, int at) {
    *text = text->SubString(1, at - 1) + U(kPlaceholder) + text->SubString(at + 1);
    return at + kPlaceholderLength;
}

UniString RestoreEscapes(const UniString& text) {
    return text.ReplaceAll(U(kPlaceholder), U(u"%"))
        .ReplaceAll(U(u"%5c"), U(u"%5C"))
        .ReplaceAll(U(u"%2f"), U(u"%2F"));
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

UniString Quoted(const UniString& text) {
    return U(u"\"") + text + U(u"\"");
}

}  // namespace

UniString XFileSpec::NormalizeNativePath(UniString text) {
    NotationMode mode = nmUndecided;
    int i = 1;
    while (i <= text.Length) {
        char16_t unit = text[i];
        if (mode == nmUndecided) {
            if (unit == u'/') {
                mode = nmSlash;
                if (i + 2 <= text.Length && text[i + 2] == u':') {
                    text = text.SubString(1, i + 1) + text.SubString(i + 3);
                }
            } else if (unit == u'\\') {
                mode = nmBackslash;
            } else if (unit == u':') {
                char16_t next = i + 1 <= text.Length ? text[i + 1] : u'\0';
                if (next == u'/' || next == u'\\') {
                    mode = next == u'/' ? nmSlash : nmBackslash;
                    text = text.SubString(1, i - 1) + text.SubString(i + 1);
                    continue;  // the separator now stands at i
                }
                mode = nmColon;
            }
        }
        if (unit == u'%' && IsHexEscape(text, i)) {
            i = ProtectEscape(&text, i);
            continue;
        }
        ++i;
    }
    switch (mode) {
        case nmUndecided:
            text = text.ReplaceAll(U(u"%"), U(u"%25"));
            break;
        case nmColon:
            text = text.ReplaceAll(U(u"%"), U(u"%25"))
                       .ReplaceAll(U(u"\\"), U(u"%5C"))
                       .ReplaceAll(U(u"/"), U(u"%2F"))
                       .ReplaceAll(U(u":"), U(u"/"));
            break;
        case nmSlash:
            text = text.ReplaceAll(U(u"%"), U(u"%25"))
                       .ReplaceAll(U(u"\\"), U(u"%5C"))
                       .ReplaceAll(U(u":"), U(u"%2F"));
            break;
        case nmBackslash:
            text = text.ReplaceAll(U(u"%"), U(u"%25"))
                       .ReplaceAll(U(u"/"), U(u"%2F"))
                       .ReplaceAll(U(u"\\"), U(u"/"));
            break;
    }
    return RestoreEscapes(text);
}

UniString XFileSpec::EscapeElement(UniString name) {
    if (name.Length == 0) return name;
    int i = 1;
    while (i <= name.Length) {
        if (name[i] == u'%' && IsHexEscape(name, i)) {
            i = ProtectEscape(&name, i);
        } else {
            ++i;
        }
    }
    name = name.ReplaceAll(U(u"%"), U(u"%25")).ReplaceAll(U(u"\\"), U(u"%5C")).ReplaceAll(U(u"/"), U(u"%2F"));
    return RestoreEscapes(name);
}

UniString XFileSpec::UnescapeElement(UniString text, int style) {
    if (text.Length == 0) return text;
    switch (style) {
        case psMacOSX:
            return text.ReplaceAll(U(u"%5C"), U(u"\\"))
                .ReplaceAll(U(u"%2F"), U(u":"))
                .ReplaceAll(U(u"%25"), U(u"%"));
        case psMacOS9:
            return text.ReplaceAll(U(u"%5C"), U(u"\\"))
                .ReplaceAll(U(u"%2F"), U(u"/"))
                .ReplaceAll(U(u"%25"), U(u"%"));
        case psWindows:
            return text.ReplaceAll(U(u"%5C"), U(u"-"))
                .ReplaceAll(U(u"%2F"), U(u"-"))
                .ReplaceAll(U(u"%25"), U(u"%"));
        case psSlash:
            return text.ReplaceAll(U(u"%5C"), U(u"\\"));
        default:
            return text;
    }
}

bool XFileSpec::SetPath(UniString path) {
    return ParsePath(path);
}

bool XFileSpec::ParsePath(UniString path) {
    clsFuncDebug scope(u"XFileSpec::ParsePath");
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

    if (path.Length == 0) return fail(u"No path or file name was specified.");

    Protocol.Clear();
    UniString upper = path.UpperCase();
    for (const char16_t* prefix : kPrefixes) {
        if (StartsWith(upper, prefix)) {
            int length = U(prefix).Length;
            Protocol = path.SubString(1, length - 1);
            path = path.SubString(length + 1).ReplaceAll(U(u":/"), U(u"/"));
            scope.Log(dlInfo, U(u"Found FM protocol:") + Protocol);
            break;
        }
    }
    if (path.Length == 0) return fail(u"No path or file name was specified.");

    path = NormalizeNativePath(path);

    if (path.Length >= 2 && path[1] == u'~' && path[2] != u'/') path = U(u"/") + path;

    if (!StartsWith(path, u"/") && !StartsWith(path, u"~")) {
        if (Protocol.Length > 0) {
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
    if (count <= 0) return fail(u"Could not get Volume Names.");
    scope.Log(dlInfo, U(u"Found ") + UniString(count) + U(u" Volumes (Root Volume counted twice.)"));

    if (PathList == nullptr) {
        PathList = new (std::nothrow) UniStringList();
        if (PathList == nullptr) return fail(u"Could not allocate memory for Path List.");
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
