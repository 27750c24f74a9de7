#pragma once

#include <cstdint>

#include "text/UniString.h"

// Start-up and shutdown of the plug-in, called by the entry point on the host's thread.

// Start-up results.
inline constexpr int32_t kStartupAccepted = 52;
inline constexpr int32_t kStartupWrongAPI = -1;
inline constexpr int32_t kStartupRefused = -2;

// Checks the host (API version 50 to 255, else -1; an interactive client application, else -2),
// records the host facts, loads the preferences, creates the global state, seeds the random
// generator and registers the calculation functions. Answers 52, or -2 when a registration fails or
// a step throws. A start-up that does not answer 52 must be followed by PluginShutdown.
int32_t PluginInit(int16_t apiVersion, uint8_t appType, const char16_t* versionText);

// Stores the host facts and logs them.
void InitGlobals(int16_t apiVersion, uint8_t appType, const UniString& versionText);

// Resolves the late-bound host functions, creates the global state unless it exists (a failure leaves
// gPluginVars null and is not a start-up failure) and seeds the random generator.
void InternalPluginInit();

// Withdraws the calculation functions, deletes the global state and the SQL queue, runs the common
// shutdown step (which closes the debug log) and ends with ShutdownGlobals. Safe before any start-up,
// after a refused one and when called twice.
void PluginShutdown();

// Deletes the global state (its temporary files with it) and frees the SQL queue.
void InternalPluginShutdown();

// The last shutdown step; the host facts keep their values until the next start-up.
void ShutdownGlobals();
