#pragma once

// Makes readdir in this test program fail with EIO from its `fromCall`th call on (counted from the
// moment the fault is set), as a folder on a failing share does midway; 0 clears it. The program's
// own readdir stands in for the C library's and passes every call on to it while no fault is set.
void SetReaddirFault(int fromCall);
