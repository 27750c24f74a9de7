/*
 * Forwards the File_ family's mask, registration and unregistration to the hooks the family
 * installs, keeping the mask here so GetFileFuncsMask answers even without hooks.
 */
#include "host/FileFuncsRegistration.h"

stcFileFuncsHooks gFileFuncsHooks;

namespace {
uint32_t gFileFuncsMask = 0;
}  // namespace

void SetFileFuncsMask(uint32_t mask) {
    gFileFuncsMask = mask;
    if (gFileFuncsHooks.SetMask) gFileFuncsHooks.SetMask(mask);
}

uint32_t GetFileFuncsMask() {
    return gFileFuncsMask;
}

fmx::ErrorCode RegisterFileFuncs(bool addHelp, bool serverCompatible) {
    if (!gFileFuncsHooks.Register) return 0;
    return gFileFuncsHooks.Register(addHelp, serverCompatible);
}

void UnregisterFileFuncs() {
    if (gFileFuncsHooks.Unregister) gFileFuncsHooks.Unregister();
}
