#pragma once

#include "text/clsMultiVar.h"
#include "text/clsReadyAnswer.h"
#include "text/clsSingleVar.h"

// The File_ functions that copy, move, rename and delete files, create and delete folders, test for
// files and folders and measure files. Each reads its named parameters from the collection (an
// absent one counts as empty; paths are taken untrimmed), works through XFileSpec, whose operations
// never overwrite an existing file, and answers a text, or an integer for the tests and the size.
// Every failure is a text "ERROR: File_<name>: ..."; nothing is thrown for bad input. The functions
// that act hand their answer to `ready` (when given) before the action and tell it when the action
// is done (clsReadyAnswer.h). Any thread,
// one call at a time per location (the host's thread in the plug-in).

// File_Copy (Source, Destination): "Copied <source> to <destination>" in Windows form. Errors:
// "You must specify the Source File ('Source' parameter).", "Source File is invalid: ", "You cannot
// copy Folders with this function; you must specify a File.", "Source File does not exist.", "You must
// specify the File Destination ('Destination' parameter).", "File Destination is invalid: ", "File
// Copy Failed: " with the location's error text.
clsSingleVar DoFileCopy(clsMultiVar* params, clsReadyAnswer* ready = nullptr);
// File_Move: as File_Copy with "Moved", "move" and "File Move Failed: ".
clsSingleVar DoFileMove(clsMultiVar* params, clsReadyAnswer* ready = nullptr);
// File_Rename (File, NewName): "Renamed <path> to <NewName>". Errors: "You must specify the File to
// Rename ('File' parameter).", "File Name is invalid: ", "You cannot rename Folders with this function;
// you must specify a File.", "File does not exist.", "You must specify a new Name for the File
// ('NewName' parameter). (2)", "File Renaming Failed: ".
clsSingleVar DoFileRename(clsMultiVar* params, clsReadyAnswer* ready = nullptr);
// File_Delete (File): "<path> Deleted.". Errors: "You must specify a File to Delete ('File'
// parameter).", "File Name is invalid: ", "You cannot delete Folders with this function; you must
// specify a File.", "File does not exist.", "File Deletion Failed: ".
clsSingleVar DoFileDelete(clsMultiVar* params, clsReadyAnswer* ready = nullptr);
// File_DeleteFolder (Folder), only an empty folder: "<path> Deleted.". Errors: "You must specify a
// Folder to Delete ('Folder' parameter).", "Folder Name is invalid: ", "You cannot delete Files with
// this function; you must specify a Folder.", "Folder does not exist.", "Folder Deletion Failed: ".
clsSingleVar DoFileDeleteFolder(clsMultiVar* params, clsReadyAnswer* ready = nullptr);
// File_CreateFolder (Folder), one folder in an existing parent: "<path> Created.", or "Folder already
// exists." (not an error). Errors: "You must specify a name for the New Folder ('Folder' parameter).",
// "Folder Creation Failed: ".
clsSingleVar DoFileCreateFolder(clsMultiVar* params, clsReadyAnswer* ready = nullptr);
// File_Exists (File): the integer 1; otherwise "You must specify a File to test ('File' parameter)."
// or the location's error text.
clsSingleVar DoFileExists(clsMultiVar* params);
// File_FolderExists (Folder): the integer 1; otherwise "You must specify a Folder to test ('Folder'
// parameter)." or the location's error text.
clsSingleVar DoFileFolderExists(clsMultiVar* params);
// File_Size (File): the size in bytes as an integer. Errors: "You must specify a File to get its Size
// ('File' parameter).", "File Name is invalid: ", "You cannot get the size of Folders with this
// function; you must specify a File.", "File does not exist.", "Getting File Size failed: " (a file of
// 2 GiB or more gives "File is too large." there).
clsSingleVar DoFileSize(clsMultiVar* params);
