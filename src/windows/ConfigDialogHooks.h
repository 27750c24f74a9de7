#pragma once

// Hands the configuration dialog to the host bridge's preferences command and to the Configure
// function (gConfigDialogHooks): a new sink, its release, ShowConfigDialog and the program's message
// box. The plug-in's wiring calls it at load; calling it again changes nothing. Host's thread.
void InstallConfigDialogHooks();
