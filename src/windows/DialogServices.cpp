#include "windows/DialogServices.h"

#include "files/DebugLog.h"

stcDialogServices gDialogServices;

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
