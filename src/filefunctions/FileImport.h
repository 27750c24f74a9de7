#pragma once

#include "hostsdk/Fmx.h"
#include "text/UniString.h"
#include "text/clsMultiVar.h"

// File_Import: turns a file into a value for a container field and stores it as the host's result
// itself. Parameters: File (untrimmed), Type (an optional four-character stream type, padded with
// spaces when shorter, only its first four characters used) and, from other callers, ByReference.
//
// Embedded (the default): the whole file in one stream, 'JPEG' with a 'SIZE' stream for .jpg/.jpeg,
// 'GIFf' with a 'SIZE' stream for .gif, 'FILE' for anything else (extensions compared ignoring ASCII
// case), or the stream type Type names (no 'SIZE' then); then a file-name reference stream (a failure
// there is only logged). Files of 2 GiB or more are refused. By reference (ByReference above 0): the
// text "filewin:" or, for .jpg/.jpeg/.gif/.png, "imagewin:" followed by the file's path in slash form;
// the file is not opened.
//
// Answers the empty text when the result was stored, else an error text beginning
// "ERROR: File_Import: " ("You must specify the File to Import ('File' parameter).", "File Name is
// invalid: ", "You cannot specify a Folder to import; you must specify a File.", "File does not
// exist.", "Could not open File for reading.", "Could not open File for reading. (2)", "File is too
// large.", "Could not set File Position.", "Could not allocate memory for the File's data.", "Could
// not read the File: ", "Unknown error; caught exception when reading file data.", "Error Adding JPEG
// Stream.", "Error Adding GIF Stream.", "Error Adding SIZE Stream.", "Error Adding File Stream."); the
// result is then left as it was. Host calls that fail raise the host interface's exceptions. Host's
// thread.
UniString DoFileImport(clsMultiVar* params, fmx::Data& result);
