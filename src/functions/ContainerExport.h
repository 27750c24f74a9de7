#pragma once

#include <string>

#include "hostsdk/Fmx.h"
#include "text/clsMultiVar.h"
#include "text/clsReadyAnswer.h"
#include "text/clsSingleVar.h"

// Writes what one host container value holds into a file of a folder and answers one text result. A
// container of text alone gives a UTF-8 text file (CR between lines written as CR LF); a container that
// refers to a file on disk gives a copy of that file; a container with embedded data gives the bytes of
// one of its streams, chosen by "ReqType" or by a fixed order of preference, with the type's extension
// appended to the name when it lacks it.
//
// Options (found by name ignoring case): "Path" (the folder, required), "CreatePath" (create that one
// folder when missing), "SaveAs" (the file name; default the name the container records, else
// "Untitled"), "MakeUnique" (pick an unused name instead of failing on an existing file, written back as
// "SaveAs" in the escaped element form before anything is written), "ReqType" (a four-character stream
// type). Flags are integers above 0. The name is made safe as one path element (ExportFileName.h)
// before it reaches a path; every file is created new (mode 0600, or with `usersFile` as any new file of
// the user's, its mode decided by the umask; a copy of a referenced file takes the source's permissions
// narrowed by the umask) and nothing is ever overwritten. A write past the process's file-size limit
// fails as such (never ending the process), and the partial file goes.
//
// The result (its name kept) becomes a vtText holding "ERROR: File_Export: " and the reason, or one of
// "Exported Text to ", "Exported file to: ", "Copied By Reference File to ", "The By Reference File
// already existed in the export location: " followed by the file's Windows path. The same value is
// answered. Failures never throw but a failed allocation, which leaves no file behind; a file the
// export created goes again when it fails, a folder made before a later failure stays. The answer of
// an export that makes a file is handed to `ready` (when given) before the file is made
// (clsReadyAnswer.h). Host's thread.
clsSingleVar DoFileExport(clsSingleVar* result, const fmx::Data& container, clsMultiVar* options,
                          clsReadyAnswer* ready = nullptr, bool usersFile = false);

// What the export of a container with embedded data would write, taken from the host into memory with
// no file call: the stream chosen by the fixed order of preference (a PICT stream after its header
// area of zeros) into *bytes, and *name (already made safe) with the type's extension appended when it
// lacks it. Answers an error text as the export words it (without its prefix), or "Attachment is too
// large to send (2 GiB or more): " and the name for data no message carries (not copied), empty on
// success; a failed allocation throws. Host's thread.
UniString TakeEmbeddedData(const fmx::Data& container, UniString* name, std::string* bytes);
