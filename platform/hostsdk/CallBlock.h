#pragma once

// The block the host passes to the plug-in's entry point on every call, the call kinds, and the two
// call-backs the host offers in it.

#include <cstdint>

#include "hostsdk/HostTypes.h"

namespace fmx {

// Starts a script of a database file open in the host: (file name, script name, script-control value,
// script parameter or null) -> host error code, 0 when the script was started. Host's thread only.
using StartScriptProc = ErrorCode (*)(const Text* fileName, const Text* scriptName, uint8_t control,
                                      const Data* parameter);

// Fills an expression environment with the host's current one (the front database's current record);
// answers a host error code, 0 on success. Host's thread only.
using CurrentEnvProc = ErrorCode (*)(ExprEnv* environment);

// Call kinds (field whichCall).
enum CallKind : uint8_t {
    kFMXT_Init = 0,
    kFMXT_Idle = 1,
    kFMXT_Shutdown = 4,
    kFMXT_DoAppPreferences = 5,
    kFMXT_GetString = 7,
};

// Start-up results the plug-in writes into field result.
inline constexpr intptr_t kInitAccepted = 52;
inline constexpr intptr_t kInitBadVersion = -1;
inline constexpr intptr_t kInitFailed = -2;

// The call block. Fields in this order; those that carry an address are pointer-sized.
struct CallBlock {
    int16_t apiVersion;  // start-up: the host's plug-in API version; also set for string requests
    uint8_t whichCall;   // the call kind
    uint8_t parm1;       // start-up: host application type; idle: idle level; string request: string id
    intptr_t parm2;      // start-up: address of the host's version text, zero-terminated UTF-16
    uint32_t parm3;      // string request: size of the host's buffer in UTF-16 units, its terminator included
    intptr_t result;  // start-up: the plug-in's answer; string request: address of the host's char16_t buffer
    StartScriptProc startScript;  // starts a host script
    CurrentEnvProc currentEnv;    // fills an environment with the host's current one
};

// The plug-in's one exported function, looked up by this name.
using ExternCallProc = void (*)(CallBlock* block);
inline constexpr const char* kEntryPointName = "FMExternCallProc";

}  // namespace fmx
