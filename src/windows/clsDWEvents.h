#pragma once
#include "text/UniString.h"

// The event sink of a dynamic window: what the user did, reported by object id. Every operation
// does nothing by default; a dialog derives from it and overrides what it needs. Ids are the layout
// objects' ids. Called on the host's thread, inside the window's message loop.
class clsDWEvents {
public:
    // The window has been shown.
    virtual void OnShow() {}
    // The user closes the window (never for a close the program asks for); false keeps it open.
    virtual void OnCloseQuery(bool& mayClose) { (void)mayClose; }
    // An entry of a drop-down or context menu was chosen; menuID is the owning object's id.
    virtual void OnMenuItem(int menuID, UniString caption, UniString value) {
        (void)menuID, (void)caption, (void)value;
    }
    // A radio button changed the choice of its radio-button group.
    virtual void OnRadioButtonGroup(int groupID) { (void)groupID; }
    // A button without menu entries was clicked; closeWindow is preset from the button's flag.
    virtual void OnButton(int id, bool& closeWindow) { (void)id, (void)closeWindow; }
    // A link label was clicked; the (possibly changed) text is opened, an empty one is not.
    virtual void OnLink(int id, UniString& linkText) { (void)id, (void)linkText; }
    // An edit lost the focus with a text that differs from the layout copy.
    virtual void OnTextChange(int id) { (void)id; }
    // A character typed into an edit; modifier 1 Shift, 2 Alt, 4 Ctrl (one only); false drops it.
    virtual void OnKeyPress(int id, char16_t ch, int modifier, bool& accept) {
        (void)id, (void)ch, (void)modifier, (void)accept;
    }
    virtual void OnCheckBox(int id) { (void)id; }
    virtual void OnRadioGroup(int id) { (void)id; }
    virtual void OnComboBox(int id) { (void)id; }
    // The selection of a list changed: the data row (-1 none) and whether more than one is selected.
    virtual void OnListSelect(int id, int row, bool multiple) { (void)id, (void)row, (void)multiple; }
    virtual void OnListDoubleClick(int id, int row, bool multiple) { (void)id, (void)row, (void)multiple; }
    virtual ~clsDWEvents() = default;
};
