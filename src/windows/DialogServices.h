#pragma once
#include "gui/Form.h"
#include "text/UniString.h"

// What the configuration and compose dialogs ask of the rest of the window layer through replaceable
// entries: the program's message box (DWMessageDialog unless replaced) and the state of the Shift and
// Ctrl keys (unset: the window layer's keyboard state). Tests point them at recorders. Host's thread
// only.

// Button ids a message box answers, and the button sets the dialogs use.
enum enumDialogButton : int { dbNone = 0, dbOK = 1, dbCancel = 2, dbYes = 3, dbNo = 4 };
enum enumDialogButtonSet : int { dbsOK = 0, dbsYesNoDefaultNo = 5 };

struct stcDialogServices {
    // Shows a modal message with a button set (0..7), a title, an optional check box (doNotShowAgain
    // null: none) and a label width (0: the default); answers the clicked button's id, 0 for none.
    int (*MessageBox)(UniString message, int buttons, UniString title, bool* doNotShowAgain,
                      UniString checkBoxCaption, int width) = nullptr;
    // True while both the Shift and the Ctrl key are held down.
    bool (*ShiftAndCtrlDown)() = nullptr;
};
extern stcDialogServices gDialogServices;

// Shows `message` with the button set, an empty title, no check box and the default width. Without a
// message box the text is written to the debug log at level Warning and 0 is answered, so a question
// counts as not confirmed.
int ShowDialogMessage(const UniString& message, int buttons);
// Whether Shift and Ctrl are both held down: the key-state service's answer, or without one the current
// backend's keyboard state (false when the keyboard cannot be asked).
bool DialogShiftAndCtrlDown();
// The window that owns a new dialog: the program's active window, else none.
gui::WindowHandle DialogOwnerWindow();
