#pragma once

#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// File_GetPath (Type) and its hidden variants File_GetPathToDB ("DB"), File_GetPathToFM ("FM") and
// File_GetRoot ("Root"): the Windows path of a well-known place, or the root volume's name. Type is
// trimmed and upper-cased, then one of DB/DATABASE (the front database's folder), FM/FILEMAKER (the
// host program's folder), ROOT (the label of drive C:, or "C"), SYSTEM, DESKTOP, SYSDESKTOP/
// SYSTEMDESKTOP/SYSTEM DESKTOP, TRASH, STARTUP, PREFERENCES/PREFS, TEMPORARY/TEMP, APPLICATIONS/APPS,
// DOCUMENTS/DOCS, CHEWABLE (a special folder's whole path). Always a text; failures begin
// "ERROR: File_GetPath: " (an unknown type "ERROR: GetPath: Unknown Path Type.  Specify ..."). The
// database's path comes from the host: host's thread.
clsSingleVar DoFileGetPath(clsMultiVar* params);
