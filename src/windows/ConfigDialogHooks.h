#pragma once

// Hands the configuration dialog to the host bridge's preferences command and to the Configure
// function (gConfigDialogHooks): a new sink, its release, ShowConfigDialog and the program's message
// box. Runs once when the plug-in file is loaded; calling it again changes nothing. Host's thread.
void InstallConfigDialogHooks();
