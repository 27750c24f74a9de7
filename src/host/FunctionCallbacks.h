#pragma once

#include <cstdint>

#include "hostsdk/Fmx.h"

// The callbacks the host calls when a calculation uses one of the plug-in's functions. Each has the
// host's registered-function type (fmx::ExtComputeProc): it reads the parameters, stores one result
// value in `result` and answers the host error code 0 in every case; every failure reaches the host
// as a result text beginning "ERROR: ". Each call passes the call gate (clsCallGate): a call from
// another thread while one runs, and a nested call that would send, show a dialog or set a preference
// while a send, a dialog or a set runs below it, answers "ERROR: <function>: Busy: ..." and does
// nothing. Host's thread only.

// GetDialogValue (id 10), SendMessage (id 20) and ShowMessageDialog (id 30).
fmx::ErrorCode PluginFunctionCallback(int16_t functionId, const fmx::ExprEnv& environment,
                                      const fmx::DataVect& parameters, fmx::Data& result);

// Version (id 1000) and VersionAutoUpdate (id 1003).
fmx::ErrorCode VersionCallback(int16_t functionId, const fmx::ExprEnv& environment,
                               const fmx::DataVect& parameters, fmx::Data& result);

// Configure (id 1002).
fmx::ErrorCode ConfigureCallback(int16_t functionId, const fmx::ExprEnv& environment,
                                 const fmx::DataVect& parameters, fmx::Data& result);
