#pragma once

#include <cstdint>

#include "hostsdk/CallBlock.h"
#include "text/Locations.h"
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

// gCallBlock, the call block of the most recent entry-point call, is declared with the code that
// reaches the host's call-backs through it (text/Locations.h). The entry point stores it on every
// call, before it dispatches, and never clears it.

// Whether the host can show windows (an interactive client application).
inline bool HostCanShowWindows() {
    return gHostAppType <= 2;
}
