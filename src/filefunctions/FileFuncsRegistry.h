#pragma once

#include <cstdint>
#include <optional>

#include "hostsdk/Fmx.h"

// The File_ family's enable mask and its registration with the host under the plug-in identifier
// "QVXe". The plug-in's registration step sets the mask to 0 before every registration, so the
// shipped plug-in offers none of these functions. Host's thread only; nothing is locked.

// One bit per visible function (see kFileFuncTable); 0x80 enables File_GetPath with its three hidden
// variants. 0 when the library is loaded.
extern uint32_t gFileFuncsMask;

// Stores the mask as given.
void SetFileFuncsEnableMask(uint32_t mask);

// Makes every later registration step use `mask` in place of the mask it asks for (no value: the
// requested mask again). Only the test build of the plug-in file calls it, at load; the shipped file
// never does, so it keeps mask 0.
void SetFileFuncsMaskOverride(std::optional<uint32_t> mask);

// The mask the registration step's request becomes: `requested`, unless an override was set.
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

// Hands the three operations above to the host bridge's registration step (the plug-in's wiring
// calls it; calling it again changes nothing).
void InstallFileFuncsHooks();
