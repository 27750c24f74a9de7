#pragma once

// Marks what the host library exports beside its FM_* calls: the host's state for the simulator
// program and tests, and its text forms.
#define HOSTSIM_API __attribute__((visibility("default")))
