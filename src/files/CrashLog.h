#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/AnsiString.h"
#include "os/CrashGuard.h"
#include "text/DateTime.h"
#include "text/UniString.h"

// The crash log: "Dovrane Crash Log.txt", plain-text reports about failures that escaped a guarded
// call, appended one after the other (UTF-8 without a byte-order mark, CR LF line ends). Each report
// names the product and version, the system, the time, the failing call, the failure's code and
// name, the registers, the code bytes at the instruction pointer, the top of the stack and the chain
// of frames. The path of the file that took the last report is kept (GetCrashLogPath, DebugLog.h).

inline constexpr char16_t kCrashLogFileName[] = u"Dovrane Crash Log.txt";

// The most bytes one report holds; the memory for it is set aside at start-up.
inline constexpr std::size_t kReportCapacity = 64 * 1024;

// Tells whether `length` bytes at `address` can be read without touching them.
using CrashReadableProbe = bool (*)(const void* address, std::size_t length);

// What the report may read of the failing thread's memory: a probe asked before every read, and the
// thread's stack. Stack words are shown only from the stack pointer up to StackHigh, and frames are
// followed only while they lie within [StackLow, StackHigh); nothing beyond the stack's own area is
// shown.
struct stcCrashMemory {
    CrashReadableProbe IsReadable = nullptr;
    std::uintptr_t StackLow = 0;
    std::uintptr_t StackHigh = 0;
};

// The name of an exception code ("EXCEPTION_ACCESS_VIOLATION" ...), "Unknown" for any other code.
// Pure; any thread.
const char* CrashExceptionName(std::uint32_t code);

// The report's text, CR LF line ends, ending with two empty lines. Every read of code, stack or frame
// memory is preceded by memory.IsReadable; the frame walk stops at the first frame that cannot be
// read or lies outside the stack, and after 80 frames. Pure apart from the probe; any thread.
std::string FormatCrashReport(const os::CrashContext& context, const UniString& label, const TDateTime& now,
                              const os::AnsiString& osText, const stcCrashMemory& memory);

// The calling thread's stack area, for the report of a failure on this thread. False, area left
// empty, when it cannot be found. Any thread.
bool CurrentThreadStack(stcCrashMemory* memory);

// Appends one report to the crash log and remembers its path; answers 1 always. Tries, in order, the
// file of the last report, the desktop, the root of the root volume (unless that is the file
// system's own root), the per-user folder "QVX\Dovrane\1.1" in the local application-data folder,
// the temporary folder and the user's private runtime folder; a missing file is created 0600. When
// none takes it the report goes to standard error. While another thread writes a debug-log line
// the report waits for it a short time, then is written all the same; while another report is
// being written it writes nothing. Never throws. Ordinary context: the places are worked out afresh.
int WriteCrashLog(const os::CrashContext& context, const UniString& label);

// The same with the memory rules given by the caller (tests report a made-up context this way).
int WriteCrashLog(const os::CrashContext& context, const UniString& label, const stcCrashMemory& memory);

// The reporter for os::CrashGuard. Inside a fault's signal handler it makes only async-signal-safe
// calls: it formats into memory set aside at start-up and uses the places, the system's text and the
// time zone's offset prepared beforehand (PrepareCrashLog); outside one it is WriteCrashLog.
void CrashLogReporter(const os::CrashContext& context, const char* label);

// Works out what a report inside a fault handler needs: the places' paths, the system's text and the
// time zone's offset (with its next change). Ordinary context, any thread.
void PrepareCrashLog();
// PrepareCrashLog at most every 30 seconds; the guards run it when an outermost guard begins.
void RefreshCrashLog();
// Run on a thread that a fault brought back to its guard: gives back what a report in progress on
// that thread held when the fault hit the report writer itself. What the guarded call held is given
// back by the guard's ledger (os::CrashGuard).
void RecoverCrashLogAfterFault();

// Prepares, then hands CrashLogReporter and the two steps above to os::CrashGuard.
void InstallCrashLogReporter();
