#pragma once

// Connects the layers of the plug-in: every operation that a lower layer calls but a higher layer
// provides is handed down here, once, from the plug-in's load hook and before the host's first call.
// Calling it again changes nothing. Loading thread.
void WirePluginLayers();
