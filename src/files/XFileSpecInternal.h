#pragma once

#include <memory>
#include <string>

#include "files/XFileSpec.h"
#include "text/UniStringList.h"

// Shared by the sources of XFileSpec; not for other callers.

// The process-wide volume list as the path model reads it: refreshed when it is due (as
// XFileSpec::GetVolumeNames does) and handed out as an immutable snapshot, so that a rebuild on
// another thread never changes a list while it is read. Null or empty when the list cannot be made.
std::shared_ptr<const UniStringList> XFSVolumeSnapshot();

// The locations relative host references are resolved against, through the installed hooks.
XFileSpec XFSDatabasePath();
// Marks the parse of the front database's own path on this thread while it lives: a relative host
// reference met then has no folder to resolve against (the parser answers an invalid path instead of
// asking for the database's path again).
struct XFSDatabasePathParse {
    XFSDatabasePathParse() noexcept;
    ~XFSDatabasePathParse();
    XFSDatabasePathParse(const XFSDatabasePathParse&) = delete;
    XFSDatabasePathParse& operator=(const XFSDatabasePathParse&) = delete;
    static bool Active() noexcept;

private:
    bool Outer;
};
bool XFSAppLocation(XFileSpec* out);

// A UniString from a literal.
inline UniString XFSText(const char16_t* text) {
    return UniString(text);
}

// The rendering of an XFileSpec's element list in a style (psInternal, psWindows or psSlash), without the
// cache. With `access` (psWindows only) the elements are written as XFSAccessElement gives them and
// nothing is unescaped. The XFileSpec must have an element list.
UniString XFSRenderPath(XFileSpec& spec, int style, bool withLastElement, bool access);

// A file's own name on this system as it stands in an access path: "%" written "%25" and a backslash
// "%5C", which the volume table's mapping undoes in a long-path text.
UniString XFSAccessName(const UniString& name);

// An element (internal form) as it stands in an access path: XFSAccessName of the file's own name.
UniString XFSAccessElement(const UniString& element);

// The path of an XFileSpec as the platform's file calls take it: a long-path text ("\\?\C:\...") whose
// elements are the files' own names (XFSAccessElement). The Windows rendering cannot serve for that: it
// shows a backslash and a colon of a name alike as "-". Empty, with the XFileSpec's error text, when it
// has no path.
UniString XFSAccessPath(XFileSpec& spec, bool withLastElement);

// A native path as a Windows-style text that SetPath parses into that very file: the volume table
// gives the drive, and a "%" or a backslash in a name goes in as its escape, since either would be
// read otherwise. False when no volume holds the path.
bool XFSNativePathText(const std::string& nativePath, UniString* text);
