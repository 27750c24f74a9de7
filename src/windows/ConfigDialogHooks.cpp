/*
 * Fills gConfigDialogHooks with four plain functions: creating and deleting a clsNewCfgDlg,
 * showing it through ShowConfigDialog, and showing a text in a message box.
 */
#include "windows/ConfigDialogHooks.h"

#include "host/PluginRequests.h"
#include "windows/DialogServices.h"
#include "windows/clsNewCfgDlg.h"

namespace {

clsNewCfgDlg* CreateSink() {
    return new clsNewCfgDlg();
}

void FreeSink(clsNewCfgDlg* dialog) {
    delete dialog;
}

UniString Show(clsNewCfgDlg* dialog, const UniString& initialTab) {
    return ShowConfigDialog(dialog, initialTab);
}

// Button set dbsOK gives a single OK button; the answer is dropped.
void Message(const UniString& text) {
    ShowDialogMessage(text, dbsOK);
}

}  // namespace

void InstallConfigDialogHooks() {
    gConfigDialogHooks.Create = CreateSink;
    gConfigDialogHooks.Free = FreeSink;
    gConfigDialogHooks.Show = Show;
    gConfigDialogHooks.Message = Message;
}
