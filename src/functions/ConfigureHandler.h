#pragma once

#include "hostsdk/Fmx.h"
#include "text/UniString.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// Configure{( Option {; PrefName {; PrefValue }} )}: writes or reads a preference or the debug level,
// or opens the configuration dialog. The parameters "Option", "PrefName" and "PrefValue" are texts,
// each optional.
//   Option "Set", PrefName "DebugLevel" or "Debug Level": PrefValue None/Off, Error, Warning, Result,
//     Info or Full (any case) sets the debug level, logs it and saves the preferences; answers
//     "Debug Level Set to "<Level>"; File Location=<log path>" ("Debug Level Set to "None"" when the
//     level was off already, which writes nothing).
//   Option "Set", any other PrefName: stores PrefValue under PrefName (a value holding CR as a list of
//     its lines), saves and answers "Preference Set.".
//   Option "Get": the debug level as "Debug Level Set to "<Level>"", or the stored value with its own
//     type (a password key answered plain), or PrefValue as the default of a missing preference
//     ("<BLANK>" in any case for the empty text).
//   Any other Option, also none: opens the configuration dialog at the tab Option names and answers
//     "Configuration Dialog Shown." with " (Initial Tab: <tab>)" when the dialog selected a named tab;
//     re-registers the calculation functions when the dialog changed "UseNewFunctions" or "AddHelp".
// Errors (as the text result): "ERROR: Configure: Could not Set Preference: Unknown Debug Level: " +
// the word, "ERROR: Configure: Could not Get Preference: Unknown Preference Name: " + the name,
// "ERROR: Configure: Could not Get Preference: The preferences could not be read: " + why (a preference
// folder that could not be read: a lock not had in time, a file that could not be read),
// "ERROR: Configure: You cannot open the Configuration Dialog with this FileMaker Product (Server, Web
// Publishing Engine).", "ERROR: Configure: Could not Show Configuration Dialog: Could not allocate
// memory.". The environment is not used. Fills *result and answers it. Host's thread.
clsSingleVar DoConfigure(clsSingleVar* result, clsMultiVar* parameters, const fmx::ExprEnv& environment);

// What the configuration dialog does where no dialog layer is part of the build, as on a host whose
// window cannot be created: the tab the name selects is worked out ("Basics", "Authentication",
// "Advanced", "About", "Debug" in any case, or empty for the first), the window's failure is reported
// ("Could not create configuration dialog!" through the message hook when there is one) and logged,
// and the answer is the name as given when it selected a tab, else the empty text. Host's thread.
UniString ShowConfigDialogWithoutWindows(const UniString& initialTab);
