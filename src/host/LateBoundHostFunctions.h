#pragma once

#include <cstdint>

#include "hostsdk/HostCalls.h"

// Six calls of the host library that older hosts lack: the row-vector calls and the SQL call against
// a named database file. They are looked up by name at every start-up in the host library already
// loaded into the process, and reached only through these forwarders, which call the host when the
// call was found and answer a fixed fallback when it was not. Host's thread only.

// Looks the six calls up in the loaded host library, without loading it; when the library is not
// loaded, every pointer keeps its value. A name the library does not export gives no call.
void LoadLateBoundHostFunctions();

// Names the library LoadLateBoundHostFunctions searches (FMX_HOST_LIBRARY unless a test names another;
// null restores it) and forgets the calls found so far.
void SetLateBoundHostLibrary(const char* fileName);

// Fallback: no row vector (null).
fmx::RowVect* LateBound_FM_RowVect_Constructor1(fmx::ErrorRecord& error);
// Fallback: 0.
uint32_t LateBound_FM_RowVect_Size(const fmx::RowVect* rows, fmx::ErrorRecord& error);
// Fallback: true.
bool LateBound_FM_RowVect_IsEmpty(const fmx::RowVect* rows, fmx::ErrorRecord& error);
// Fallback: a data vector with no values, valid until the plug-in is unloaded.
const fmx::DataVect* LateBound_FM_RowVect_At(const fmx::RowVect* rows, uint32_t row, fmx::ErrorRecord& error);
// Fallback: nothing happens.
void LateBound_FM_RowVect_Delete(fmx::RowVect* rows, fmx::ErrorRecord& error);
// Fallback: the host error code 1223 (the function is not implemented), without calling anything.
fmx::ErrorCode LateBound_FM_ExprEnv_ExecuteFileSQL(const fmx::ExprEnv* environment,
                                                   const fmx::Text* expression, const fmx::Text* fileName,
                                                   const fmx::DataVect* parameters, fmx::RowVect* result,
                                                   fmx::ErrorRecord& error);
