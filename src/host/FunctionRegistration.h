#pragma once

#include <cstdint>
#include <string>

#include "hostsdk/Fmx.h"

// Registration of the plug-in's calculation functions with the host under the plug-in identifier
// "QVXe". Host's thread only.

// One calculation function as the host is told about it.
struct stcFunctionEntry {
    int16_t Id;
    const char* BaseName;   // the name after "Dovrane_"
    const char* Prototype;  // the prototype after "Dovrane_", without help
    int16_t MinArgs;
    int16_t MaxArgs;  // -1: no upper bound
    fmx::ExtComputeProc Callback;
    const char* Help;  // appended to the prototype when "AddHelp" is on; null for none
};

// The functions in registration order.
extern const stcFunctionEntry kFunctionTable[6];
inline constexpr uint32_t kFunctionFlags = 0xFF01;

// "Dovrane_" + the base name.
std::string FunctionName(const stcFunctionEntry& entry);
// "Dovrane_" + the prototype, with the help comment when `addHelp` is true.
std::string FunctionPrototype(const stcFunctionEntry& entry, bool addHelp);

// Registers the File_ family (none of it is enabled) and then the functions of the table in order,
// with help comments when the "AddHelp" preference (default true) is on. The first non-zero host
// error code ends the sequence and is answered; the functions registered before it stay registered.
// Host errors reported through the error record raise the host's exceptions.
fmx::ErrorCode InternalRegisterFunctions();

// Withdraws the File_ family and every function id of the table, whatever each withdrawal answers
// or raises.
void InternalUnregisterFunctions();
