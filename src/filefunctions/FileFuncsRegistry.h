#pragma once

#include <cstdint>

#include "hostsdk/Fmx.h"

// The File_ family's enable mask and its registration with the host under the plug-in identifier
// "QVXe". The plug-in's registration step sets the mask to 0 before every registration, so the
// shipped plug-in offers none of these functions. Host's thread only; nothing is locked.

// One bit per visible function (see kFileFuncTable); 0x80 enables File_GetPath with its three hidden
// variants. 0 when the library is loaded.
extern uint32_t gFileFuncsMask;

// The name of the environment variable through which tests enable functions of the family in the
// plug-in file: when it holds a number (decimal, or hexadecimal after "0x"), that number replaces
// every mask the registration step sets.
inline constexpr char kFileFuncsTestMaskVariable[] = "DOVRANE_TEST_FILE_FUNCS_MASK";

// Stores the mask as given.
void SetFileFuncsEnableMask(uint32_t mask);

// The mask the registration step's request becomes: `requested`, unless the test variable above holds
// a number.
uint32_t EffectiveFileFuncsMask(uint32_t requested);

// Registers each function whose bit is set, in table order, with the help comment appended to its
// prototype when `addHelp` is true and listed in the host's calculation dialogs when `listInDialogs`
// is true. Logs "Adding <name> Function" at dlInfo per function. The first non-zero host answer
// ends the registration and is answered (functions registered before it stay registered); 0 when all
// went well or nothing is enabled. Exceptions of the host interface leave it.
fmx::ErrorCode RegisterFileFuncsWithHost(bool addHelp, bool listInDialogs);

// Withdraws all seventeen function ids in table order, whatever the mask and whatever was registered;
// every answer and every exception of a withdrawal is ignored.
void UnregisterFileFuncsFromHost();

// Hands the three operations above to the host bridge's registration step (the load hook of this
// library calls it; calling it again changes nothing).
void InstallFileFuncsHooks();
