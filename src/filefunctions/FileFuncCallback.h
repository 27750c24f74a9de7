#pragma once

#include <cstdint>

#include "hostsdk/Fmx.h"

// The one callback of every File_ calculation function (the host's fmx::ExtComputeProc). It finds the
// function by its id, taking it only while its bit of the enable mask is set ("ERROR: FileFuncCallback:
// Unknown File Function." otherwise), checks the number of parameters ("ERROR: <name>: Incorrect number
// of parameters."), reads them as named texts ("ERROR: <name>: The '<parameter>' parameter must be
// text." for a container), calls the function and stores its answer as the host's result; File_Import
// stores its result itself. An exception or fault that escapes is reported to the crash log and
// answered as "ERROR: FileFuncCallback: Crash Log Generated: " and the log's path. A call from another
// thread while one runs, and a chooser nested in a send, a dialog or a set, answers "ERROR: <name>:
// Busy: ..." (clsCallGate). Always answers 0. Host's thread.
fmx::ErrorCode FileFuncCallback(int16_t functionId, const fmx::ExprEnv& environment,
                                const fmx::DataVect& parameters, fmx::Data& result);
