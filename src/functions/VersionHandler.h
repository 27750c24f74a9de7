#pragma once

#include "hostsdk/Fmx.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// The plug-in's version, as the Version function, the debug log and the configuration answer it.
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 1;
inline constexpr int kVersionPatch = 4;
inline constexpr char16_t kVersionText[] = u"Dovrane v.1.1.4";

// Version and VersionAutoUpdate. The parameters are texts named "var0", "var1", "var2"; "var0"
// (trimmed, any case) is the request:
//   "About"                      opens the configuration at its About tab (Configure's answer);
//   "Configure"                  opens the configuration at its first tab (Configure's answer);
//   "Auto Update", "AutoUpdate"  the auto-update number "1.0104";
//   "Set", "Get"                 Configure with var0, var1, var2 as Option, PrefName, PrefValue;
//   anything else, also nothing  "Dovrane v.1.1.4".
// The parameter collection is changed for the Configure requests (a variable is added or renamed).
// Fills *result and answers it; errors are Configure's "ERROR: Configure: " texts. Host's thread.
clsSingleVar DoVersion(clsSingleVar* result, clsMultiVar* parameters, const fmx::ExprEnv& environment);

// The major number, a point, then the minor and patch numbers as two digits each ("1.0104"). Pure.
UniString AutoUpdateVersionText(int major, int minor, int patch);
