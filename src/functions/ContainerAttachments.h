#pragma once

#include <memory>
#include <vector>

#include "files/TempFileRemoval.h"
#include "hostsdk/Fmx.h"
#include "message/clsSMTPEmail.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

// Attachment values of the send functions turned into files the message writer can attach, and the
// clean-up after a send. Host's thread only.

// Fills `results` (emptied first) with the attachment entries of one value: a path or "name=path" for
// each line of a text naming an existing file (lines beginning "CONTAINER:", in any case, are kept as
// they are for the compose dialog), the path of a file a container refers to, or "name=path" of the
// file that a container's data is exported to in the private folder "Dovrane Temp" of the temporary
// folder (mode 0700, owner checked, not a link), listed in the global state's temporary files. An empty
// value gives no entry. Names from the container are made safe as one file name, and "=" in them
// becomes "_" so that the entry splits at the right place. Answers an error text, empty on success:
// "Results List is NULL!", "Could not allocate memory for Container File.", "Could not find By Reference
// Container File '<name>': " and the location's error ("Could not look at By Reference Container File"
// when the system could not look: any error but "not found"), "Could not get Temp Folder for Container
// File.", "Could not create Dovrane Temp Folder for Container File." (followed by the system's reason
// when it gave one, XFileSpec::GetLookErrorText), "Could not look at Attachment: " and the reason for a
// text line whose file the system could not look at, the container information's errors ("No Path
// Found." for a text naming no existing file), or the export's error after "File_Export: ".
// With `named`, the files that a text or a reference names are not looked for here: each goes to
// `named` with the error text answered here when it is missing, for the send's worker to look for
// (clsSMTPEmail::NamedFiles), and its entry to results; a container's data is only taken from the
// host: its file is written by the send's worker as well (stcNamedFile::Write), into the send's own
// folder `sendFolder` inside "Dovrane Temp" (made then; without one the call fails for want of
// memory), which the write holds while it runs; results get an entry that stands for it until then.
// An error of that write names its cause (the folder, the file's creation, opening or writing,
// memory). `fileError`, when given, tells whether the error came from the file system (a look-up that
// failed with another error than "not found", the temporary folder, or the export's writing): the
// file is there for all the caller knows.
UniString ContainerToAttachmentFiles(const fmx::Data& value, UniStringList* results,
                                     std::vector<stcNamedFile>* named = nullptr, bool* fileError = nullptr,
                                     const std::shared_ptr<TempSendFolder>& sendFolder = nullptr);

// After a successful send: resets the global message, lets go of the send folders kept for the
// callers of earlier calls (TempSendFolder::ReleaseHeld), and hands the files of the temporary-file
// list to their removal on a thread of its own (TempFileRemoval::RemoveAside; failures ignored),
// taking them off the list. Nothing without a global state.
void CleanupAfterSend();
