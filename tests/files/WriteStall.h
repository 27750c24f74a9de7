#pragma once

// Makes write(2) in this test program stall, as on a share that stopped answering, for files whose
// name ends in a given text: from StallWrites until ReleaseWrites, each such write waits. The
// program's own write stands in for the C library's and passes every call on to it otherwise.
#include <string>

void StallWrites(const std::string& nameEnd);
// Lets the stalled writes go on and stalls no more.
void ReleaseWrites();
// Waits up to `waitMs` milliseconds until a write is stalled; false when none came.
bool WaitForStalledWrite(int waitMs);
