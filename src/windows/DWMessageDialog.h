#pragma once
#include "text/UniString.h"
#include "windows/clsDWEvents.h"

// Button ids answered by DWMessageDialog; 0 means that no button was clicked.
enum enumDWMessageButton : int { dmbNone = 0, dmbOK = 1, dmbCancel = 2, dmbYes = 3, dmbNo = 4 };

// The message box's sink: keeps the id of the last clicked button. Lives for one call.
class clsMsgInpDlgHelper : public clsDWEvents {
public:
    int ButtonID = 0;
    void OnButton(int id, bool& closeWindow) override;
    ~clsMsgInpDlgHelper() override = default;
};

// The program's modal message box: the message with one of eight button sets (0 OK; 1 Cancel;
// 2 and 3 OK, Cancel; 4 and 5 Yes, No; 6 and 7 Yes, No, Cancel; the odd sets of each pair make
// the second button the default), and, when doNotShowAgain is not null, a check box whose final
// state is written there. The message wraps at `width`, or at 400 when width is 0 and the message
// has no CR. Answers the clicked button's id, or 0 when the dialog closed otherwise or could not be
// made (that failure goes only to the debug log). A set outside 0..7 is shown as set 0.
// Host's thread only.
int DWMessageDialog(UniString message, int buttons, UniString title, bool* doNotShowAgain,
                    UniString checkBoxCaption, int width);
