#pragma once

#include "text/UniString.h"

// File names that come from a container or a database become the name of a file the plug-in writes.
// These turn such a name into one that stays a single path element of the export folder. Pure; any
// thread.

// The name (in the escaped element form: "%25", "%5C", "%2F") made safe as one file name and answered
// in the same escaped form: every "/", "\" and control character (U+0000 to U+001F, U+007F) becomes
// "_", and a name that is empty, "." or ".." becomes "Untitled".
UniString SafeExportFileName(const UniString& name);

// The escaped element form of a name as the name itself ("%5C", "%2F", "%25" undone in one pass).
UniString PlainExportFileName(const UniString& name);
