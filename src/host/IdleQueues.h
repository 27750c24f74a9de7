#pragma once

// The two queues of host services that run while the host is idle: host scripts to start
// (ProcessFMPScripts) and SQL statements to run (ProcessSQLQueue, freed at shutdown by FreeSQLQueue).
// Nothing in the plug-in fills either queue. Host's thread only.

#include "host/FMPScriptQueue.h"
#include "host/SQLQueue.h"
