#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "text/UniString.h"

// The debug log: one text file of time-stamped lines that every part of the plug-in writes through.
//
// A line reaches the file only while the log is open and the configured level allows it. The log never
// reports a failure and never holds a call: lines go to a bounded queue that a thread of the log's own
// writes. A caller waits for its line only while the log keeps up (at most a second, once; then no
// caller waits until the queue is written); a line that cannot be queued (the queue is full) or
// written in time (the writers' lock of the user's processes stays taken) is dropped and counted, and
// the count goes in as a line of its own once the log answers again. The file is opened, appended to
// and closed for every line, so it can be read, moved or deleted while the host runs. The file is written only where
// no other user can read or plant it, and only when it is a regular file: a place that offers anything
// else is passed over for the next one.

// The levels. Callers write at dlError .. dlFull; dlNone serves as a configuration value.
enum enumDebugLevel { dlNone = 0, dlError = 1, dlWarning = 2, dlResult = 3, dlInfo = 4, dlFull = 5 };

// The configured level; dlNone until the preferences are loaded. Any thread may read it to skip
// preparing costly trace text; the preference store and the configuration set it.
extern std::atomic<int> gDebugLevel;

// Nesting depth of clsFuncDebug scopes, one counter shared by all threads; never below 0.
extern std::atomic<int> gDebugCallDepth;

// True while a line or a crash report is being written; lines asked for meanwhile are dropped.
extern std::atomic<bool> gDebugWriting;

// Set by OpenDebugLog, cleared by ShutdownCommon; nothing is written while it is false.
extern std::atomic<bool> gDebugLogOpen;

// The name of the log file.
inline constexpr char16_t kDebugLogFileName[] = u"Dovrane Debug Log.txt";

// The six-character tag of a level ("Err : ", "Full: " ...); empty outside dlNone .. dlFull.
const char16_t* DebugLevelTag(int level);

// Whether a line at this level would be written now (the log is open and the level allows it).
// Callers use it to skip building trace text. Any thread.
inline bool DebugLevelWanted(int level) {
    return gDebugLogOpen.load(std::memory_order_relaxed) &&
           level <= gDebugLevel.load(std::memory_order_relaxed);
}

// Once until ShutdownCommon: marks the log open (the writers' lock is opened by the first line that is
// written) and writes the three start lines at dlError (which reach the file only when the level already
// allows it). Later calls do nothing. Any thread; called from the plug-in's load hook and by the entry point.
void OpenDebugLog();

// Writes "hh:nn:ss", a blank, the level's tag and the text (as LogLineText writes it) as one line
// (UTF-8, CR LF) when the log is open and the level allows it. Never throws, never waits. Any thread.
void WriteDebugLog(int level, const UniString& text);
void WriteDebugLog(int level, const char16_t* text);
// A text as it goes into a log line, where it may show names from outside (a file name, a path): every
// control character but a tab (C0, DEL and C1) is written "\x" and two hex digits, and so is a
// backslash that an "x" follows ("\x5C"), so that the text makes no lines of its own and an escape
// is told apart from the same letters in a name; a line break at its very end stays. Pure; any thread.
UniString LogLineText(const UniString& text);

// The full Windows-style path of the file that received the last line; empty until then. Any thread.
UniString GetDebugLogPath();

// True when the last line that was to be written found no usable place (every place was missing, not a
// regular file, or open to other users); false again once a line is written. Any thread.
bool DebugLogHasNoPlace();

// The path of the last crash report; empty until one is written (kept by the crash log, CrashLog.h).
// Any thread.
UniString GetCrashLogPath();
void SetCrashLogPath(const UniString& path);

// The file that the writers' lock is taken on: the lock's fixed name in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the private folder /tmp/dovrane-<uid>). Any thread.
std::string DebugLockFilePath();

// Closes the debug log: clears the open flag, lets the log's thread write what is queued (waiting two
// seconds at most; a thread whose file system does not answer is left behind, and the plug-in's file
// stays loaded for it), ends the thread and closes the writers' lock. The last step of ShutdownCommon;
// a later OpenDebugLog starts a new thread with the first line. Any thread.
void CloseDebugLog();

// Waits up to `waitMs` milliseconds for the lines queued so far to be written (or dropped); false when
// they were not. Any thread but the log's.
bool FlushDebugLog(int waitMs);

// The lines dropped since the count was last written to the file. Any thread.
std::uint64_t DebugLogDroppedLines();
// Counts a line that its caller could not make (a failed allocation). Never throws. Any thread.
void CountDroppedDebugLine() noexcept;

// For tests: how long a caller waits for its line, and CloseDebugLog for the queue (milliseconds).
void SetDebugLogWaits(int lineWaitMs, int closeWaitMs);

// How a crash report stands with the line-in-progress flag (BeginReportWriting).
enum enumReportClaim {
    rcClaimed = 0,  // the report holds the flag: give it back with EndReportWriting
    rcOwnLine = 1,  // the failing thread's own line holds it, abandoned by the fault
    rcBusy = 2,     // another thread's line still holds it after the wait: the report goes on anyway
};

// For the crash report: takes the line-in-progress flag so that no line is written while the report
// is, waiting up to `waitMs` milliseconds for another thread's line to end. Async-signal-safe (no
// lock, no heap); any thread.
enumReportClaim BeginReportWriting(int waitMs);
void EndReportWriting();
