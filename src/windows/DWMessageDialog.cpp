/*
 * Builds a message box as a dynamic-window layout, shows it modally and reports the clicked button
 * through a sink that lives for one call. kButtonSets maps each set number to its buttons, default
 * id and cancel id. DWMessageDialog lays out the label, an optional check box and the button row.
 * It creates a window owned by the active form and attaches the sink before SetLayout. After the
 * modal run it reads the check box back from the window's layout.
 */
#include "windows/DWMessageDialog.h"

#include <memory>

#include "files/DebugLog.h"
#include "windows/clsDynamicWindow.h"

// Only records the id; whether the window closes is left to the preset closeWindow.
void clsMsgInpDlgHelper::OnButton(int id, bool& /*closeWindow*/) {
    ButtonID = id;
}

namespace {

struct stcButtonSet {
    int Buttons[3];  // ids in order, 0 = none
    int DefaultID;
    int CancelID;
};

// Indexed by the buttons argument; each row gives the buttons left to right, then the default id
// and the cancel id. Set 0 has no cancel id.
const stcButtonSet kButtonSets[8] = {
    {{dmbOK, 0, 0}, dmbOK, 0},
    {{dmbCancel, 0, 0}, dmbCancel, dmbCancel},
    {{dmbOK, dmbCancel, 0}, dmbOK, dmbCancel},
    {{dmbOK, dmbCancel, 0}, dmbCancel, dmbCancel},
    {{dmbYes, dmbNo, 0}, dmbYes, dmbNo},
    {{dmbYes, dmbNo, 0}, dmbNo, dmbNo},
    {{dmbYes, dmbNo, dmbCancel}, dmbYes, dmbCancel},
    {{dmbYes, dmbNo, dmbCancel}, dmbNo, dmbCancel},
};

UniString ButtonCaption(int id) {
    switch (id) {
        case dmbOK:
            return UniString("OK");
        case dmbCancel:
            return UniString("Cancel");
        case dmbYes:
            return UniString("Yes");
        default:
            // Any other id gets "No"; the table holds only the four ids of enumDWMessageButton.
            return UniString("No");
    }
}

// A fixed id lets FindObjectByID find the box after the run. Generated ids start at 100, so they
// never clash with it or with button ids 1..4.
constexpr int kCheckBoxID = 90;

void AddButton(clsDWLayoutObject& row, const stcButtonSet& set, int id) {
    row.AddButton(id, ButtonCaption(id), 0, 0, id == set.DefaultID, id == set.CancelID, true);
}

}  // namespace

int DWMessageDialog(UniString message, int buttons, UniString title, bool* doNotShowAgain,
                    UniString checkBoxCaption, int width) {
    WriteDebugLog(dlInfo, UniString("Message Dialog: ") + message);
    // A set outside the table would leave the dialog without a button that closes it.
    if (buttons < 0 || buttons > 7) buttons = 0;
    const stcButtonSet& set = kButtonSets[buttons];
    // Only sets 6 and 7 have three buttons.
    bool threeButtons = buttons >= 6;

    clsDWLayout layout;
    int nextID = 100;
    try {
        layout.Root.MakeRoot(nextID++, UniString(), 0, false);
        int maxWidth = width;
        // Example: width 0 and a message without CR give a wrap width of 400. Width 0 with a CR
        // leaves maxWidth at 0.
        if (width == 0 && message.FindChar(char16_t(13), false, 1) == 0) maxWidth = 400;
        layout.Root.AddLabel(nextID++, message, 0, 0, maxWidth, 0);
        UniString caption =
            checkBoxCaption.Length > 0 ? checkBoxCaption : UniString("Do not show this dialog again.");
        // With three buttons the check box goes on its own line above the row; otherwise it shares
        // the button row, left of the gap.
        if (threeButtons && doNotShowAgain) layout.Root.AddCheckBox(kCheckBoxID, caption, 0, 0, false);
        clsDWLayoutObject& row = layout.Root.AddHorizontalGroup(nextID++, UniString(), 0, false);
        if (threeButtons) {
            AddButton(row, set, dmbYes);
            AddButton(row, set, dmbNo);
            row.AddGap(nextID++);
            AddButton(row, set, dmbCancel);
        } else {
            if (doNotShowAgain) row.AddCheckBox(kCheckBoxID, caption, 0, 0, false);
            row.AddGap(nextID++);
            for (int id : set.Buttons)
                if (id) AddButton(row, set, id);
            // Only the one-button sets without a check box get a second gap after the button.
            if (buttons <= 1 && !doNotShowAgain) row.AddGap(nextID++);
        }
    } catch (int) {
        WriteDebugLog(dlError, u"Could not build Message Dialog!");
        return 0;
    }
    layout.SetTitle(title);

    std::unique_ptr<clsDynamicWindow> window;
    try {
        gui::Form* active = gui::ActiveForm();
        // Owned by the active form's window, or by none (0) when no form is active.
        window = std::make_unique<clsDynamicWindow>(active ? active->Handle() : 0);
    } catch (...) {
        WriteDebugLog(dlError, u"Could not create Message Dialog!");
        return 0;
    }
    clsMsgInpDlgHelper sink;
    if (!window->InModalRun) window->WindowKind = dwwDialog;
    window->Sink = &sink;
    bool built = false;
    try {
        built = window->SetLayout(layout, 0, 0, 0, 0);
    } catch (...) {
        built = false;
    }
    if (!built) {
        WriteDebugLog(dlError, u"Could not build Message Dialog!");
        return 0;
    }
    // The box opens with the focus on its default button: Enter and Space answer the same.
    window->FocusObject(set.DefaultID);
    window->ShowModalAndCollect();
    if (doNotShowAgain) {
        // Reads the window's own Layout, where the run left the box's state, not the local layout.
        if (clsDWLayoutObject* box = clsDWLayout::FindObjectByID(window->Layout.Root, kCheckBoxID))
            *doNotShowAgain = box->Value != 0;
    }
    // Destroys the window while the sink it points to still lives; otherwise sink, declared later,
    // would be destroyed first.
    window.reset();
    // 0 when the window closed without any button click.
    return sink.ButtonID;
}
