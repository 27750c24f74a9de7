#pragma once

#include <cstdint>
#include <string>

// The seventeen File_ calculation functions as the host is told about them, in the one order that
// registration, unregistration and the callback's id tests all follow. Constant data; any thread.

// How a function's registration flags are chosen.
enum enumFileFuncFlagsKind {
    ffkNormal = 0,  // may run on a server; listed in the calculation dialogs when asked
    ffkDialog = 1,  // shows a window: never on a server; listed when asked
    ffkHidden = 2,  // may run on a server; never listed
};

struct stcFileFuncEntry {
    int16_t Id;
    const char* BaseName;   // the name after "Dovrane_", also used in error texts
    const char* Prototype;  // the prototype after "Dovrane_", without help
    int16_t MinArgs;
    int16_t MaxArgs;  // -1: no upper bound
    int FlagsKind;    // enumFileFuncFlagsKind
    uint32_t MaskBit;
    const char* HelpLines[3];  // null-terminated when shorter; all null for no help
};

inline constexpr int kFileFuncCount = 17;
extern const stcFileFuncEntry kFileFuncTable[kFileFuncCount];

// The row of a function id, or null.
const stcFileFuncEntry* FindFileFunc(int16_t id);

// "Dovrane_" + the base name.
std::string FileFuncName(const stcFileFuncEntry& entry);
// "Dovrane_" + the prototype text, followed by the help comment when `addHelp` is true and the row
// has one: CR LF, "/*", then either the one line or CR LF after "/*" and after each line, then "*/".
std::string FileFuncPrototype(const stcFileFuncEntry& entry, bool addHelp);
// The registration flags of a row: 0xFF01 / 0x0001 for normal rows, 0xFF00 / 0x0000 for the two
// choosers and always 0x0001 for the hidden rows, by whether the functions are listed in dialogs.
uint32_t FileFuncFlags(const stcFileFuncEntry& entry, bool listInDialogs);
