#pragma once

#include <cstdint>

#include "hostsdk/Fmx.h"

// The two queues of host services that run while the host is idle: host scripts to start and SQL
// statements to run. Nothing in the plug-in fills either queue. Host's thread only.

// Starts the next due host script when `startScripts` is true; `idleLevel` is the host's idle level
// and `idleSince` the moment the user became idle in whole seconds (0 when not given).
void ProcessFMPScripts(bool startScripts, int idleLevel, std::uint32_t idleSince);

// Runs the first queued SQL statement in the environment; true when one was taken and run.
bool ProcessSQLQueue(const fmx::ExprEnv& environment);

// Deletes the SQL queue with every statement still in it.
void FreeSQLQueue();
