#pragma once

#include <string>

#include "files/DebugLog.h"
#include "text/UniString.h"

// An 8-bit protocol text (system code page) as a text for the debug log and the status reports.
inline UniString AnsiText(const std::string& text) {
    return UniString(os::AnsiString(text));
}

// Writes an 8-bit protocol text to the debug log; skips the conversion when the level is not wanted. A
// line that cannot be converted is dropped: the log fails no call.
inline void WriteDebugLogAnsi(int level, const std::string& text) {
    if (!DebugLevelWanted(level)) return;
    try {
        WriteDebugLog(level, AnsiText(text));
    } catch (...) {
    }
}
