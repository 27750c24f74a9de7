#pragma once

// The common shutdown step and the steps that higher layers hand to it.
//
// The shutdown step frees process-wide objects that belong to layers above the file layer (the
// parameter extractor of the host bridge, the timer queue of the protocol engine) as well as ones of
// its own. Each layer registers its step here at start-up; the shutdown runs them in the fixed order
// of enumShutdownStep, whatever the order of registration, and then closes the debug log.

// The steps, in the order in which ShutdownCommon runs them.
enum enumShutdownStep {
    ssParameterExtractor = 0,  // delete the process-wide parameter extractor
    ssFileSpecCleanup = 1,     // free the cached volume list of the path model
    ssUniConverters = 2,       // free the cached character-set converters
    ssTimerQueue = 3,          // delete the process-wide timer queue
    ssProcessHooks = 4,        // take out what the plug-in installed in the process (fault handlers, toolkit hooks)
    ssStepCount = 5
};

using ShutdownStepProc = void (*)();

// Sets the function for one step, replacing the one registered before; null removes it. The steps of
// the path model's volume list (CleanUpXFileSpec) and of the charset converters (FreeUniConverters)
// are registered from the start. A step
// number outside 0 .. ssStepCount - 1 is ignored. Any thread; usually called once at start-up.
void RegisterShutdownStep(int step, ShutdownStepProc proc);

// Does nothing: the host bridge's common start-up step. Any thread.
void StartupCommon();

// Runs the registered steps in order (a step that throws is skipped), then closes the debug log:
// clears the open flag and closes the writers' lock. Called once by the host bridge's shutdown
// sequence on the host's thread.
void ShutdownCommon();
