#pragma once

// Makes every heap allocation of the thread that set the trap end the process (exit status
// kAllocationTrappedStatus, after a line on standard error) while the trap is set: a test sets it
// around code that must not allocate, such as a fault handler. Other threads allocate as they like.
// The program's own malloc family stands in for the C library's and passes every call on to it while
// the trap is off. Not available in the sanitizer builds, whose run-time library owns the allocator.

inline constexpr int kAllocationTrappedStatus = 86;

// Sets the trap for the calling thread, or clears it; false when trapping is not available in this
// build.
bool SetAllocationTrap(bool on);
