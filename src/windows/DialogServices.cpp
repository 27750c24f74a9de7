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
    return gDialogServices.ShiftAndCtrlDown != nullptr && gDialogServices.ShiftAndCtrlDown();
}

gui::WindowHandle DialogOwnerWindow() {
    gui::Form* active = gui::ActiveForm();
    return active != nullptr ? active->Handle() : 0;
}
