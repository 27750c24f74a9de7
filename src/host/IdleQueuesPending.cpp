// The idle queues while nothing can be queued in this build: both are always empty, so each pass
// finds nothing to run and there is nothing to free.

#include "host/IdleQueues.h"

void ProcessFMPScripts(bool, int, std::uint32_t) {}

bool ProcessSQLQueue(const fmx::ExprEnv&) {
    return false;
}

void FreeSQLQueue() {}
