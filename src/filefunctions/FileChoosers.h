#pragma once

#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// File_SelectFileWithDialog and File_SelectFolderWithDialog: a modal dialog on the host's thread
// (through the dialogs of FileChooserDialogs.h) and the Windows path the user chose. On a server host
// both refuse at once with "ERROR: File_Select...WithDialog: This function is not available from
// FileMaker Server or the Web Publishing Engine.". Always a text. Host's thread.

// StartPath (untrimmed), Prompt, and from other callers FileTypes (keywords, one per line) and
// DialogType ("OPEN", "SAVEAS"; trimmed, ASCII upper-cased; anything else opens). The chosen file's
// full path; a cancelled or failed dialog gives "ERROR: File_SelectFileWithDialog: " and the dialog's
// error text ("Dialog Canceled.").
clsSingleVar DoFileSelectFileWithDialog(clsMultiVar* params);

// StartPath and Prompt. The chosen folder's path ending with "\"; the empty text when the user
// cancelled or chose nothing.
clsSingleVar DoFileSelectFolderWithDialog(clsMultiVar* params);
