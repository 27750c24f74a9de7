#pragma once

#include "text/UniString.h"

// The English text of a host error code for the plug-in's error texts: the code's text, or "Unknown
// Error" for a code the host does not define, then " (", the code in decimal and ")". Never empty.
// Any thread.
UniString GetHostErrorText(int code);
