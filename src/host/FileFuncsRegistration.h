#pragma once

#include <cstdint>

#include "hostsdk/Fmx.h"

// The registration entry of the File_ family of calculation functions, which the frame calls at every
// registration and unregistration. Each File_ function is offered only when its bit of the enable mask
// is set, and the plug-in sets the mask to 0. The family itself lives above the host bridge and
// installs its operations in gFileFuncsHooks through the plug-in's wiring; without them the family
// has no functions, so registering offers nothing and answers 0. Host's thread only.

struct stcFileFuncsHooks {
    void (*SetMask)(uint32_t mask) = nullptr;
    fmx::ErrorCode (*Register)(bool addHelp, bool serverCompatible) = nullptr;
    void (*Unregister)() = nullptr;
};
extern stcFileFuncsHooks gFileFuncsHooks;

// Sets the bit mask that enables the File_ functions.
void SetFileFuncsMask(uint32_t mask);
// The mask last set.
uint32_t GetFileFuncsMask();

// Registers each enabled File_ function, with help comments when `addHelp` is true and the flags
// 0xFF01 when `serverCompatible` is true (0x0001 otherwise); answers the first non-zero host error
// code, 0 when all went well or nothing is enabled.
fmx::ErrorCode RegisterFileFuncs(bool addHelp, bool serverCompatible);

// Withdraws every File_ function id, registered or not; errors are ignored.
void UnregisterFileFuncs();
