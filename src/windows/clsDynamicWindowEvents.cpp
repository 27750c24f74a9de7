// The window's handlers of its controls' events: each finds the layout object of the control,
// brings the layout copy up to date and then tells the sink.
#include "gui/Backend.h"
#include "windows/DWCustomControls.h"
#include "windows/clsControlTag.h"
#include "windows/clsDWMenu.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsListViewSorter.h"

// Maps a control back to its layout object through the ID stored in the control's tag. An ID of 0
// counts as untagged, so the result is null without searching the layout.
clsDWLayoutObject* clsDynamicWindow::ObjectOf(gui::Control* sender) {
    if (!sender) return nullptr;
    int id = GetControlTagID(sender);
    return id ? clsDWLayout::FindObjectByID(Layout.Root, id) : nullptr;
}

// Searches the descendants of start depth-first for the control whose tag holds id; start itself
// is never matched. It recurses only into windowed children that have children of their own, and
// the first match in child order wins when IDs repeat.
gui::Control* clsDynamicWindow::FindControl(gui::Control* start, int id) {
    if (!start) return nullptr;
    for (gui::Control* child : start->Children()) {
        if (GetControlTagID(child) == id) return child;
        if (child->IsWindowed() && !child->Children().empty())
            if (gui::Control* found = FindControl(child, id)) return found;
    }
    return nullptr;
}

// The group's Items hold the member buttons' IDs as text, and Value indexes into them. For
// example, Items "12","15" with Value 1 checks button 15 and unchecks button 12. A Value outside
// the list leaves every button untouched.
void clsDynamicWindow::UpdateRadioButtonGroup(clsDWLayoutObject& group) {
    if (!group.Items) return;
    int count = static_cast<int>(group.Items->Items.size());
    if (group.Value < 0 || group.Value >= count) return;
    int chosen = group.Items->Items[group.Value].ToInt();
    for (const UniString& item : group.Items->Items) {
        int memberID = item.ToInt();
        // Members whose control is missing or is not a radio button are skipped.
        auto* button = dynamic_cast<gui::RadioButton*>(FindControl(this, memberID));
        if (!button) continue;
        button->Checked = memberID == chosen;
        button->Changed();
    }
}

void clsDynamicWindow::ButtonClick(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    if (!o) return;
    // A button with menu entries only shows its menu at (-1,-1). The sink hears no click and the
    // window stays open.
    if (o->MenuEntries && !o->MenuEntries->Items.empty()) {
        ShowObjectMenu(o->ID, -1, -1);
        return;
    }
    bool close = o->HasFlag(dwfButtonClosesWindow);
    // The sink is told before the window closes, with close saying whether it is about to close.
    if (Sink) Sink->OnButton(o->ID, close);
    if (close) CloseWindow();
}

void clsDynamicWindow::LinkClick(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    if (!o || !o->HasFlag(dwfLabelLink)) return;
    // The sink gets a copy of Text. That copy is opened afterwards only if it is non-empty and an
    // opener is set.
    UniString link = o->Text;
    if (Sink) Sink->OnLink(o->ID, link);
    if (link.Length > 0 && OpenDocument) OpenDocument(link);
}

void clsDynamicWindow::EditContextPopup(gui::Control* sender, gui::Point screen, bool& handled) {
    clsDWLayoutObject* o = ObjectOf(sender);
    if (!o) return;
    ShowObjectMenu(o->ID, screen.X, screen.Y);
    // The event is marked handled only when the sender maps to a layout object, so the object's
    // menu is shown instead.
    handled = true;
}

void clsDynamicWindow::MemoEnter(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    // Select-all on entry applies only to a one-line memo: an edit with the Tab-key flag and
    // without the multi-line flag.
    bool oneLineMemo = o && o->Kind == dwkEdit && o->HasFlag(dwfEditTabKey) && !o->HasFlag(dwfEditMultiLine);
    if (!oneLineMemo || !o->HasFlag(dwfEditSelectAllOnEntry)) return;
    if (auto* memo = dynamic_cast<gui::Memo*>(sender)) memo->SelectAll();
}

static UniString TextOf(const gui::CustomEdit& edit) {
    return UniString(os::WideString(edit.Text()));
}

void clsDynamicWindow::EditExit(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    if (!o || o->Kind != dwkEdit) return;
    auto* edit = dynamic_cast<gui::CustomEdit*>(sender);
    if (!edit) return;
    UniString text = TextOf(*edit);
    if (o->HasFlag(dwfEditMultiLine)) {
        if (!o->Items) o->Items = new (std::nothrow) UniStringList;
        if (!o->Items) return;
        // A multi-line edit's text is compared with Items joined by CRLF, so OnTextChange fires
        // only on a real change; the lines are then rebuilt from the text. If Items cannot be
        // allocated, the handler returns silently.
        if (text == o->Items->Join(leCRLF, UniString())) return;
        o->Items->Clear();
        o->Items->AppendText(text);
    } else {
        if (text == o->Text) return;
        o->Text = text;
    }
    if (Sink) Sink->OnTextChange(o->ID);
}

void clsDynamicWindow::EditWideKeyPress(gui::Control* sender, char16_t& ch, int shift) {
    clsDWLayoutObject* o = ObjectOf(sender);
    if (!o || o->Kind != dwkEdit) return;
    // The shift state collapses to one value by precedence: Shift 1, then Alt 2, then Ctrl 4. For
    // example, Ctrl+Shift gives 1.
    int modifier = (shift & gui::ssShift) ? 1 : (shift & gui::ssAlt) ? 2 : (shift & gui::ssCtrl) ? 4 : 0;
    bool accept = true;
    if (Sink) Sink->OnKeyPress(o->ID, ch, modifier, accept);
    // A refusal from the sink clears the character to 0.
    if (!accept) ch = 0;
}

void clsDynamicWindow::CheckBoxClick(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    auto* box = dynamic_cast<gui::CheckBox*>(sender);
    if (!o || !box) return;
    // Stores 1 or 0, the same encoding CollectValues reads back.
    o->Value = box->Checked ? 1 : 0;
    if (Sink) Sink->OnCheckBox(o->ID);
}

void clsDynamicWindow::RadioGroupClick(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    auto* group = dynamic_cast<gui::RadioGroup*>(sender);
    if (!o || !group) return;
    o->Value = group->ItemIndex;
    if (Sink) Sink->OnRadioGroup(o->ID);
}

void clsDynamicWindow::ComboBoxChange(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    auto* combo = dynamic_cast<gui::ComboBox*>(sender);
    if (!o || !combo) return;
    o->Value = combo->ItemIndex();
    // In a drop-down list, Text becomes the selected entry, or empty when ItemIndex is -1. An
    // editable combo reads its text by selecting all of it, then restores the user's selection.
    if (combo->Style == gui::ComboStyle::DropDownList) {
        o->Text = o->Value >= 0 ? UniString(os::WideString(combo->Items()[o->Value])) : UniString();
    } else {
        int start = combo->SelStart(), length = combo->SelLength();
        combo->SetSelection(0, static_cast<int>(combo->Text().size()));
        o->Text = UniString(os::WideString(combo->SelText()));
        combo->SetSelection(start, length);
    }
    if (Sink) Sink->OnComboBox(o->ID);
}

void clsDynamicWindow::ListViewData(gui::Control* sender, int row, std::u16string& caption) {
    clsDWLayoutObject* o = ObjectOf(sender);
    if (!o || o->Kind != dwkList || !o->Items) return;
    int count = static_cast<int>(o->Items->Items.size());
    if (row < 0 || row >= count) return;
    clsListViewSorter* sorter = GetControlTagSorter(sender);
    int dataRow = row;
    if (o->HasFlag(dwfListSorted) && sorter) {
        // Order is rebuilt when its size no longer matches the item count, for example after items
        // changed. Order[row] maps a displayed row to its index in Items.
        if (static_cast<int>(sorter->Order.size()) != count) {
            sorter->List = o->Items;
            sorter->Sort();
            sorter->List = nullptr;
        }
        dataRow = static_cast<int>(sorter->Order[row]);
    }
    caption = o->Items->Items[dataRow].ToWideString().Units();
}

// The data row of a list view's (first) selected row, -1 when none.
static int SelectedDataRow(const clsDWLayoutObject& o, gui::ListView& list) {
    // The raw row is kept when there is no sorter or Order is too short to cover it.
    int row = list.SelCount() > 0 ? list.Selected() : -1;
    clsListViewSorter* sorter = GetControlTagSorter(&list);
    if (o.HasFlag(dwfListSorted) && row >= 0 && sorter && row < static_cast<int>(sorter->Order.size()))
        row = static_cast<int>(sorter->Order[row]);
    return row;
}

void clsDynamicWindow::ListViewChange(gui::Control* sender, int /*row*/) {
    clsDWLayoutObject* o = ObjectOf(sender);
    auto* list = dynamic_cast<gui::ListView*>(sender);
    if (!o || !list || !Sink) return;
    // Only the first selected row's data index is passed. The flag tells the sink whether more
    // than one row is selected.
    Sink->OnListSelect(o->ID, SelectedDataRow(*o, *list), list->SelCount() > 1);
}

void clsDynamicWindow::ListViewDblClick(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    auto* list = dynamic_cast<gui::ListView*>(sender);
    if (!o || !list || !Sink) return;
    Sink->OnListDoubleClick(o->ID, SelectedDataRow(*o, *list), list->SelCount() > 1);
}

void clsDynamicWindow::RadioButtonClick(gui::Control* sender) {
    clsDWLayoutObject* o = ObjectOf(sender);
    if (!o || o->GroupID == 0) return;
    clsDWLayoutObject* group = clsDWLayout::FindObjectByID(Layout.Root, o->GroupID);
    if (!group || !group->Items) return;
    int position = group->Items->IndexOf(UniString(o->ID), false);
    // Clicking the button that is already chosen changes nothing and reports nothing.
    if (position == group->Value) return;
    group->Value = position;
    UpdateRadioButtonGroup(*group);
    if (Sink) Sink->OnRadioButtonGroup(group->ID);
}

void clsDynamicWindow::MenuItemClick(gui::MenuItem* item) {
    if (!item) return;
    // The menu is found through the item's parent, and the entry through the item's index in that
    // menu.
    clsDWMenu* menu = clsDWMenu::FindByItem(gDWMenus, item->Parent());
    if (!menu) return;
    stcDWMenuItem* entry = clsDWMenu::FindEntry(*menu, item->MenuIndex());
    if (entry && Sink) Sink->OnMenuItem(menu->ID, entry->Caption, entry->Value);
}

void clsDynamicWindow::WebBrowserBeforeNavigate2(gui::Control*, const std::u16string& url, bool& cancel) {
    // Navigations the window starts itself, flagged around Navigate in BuildWebBrowser, pass
    // untouched.
    if (NavigatingByProgram) return;
    UniString address{os::WideString(url)};
    if (address.UpperCase().Find(UniString("HTTP://")) == 1) {
        if (OpenDocument) OpenDocument(address);
        cancel = true;
    }
}
