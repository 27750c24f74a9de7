#pragma once

#include "hostsdk/Fmx.h"
#include "text/UniString.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// The work behind the calculation functions lives in a layer above the host bridge; the plug-in's
// wiring hands it to the callbacks through this table before the first start-up. An entry left null
// makes its function answer "ERROR: <function>: This function is not available in this build.".
struct stcFunctionHandlers {
    // GetDialogValue: the parameter collection ("Which").
    clsSingleVar (*GetDialogValue)(clsMultiVar* parameters) = nullptr;
    // SendMessage and ShowMessageDialog: the parameter collection, the three attachment values (each
    // empty, a container's data or a text naming a file) and the host's environment.
    clsSingleVar (*SendMessage)(clsMultiVar* parameters, fmx::Data* attachment1, fmx::Data* attachment2,
                                fmx::Data* attachment3, const fmx::ExprEnv& environment) = nullptr;
    clsSingleVar (*ShowMessageDialog)(clsMultiVar* parameters, fmx::Data* attachment1, fmx::Data* attachment2,
                                      fmx::Data* attachment3, const fmx::ExprEnv& environment) = nullptr;
    // Version, VersionAutoUpdate and Configure: fill *result and answer it.
    clsSingleVar (*Version)(clsSingleVar* result, clsMultiVar* parameters,
                            const fmx::ExprEnv& environment) = nullptr;
    clsSingleVar (*Configure)(clsSingleVar* result, clsMultiVar* parameters,
                              const fmx::ExprEnv& environment) = nullptr;
};

// The table in use; every entry null until SetFunctionHandlers. Host's thread.
const stcFunctionHandlers& GetFunctionHandlers();

// Replaces the whole table and answers the one it replaces. To fill one entry, copy the table from
// GetFunctionHandlers, set the entry and pass the copy. Host's thread, outside any callback.
stcFunctionHandlers SetFunctionHandlers(const stcFunctionHandlers& handlers);

// "ERROR: " + the function's name + ": This function is not available in this build.".
UniString FunctionNotAvailableText(const UniString& functionName);
