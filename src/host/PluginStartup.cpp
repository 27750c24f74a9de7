/*
 * Brings the plug-in up and down for the host. PluginInit refuses an unsuitable host before it
 * touches any state. It then runs its steps in order (host facts, common start-up, preferences,
 * global state and late-bound calls, function registration) and turns any exception into a
 * refusal. PluginShutdown withdraws the functions, deletes the global state, runs the common
 * shutdown and ends the preferences store's file thread. gFunctionsRegistered links the two, so a
 * repeated start-up withdraws the functions before registering them again.
 */
#include "host/PluginStartup.h"

#include <new>

#include "files/ShutdownHooks.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "host/FloatingPoint.h"
#include "host/FunctionRegistration.h"
#include "host/HostGlobals.h"
#include "host/IdleQueues.h"
#include "host/LateBoundHostFunctions.h"
#include "host/clsPluginVars.h"
#include "host/clsRandomGenerator.h"

namespace {

// Whether the calculation functions of an accepted start-up are still registered: a second start-up
// without a shutdown between them withdraws them before it registers them again.
bool gFunctionsRegistered = false;

}  // namespace

int32_t PluginInit(int16_t apiVersion, uint8_t appType, const char16_t* versionText) {
    clsFuncDebug debug(u"PluginInit", dlFull);
    // This is called before the version checks, so it also runs on refused start-ups.
    MaskFloatingPointExceptions();
    int32_t result;
    // For example, version 49 answers -1, and version 57 with application type 3 answers -2;
    // neither path changes any state.
    if (apiVersion < 50 || apiVersion > 255) {
        debug.Log(dlError, u"Cannot load: Wrong API version.");
        result = kStartupWrongAPI;
    } else if (appType > 2) {
        debug.Log(
            dlError,
            u"Cannot load: Wrong FM Application. (Client-side plug-in attempting to be loaded on server.)");
        result = kStartupRefused;
    } else {
        try {
            debug.Log(dlInfo, u"Init Globals");
            InitGlobals(apiVersion, appType, UniString(versionText));
            debug.Log(dlInfo, u"Startup Common");
            StartupCommon();
            debug.Log(dlInfo, u"Load Prefs");
            gPrefs.LoadPrefs();
            debug.Log(dlInfo, u"Internal Plugin Init");
            InternalPluginInit();
            debug.Log(dlInfo, u"Registering Functions");
            if (gFunctionsRegistered) InternalUnregisterFunctions();
            // The flag is cleared before registering, so a registration that throws leaves it
            // false; the PluginShutdown that must follow then withdraws whatever was registered.
            gFunctionsRegistered = false;
            result = InternalRegisterFunctions() == 0 ? kStartupAccepted : kStartupRefused;
            gFunctionsRegistered = result == kStartupAccepted;
        } catch (...) {
            result = kStartupRefused;
        }
    }
    debug.Log(dlResult, UniString(static_cast<int>(result)));
    return result;
}

void InitGlobals(int16_t apiVersion, uint8_t appType, const UniString& versionText) {
    clsFuncDebug debug(u"InitGlobals", dlFull);
    gHostAPIVersion = apiVersion;
    gHostAppType = appType;
    gHostVersion = versionText;
    debug.Log(dlError, UniString("FileMaker API Version: ") + UniString(static_cast<int>(apiVersion)));
    debug.Log(dlError, UniString("FileMaker Product: ") + UniString(static_cast<int>(appType)));
    debug.Log(dlError, UniString("FileMaker Version Str: ") + versionText);
}

void InternalPluginInit() {
    clsFuncDebug debug(u"Internal Plugin Init", dlFull);
    LoadLateBoundHostFunctions();
    // A second start-up without a shutdown keeps the existing object. Nothrow new answers null on
    // failure, and the catch covers a constructor that throws.
    if (!gPluginVars) {
        try {
            gPluginVars = new (std::nothrow) clsPluginVars();
        } catch (...) {
            gPluginVars = nullptr;
        }
    }
    clsRandomGenerator::SeedFromClock();
}

void PluginShutdown() {
    clsFuncDebug debug(u"PluginShutdown", dlFull);
    debug.Log(dlInfo, u"Unregistering Functions");
    InternalUnregisterFunctions();
    gFunctionsRegistered = false;
    debug.Log(dlInfo, u"Internal Plugin Shutdown");
    InternalPluginShutdown();
    debug.Log(dlInfo, u"Shutdown Common");
    ShutdownCommon();
    debug.Log(dlInfo, u"Shutdown Globals");
    ShutdownGlobals();
    // The store's thread ends with the plug-in, and what it read goes: the next start-up's first file
    // work makes a new thread and reads the folders anew.
    // (The file itself stays mapped once a thread of its own ran: see HoldOwnModule.)
    gPrefs.EndFileThread();
    gPrefs.ForgetForNextStart();
}

void InternalPluginShutdown() {
    clsFuncDebug debug(u"Internal Plugin Shutdown", dlFull);
    clsPluginVars* vars = gPluginVars;
    // The global is nulled before the delete, so it never points at a deleted object; on a second
    // call vars is null and the delete does nothing.
    gPluginVars = nullptr;
    delete vars;
    FreeSQLQueue();
}

void ShutdownGlobals() {
    clsFuncDebug debug(u"ShutdownGlobals", dlFull);
}
