#pragma once

#include "hostsdk/CallBlock.h"

// The plug-in file's one exported function, through which the host makes every call: start-up, idle
// ticks, shutdown, the preferences command and string requests. Each call runs under one crash
// guard: an exception or a hardware fault that escapes a handler is written to the crash log once,
// under the name of the call kind being handled ("kFMXT_Idle" ...), or "FMExternCallProc main
// try/__except" when it came before the kind was known, and the host sees a normal return. Other
// call kinds are ignored. Every call passes the call gate (clsCallGate): while a call runs, a shutdown
// is held until the outermost call returns, a start-up is refused (-2, its shutdown held), an idle
// tick inside idle processing and the preferences command inside a call that holds the shared state
// do nothing; a call of another thread waits for the running calls (an idle tick is skipped).
extern "C" __attribute__((visibility("default"))) void FMExternCallProc(fmx::CallBlock* block);
