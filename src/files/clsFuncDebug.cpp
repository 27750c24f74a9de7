/*
 * Writes the entry, exit and message lines of a debug-log scope, indented by the shared call
 * depth. Enter writes the entry line before incrementing the depth, and the destructor decrements
 * before writing the exit line, so both lines of a scope get the same indentation and its Log
 * lines get one blank more. A line that cannot be built is caught and counted, never thrown.
 */
#include "files/clsFuncDebug.h"

#include <algorithm>

namespace {

constexpr int kMaxIndentation = 50;

}  // namespace

clsFuncDebug::clsFuncDebug(const UniString& scopeName, int level) : ScopeName(scopeName), Level(level) {
    Enter();
}

clsFuncDebug::clsFuncDebug(const char16_t* scopeName, int level) : ScopeName(scopeName), Level(level) {
    Enter();
}

void clsFuncDebug::Enter() {
    try {
        if (DebugLevelWanted(Level)) WriteDebugLog(Level, Indentation() + UniString(u"==>> ") + ScopeName);
    } catch (...) {
        // The line could not be made: it is dropped, and the log counts it.
        CountDroppedDebugLine();
    }
    // Outside the try, so the depth rises even when the line is skipped or dropped, matching the
    // destructor's decrement.
    gDebugCallDepth.fetch_add(1, std::memory_order_relaxed);
}

clsFuncDebug::~clsFuncDebug() {
    int depth = gDebugCallDepth.load(std::memory_order_relaxed);
    // A failed exchange reloads `depth` and retries; at depth 0, max(-1, 0) keeps it at 0.
    while (!gDebugCallDepth.compare_exchange_weak(depth, std::max(depth - 1, 0), std::memory_order_relaxed)) {
    }
    try {
        if (DebugLevelWanted(Level)) WriteDebugLog(Level, Indentation() + UniString(u"<<== ") + ScopeName);
    } catch (...) {
        // The line could not be made: it is dropped, and the log counts it.
        CountDroppedDebugLine();
    }
}

void clsFuncDebug::Log(int level, const UniString& text) {
    // The smaller number wins: a scope at level 5 logging at 3 writes at 3.
    int effective = std::min(level, Level);
    if (!DebugLevelWanted(effective)) return;
    try {
        WriteDebugLog(effective, Indentation() + ScopeName + UniString(u": ") + text);
    } catch (...) {
        CountDroppedDebugLine();
    }
}

void clsFuncDebug::Log(int level, const char16_t* text) {
    int effective = std::min(level, Level);
    if (!DebugLevelWanted(effective)) return;
    try {
        WriteDebugLog(effective, Indentation() + ScopeName + UniString(u": ") + UniString(text));
    } catch (...) {
        CountDroppedDebugLine();
    }
}

UniString clsFuncDebug::Indentation() {
    // A depth above 50 gives 50 blanks; a negative one gives none.
    int depth = std::clamp(gDebugCallDepth.load(std::memory_order_relaxed), 0, kMaxIndentation);
    return UniString::Fill(u' ', depth);
}
