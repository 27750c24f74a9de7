// The peers of the controls: each control of the model gets a widget; widget input becomes the
// model's User... operations, and every change of the model is copied into the widget.
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Tabs.H>
#include <FL/x.H>

#include <utility>

#include "gui/FltkBackendImpl.h"

namespace gui::fltk {

namespace {

// Another program (or this one) holds the clipboard.
bool ClipboardHasText() {
    return XGetSelectionOwner(fl_display, XInternAtom(fl_display, "CLIPBOARD", False)) != None;
}

// The edits: typed characters go through the model (which may filter them); caret moves, mouse
// selections and the clipboard keys are the widget's and are copied back.
template <class Base>
class EditWidget : public Base {
public:
    EditWidget(CustomEdit& edit) : Base(0, 0, 10, 10), model(edit) {}
    CustomEdit& model;
    // The user asked for the clipboard's text (Ctrl+V, Shift+Insert); it arrives as FL_PASTE.
    bool clipboardAsked = false;

    // Turns the widget's UTF-8 text and byte positions into the model's UTF-16 text and offsets.
    // Each offset is the converted length of the byte prefix before it: in text made of a two-byte
    // character and then "a", a caret at byte 3 becomes offset 2.
    void ReadBack() {
        std::u16string text = FromWidgetText(this->value(), std::strlen(this->value()));
        // Comparing first means a click or drag that changed no text does not set the model's text
        // again.
        if (text != model.Text()) model.SetText(text);
        // Caret and mark may lie in either order. Only the range reaches the model, not which end
        // the caret was at.
        int a = std::min(this->position(), this->mark()), b = std::max(this->position(), this->mark());
        int start = static_cast<int>(FromWidgetText(this->value(), a).size());
        int end = static_cast<int>(FromWidgetText(this->value(), b).size());
        model.SetSelection(start, end - start);
    }

    int handle(int event) override {
        Form* form = model.GetForm();
        switch (event) {
            // The base widget takes the focus first; the model then hears that the toolkit moved
            // focus to this control. The base's answer is returned unchanged.
            case FL_FOCUS: {
                int handled = Base::handle(event);
                FocusFromToolkit(model);
                return handled;
            }
            case FL_PUSH:
                // A right click that the model turns into a popup ends here, so the base widget
                // never sees it and the caret stays put. If the model declines, the click is
                // handled like a left one.
                if (Fl::event_button() == FL_RIGHT_MOUSE) {
                    if (model.UserContextPopup({Fl::event_x_root(), Fl::event_y_root()})) return 1;
                }
                // A click into the edit that already has the toolkit's focus (the form's focus having
                // moved elsewhere meanwhile) gives the form's focus back to it.
                if (form && form->ActiveControl() != &model) FocusFromToolkit(model);
                // A push shares the drag and release path: the base widget moves the caret or
                // selection, and ReadBack copies the result into the model.
                [[fallthrough]];
            case FL_DRAG:
            case FL_RELEASE: {
                int handled = Base::handle(event);
                ReadBack();
                return handled;
            }
            case FL_KEYBOARD: {
                // Without a form, the key goes to the base widget at the end of handle, and no
                // ReadBack follows.
                if (!form) break;
                // Keys go to the control that holds the toolkit's focus: this one.
                if (form->ActiveControl() != &model) FocusFromToolkit(model);
                int key = Fl::event_key(), state = Fl::event_state(), shift = ShiftOf(state);
                // Backspace, Enter and Escape become form keys with their character codes 8, 13
                // and 27 and never reach the base widget. Any change they make reaches the widget
                // only through the model.
                if (key == FL_BackSpace) return form->UserKey(vkBack, shift, 8), 1;
                if (key == FL_Enter || key == FL_KP_Enter) return form->UserKey(vkReturn, shift, 13), 1;
                if (key == FL_Escape) return form->UserKey(vkEscape, shift, 27), 1;
                // Tab is taken only by a Memo with WantTabs. In any other case the base widget
                // gets it, and the toolkit's own Tab handling applies.
                if (key == FL_Tab) {
                    auto* memo = dynamic_cast<Memo*>(&model);
                    if (memo && memo->WantTabs) return form->UserKey(vkTab, shift, 9), 1;
                    break;
                }
                // Typed characters go through the model; the editing keys (select all, copy, paste,
                // cut, undo, caret moves, Delete) are the toolkit's.
                const char* text = Fl::event_text();
                int length = Fl::event_length();
                auto first = length > 0 ? static_cast<unsigned char>(text[0]) : 0;
                // Only printable text counts: no Ctrl or Alt, and a first byte of at least 32 that
                // is not 127. Arrow keys and the like carry no text and fall through to the base
                // widget.
                if (length > 0 && !(state & (FL_CTRL | FL_ALT)) && first >= 32 && first != 127) {
                    // Each UTF-16 unit becomes one form key. A character outside the BMP therefore
                    // gives two calls.
                    for (char16_t unit : Utf16(text, length)) {
                        // Lowercase ASCII letters are sent as their uppercase key code while the
                        // character keeps its case: 'a' (97) becomes key 65 with character 97.
                        int k = (unit >= u'a' && unit <= u'z') ? unit - 32 : unit;
                        form->UserKey(k, shift, unit);
                    }
                    // The base widget does not insert the character. The widget shows it only once
                    // the model's change is copied back.
                    return 1;
                }
                // Every key that gets this far sets the flag afresh, so a stale request from an
                // earlier key is cleared here.
                clipboardAsked = ((state & FL_CTRL) && (key == 'v' || key == 'V')) ||
                                 ((state & FL_SHIFT) && key == FL_Insert);
                // In a read-only edit the paste key goes to the base widget with the flag still
                // set.
                if (clipboardAsked && !this->readonly()) {
                    // Another program's text is read here, whole or not at all.
                    std::string text;
                    const ClipboardRead result = ReadClipboardText(&text);
                    // Text is pasted through the model, and Nothing or Cancelled are swallowed
                    // quietly. Failed is reported as too large and NoAnswer as no answer. Toolkit
                    // leaves the flag set and falls through to the base widget, whose paste then
                    // arrives as FL_PASTE.
                    switch (result) {
                        case ClipboardRead::Text:
                            clipboardAsked = false;
                            model.UserPaste(Utf16(text.data(), text.size()));
                            return 1;
                        case ClipboardRead::Nothing:
                        case ClipboardRead::Cancelled:
                            clipboardAsked = false;
                            return 1;
                        case ClipboardRead::Failed:
                        case ClipboardRead::NoAnswer:
                            clipboardAsked = false;
                            model.UserPasteFailed(result == ClipboardRead::NoAnswer ? PasteFailure::NoAnswer
                                                                                     : PasteFailure::TooLarge);
                            return 1;
                        case ClipboardRead::Toolkit:
                            break;
                    }
                }
                // Every other key, such as caret moves, Delete, select all or copy, is edited by
                // the base widget. The outcome is then copied into the model.
                int handled = Base::handle(event);
                ReadBack();
                return handled;
            }
            case FL_PASTE: {
                // The toolkit hands over nothing when it could not read a large selection of another
                // program in time: the user hears of it instead of seeing nothing happen.
                bool asked = std::exchange(clipboardAsked, false);
                if (Fl::event_length() == 0) {
                    // The failure is reported only when this edit asked and some window owns the
                    // clipboard. An empty paste with no owner stays silent.
                    if (asked && ClipboardHasText()) model.UserPasteFailed();
                    return 1;
                }
                // The text as it was copied: its line ends, whichever kind, are the paste's to read.
                model.UserPaste(Utf16(Fl::event_text(), Fl::event_length()));
                return 1;
            }
            default:
                break;
        }
        return Base::handle(event);
    }
};

// A box that acts as a link. It clicks only when the mouse is released inside it, so pressing and
// then dragging off does nothing.
class LinkBox : public Fl_Box {
public:
    LinkBox(StaticText& text) : Fl_Box(0, 0, 10, 10), model(text) {}
    StaticText& model;
    int handle(int event) override {
        // Taking the push is what lets the box receive the matching release.
        if (event == FL_PUSH) return 1;
        if (event == FL_RELEASE && Fl::event_inside(this)) {
            model.UserClick();
            return 1;
        }
        return Fl_Box::handle(event);
    }
};

}  // namespace

// Tells apart widget classes, or creation-time settings, that Sync cannot change in place. A
// password Edit uses a secret input, a drop-down list uses a choice, a multi-select list uses a
// multi browser, and a Memo's wrap is fixed at creation. Sync recreates the widget when this value
// changes.
int WidgetVariant(const Control& control) {
    switch (control.Kind()) {
        case ControlKind::Edit:
            return static_cast<const Edit&>(control).PasswordChar ? 1 : 0;
        case ControlKind::ComboBox:
            return static_cast<const ComboBox&>(control).Style == ComboStyle::DropDownList;
        case ControlKind::ListView:
            return static_cast<const ListView&>(control).MultiSelect ? 1 : 0;
        case ControlKind::Memo:
            return static_cast<const Memo&>(control).WordWrap ? 1 : 0;
        default:
            return 0;
    }
}

// Walks up the ancestors and returns the first group widget it finds. Ancestors without a peer or
// widget, or whose widget is not a group, are skipped. The result is null when no ancestor
// qualifies, and Attach then drops the new widget.
Fl_Group* ContainerOf(Control& control) {
    for (Control* c = control.Parent(); c; c = c->Parent()) {
        auto* peer = dynamic_cast<FltkPeer*>(c->PeerObject.get());
        if (!peer || !peer->widget) continue;
        if (Fl_Group* group = peer->widget->as_group()) {
            // A radio group's own buttons are not containers for other controls.
            if (c->Kind() == ControlKind::RadioGroup) continue;
            return group;
        }
    }
    return nullptr;
}

// Syncs a control before its children, depth first through the whole subtree.
void SyncTree(Control& control) {
    if (control.PeerObject) control.PeerObject->Sync();
    for (Control* child : control.Children()) SyncTree(*child);
}

// Swaps the widget for a new one at the same index in its parent, so its place among its siblings
// is kept. Clearing shownItems forces the next Sync to fill items into the new widget. If creation
// yields null, nothing is inserted and widget stays null.
void FltkPeer::Recreate() {
    Fl_Group* container = widget->parent();
    int index = container ? container->find(widget) : 0;
    if (container) container->remove(widget);
    delete widget;
    widget = CreateWidget(model);
    variant = WidgetVariant(model);
    shownItems.clear();
    if (widget && container) container->insert(*widget, index);
}

// Copies the model's state into the widget. It does nothing without a widget or a form, and it
// recreates the widget first when its variant no longer matches.
void FltkPeer::Sync() {
    Form* form = model.GetForm();
    if (!widget || !form) return;
    if (variant != WidgetVariant(model)) {
        Recreate();
        if (!widget) return;
    }
    if (model.Kind() == ControlKind::Form) {
        auto* window = static_cast<FormWindow*>(widget);
        // The window is placed at the form's client origin on screen and given at least 1×1. It is
        // resized only when position or size differs.
        Point origin = form->ClientToScreen({0, 0});
        label = Utf8(form->Caption());
        window->label(label.c_str());
        window->syncing = true;
        if (window->x() != origin.X || window->y() != origin.Y || window->w() != form->ClientWidth() ||
            window->h() != form->ClientHeight())
            window->resize(origin.X, origin.Y, std::max(1, form->ClientWidth()),
                           std::max(1, form->ClientHeight()));
        window->syncing = false;
        TrackLimits limits;
        // The track limits are outer sizes, and the frame is subtracted to give client sizes. With
        // Width 300 and ClientWidth 284, frameW is 16, so a MinWidth of 200 allows a client width
        // of 184. A sizeable form without limits keeps its current range.
        int frameW = form->Width() - form->ClientWidth(), frameH = form->Height() - form->ClientHeight();
        if (form->Sizeable && form->OnGetTrackLimits && form->OnGetTrackLimits(limits))
            window->size_range(limits.MinWidth - frameW, limits.MinHeight - frameH, limits.MaxWidth - frameW,
                               limits.MaxHeight - frameH);
        else if (!form->Sizeable)
            window->size_range(form->ClientWidth(), form->ClientHeight(), form->ClientWidth(),
                               form->ClientHeight());
        window->redraw();
        return;
    }
    // Geometry relative to the window.
    Point windowOrigin = form->ClientToScreen({0, 0});
    // The model's Left and Top are in its parent's client coordinates and are mapped to screen,
    // then made relative to the window. With the window's client area at screen (100, 50) and the
    // control mapping to (120, 80), the widget goes to (20, 30).
    Point at = model.Parent() ? model.Parent()->ClientToScreen({model.Left(), model.Top()}) : Point{};
    widget->resize(at.X - windowOrigin.X, at.Y - windowOrigin.Y, std::max(1, model.Width()),
                   std::max(1, model.Height()));
    bool visible = model.Visible();
    // Only the active sheet of a page control is shown.
    if (model.Kind() == ControlKind::TabSheet && model.Parent() &&
        model.Parent()->Kind() == ControlKind::PageControl)
        visible = visible && static_cast<PageControl*>(model.Parent())->ActivePage() == &model;
    if (visible)
        widget->show();
    else
        widget->hide();
    if (model.Enabled())
        widget->activate();
    else
        widget->deactivate();
    // Tooltip and label text are kept in members because the widget is given a pointer to the
    // string, not a copy.
    tooltip = model.ShowHint ? Utf8(model.Hint) : std::string();
    widget->tooltip(tooltip.empty() ? nullptr : tooltip.c_str());
    widget->labelsize(kFontSize);

    switch (model.Kind()) {
        case ControlKind::Button:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
        case ControlKind::Label:
        case ControlKind::GroupBox:
        case ControlKind::TabSheet:
        case ControlKind::RadioGroup: {
            // Buttons take MenuLabel's form of the caption. The other kinds take LabelText's form
            // with every "@" doubled, so "a@b" becomes "a@@b".
            label =
                model.Kind() == ControlKind::Button ? MenuLabel(model.Caption()) : LabelText(model.Caption());
            if (model.Kind() != ControlKind::Button) {
                // "@" starts a symbol in FLTK labels: show it as itself.
                std::string plain;
                for (char ch : label) {
                    plain += ch;
                    if (ch == '@') plain += '@';
                }
                label = plain;
            }
            widget->label(label.c_str());
            if (model.Kind() == ControlKind::CheckBox)
                static_cast<Fl_Button*>(widget)->value(static_cast<CheckBox&>(model).Checked);
            if (model.Kind() == ControlKind::RadioButton)
                static_cast<Fl_Button*>(widget)->value(static_cast<RadioButton&>(model).Checked);
            if (model.Kind() == ControlKind::Label) {
                auto& l = static_cast<Label&>(model);
                Fl_Align align = FL_ALIGN_INSIDE | FL_ALIGN_TOP | (l.WordWrap ? FL_ALIGN_WRAP : 0);
                // Center adds no flag because FLTK's center alignment is zero.
                align |= l.Align == Alignment::Center  ? 0
                         : l.Align == Alignment::Right ? FL_ALIGN_RIGHT
                                                       : FL_ALIGN_LEFT;
                widget->align(align);
            }
            if (model.Kind() == ControlKind::RadioGroup) {
                auto& radios = static_cast<RadioGroup&>(model);
                auto* group = static_cast<Fl_Group*>(widget);
                // The item buttons are rebuilt only when the item list changed; clear() deletes
                // the old ones. Each button gets a pointer into labelsOfItems rather than its own
                // copy.
                if (shownItems != radios.Items) {
                    group->clear();
                    shownItems = radios.Items;
                    labelsOfItems.clear();
                    for (std::size_t i = 0; i < radios.Items.size(); ++i) {
                        labelsOfItems.push_back(LabelText(radios.Items[i]));
                        auto* button = new Fl_Round_Button(0, 0, 10, 10, labelsOfItems.back().c_str());
                        button->labelsize(kFontSize);
                        button->callback(
                            [](Fl_Widget* w, void* data) {
                                auto* r = static_cast<RadioGroup*>(data);
                                // A button's index among the group's children is taken as the item
                                // index. The group holds only these buttons, because ContainerOf
                                // never puts other controls into a RadioGroup.
                                r->UserChoose(w->parent()->find(w));
                            },
                            &radios);
                        group->add(button);
                    }
                }
                // Below a 22-pixel top margin, the items share the height left after 32 pixels.
                // With Height 132 and 4 items each row is 25 high, and button i sits at y + 22 +
                // 25i with height 21 (never below 16).
                int itemHeight =
                    radios.Items.empty() ? 0 : (model.Height() - 32) / static_cast<int>(radios.Items.size());
                for (int i = 0; i < group->children(); ++i) {
                    auto* button = static_cast<Fl_Round_Button*>(group->child(i));
                    button->resize(group->x() + 8, group->y() + 22 + i * itemHeight, model.Width() - 18,
                                   std::max(16, itemHeight - 4));
                    // An ItemIndex matching no button leaves every button unchecked.
                    button->value(i == radios.ItemIndex);
                }
            }
            break;
        }
        case ControlKind::StaticText: {
            auto& text = static_cast<StaticText&>(model);
            label = LabelText(text.Caption());
            widget->label(label.c_str());
            widget->labelcolor(text.LinkStyle ? fl_rgb_color(0, 0, 255) : FL_FOREGROUND_COLOR);
            Fl_Align align = FL_ALIGN_INSIDE | FL_ALIGN_TOP;
            align |= text.Align == Alignment::Center  ? 0
                     : text.Align == Alignment::Right ? FL_ALIGN_RIGHT
                                                      : FL_ALIGN_LEFT;
            widget->align(align);
            break;
        }
        case ControlKind::Edit:
        case ControlKind::Memo: {
            auto& edit = static_cast<CustomEdit&>(model);
            auto* input = static_cast<Fl_Input_*>(widget);
            // The text is written only when it differs. Both ends of the selection are then
            // converted from UTF-16 offsets to byte offsets by converting prefixes: in "éa" with
            // SelStart 0 and SelLength 2, start is 0 and end is 3.
            std::string text = ToWidgetText(edit.Text());
            if (text != input->value()) input->value(text.c_str());
            std::u16string before = edit.Text().substr(0, edit.SelStart());
            std::u16string through = edit.Text().substr(0, edit.SelStart() + edit.SelLength());
            const int start = static_cast<int>(ToWidgetText(before).size());
            const int end = static_cast<int>(ToWidgetText(through).size());
            // The same range keeps the way the user made it: a drag or Shift+arrow that went left has
            // its caret at the start and goes on from its anchor at the end.
            const bool same = std::min(input->position(), input->mark()) == start &&
                              std::max(input->position(), input->mark()) == end;
            // When the range differs, the caret goes to the end and the mark to the start.
            if (!same) input->position(end, start);
            input->readonly(edit.ReadOnly);
            input->textsize(kFontSize);
            break;
        }
        case ControlKind::ComboBox: {
            auto& combo = static_cast<ComboBox&>(model);
            if (combo.Style == ComboStyle::DropDownList) {
                auto* choice = static_cast<Fl_Choice*>(widget);
                // Menu entries are rebuilt only when the items changed. The empty item ends the
                // array, and the widget is given menu.items itself, so menu must stay unchanged
                // while it is shown.
                if (shownItems != combo.Items()) {
                    shownItems = combo.Items();
                    menu = MenuArray{};
                    for (const auto& item : combo.Items())
                        menu.items.push_back(MenuEntry(menu.Keep(MenuLabel(item))));
                    menu.items.push_back(Fl_Menu_Item{});
                    choice->menu(menu.items.data());
                }
                choice->value(combo.ItemIndex());
                choice->textsize(kFontSize);
            } else {
                auto* input = static_cast<Fl_Input_Choice*>(widget);
                if (shownItems != combo.Items()) {
                    shownItems = combo.Items();
                    menu = MenuArray{};
                    for (const auto& item : combo.Items())
                        menu.items.push_back(MenuEntry(menu.Keep(MenuLabel(item))));
                    menu.items.push_back(Fl_Menu_Item{});
                    input->menubutton()->menu(menu.items.data());
                }
                // The text is compared first, so what the user types is not written back over
                // itself. Each typed change already reaches the model through the input's
                // callback.
                std::string text = Utf8(combo.Text());
                if (text != input->value()) input->value(text.c_str());
                input->textsize(kFontSize);
            }
            break;
        }
        case ControlKind::ListView: {
            auto& list = static_cast<ListView&>(model);
            auto* browser = static_cast<Fl_Browser*>(widget);
            // Rows are asked for every time: their order may change without their number.
            std::vector<std::u16string> rows;
            for (int row = 0; row < list.RowCount(); ++row) rows.push_back(list.RowCaption(row));
            if (rows != shownItems) {
                browser->clear();
                for (const auto& row : rows) browser->add(Utf8(row).c_str());
                shownItems = rows;
            }
            // Browser lines count from 1, so row r is line r + 1. Only lines whose selection
            // differs from the model are changed.
            for (int row = 0; row < list.RowCount(); ++row)
                if ((browser->selected(row + 1) != 0) != list.IsSelected(row))
                    browser->select(row + 1, list.IsSelected(row));
            browser->textsize(kFontSize);
            break;
        }
        case ControlKind::ProgressBar: {
            auto& bar = static_cast<ProgressBar&>(model);
            auto* progress = static_cast<Fl_Progress*>(widget);
            progress->minimum(static_cast<float>(bar.Min));
            progress->maximum(static_cast<float>(bar.Max));
            progress->value(static_cast<float>(bar.Position()));
            progress->selection_color(fl_rgb_color(0, 120, 215));
            break;
        }
        case ControlKind::TrackBar: {
            auto& track = static_cast<TrackBar&>(model);
            auto* slider = static_cast<Fl_Slider*>(widget);
            // The slider's type is set on each Sync, so a change of Vertical needs no new widget.
            slider->type(track.Vertical ? FL_VERT_NICE_SLIDER : FL_HOR_NICE_SLIDER);
            slider->bounds(track.Min, track.Max);
            slider->step(1);
            slider->value(track.Position());
            break;
        }
        case ControlKind::Image: {
            auto& image = static_cast<Image&>(model);
            // The picture is rebuilt only when there are pixels and its size changed. Depth 4
            // means four bytes per pixel, and Fl_RGB_Image reads image.Pixels in place.
            if (!image.Pixels.empty() &&
                (!picture || picture->w() != image.PictureWidth || picture->h() != image.PictureHeight)) {
                picture = std::make_unique<Fl_RGB_Image>(image.Pixels.data(), image.PictureWidth,
                                                         image.PictureHeight, 4);
            }
            if (picture) {
                // The widget shows a copy, scaled to the control's size when Stretch is set and
                // full size otherwise. This peer is recorded in pictured until ForgetPictures
                // removes it.
                scaled.reset(image.Stretch ? picture->copy(model.Width(), model.Height()) : picture->copy());
                widget->image(scaled.get());
                if (gImpl) gImpl->pictured.insert(this);
            }
            break;
        }
        case ControlKind::WebBrowser:
            widget->label("Web content cannot be shown here.");
            widget->align(FL_ALIGN_INSIDE | FL_ALIGN_CENTER | FL_ALIGN_WRAP);
            break;
        case ControlKind::PageControl: {
            auto& pages = static_cast<PageControl&>(model);
            auto* tabs = static_cast<Fl_Tabs*>(widget);
            if (pages.ActivePage() && pages.ActivePage()->PeerObject) {
                auto* sheet = static_cast<FltkPeer*>(pages.ActivePage()->PeerObject.get());
                // The tabs are switched only when the active sheet has a widget and another sheet
                // is showing.
                if (sheet->widget && tabs->value() != sheet->widget) tabs->value(sheet->widget);
            }
            break;
        }
        default:
            break;
    }
    widget->redraw();
    // A container's children sit at window coordinates too: move them along.
    if (widget->as_group() && model.Kind() != ControlKind::RadioGroup)
        for (Control* child : model.Children())
            if (child->PeerObject) child->PeerObject->Sync();
}

// Gives null for a control with no peer or with a peer of another kind.
Fl_Widget* WidgetOf(const Control& control) {
    auto* peer = dynamic_cast<FltkPeer*>(control.PeerObject.get());
    return peer ? peer->widget : nullptr;
}

// Widgets are built with no current group, so FLTK's constructors add them to no open group; the
// caller places them. The previous current group is restored at the end. A kind with no case
// leaves the result null.
Fl_Widget* CreateWidget(Control& control) {
    Fl_Group* savedCurrent = Fl_Group::current();
    Fl_Group::current(nullptr);
    Fl_Widget* widget = nullptr;
    switch (control.Kind()) {
        case ControlKind::Form: {
            auto& form = static_cast<Form&>(control);
            auto* window = new FormWindow(form);
            // Ending each group right away keeps later widgets from being added to it.
            window->end();
            // The close request goes to the model, and the window is not hidden here. Whether it
            // closes is the form's choice.
            window->callback([](Fl_Widget*, void* data) { static_cast<Form*>(data)->UserClose(); }, &form);
            widget = window;
            break;
        }
        case ControlKind::Button: {
            auto* button = new Fl_Button(0, 0, 10, 10);
            button->callback([](Fl_Widget*, void* data) { static_cast<Button*>(data)->UserClick(); },
                             &control);
            widget = button;
            break;
        }
        case ControlKind::Label:
            widget = new Fl_Box(0, 0, 10, 10);
            break;
        case ControlKind::StaticText:
            widget = new LinkBox(static_cast<StaticText&>(control));
            break;
        case ControlKind::Edit: {
            auto& edit = static_cast<Edit&>(control);
            widget = edit.PasswordChar ? static_cast<Fl_Widget*>(new EditWidget<Fl_Secret_Input>(edit))
                                       : static_cast<Fl_Widget*>(new EditWidget<Fl_Input>(edit));
            break;
        }
        case ControlKind::Memo: {
            auto* memo = new EditWidget<Fl_Multiline_Input>(static_cast<Memo&>(control));
            // Wrap is set only here. A change of WordWrap changes the variant, and Sync then
            // builds a new widget.
            memo->wrap(static_cast<Memo&>(control).WordWrap);
            widget = memo;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new Fl_Check_Button(0, 0, 10, 10);
            box->callback([](Fl_Widget*, void* data) { static_cast<CheckBox*>(data)->UserClick(); },
                          &control);
            widget = box;
            break;
        }
        case ControlKind::RadioButton: {
            auto* button = new Fl_Round_Button(0, 0, 10, 10);
            button->callback([](Fl_Widget*, void* data) { static_cast<RadioButton*>(data)->UserClick(); },
                             &control);
            widget = button;
            break;
        }
        case ControlKind::RadioGroup:
        case ControlKind::GroupBox: {
            auto* group = new Fl_Group(0, 0, 10, 10);
            group->end();
            group->box(FL_ENGRAVED_FRAME);
            group->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
            widget = group;
            break;
        }
        case ControlKind::ComboBox: {
            auto& combo = static_cast<ComboBox&>(control);
            if (combo.Style == ComboStyle::DropDownList) {
                auto* choice = new Fl_Choice(0, 0, 10, 10);
                choice->callback(
                    [](Fl_Widget* w, void* data) {
                        static_cast<ComboBox*>(data)->UserChoose(static_cast<Fl_Choice*>(w)->value());
                    },
                    &control);
                widget = choice;
            } else {
                auto* input = new Fl_Input_Choice(0, 0, 10, 10);
                input->end();
                // The callback runs on every change of the text, so the model follows each
                // keystroke.
                input->when(FL_WHEN_CHANGED);
                input->callback(
                    [](Fl_Widget* w, void* data) {
                        static_cast<ComboBox*>(data)->UserSetText(
                            Utf16(static_cast<Fl_Input_Choice*>(w)->value()));
                    },
                    &control);
                // A picked entry is taken by its position: its label is escaped for the toolkit.
                input->menubutton()->callback(
                    [](Fl_Widget* w, void* data) {
                        // A value below zero means no entry was picked. The Sync afterwards writes
                        // the model's text over whatever the toolkit put into the input.
                        int index = static_cast<Fl_Menu_Button*>(w)->value();
                        if (index >= 0) static_cast<ComboBox*>(data)->UserChoose(index);
                        if (Control* c = static_cast<Control*>(data); c->PeerObject) c->PeerObject->Sync();
                    },
                    &control);
                widget = input;
            }
            break;
        }
        case ControlKind::ListView: {
            auto& list = static_cast<ListView&>(control);
            Fl_Browser* browser = list.MultiSelect
                                      ? static_cast<Fl_Browser*>(new Fl_Multi_Browser(0, 0, 10, 10))
                                      : static_cast<Fl_Browser*>(new Fl_Hold_Browser(0, 0, 10, 10));
            browser->end();
            browser->format_char(0);  // rows are plain text
            browser->callback(
                [](Fl_Widget* w, void* data) {
                    auto* view = static_cast<ListView*>(data);
                    auto* b = static_cast<Fl_Browser*>(w);
                    // The selection is sent as a set of 0-based rows. On a double click OnDblClick
                    // runs after the selection has been updated.
                    std::set<int> rows;
                    for (int line = 1; line <= b->size(); ++line)
                        if (b->selected(line)) rows.insert(line - 1);
                    view->UserSetSelection(rows);
                    if (Fl::event_clicks() && view->OnDblClick) view->OnDblClick(view);
                },
                &control);
            widget = browser;
            break;
        }
        case ControlKind::ProgressBar:
            widget = new Fl_Progress(0, 0, 10, 10);
            break;
        case ControlKind::Bevel: {
            auto* box = new Fl_Box(0, 0, 10, 10);
            box->box(FL_ENGRAVED_FRAME);
            widget = box;
            break;
        }
        case ControlKind::Image:
            widget = new Fl_Box(0, 0, 10, 10);
            break;
        case ControlKind::TrackBar: {
            auto* slider = new Fl_Slider(0, 0, 10, 10);
            slider->callback(
                [](Fl_Widget* w, void* data) {
                    // The slider's value is cut to an int. Step 1 keeps it whole when the user
                    // moves it.
                    static_cast<TrackBar*>(data)->UserMove(
                        static_cast<int>(static_cast<Fl_Slider*>(w)->value()));
                },
                &control);
            widget = slider;
            break;
        }
        case ControlKind::WebBrowser: {
            auto* box = new Fl_Box(0, 0, 10, 10);
            box->box(FL_DOWN_BOX);
            widget = box;
            break;
        }
        case ControlKind::PageControl: {
            auto* tabs = new Fl_Tabs(0, 0, 10, 10);
            tabs->end();
            tabs->callback(
                [](Fl_Widget* w, void* data) {
                    auto* pages = static_cast<PageControl*>(data);
                    auto* t = static_cast<Fl_Tabs*>(w);
                    // The page index is the position of the shown sheet among the tabs' children.
                    pages->UserChoosePage(t->find(t->value()));
                },
                &control);
            widget = tabs;
            break;
        }
        case ControlKind::TabSheet: {
            auto* group = new Fl_Group(0, 0, 10, 10);
            group->end();
            widget = group;
            break;
        }
    }
    Fl_Group::current(savedCurrent);
    return widget;
}

void FltkPeer::ForgetPictures() {
    // Takes this peer out of the set that Sync adds it to for images.
    if (gImpl) gImpl->pictured.erase(this);
}

void FltkBackendImpl::Attach(Control& control) {
    // Nothing is done without a display or when the control already has a peer, so a second Attach
    // changes nothing.
    if (!display_ || control.PeerObject) return;
    Fl_Widget* widget = CreateWidget(control);
    if (!widget) return;
    if (control.Kind() != ControlKind::Form) {
        // A non-form control needs an ancestor whose group widget already exists. Parents must
        // therefore be attached before their children, or the widget is deleted and the control
        // stays without a peer.
        Fl_Group* container = ContainerOf(control);
        if (!container) {
            delete widget;
            return;
        }
        container->add(widget);
    }
    control.PeerObject = std::make_unique<FltkPeer>(control, widget);
    // The first Sync gives the new widget its geometry, text and state.
    control.PeerObject->Sync();
}

}  // namespace gui::fltk
