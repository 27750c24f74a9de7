#pragma once

#include "hostsdk/Fmx.h"
#include "text/UniStringList.h"

// Keeps the names of the container fields offered to the compose dialog that exist and hold
// something. A name without "::" is looked up in the table of the current layout; the list receives
// the names as given, in order (empty entries skipped, none trimmed). A field that is not a container
// puts "Field was not a container: " and the name in the problem list, an empty one "Container was
// empty: " and the name; a name the host cannot evaluate is dropped silently. The name reaches the
// host's calculation only inside a quoted text, with its quotes and backslashes escaped. Both lists are
// emptied first. A null problem list does nothing; a null input or container list puts "ERROR:
// CleanContainers: Memory not allocated!" in the problem list. Host's thread.
void CleanContainers(const UniStringList* input, UniStringList* containers, UniStringList* problems,
                     const fmx::ExprEnv& environment);
