// The control factory (one control per layout object), the read-back of the controls' states
// into the layout copy, and the release of the controls' tag records.
#include <new>

#include "gui/Backend.h"
#include "gui/PngImage.h"
#include "os/EmbeddedResources.h"
#include "windows/DWCustomControls.h"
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

gui::Alignment LabelAlignment(int flags) {
    if (flags & 8) return gui::Alignment::Center;
    if (flags & 0x10) return gui::Alignment::Right;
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

}  // namespace

void clsDynamicWindow::BuildControls(clsDWLayoutObject& o, gui::Control* parent) {
    try {
        switch (o.Kind) {
            case dwkButton:
            case dwkSmallButton: {
                auto* button = Create<gui::Button>(parent, o);
                if (!button) return;
                button->SetCaption(Wide(o.Text));
                if (o.Kind == dwkButton) {
                    button->Default = (o.Flags & 1) != 0;
                    button->Cancel = (o.Flags & 2) != 0;
                }
                Finish(button, o);
                button->OnClick = [this](gui::Control* c) { ButtonClick(c); };
                break;
            }
            case dwkLabel:
                if (o.Flags & 1) {
                    auto* link = Create<gui::StaticText>(parent, o);
                    if (!link) return;
                    link->AutoSize = false;
                    link->SetCaption(Wide(o.Text));
                    link->LinkStyle = true;
                    link->Align = LabelAlignment(o.Flags);
                    Finish(link, o);
                    link->OnClick = [this](gui::Control* c) { LinkClick(c); };
                } else {
                    auto* label = Create<gui::Label>(parent, o);
                    if (!label) return;
                    label->AutoSize = false;
                    label->SetCaption(Wide(o.Text));
                    label->WordWrap = true;
                    label->Align = LabelAlignment(o.Flags);
                    Finish(label, o);
                }
                break;
            case dwkEdit: {
                auto popup = [this](gui::Control* c, gui::Point p, bool& handled) {
                    EditContextPopup(c, p, handled);
                };
                auto exit = [this](gui::Control* c) { EditExit(c); };
                auto key = [this](gui::Control* c, char16_t& ch, int shift) {
                    EditWideKeyPress(c, ch, shift);
                };
                if (o.Flags & 0x11) {
                    auto* memo = Create<TTntMemo_WithWideKeyPress>(parent, o);
                    if (!memo) return;
                    bool multiLine = (o.Flags & 1) != 0;
                    if (multiLine) {
                        if (o.Items) {
                            memo->ClearLines();
                            for (const UniString& line : o.Items->Items) memo->AddLine(Wide(line));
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
                    memo->ReadOnly = (o.Flags & 4) != 0;
                    memo->WantTabs = (o.Flags & 0x10) != 0;
                    Finish(memo, o);
                    memo->OnContextPopup = popup;
                    memo->OnExit = exit;
                    memo->OnWideKeyPress = key;
                    if (!multiLine && (o.Flags & 8))
                        memo->OnEnter = [this](gui::Control* c) { MemoEnter(c); };
                } else {
                    auto* edit = Create<TTntEdit_WithWideKeyPress>(parent, o);
                    if (!edit) return;
                    edit->AutoSelect = true;
                    edit->AutoSize = false;
                    if (o.Flags & 2) edit->PasswordChar = u'*';
                    edit->ReadOnly = (o.Flags & 4) != 0;
                    edit->SetText(Wide(o.Text));
                    Finish(edit, o);
                    edit->OnContextPopup = popup;
                    edit->OnExit = exit;
                    edit->OnWideKeyPress = key;
                }
                break;
            }
            case dwkCheckBox: {
                auto* box = Create<gui::CheckBox>(parent, o);
                if (!box) return;
                box->SetCaption(Wide(o.Text));
                box->Checked = o.Value > 0;
                Finish(box, o);
                box->OnClick = [this](gui::Control* c) { CheckBoxClick(c); };
                break;
            }
            case dwkRadioGroup: {
                auto* group = Create<gui::RadioGroup>(parent, o);
                if (!group) return;
                group->SetCaption(Wide(o.Text));
                if (o.Items) {
                    group->Items.clear();
                    for (const UniString& item : o.Items->Items) group->Items.push_back(Wide(item));
                }
                group->ItemIndex = o.Value;
                Finish(group, o);
                group->OnClick = [this](gui::Control* c) { RadioGroupClick(c); };
                break;
            }
            case dwkPopup: {
                auto* combo = Create<gui::ComboBox>(parent, o);
                if (!combo) return;
                combo->Sorted = (o.Flags & 2) != 0;
                if (o.Items) {
                    combo->ClearItems();
                    for (const UniString& item : o.Items->Items) combo->AddItem(Wide(item));
                }
                if (o.Flags & 1) {
                    combo->Style = gui::ComboStyle::DropDown;
                    combo->SetSelection(0, static_cast<int>(combo->Text().size()));
                    combo->SetText(Wide(o.Text));
                } else {
                    combo->Style = gui::ComboStyle::DropDownList;
                    combo->SetItemIndex(o.Value);
                }
                Finish(combo, o);
                combo->OnChange = [this](gui::Control* c) { ComboBoxChange(c); };
                break;
            }
            case dwkList: {
                auto* list = Create<gui::ListView>(parent, o);
                if (!list) return;
                list->Name = u"ListView_" + Wide(UniString(o.ID));
                list->MultiSelect = (o.Flags & 1) != 0;
                list->ColumnCaption = u"Column1";
                list->ShowColumnHeaders = false;
                list->SetEnabled(o.Enabled);
                list->SetVisible(o.Visible);
                ApplyBounds(list, o);
                list->OnData = [this](gui::Control* c, int row, std::u16string& caption) {
                    ListViewData(c, row, caption);
                };
                list->SetRowCount(0);
                if (o.Items) {
                    list->SetRowCount(static_cast<int>(o.Items->Items.size()));
                    list->ClearSelection();
                    if (o.Value >= 0) list->SelectRow(o.Value);
                }
                list->OnChange = [this](gui::Control* c, int row) { ListViewChange(c, row); };
                list->OnDblClick = [this](gui::Control* c) { ListViewDblClick(c); };
                if (o.Flags & 2) {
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
                break;
            }
            case dwkProgressBar: {
                auto* bar = Create<gui::ProgressBar>(parent, o);
                if (!bar) return;
                bar->ParentFont = false;
                bar->Min = 0;
                bar->Max = 100;
                bar->SetPosition(o.Value);
                bar->Smooth = true;
                Finish(bar, o);
                break;
            }
            case dwkSeparator: {
                auto* bevel = Create<gui::Bevel>(parent, o);
                if (!bevel) return;
                bevel->ParentFont = false;
                bevel->Shape = o.Height < o.Width ? gui::BevelShape::TopLine : gui::BevelShape::LeftLine;
                bevel->Lowered = true;
                bevel->SetVisible(o.Visible);
                ApplyBounds(bevel, o);
                ApplyHint(bevel, o);
                break;
            }
            case dwkImage: {
                if ((o.Flags & 1) == 0) return;
                auto* image = Create<gui::Image>(parent, o);
                if (!image) return;
                image->AutoSize = false;
                image->SetEnabled(o.Enabled);
                auto bytes = os::EmbeddedResources::Find(o.Text.ToAnsiString(ucsSystem).c_str());
                if (o.Value == 3) {
                    // Only PNG pictures are shipped; a bitmap resource is a resource error.
                    throw gui::Error("Resource " + std::string(o.Text.ToAnsiString(ucsSystem).c_str()) +
                                     " not found");
                }
                gui::PngImage png;
                if (!bytes.empty() && png.Decode(bytes)) {
                    image->SetPicture(png.Width, png.Height, std::move(png.Pixels));
                    image->Transparent = true;
                }
                image->Stretch = (o.Flags & 2) != 0;
                image->SetVisible(o.Visible);
                ApplyBounds(image, o);
                ApplyHint(image, o);
                break;
            }
            case dwkSlider: {
                auto* slider = Create<TSlider>(parent, o);
                if (!slider) return;
                slider->ParentFont = false;
                slider->Frequency = 10;
                slider->Max = o.Max;
                slider->Min = o.Min;
                slider->Vertical = (o.Flags & 1) != 0;
                slider->SetPosition(o.Value);
                Finish(slider, o);
                break;
            }
            case dwkWebBrowser: {
                auto* browser = Create<gui::WebBrowser>(parent, o);
                if (!browser) return;
                browser->SetEnabled(o.Enabled);
                browser->SetVisible(o.Visible);
                ApplyBounds(browser, o);
                browser->OnBeforeNavigate = [this](gui::Control* c, const std::u16string& url, bool& cancel) {
                    WebBrowserBeforeNavigate2(c, url, cancel);
                };
                NavigatingByProgram = true;
                bool blank = !o.Items || o.Items->Items.empty() ||
                             (o.Items->Items.size() == 1 && o.Items->Items[0].Length == 0);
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
                NavigatingByProgram = false;
                break;
            }
            case dwkRadioButton: {
                auto* button = Create<gui::RadioButton>(parent, o);
                if (!button) return;
                button->SetCaption(Wide(o.Text));
                bool checked = false;
                if (o.GroupID != 0) {
                    clsDWLayoutObject* group = clsDWLayout::FindObjectByID(Layout.Root, o.GroupID);
                    if (group && group->Kind == dwkRadioButtonGroup && group->Items)
                        checked = group->Items->IndexOf(UniString(o.ID), false) == group->Value;
                }
                button->Checked = checked;
                Finish(button, o);
                button->OnClick = [this](gui::Control* c) { RadioButtonClick(c); };
                break;
            }
            case dwkTabControl: {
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
                    for (clsDWLayoutObject& grandChild : child.Children) BuildControls(grandChild, sheet);
                    sheet->SetEnabled(child.Enabled);
                }
                pages->SetEnabled(o.Enabled);
                auto sheets = pages->Pages();
                pages->SetActivePage(nullptr);
                if (!sheets.empty()) {
                    bool outside = o.Value < 1 || o.Value > static_cast<int>(sheets.size());
                    pages->SetActivePage(sheets[outside ? 0 : o.Value - 1]);
                }
                break;
            }
            case dwkVerticalGroup:
            case dwkHorizontalGroup: {
                if (o.Children.empty()) return;
                gui::Control* inside = parent;
                TMyGroupBox* box = nullptr;
                if (o.Flags & 1) {
                    box = Create<TMyGroupBox>(parent, o);
                    if (box) {
                        if (o.Text.Length > 0) box->SetCaption(u" " + Wide(o.Text) + u" ");
                        box->SetVisible(o.Visible);
                        ApplyBounds(box, o);
                        ApplyHint(box, o);
                        inside = box;
                    }
                }
                for (clsDWLayoutObject& child : o.Children) BuildControls(child, inside);
                if (box) box->SetEnabled(o.Enabled);
                break;
            }
            default:
                break;
        }
    } catch (const std::bad_alloc&) {
        // A control that cannot be made is skipped.
    }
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
                if (o.Flags & 1) {
                    if (auto* memo = dynamic_cast<gui::Memo*>(control)) {
                        if (!o.Items) o.Items = new (std::nothrow) UniStringList;
                        if (!o.Items) break;
                        o.Items->Clear();
                        o.Items->AppendText(Uni(memo->Text()));
                    }
                } else if (o.Flags & 0x10) {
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
                    if ((o.Flags & 2) && sorter && row >= 0 && row < static_cast<int>(sorter->Order.size()))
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
            if (o.Kind == dwkList && (o.Flags & 2)) {
                delete GetControlTagSorter(control);
                SetControlTagSorter(control, nullptr);
            }
            FreeControlTag(control);
        }
    }
}
