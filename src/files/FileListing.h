#pragma once

#include "text/UniString.h"

class clsMultiVar;

// The fields a records listing (XFileSpec::XListFiles with a clsMultiVar) puts into each entry's
// record, as a bit set; other bits are ignored.
enum enumXFSListFields { lfType = 2, lfSize = 4, lfCreationDate = 8, lfModDate = 16 };

// The state one records listing carries through its folder levels (XFileSpec::XListFilesLevel).
struct stcXFSListFilesContext {
    // Empty; set by the level that fails.
    UniString ErrorText;
    // The collection the level being listed fills (borrowed at the top, owned below it until a
    // record adopts it).
    clsMultiVar* Collection = nullptr;
    // The Windows-style path of the folder being listed.
    UniString Path;
    // The enumXFSListFields bits.
    int Fields = 0;
    // How many folder levels to list; 0 means no limit.
    int MaxDepth = 0;
    // How many folder levels are open now.
    int Depth = 0;
};
