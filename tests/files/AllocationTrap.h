#pragma once

// Makes every heap allocation of this test program end the process (exit status
// kAllocationTrappedStatus, after a line on standard error) while the trap is set: a test sets it
// around code that must not allocate, such as a fault handler. The program's own malloc family
// stands in for the C library's and passes every call on to it while the trap is off. Not available
// in the sanitizer builds, whose run-time library owns the allocator.

inline constexpr int kAllocationTrappedStatus = 86;

// Sets or clears the trap; false when trapping is not available in this build.
bool SetAllocationTrap(bool on);
