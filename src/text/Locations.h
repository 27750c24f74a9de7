#pragma once

#include "text/UniString.h"

class XFileSpec;

namespace fmx {
struct CallBlock;
}

// Where the plug-in file, the host program and the host's front database lie; the message pump that
// keeps the calling thread's work moving while the plug-in waits; opening a document or address with
// its default program.

// The load address of the plug-in's file, kept by the plug-in's load hook; null until then, and then
// found by My_GetPluginLocationX itself. Any thread.
extern const void* gModuleHandle;

// The host's call block of the entry-point call in progress; the entry point keeps it here. Null
// outside a call. Host's thread.
extern fmx::CallBlock* gCallBlock;

// Keeps the load address of the file that holds this code in gModuleHandle (the plug-in's load hook
// calls it).
void KeepModuleHandle();

// Sets *out to the plug-in's file and logs "My_GetPluginLocationX: " and its path at dlInfo. False
// for a null out, when the file cannot be found, or when its path does not pass the validity check
// (out then holds it). Any thread.
bool My_GetPluginLocationX(XFileSpec* out);

// The same for the host's program file ("My_GetAppLocationX: "). Any thread.
bool My_GetAppLocationX(XFileSpec* out);

// The database file the host has in front, from the host's "Get(FilePath)" evaluated in the current
// environment; an empty spec when the host cannot tell. Host's thread, during an entry-point call.
XFileSpec GetDatabasePath();

// Runs one piece of work posted to the calling thread's dispatcher, without waiting; false when none
// was pending. Never throws: work that throws counts as handled. The calling thread.
bool PumpOneMessage();

// Runs PumpOneMessage until it answers false. The calling thread.
void PumpMessages();

// Opens a document or address with the user's default program ("xdg-open" with the text as its one
// argument, never through a shell) and does not wait for it. Always true. Any thread.
bool ShellOpenDocument(const UniString& pathOrAddress);
