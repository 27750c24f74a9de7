// The control factory (one control per layout object), the read-back of the controls' states
// into the layout copy, and the release of the controls' tag records.
#include <new>

#include "gui/Backend.h"
#include "gui/PngImage.h"
#include "os/EmbeddedResources.h"
#include "windows/DWCustomControls.h"
#include "windows/DialogServices.h"
#include "windows/clsControlTag.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsListViewSorter.h"

namespace {

std::u16string Wide(const UniString& text) {
    return text.ToWideString().Units();
}
UniString Uni(const std::u16string& text) {
    return UniString(os::WideString(text));
}

gui::Alignment LabelAlignment(const clsDWLayoutObject& o) {
    if (o.HasFlag(dwfLabelCentred)) return gui::Alignment::Center;
    if (o.HasFlag(dwfLabelRightAligned)) return gui::Alignment::Right;
    return gui::Alignment::Left;
}

void ApplyBounds(gui::Control* control, const clsDWLayoutObject& o) {
    control->SetBounds(o.OverrideLeft ? o.OverrideLeft : o.Left, o.OverrideTop ? o.OverrideTop : o.Top,
                       o.OverrideWidth ? o.OverrideWidth : o.Width,
                       o.OverrideHeight ? o.OverrideHeight : o.Height);
}

void ApplyHint(gui::Control* control, const clsDWLayoutObject& o) {
    if (o.Hint.Length == 0) return;
    control->Hint = Wide(o.Hint);
    control->ShowHint = true;
}

// Creates a control of type T in `parent` with its tag and parent set; null when that fails.
template <class T>
T* Create(gui::Control* parent, const clsDWLayoutObject& o) {
    T* control = new (std::nothrow) T;
    if (!control) return nullptr;
    SetControlTagID(control, o.ID);
    control->SetParent(parent);
    control->ParentFont = true;
    return control;
}

// The settings every control ends with: enabled, visible, bounds, hint.
void Finish(gui::Control* control, const clsDWLayoutObject& o) {
    control->SetEnabled(o.Enabled);
    control->SetVisible(o.Visible);
    ApplyBounds(control, o);
    ApplyHint(control, o);
}

bool HasItems(const clsDWLayoutObject& o) {
    return o.Items && !o.Items->Items.empty();
}

// The builders: one per kind of layout object. Each makes the object's control (and, for
// containers, its descendants' controls) inside `parent`; a control that cannot be made is left
// out. They run inside BuildControls, which skips a node whose builder runs out of memory.
using Builder = void (*)(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent);

// Button and small button: the caption, and for a button its default and cancel roles.
void BuildButton(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* button = Create<gui::Button>(parent, o);
    if (!button) return;
    button->SetCaption(Wide(o.Text));
    if (o.Kind == dwkButton) {
        button->Default = o.HasFlag(dwfButtonDefault);
        button->Cancel = o.HasFlag(dwfButtonCancel);
    }
    Finish(button, o);
    button->OnClick = [&window](gui::Control* c) { window.ButtonClick(c); };
}

// A link label: clickable static text.
void BuildLink(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* link = Create<gui::StaticText>(parent, o);
    if (!link) return;
    link->AutoSize = false;
    link->SetCaption(Wide(o.Text));
    link->LinkStyle = true;
    link->Align = LabelAlignment(o);
    Finish(link, o);
    link->OnClick = [&window](gui::Control* c) { window.LinkClick(c); };
}

// A label: a link, or word-wrapped text.
void BuildLabel(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    if (o.HasFlag(dwfLabelLink)) {
        BuildLink(window, o, parent);
        return;
    }
    auto* label = Create<gui::Label>(parent, o);
    if (!label) return;
    label->AutoSize = false;
    label->SetCaption(Wide(o.Text));
    label->WordWrap = true;
    label->Align = LabelAlignment(o);
    Finish(label, o);
}

// The handlers every edit field and memo has: context menu, exit and wide key press.
template <class T>
void SetEditHandlers(clsDynamicWindow& window, T* field) {
    field->OnContextPopup = [&window](gui::Control* c, gui::Point p, bool& handled) {
        window.EditContextPopup(c, p, handled);
    };
    field->OnExit = [&window](gui::Control* c) { window.EditExit(c); };
    field->OnWideKeyPress = [&window](gui::Control* c, char16_t& ch, int shift) {
        window.EditWideKeyPress(c, ch, shift);
    };
    field->OnPasteFailed = [field](gui::Control*) {
        ShowDialogMessage(field->LastPasteFailure == gui::PasteFailure::NoAnswer
                              ? UniString(u"The program holding the clipboard did not hand its text over in "
                                          u"time; nothing was pasted.")
                              : UniString(u"The text on the clipboard is too large to be pasted."),
                          dbsOK);
    };
}

// A memo: multi-line over Items, or one line of Text that takes the Tab key.
void BuildMemo(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* memo = Create<TTntMemo_WithWideKeyPress>(parent, o);
    if (!memo) return;
    bool multiLine = o.HasFlag(dwfEditMultiLine);
    if (multiLine) {
        if (o.Items) {
            std::vector<std::u16string> lines;
            lines.reserve(o.Items->Items.size());
            for (const UniString& line : o.Items->Items) lines.push_back(Wide(line));
            memo->SetLines(lines);
        }
        memo->VerticalScrollBar = true;
        memo->WantReturns = true;
        memo->WordWrap = true;
    } else {
        memo->ClearLines();
        memo->SetText(Wide(o.Text));
        memo->VerticalScrollBar = false;
        memo->WantReturns = false;
        memo->WordWrap = false;
    }
    memo->ReadOnly = o.HasFlag(dwfEditReadOnly);
    memo->WantTabs = o.HasFlag(dwfEditTabKey);
    Finish(memo, o);
    SetEditHandlers(window, memo);
    if (!multiLine && o.HasFlag(dwfEditSelectAllOnEntry))
        memo->OnEnter = [&window](gui::Control* c) { window.MemoEnter(c); };
}

// An edit field: a memo when multi-line or taking the Tab key, else a one-line edit.
void BuildEdit(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    if (o.HasFlag(dwfEditMultiLine) || o.HasFlag(dwfEditTabKey)) {
        BuildMemo(window, o, parent);
        return;
    }
    auto* edit = Create<TTntEdit_WithWideKeyPress>(parent, o);
    if (!edit) return;
    edit->AutoSelect = true;
    edit->AutoSize = false;
    if (o.HasFlag(dwfEditPassword)) edit->PasswordChar = u'*';
    edit->ReadOnly = o.HasFlag(dwfEditReadOnly);
    edit->SetText(Wide(o.Text));
    Finish(edit, o);
    SetEditHandlers(window, edit);
}

void BuildCheckBox(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* box = Create<gui::CheckBox>(parent, o);
    if (!box) return;
    box->SetCaption(Wide(o.Text));
    box->Checked = o.Value > 0;
    Finish(box, o);
    box->OnClick = [&window](gui::Control* c) { window.CheckBoxClick(c); };
}

void BuildRadioGroup(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* group = Create<gui::RadioGroup>(parent, o);
    if (!group) return;
    group->SetCaption(Wide(o.Text));
    if (o.Items) {
        group->Items.clear();
        for (const UniString& item : o.Items->Items) group->Items.push_back(Wide(item));
    }
    group->ItemIndex = o.Value;
    Finish(group, o);
    group->OnClick = [&window](gui::Control* c) { window.RadioGroupClick(c); };
}

// A combo box: an editable one shows Text, a drop-down list selects entry Value.
void BuildPopup(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* combo = Create<gui::ComboBox>(parent, o);
    if (!combo) return;
    combo->Sorted = o.HasFlag(dwfPopupSorted);
    if (o.Items) {
        combo->ClearItems();
        for (const UniString& item : o.Items->Items) combo->AddItem(Wide(item));
    }
    if (o.HasFlag(dwfPopupEditable)) {
        combo->Style = gui::ComboStyle::DropDown;
        combo->SetSelection(0, static_cast<int>(combo->Text().size()));
        combo->SetText(Wide(o.Text));
    } else {
        combo->Style = gui::ComboStyle::DropDownList;
        combo->SetItemIndex(o.Value);
    }
    Finish(combo, o);
    combo->OnChange = [&window](gui::Control* c) { window.ComboBoxChange(c); };
}

// A list view whose rows the window supplies; a sorted one keeps its row order in its tag.
void BuildList(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* list = Create<gui::ListView>(parent, o);
    if (!list) return;
    list->Name = u"ListView_" + Wide(UniString(o.ID));
    list->MultiSelect = o.HasFlag(dwfListMultiSelect);
    list->ColumnCaption = u"Column1";
    list->ShowColumnHeaders = false;
    list->SetEnabled(o.Enabled);
    list->SetVisible(o.Visible);
    ApplyBounds(list, o);
    list->OnData = [&window](gui::Control* c, int row, std::u16string& caption) {
        window.ListViewData(c, row, caption);
    };
    list->SetRowCount(0);
    if (o.Items) {
        list->SetRowCount(static_cast<int>(o.Items->Items.size()));
        list->ClearSelection();
        if (o.Value >= 0) list->SelectRow(o.Value);
    }
    list->OnChange = [&window](gui::Control* c, int row) { window.ListViewChange(c, row); };
    list->OnDblClick = [&window](gui::Control* c) { window.ListViewDblClick(c); };
    if (o.HasFlag(dwfListSorted)) {
        auto* sorter = new (std::nothrow) clsListViewSorter;
        if (sorter) {
            if (HasItems(o)) {
                sorter->List = o.Items;
                sorter->Sort();
                sorter->List = nullptr;
            }
            SetControlTagSorter(list, sorter);
            if (GetControlTagSorter(list) != sorter) delete sorter;
        }
    }
    ApplyHint(list, o);
}

void BuildProgressBar(clsDynamicWindow&, clsDWLayoutObject& o, gui::Control* parent) {
    auto* bar = Create<gui::ProgressBar>(parent, o);
    if (!bar) return;
    bar->ParentFont = false;
    bar->Min = 0;
    bar->Max = 100;
    bar->SetPosition(o.Value);
    bar->Smooth = true;
    Finish(bar, o);
}

// A line along the longer side of the computed bounds.
void BuildSeparator(clsDynamicWindow&, clsDWLayoutObject& o, gui::Control* parent) {
    auto* bevel = Create<gui::Bevel>(parent, o);
    if (!bevel) return;
    bevel->ParentFont = false;
    bevel->Shape = o.Height < o.Width ? gui::BevelShape::TopLine : gui::BevelShape::LeftLine;
    bevel->Lowered = true;
    bevel->SetVisible(o.Visible);
    ApplyBounds(bevel, o);
    ApplyHint(bevel, o);
}

// A picture from the plug-in's PNG resources; nothing without dwfImageOwnSize. A bitmap
// resource throws gui::Error (none is shipped).
void BuildImage(clsDynamicWindow&, clsDWLayoutObject& o, gui::Control* parent) {
    if (!o.HasFlag(dwfImageOwnSize)) return;
    auto* image = Create<gui::Image>(parent, o);
    if (!image) return;
    image->AutoSize = false;
    image->SetEnabled(o.Enabled);
    auto bytes = os::EmbeddedResources::Find(o.Text.ToAnsiString(ucsSystem).c_str());
    if (o.Value == 3) {
        // Only PNG pictures are shipped; a bitmap resource is a resource error.
        throw gui::Error("Resource " + std::string(o.Text.ToAnsiString(ucsSystem).c_str()) + " not found");
    }
    gui::PngImage png;
    if (!bytes.empty() && png.Decode(bytes)) {
        image->SetPicture(png.Width, png.Height, std::move(png.Pixels));
        image->Transparent = true;
    }
    image->Stretch = o.HasFlag(dwfImageStretched);
    image->SetVisible(o.Visible);
    ApplyBounds(image, o);
    ApplyHint(image, o);
}

void BuildSlider(clsDynamicWindow&, clsDWLayoutObject& o, gui::Control* parent) {
    auto* slider = Create<TSlider>(parent, o);
    if (!slider) return;
    slider->ParentFont = false;
    slider->Frequency = 10;
    slider->Max = o.Max;
    slider->Min = o.Min;
    slider->Vertical = o.HasFlag(dwfSliderVertical);
    slider->SetPosition(o.Value);
    Finish(slider, o);
}

// A browser showing the address in Text, or else the HTML lines in Items.
void BuildWebBrowser(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* browser = Create<gui::WebBrowser>(parent, o);
    if (!browser) return;
    browser->SetEnabled(o.Enabled);
    browser->SetVisible(o.Visible);
    ApplyBounds(browser, o);
    browser->OnBeforeNavigate = [&window](gui::Control* c, const std::u16string& url, bool& cancel) {
        window.WebBrowserBeforeNavigate2(c, url, cancel);
    };
    window.NavigatingByProgram = true;
    bool blank =
        !o.Items || o.Items->Items.empty() || (o.Items->Items.size() == 1 && o.Items->Items[0].Length == 0);
    if (o.Text.Length > 0) {
        browser->Navigate(Wide(o.Text));
    } else if (blank) {
        browser->Navigate(u"about:blank");
    } else {
        browser->Navigate(u"about:blank");
        std::string html;
        for (const UniString& line : o.Items->Items) {
            html += line.ToAnsiString(ucsSystem).c_str();
            html += "\r\n";
        }
        browser->LoadHtml(html);  // no document can be shown: it stays at about:blank
    }
    window.NavigatingByProgram = false;
}

// A radio button, checked when its group's Value names it.
void BuildRadioButton(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    auto* button = Create<gui::RadioButton>(parent, o);
    if (!button) return;
    button->SetCaption(Wide(o.Text));
    bool checked = false;
    if (o.GroupID != 0) {
        clsDWLayoutObject* group = clsDWLayout::FindObjectByID(window.Layout.Root, o.GroupID);
        if (group && group->Kind == dwkRadioButtonGroup && group->Items)
            checked = group->Items->IndexOf(UniString(o.ID), false) == group->Value;
    }
    button->Checked = checked;
    Finish(button, o);
    button->OnClick = [&window](gui::Control* c) { window.RadioButtonClick(c); };
}

// A page control with one tab sheet per child (the sheet is the child's only control); page
// Value (counted from 1) is active, the first one when Value is out of range.
void BuildTabControl(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    if (o.Children.empty()) return;
    auto* pages = Create<TMyPageControl>(parent, o);
    if (!pages) return;
    pages->HotTrack = true;
    pages->MultiLine = false;
    pages->SetVisible(o.Visible);
    ApplyBounds(pages, o);
    for (clsDWLayoutObject& child : o.Children) {
        auto* sheet = new (std::nothrow) TMyTabSheet;
        if (!sheet) continue;
        SetControlTagID(sheet, child.ID);
        sheet->SetPageControl(pages);
        sheet->ParentFont = true;
        sheet->SetCaption(Wide(child.Text));
        sheet->TabVisible = child.Visible;
        sheet->SetVisible(child.Visible);
        for (clsDWLayoutObject& grandChild : child.Children) window.BuildControls(grandChild, sheet);
        sheet->SetEnabled(child.Enabled);
    }
    pages->SetEnabled(o.Enabled);
    auto sheets = pages->Pages();
    pages->SetActivePage(nullptr);
    if (!sheets.empty()) {
        bool outside = o.Value < 1 || o.Value > static_cast<int>(sheets.size());
        pages->SetActivePage(sheets[outside ? 0 : o.Value - 1]);
    }
}

// A group: a group box around the children when framed, else the children straight in `parent`.
void BuildGroup(clsDynamicWindow& window, clsDWLayoutObject& o, gui::Control* parent) {
    if (o.Children.empty()) return;
    gui::Control* inside = parent;
    TMyGroupBox* box = nullptr;
    if (o.HasFlag(dwfGroupFramed)) {
        box = Create<TMyGroupBox>(parent, o);
        if (box) {
            if (o.Text.Length > 0) box->SetCaption(u" " + Wide(o.Text) + u" ");
            box->SetVisible(o.Visible);
            ApplyBounds(box, o);
            ApplyHint(box, o);
            inside = box;
        }
    }
    for (clsDWLayoutObject& child : o.Children) window.BuildControls(child, inside);
    // Enabled last, so that the box remembers its children's own states.
    if (box) box->SetEnabled(o.Enabled);
}

// The builder of each kind that has one; the other kinds make no control.
struct stcDWKindBuilder {
    int Kind;
    Builder Build;
};
constexpr stcDWKindBuilder kBuilders[] = {
    {dwkButton, BuildButton},
    {dwkSmallButton, BuildButton},
    {dwkLabel, BuildLabel},
    {dwkEdit, BuildEdit},
    {dwkCheckBox, BuildCheckBox},
    {dwkRadioGroup, BuildRadioGroup},
    {dwkPopup, BuildPopup},
    {dwkList, BuildList},
    {dwkProgressBar, BuildProgressBar},
    {dwkSeparator, BuildSeparator},
    {dwkImage, BuildImage},
    {dwkSlider, BuildSlider},
    {dwkWebBrowser, BuildWebBrowser},
    {dwkRadioButton, BuildRadioButton},
    {dwkTabControl, BuildTabControl},
    {dwkVerticalGroup, BuildGroup},
    {dwkHorizontalGroup, BuildGroup},
};

Builder BuilderOf(int kind) {
    for (const stcDWKindBuilder& entry : kBuilders)
        if (entry.Kind == kind) return entry.Build;
    return nullptr;
}

}  // namespace

void clsDynamicWindow::BuildControls(clsDWLayoutObject& o, gui::Control* parent) {
    Builder build = BuilderOf(o.Kind);
    if (!build) return;
    // A control that cannot be made fails the window (std::bad_alloc), never shows it without the
    // control.
    build(*this, o, parent);
}

void clsDynamicWindow::CollectValues(clsDWLayoutObject& object) {
    for (clsDWLayoutObject& o : object.Children) {
        if (!o.Children.empty()) {
            CollectValues(o);
            continue;
        }
        gui::Control* control = FindControl(this, o.ID);
        switch (o.Kind) {
            case dwkEdit:
                if (o.HasFlag(dwfEditMultiLine)) {
                    if (auto* memo = dynamic_cast<gui::Memo*>(control)) {
                        if (!o.Items) o.Items = new (std::nothrow) UniStringList;
                        if (!o.Items) break;
                        o.Items->Clear();
                        o.Items->AppendText(Uni(memo->Text()));
                    }
                } else if (o.HasFlag(dwfEditTabKey)) {
                    if (auto* memo = dynamic_cast<gui::Memo*>(control)) o.Text = Uni(memo->Text());
                } else if (auto* edit = dynamic_cast<gui::Edit*>(control)) {
                    o.Text = Uni(edit->Text());
                }
                break;
            case dwkCheckBox:
                if (auto* box = dynamic_cast<gui::CheckBox*>(control)) o.Value = box->Checked ? 1 : 0;
                break;
            case dwkRadioGroup:
                if (auto* group = dynamic_cast<gui::RadioGroup*>(control)) o.Value = group->ItemIndex;
                break;
            case dwkPopup:
                if (auto* combo = dynamic_cast<gui::ComboBox*>(control)) {
                    o.Value = combo->ItemIndex();
                    if (combo->Style == gui::ComboStyle::DropDownList) {
                        o.Text = o.Value >= 0 ? Uni(combo->Items()[o.Value]) : UniString();
                    } else {
                        combo->SetSelection(0, static_cast<int>(combo->Text().size()));
                        o.Text = Uni(combo->SelText());
                    }
                }
                break;
            case dwkList:
                if (auto* list = dynamic_cast<gui::ListView*>(control)) {
                    int row = list->SelCount() > 0 ? list->Selected() : -1;
                    clsListViewSorter* sorter = GetControlTagSorter(list);
                    if (o.HasFlag(dwfListSorted) && sorter && row >= 0 &&
                        row < static_cast<int>(sorter->Order.size()))
                        row = static_cast<int>(sorter->Order[row]);
                    o.Value = row;
                }
                break;
            case dwkSlider:
                if (auto* slider = dynamic_cast<TSlider*>(control)) o.Value = slider->Position();
                break;
            default:
                break;
        }
    }
}

void clsDynamicWindow::ReleaseControlTags(clsDWLayoutObject& o) {
    switch (o.Kind) {
        case dwkNone:
        case dwkRadioButtonGroup:
        case dwkFixedSpace:
        case dwkGap:
            return;
        case dwkTabControl:
        case dwkVerticalGroup:
        case dwkHorizontalGroup: {
            for (clsDWLayoutObject& child : o.Children) ReleaseControlTags(child);
            if (o.Kind != dwkTabControl && o.Flags == 0) return;
            if (gui::Control* control = FindControl(this, o.ID)) FreeControlTag(control);
            return;
        }
        default: {
            gui::Control* control = FindControl(this, o.ID);
            if (!control) return;
            if (o.Kind == dwkList && o.HasFlag(dwfListSorted)) {
                delete GetControlTagSorter(control);
                SetControlTagSorter(control, nullptr);
            }
            FreeControlTag(control);
        }
    }
}
