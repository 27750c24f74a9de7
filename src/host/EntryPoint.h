#pragma once

#include "hostsdk/CallBlock.h"

// The plug-in file's one exported function, through which the host makes every call: start-up, idle
// ticks, shutdown, the preferences command and string requests. Each call runs under one crash
// guard: an exception or a hardware fault that escapes a handler is written to the crash log once,
// under the name of the call kind being handled ("kFMXT_Idle" ...), or "FMExternCallProc main
// try/__except" when it came before the kind was known, and the host sees a normal return. Other
// call kinds are ignored. Host's thread, one call at a time.
extern "C" __attribute__((visibility("default"))) void FMExternCallProc(fmx::CallBlock* block);
