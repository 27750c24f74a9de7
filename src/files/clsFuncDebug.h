#pragma once

#include "files/DebugLog.h"
#include "text/UniString.h"

// A scope of the debug log: the constructor writes an entry line and deepens the shared call depth,
// the destructor makes it shallower again and writes an exit line. Lines are indented by one blank per
// level of depth, at most 50. Every scope of the plug-in is opened at dlFull, so its lines cost nothing
// unless the log is at its fullest. A line that cannot be made is dropped and counted: no operation
// throws. One object belongs to one thread.
class clsFuncDebug {
public:
    // Writes the indentation, "==>> " and the scope name at `level`, then increments the depth.
    explicit clsFuncDebug(const UniString& scopeName, int level = dlFull);
    explicit clsFuncDebug(const char16_t* scopeName, int level = dlFull);
    // Decrements the depth (not below 0), then writes the indentation, "<<== " and the scope name.
    ~clsFuncDebug();

    clsFuncDebug(const clsFuncDebug&) = delete;
    clsFuncDebug& operator=(const clsFuncDebug&) = delete;

    // Writes the indentation, the scope name, ": " and the text at the smaller of `level` and the
    // scope's own level.
    void Log(int level, const UniString& text);
    void Log(int level, const char16_t* text);

    UniString ScopeName;
    int Level;

private:
    void Enter();
    // min(depth, 50) blanks.
    static UniString Indentation();
};
