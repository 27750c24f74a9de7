// Run-time operations on single objects by id: they keep the node in the layout copy and its
// control in step, and raise no events.
#include <new>

#include "gui/Backend.h"
#include "windows/DWCustomControls.h"
#include "windows/clsControlTag.h"
#include "windows/clsDWMenu.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsListViewSorter.h"

namespace {

// Converts through the platform wide string and takes its UTF-16 units; Uni below does the
// reverse.
std::u16string Wide(const UniString& text) {
    return text.ToWideString().Units();
}
UniString Uni(const std::u16string& text) {
    return UniString(os::WideString(text));
}
// Number of entries in the object's item list, 0 when the object has no list at all.
int CountOf(const clsDWLayoutObject& o) {
    return o.Items ? static_cast<int>(o.Items->Items.size()) : 0;
}

// The value clamped to the items: -1 (or `low`) below 0, the last index at or above the count.
int ClampToItems(const clsDWLayoutObject& o, int value, int low) {
    // With items present, the count bounds the value: 3 items and value 5 gives 2. Without a list,
    // any non-negative value passes unchanged. An empty list gives -1 for value 0.
    if (value < 0) return low;
    if (o.Items && value >= CountOf(o)) return CountOf(o) - 1;
    return value;
}

// Each list entry becomes one memo line, given to the memo in one SetLines call.
void FillMemo(gui::Memo& memo, const UniStringList& items) {
    std::vector<std::u16string> lines;
    lines.reserve(items.Items.size());
    for (const UniString& line : items.Items) lines.push_back(Wide(line));
    memo.SetLines(lines);
}

}  // namespace

// Reads the control's current state, stores it in the node's Value so the layout copy follows the
// user, and answers it. Answers 0 when the node is missing or its control is not the expected
// class. Kinds without a control to read answer the stored Value.
int clsDynamicWindow::GetObjectValue(int id) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o) return 0;
    gui::Control* control = FindControl(this, id);
    switch (o->Kind) {
        case dwkCheckBox:
            if (auto* box = dynamic_cast<gui::CheckBox*>(control)) return o->Value = box->Checked ? 1 : 0;
            return 0;
        case dwkRadioGroup:
            if (auto* group = dynamic_cast<gui::RadioGroup*>(control)) return o->Value = group->ItemIndex;
            return 0;
        case dwkPopup:
            if (auto* combo = dynamic_cast<gui::ComboBox*>(control)) return o->Value = combo->ItemIndex();
            return 0;
        case dwkList:
            if (auto* list = dynamic_cast<gui::ListView*>(control)) {
                // -1 when no row is selected.
                int row = list->SelCount() > 0 ? list->Selected() : -1;
                clsListViewSorter* sorter = GetControlTagSorter(list);
                // In a sorted list the selected display row is mapped back to its data row through
                // Order. With Order {2,0,1}, display row 0 is data row 2. A row outside Order is
                // answered as the display row itself.
                if (o->HasFlag(dwfListSorted) && sorter && row >= 0 &&
                    row < static_cast<int>(sorter->Order.size()))
                    row = static_cast<int>(sorter->Order[row]);
                return o->Value = row;
            }
            return 0;
        case dwkProgressBar:
            if (auto* bar = dynamic_cast<gui::ProgressBar*>(control)) return o->Value = bar->Position();
            return 0;
        case dwkSlider:
            if (auto* slider = dynamic_cast<TSlider*>(control)) return o->Value = slider->Position();
            return 0;
        case dwkRadioButton:
            // The button's own node is not updated; the selection is kept in its group's Value.
            if (auto* button = dynamic_cast<gui::RadioButton*>(control)) return button->Checked ? 1 : 0;
            return 0;
        default:
            return o->Value;
    }
}

// Normalises the value for the object's kind, stores it in the node, then pushes it to the control
// when one of the expected class exists. Most kinds update the node even without a control.
void clsDynamicWindow::SetObjectValue(int id, int value) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o) return;
    gui::Control* control = FindControl(this, id);
    switch (o->Kind) {
        case dwkCheckBox:
            // Any positive value checks the box; zero and negatives clear it.
            o->Value = value > 0 ? 1 : 0;
            if (auto* box = dynamic_cast<gui::CheckBox*>(control)) {
                box->Checked = o->Value > 0;
                // Changed is called after the new state is set on the control.
                box->Changed();
            }
            break;
        case dwkRadioGroup:
            // Zero and negatives select the first item; too large a value selects the last, e.g. 7
            // with 4 items gives 3.
            o->Value = value <= 0 ? 0 : ClampToItems(*o, value, 0);
            if (auto* group = dynamic_cast<gui::RadioGroup*>(control)) {
                group->ItemIndex = o->Value;
                group->Changed();
            }
            break;
        case dwkPopup:
            // Negatives become -1, which selects nothing.
            o->Value = ClampToItems(*o, value, -1);
            if (auto* combo = dynamic_cast<gui::ComboBox*>(control)) combo->SetItemIndex(o->Value);
            break;
        case dwkList:
            o->Value = ClampToItems(*o, value, -1);
            if (auto* list = dynamic_cast<gui::ListView*>(control)) {
                // The selection is cleared first, so at most one row ends up selected and -1
                // leaves none.
                list->ClearSelection();
                if (o->Value >= 0) {
                    int position = o->Value;
                    clsListViewSorter* sorter = GetControlTagSorter(list);
                    // Data row to display position; FindRow answers -1 for a row not in Order, and
                    // then nothing is selected.
                    if (o->HasFlag(dwfListSorted) && sorter) position = sorter->FindRow(o->Value);
                    if (position >= 0) list->SelectRow(position);
                }
            }
            break;
        case dwkProgressBar: {
            auto* bar = dynamic_cast<gui::ProgressBar*>(control);
            // Without a bar the node keeps its old value: this case returns instead of breaking.
            if (!bar) return;
            // A negative value is stored as -1 while the bar is shown at position 50.
            if (value < 0) {
                o->Value = -1;
                bar->SetPosition(50);
            } else {
                // Clamped to Min..max(Min, Max): with Min 0 and Max 100, 150 gives 100. When Max
                // is below Min the range is Min alone.
                o->Value = std::clamp(value, o->Min, std::max(o->Min, o->Max));
                bar->SetPosition(o->Value);
            }
            break;
        }
        case dwkSlider:
            // Either order of Min and Max works: with Min 10 and Max 0, 20 gives 10.
            o->Value = std::clamp(value, std::min(o->Min, o->Max), std::max(o->Min, o->Max));
            if (auto* slider = dynamic_cast<TSlider*>(control)) slider->SetPosition(o->Value);
            break;
        case dwkRadioButton: {
            // A button can only be turned on, by making it its group's selection. Zero, or a
            // button with no group, does nothing. The group's Items hold the member IDs as text,
            // so the button's position there becomes the group's Value.
            if (value == 0 || o->GroupID == 0) break;
            clsDWLayoutObject* group = clsDWLayout::FindObjectByID(Layout.Root, o->GroupID);
            if (!group || !group->Items) break;
            int position = group->Items->IndexOf(UniString(o->ID), false);
            // The group is redrawn only when its selection actually changes.
            if (position != group->Value) {
                group->Value = position;
                UpdateRadioButtonGroup(*group);
            }
            break;
        }
        case dwkRadioButtonGroup:
            o->Value = value <= 0 ? 0 : ClampToItems(*o, value, 0);
            UpdateRadioButtonGroup(*o);
            break;
        case dwkTabControl: {
            int pages = static_cast<int>(o->Children.size());
            // Tab values are 1-based page numbers clamped to the child count: with 3 pages, 0
            // gives 1 and 9 gives 3.
            o->Value = value < 1 ? 1 : (value > pages ? pages : value);
            if (auto* pageControl = dynamic_cast<gui::PageControl*>(control)) {
                auto sheets = pageControl->Pages();
                pageControl->SetActivePage(nullptr);
                if (!sheets.empty()) {
                    int index = o->Value - 1;
                    // An index past the control's sheets falls back to the first sheet.
                    pageControl->SetActivePage(
                        index >= 0 && index < static_cast<int>(sheets.size()) ? sheets[index] : sheets[0]);
                }
            }
            break;
        }
        default:
            // Other kinds store the value as given.
            o->Value = value;
    }
}

// Only edits have text. The control's text is copied into the node and answered. A multi-line edit
// with an item list stores it as items and answers them joined with CRLF; otherwise Text holds it.
// Empty when the control is missing.
UniString clsDynamicWindow::GetObjectText(int id) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o || o->Kind != dwkEdit) return UniString();
    gui::Control* control = FindControl(this, id);
    if (o->HasFlag(dwfEditMultiLine)) {
        auto* memo = dynamic_cast<gui::Memo*>(control);
        if (!memo) return UniString();
        if (o->Items) {
            o->Items->Clear();
            o->Items->AppendText(Uni(memo->Text()));
            return o->Items->Join(leCRLF, UniString());
        }
        o->Text = Uni(memo->Text());
        return o->Text;
    }
    auto* edit = dynamic_cast<gui::CustomEdit*>(control);
    if (!edit) return UniString();
    o->Text = Uni(edit->Text());
    return o->Text;
}

// The node is updated first. A multi-line edit with an item list refills its memo from those
// items, one line each.
void clsDynamicWindow::SetObjectText(int id, UniString text) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o || o->Kind != dwkEdit) return;
    gui::Control* control = FindControl(this, id);
    if (o->HasFlag(dwfEditMultiLine) && o->Items) {
        o->Items->Clear();
        o->Items->AppendText(text);
        if (auto* memo = dynamic_cast<gui::Memo*>(control)) FillMemo(*memo, *o->Items);
        return;
    }
    o->Text = text;
    // Without a control the node still keeps the new text.
    if (!control) return;
    // With dwfEditTabKey the control is expected to be a memo; otherwise it must be an Edit.
    if (o->HasFlag(dwfEditTabKey)) {
        if (auto* memo = dynamic_cast<gui::Memo*>(control)) {
            memo->ClearLines();
            memo->SetText(Wide(text));
        }
    } else if (auto* edit = dynamic_cast<gui::Edit*>(control)) {
        edit->SetText(Wide(text));
    }
}

// The text replaces the control's selection. The control's whole resulting text is then copied
// back into the node. For a multi-line memo it goes into the item list, which is created on
// demand.
void clsDynamicWindow::InsertObjectText(int id, UniString text) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o || o->Kind != dwkEdit) return;
    auto* edit = dynamic_cast<gui::CustomEdit*>(FindControl(this, id));
    if (!edit) return;
    edit->SetSelText(Wide(text));
    if (o->HasFlag(dwfEditMultiLine) && dynamic_cast<gui::Memo*>(edit)) {
        if (!o->Items) o->Items = new (std::nothrow) UniStringList;
        // If the list cannot be allocated, the control has changed but the node keeps its old
        // text.
        if (!o->Items) return;
        o->Items->Clear();
        o->Items->AppendText(Uni(edit->Text()));
    } else {
        o->Text = Uni(edit->Text());
    }
}

void clsDynamicWindow::SetButtonCaption(int id, UniString caption) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    // An unchanged caption returns before touching the control.
    if (!o || (o->Kind != dwkButton && o->Kind != dwkSmallButton) || caption == o->Text) return;
    o->Text = caption;
    if (auto* button = dynamic_cast<gui::Button*>(FindControl(this, id))) button->SetCaption(Wide(caption));
}

void clsDynamicWindow::SetLabelText(int id, UniString text) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o || o->Kind != dwkLabel || text == o->Text) return;
    o->Text = text;
    if (auto* label = dynamic_cast<gui::Label*>(FindControl(this, id))) {
        label->SetCaption(Wide(text));
        label->Changed();
    }
}

// The title is kept both in the layout and as the window caption.
void clsDynamicWindow::SetTitle(UniString title) {
    Layout.Title = title;
    SetCaption(Wide(title));
}

void clsDynamicWindow::SetObjectEnabled(int id, bool enabled) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    // An unchanged state returns early, leaving the control untouched.
    if (!o || o->Enabled == enabled) return;
    o->Enabled = enabled;
    if (gui::Control* control = FindControl(this, id)) control->SetEnabled(enabled);
}

// Only expanded groups can be hidden. A framed group hides its box before the group is collapsed;
// if the box control is missing, nothing at all happens.
void clsDynamicWindow::HideObject(int id) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o || !o->IsGroup() || o->Collapsed) return;
    if (o->HasFlag(dwfGroupFramed)) {
        gui::Control* box = FindControl(this, id);
        if (!box) return;
        o->Visible = false;
        box->SetVisible(false);
    }
    Layout.CollapseGroup(id, this);
}

// Only collapsed groups can be shown. The group is expanded before a framed box is made visible
// again.
void clsDynamicWindow::ShowObject(int id) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o || !o->IsGroup() || !o->Collapsed) return;
    Layout.ExpandGroup(id, this);
    // The expansion may have moved the node: look it up again.
    o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (o && o->HasFlag(dwfGroupFramed)) {
        if (gui::Control* box = FindControl(this, id)) {
            o->Visible = true;
            box->SetVisible(true);
        }
    }
}

void clsDynamicWindow::FocusObject(int id) {
    if (!clsDWLayout::FindObjectByID(Layout.Root, id)) return;
    gui::Control* control = FindControl(this, id);
    // Only windowed controls are given focus; others are skipped silently.
    if (control && control->IsWindowed()) FocusControl(control);
}

// Left and Top are relative to the parent, so the point goes to screen coordinates through the
// parent, then back to this window's client area unless screen is set. Null outputs are skipped.
// On false the outputs are left untouched.
bool clsDynamicWindow::GetObjectBounds(int id, int* left, int* top, int* width, int* height, bool screen) {
    if (!clsDWLayout::FindObjectByID(Layout.Root, id)) return false;
    gui::Control* control = FindControl(this, id);
    if (!control || !control->IsWindowed()) return false;
    gui::Point p{control->Left(), control->Top()};
    if (control->Parent()) p = control->Parent()->ClientToScreen(p);
    if (!screen) p = ScreenToClient(p);
    if (left) *left = p.X;
    if (top) *top = p.Y;
    if (width) *width = control->Width();
    if (height) *height = control->Height();
    return true;
}

// Only objects with their own control move: kinds above 0, tab controls, and framed or tab-sheet
// groups.
void clsDynamicWindow::ApplyObjectBounds(const clsDWLayoutObject& o) {
    bool ownsControl = o.Kind > 0 || o.Kind == dwkTabControl ||
                       (o.IsGroup() && (o.HasFlag(dwfGroupFramed) || o.HasFlag(dwfGroupTabSheet)));
    if (!ownsControl) return;
    gui::Control* control = FindControl(this, o.ID);
    if (!control) return;
    // A non-zero override wins over the computed value: OverrideWidth 0 with Width 120 gives 120.
    int left = o.OverrideLeft ? o.OverrideLeft : o.Left, top = o.OverrideTop ? o.OverrideTop : o.Top;
    int width = o.OverrideWidth ? o.OverrideWidth : o.Width,
        height = o.OverrideHeight ? o.OverrideHeight : o.Height;
    // A visible control is hidden while its bounds change and shown again afterwards; a hidden one
    // stays hidden.
    bool visible = control->Visible();
    if (visible) control->SetVisible(false);
    control->SetBounds(left, top, width, height);
    if (visible) control->SetVisible(true);
}

// Only buttons and edits have a menu. It is built on first use for this id and window, then reused
// as it is on later calls.
void clsDynamicWindow::ShowObjectMenu(int id, int x, int y) {
    clsDWLayoutObject* o = clsDWLayout::FindObjectByID(Layout.Root, id);
    if (!o || (o->Kind != dwkButton && o->Kind != dwkSmallButton && o->Kind != dwkEdit)) return;
    clsDWMenu* menu = clsDWMenu::FindWindowMenu(gDWMenus, id, this);
    if (!menu) {
        bool ok = false;
        clsDWMenu& added = clsDWMenu::AddMenu(gDWMenus, id, o->Text, this, ok);
        if (!ok) return;
        menu = &added;
        bool hasEntries = o->MenuEntries && !o->MenuEntries->Items.empty();
        if (o->Kind == dwkEdit) {
            struct {
                const char16_t* caption;
                int action;
            } const commands[] = {{u"Undo", eaUndo},   {u"-", -1},
                                  {u"Cut", eaCut},     {u"Copy", eaCopy},
                                  {u"Paste", eaPaste}, {u"Delete", eaDelete},
                                  {u"-", -1},          {u"Select All", eaSelectAll}};
            for (const auto& command : commands) {
                // Without the edit actions, only the separators of the edit commands are added.
                if (command.action >= 0 && !EditActionsCreated) continue;
                auto* item = new (std::nothrow) gui::MenuItem;
                if (!item) continue;
                item->Caption = command.caption;
                if (command.action >= 0) {
                    int action = command.action;
                    item->OnClick = [this, action](gui::MenuItem*) { ActionListExecute(action); };
                }
                menu->Popup->Items.Add(item);
            }
            if (hasEntries) {
                auto* separator = new (std::nothrow) gui::MenuItem;
                if (separator) {
                    separator->Caption = u"-";
                    menu->Popup->Items.Add(separator);
                }
            }
        }
        // The object's own entries come after the edit commands and their separator.
        if (hasEntries) clsDWMenu::AddEntries(*menu, o->MenuEntries, true);
    }
    int px = x, py = y;
    // Buttons always pop up just below the control (top plus height). Edits open at x, y, or at
    // the edit's top-left when both are -1. If the bounds cannot be read, x and y are used as
    // given.
    if (o->Kind != dwkEdit || (x == -1 && y == -1)) {
        int left = 0, top = 0, height = 0;
        if (GetObjectBounds(id, &left, &top, nullptr, &height, false)) {
            if (o->Kind != dwkEdit) top += height;
            gui::Point p = ClientToScreen({left, top});
            px = p.X;
            py = p.Y;
        }
    }
    menu->Popup->Popup(px, py);
}
