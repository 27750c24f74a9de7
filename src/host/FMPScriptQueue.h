#pragma once

#include <cstdint>

#include "host/clsFMPScripts.h"
#include "text/UniString.h"

// Queued host scripts, started from the idle handler through the call block's start-script call-back.
// Host's thread only.

// The one pair of script queues of the process, empty at load and destroyed with what is left in it
// at unload.
extern clsFMPScripts gFMPScripts;

// Starts the next due script when `startScripts` is true; `idleLevel` is the host's idle level and
// `idleSince` the moment the user became idle in MonotonicSeconds seconds (0 when not given). At most
// one start per call. The item picked stays current until it has started or been given up: a start
// that fails is tried again at later calls, 21 times in all, logging "ProcessFMPScripts: failed to call
// script" each time and "ProcessFMPScripts: failure: giving up" at the end (dlError). A started or given
// up item leaves its queue unless it is a repeating kind 2 or 3 item. When `startScripts` is false the
// item picked is finished without running; so is one without a database or script name.
void ProcessFMPScripts(bool startScripts, int idleLevel, std::int64_t idleSince);

// Starts the script of that database with the parameter (none when empty) and the script-control
// value through the call block's start-script call-back; true when it answered 0. Empty names, or no
// call-back, give false without a call; an error answer is logged at dlError.
bool DoFMPScript(UniString databaseName, UniString scriptName, UniString parameter, std::uint8_t control);
