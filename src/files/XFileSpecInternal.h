#pragma once

#include <memory>

#include "files/XFileSpec.h"
#include "text/UniStringList.h"

// Shared by the sources of XFileSpec; not for other callers.

// The process-wide volume list as the path model reads it: refreshed when it is due (as
// XFileSpec::GetVolumeNames does) and handed out as an immutable snapshot, so that a rebuild on
// another thread never changes a list while it is read. Null or empty when the list cannot be made.
std::shared_ptr<const UniStringList> XFSVolumeSnapshot();

// The locations relative host references are resolved against, through the installed hooks.
XFileSpec XFSDatabasePath();
bool XFSAppLocation(XFileSpec* out);

// A UniString from a literal.
inline UniString XFSText(const char16_t* text) {
    return UniString(text);
}
