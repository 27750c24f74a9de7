/*
 * Sets the default entries of gDialogServices and provides the helpers the dialogs call. The
 * message box falls back to the debug log, the Shift and Ctrl test falls back to the backend, and
 * the owner window is the active form's.
 */
#include "windows/DialogServices.h"

#include "files/DebugLog.h"
#include "gui/Backend.h"
#include "gui/Form.h"
#include "windows/DWMessageDialog.h"

stcDialogServices gDialogServices{DWMessageDialog, nullptr};

int ShowDialogMessage(const UniString& message, int buttons) {
    if (gDialogServices.MessageBox == nullptr) {
        WriteDebugLog(dlWarning, UniString(u"Message (no message box): ") + message);
        return dbNone;
    }
    return gDialogServices.MessageBox(message, buttons, UniString(), nullptr, UniString(), 0);
}

bool DialogShiftAndCtrlDown() {
    if (gDialogServices.ShiftAndCtrlDown != nullptr) return gDialogServices.ShiftAndCtrlDown();
    // Shift first, then Ctrl.
    gui::Backend& backend = gui::CurrentBackend();
    // && short-circuits, so Ctrl is asked only while Shift is held.
    return backend.KeyHeld(gui::vkShift) && backend.KeyHeld(gui::vkControl);
}

gui::WindowHandle DialogOwnerWindow() {
    gui::Form* active = gui::ActiveForm();
    return active != nullptr ? active->Handle() : 0;
}
