#pragma once

#include <cstdint>

#include "hostsdk/CallBlock.h"
#include "text/SystemTexts.h"
#include "text/UniString.h"

// What the host told the plug-in, kept for the rest of the system. Written and read on the host's
// thread; any code that would show a window tests gHostAppType first.

// The host's plug-in API version: set by every accepted start-up and by every string request.
extern int16_t gHostAPIVersion;

// The host application type of the last accepted start-up: 0 to 2 are the interactive client
// applications, 3 and above a server or web-publishing host.
extern uint8_t gHostAppType;

// gHostVersion, the host's version text of the last accepted start-up (empty before it), is declared
// with the texts that read it (text/SystemTexts.h).

// The call block of the most recent entry-point call, kept for code that needs the host's call-backs
// later in the same call (the idle handler, the script queue, the database-path lookup). Null before
// the first call; replaced on every call and never cleared.
extern fmx::CallBlock* gCallBlock;

// Whether the host can show windows (an interactive client application).
inline bool HostCanShowWindows() {
    return gHostAppType <= 2;
}
