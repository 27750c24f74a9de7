// The FLTK backend: every control of the model gets a widget; widget input becomes the model's
// User... operations, and every change of the model is copied into the widget.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <set>

#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"
#include "gui/Menu.h"
#include "gui/Timer.h"
#include "os/SystemCodePage.h"

// The toolkit's plain label drawing: its library exports these two, its headers do not declare them.
void fl_normal_label(const Fl_Label*, int, int, int, int, Fl_Align);
void fl_normal_measure(const Fl_Label*, int&, int&);

namespace gui {

namespace {

constexpr int kFontSize = 12;

std::string Utf8(const std::u16string& text) {
    return os::SystemCodePage::FromWide(text);
}
std::u16string Utf16(const char* text, std::size_t length) {
    return os::SystemCodePage::ToWide(text, length);
}
std::u16string Utf16(const char* text) {
    return text ? Utf16(text, std::strlen(text)) : std::u16string();
}

// Memos keep CR LF; the widgets keep LF.
std::string ToWidgetText(const std::u16string& text) {
    std::u16string lf;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) lf += text[i];
    return Utf8(lf);
}

std::u16string FromWidgetText(const char* text, std::size_t length) {
    std::u16string units = Utf16(text, length), crlf;
    for (char16_t unit : units) {
        if (unit == u'\n') crlf += u'\r';
        crlf += unit;
    }
    return crlf;
}

// Captions break their lines at CR, LF and CR LF; the toolkit breaks them at LF only (a CR would be
// drawn as "^M").
std::string LabelText(const std::u16string& caption) {
    std::u16string lines;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'\r') {
            lines += u'\n';
            if (i + 1 < caption.size() && caption[i + 1] == u'\n') ++i;
        } else {
            lines += caption[i];
        }
    }
    return Utf8(lines);
}

int ShiftOf(int state) {
    return ((state & FL_SHIFT) ? ssShift : 0) | ((state & FL_ALT) ? ssAlt : 0) |
           ((state & FL_CTRL) ? ssCtrl : 0);
}

class FltkBackendImpl;
FltkBackendImpl* gImpl = nullptr;

// The form's focus follows the toolkit's to `control` (without handing it back to the toolkit); an
// edit keeps the caret and selection the toolkit gave it.
void FocusFromToolkit(Control& control);

// The window of a form.
class FormWindow : public Fl_Double_Window {
public:
    FormWindow(Form& form) : Fl_Double_Window(0, 0, 200, 200), model(form) {}
    Form& model;
    bool syncing = false;
    // A drag of the size grip: where it started and the outer size then.
    bool gripDrag = false;
    Point dragStart, sizeAtStart;
    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;
    void draw() override;
};

// The edits: typed characters go through the model (which may filter them); caret moves, mouse
// selections and the clipboard keys are the widget's and are copied back.
template <class Base>
class EditWidget : public Base {
public:
    EditWidget(CustomEdit& edit) : Base(0, 0, 10, 10), model(edit) {}
    CustomEdit& model;

    void ReadBack() {
        std::u16string text = FromWidgetText(this->value(), std::strlen(this->value()));
        if (text != model.Text()) model.SetText(text);
        int a = std::min(this->position(), this->mark()), b = std::max(this->position(), this->mark());
        int start = static_cast<int>(FromWidgetText(this->value(), a).size());
        int end = static_cast<int>(FromWidgetText(this->value(), b).size());
        model.SetSelection(start, end - start);
    }

    int handle(int event) override {
        Form* form = model.GetForm();
        switch (event) {
            case FL_FOCUS: {
                int handled = Base::handle(event);
                FocusFromToolkit(model);
                return handled;
            }
            case FL_PUSH:
                if (Fl::event_button() == FL_RIGHT_MOUSE) {
                    if (model.UserContextPopup({Fl::event_x_root(), Fl::event_y_root()})) return 1;
                }
                // A click into the edit that already has the toolkit's focus (the form's focus having
                // moved elsewhere meanwhile) gives the form's focus back to it.
                if (form && form->ActiveControl() != &model) FocusFromToolkit(model);
                [[fallthrough]];
            case FL_DRAG:
            case FL_RELEASE: {
                int handled = Base::handle(event);
                ReadBack();
                return handled;
            }
            case FL_KEYBOARD: {
                if (!form) break;
                // Keys go to the control that holds the toolkit's focus: this one.
                if (form->ActiveControl() != &model) FocusFromToolkit(model);
                int key = Fl::event_key(), state = Fl::event_state(), shift = ShiftOf(state);
                if (key == FL_BackSpace) return form->UserKey(vkBack, shift, 8), 1;
                if (key == FL_Enter || key == FL_KP_Enter) return form->UserKey(vkReturn, shift, 13), 1;
                if (key == FL_Escape) return form->UserKey(vkEscape, shift, 27), 1;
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
                if (length > 0 && !(state & (FL_CTRL | FL_ALT)) && first >= 32 && first != 127) {
                    for (char16_t unit : Utf16(text, length)) {
                        int k = (unit >= u'a' && unit <= u'z') ? unit - 32 : unit;
                        form->UserKey(k, shift, unit);
                    }
                    return 1;
                }
                int handled = Base::handle(event);
                ReadBack();
                return handled;
            }
            case FL_PASTE: {
                model.UserPaste(FromWidgetText(Fl::event_text(), Fl::event_length()));
                return 1;
            }
            default:
                break;
        }
        return Base::handle(event);
    }
};

class LinkBox : public Fl_Box {
public:
    LinkBox(StaticText& text) : Fl_Box(0, 0, 10, 10), model(text) {}
    StaticText& model;
    int handle(int event) override {
        if (event == FL_PUSH) return 1;
        if (event == FL_RELEASE && Fl::event_inside(this)) {
            model.UserClick();
            return 1;
        }
        return Fl_Box::handle(event);
    }
};

// The toolkit reads "@" in a label as the start of a symbol ("@@" shows one "@") and, in menus and
// buttons, "&" as the mark of a shortcut ("&&" shows one "&"). Menus are built as arrays, never
// through the toolkit's path syntax, so "/", "_" and "|" need nothing.

// A menu item's caption: its "&" marks mean what the toolkit's mean; "@" is shown as itself.
std::string MenuItemLabel(const std::u16string& caption) {
    std::string label;
    for (char ch : Utf8(caption)) {
        label += ch;
        if (ch == '@') label += '@';
    }
    return label;
}

// A plain text in a menu or on a button: "&" and "@" shown as themselves.
std::string MenuLabel(const std::u16string& text) {
    std::string label;
    for (char ch : LabelText(text)) {
        label += ch;
        if (ch == '&' || ch == '@') label += ch;
    }
    return label;
}

// The label type of menu entries: drawn as the toolkit draws plain labels, and reported to the
// backend's DrawnMenuLabels.
constexpr Fl_Labeltype kMenuLabelType = FL_FREE_LABELTYPE;
void RecordDrawnMenuLabel(const std::string& text, Rect bounds);

void DrawMenuEntryLabel(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align) {
    fl_font(label->font, label->size);
    fl_color(label->color);
    fl_draw(label->value, x, y, w, h, align, label->image);
    if (Fl_Window* window = Fl_Window::current(); window && label->value)
        RecordDrawnMenuLabel(label->value, {window->x_root() + x, window->y_root() + y,
                                            window->x_root() + x + w, window->y_root() + y + h});
}

void MeasureMenuEntryLabel(const Fl_Label* label, int& w, int& h) {
    fl_font(label->font, label->size);
    fl_measure(label->value, w, h);
}

// The label type of separator rows: an etched line across the menu, in the middle of the row.
constexpr Fl_Labeltype kMenuSeparatorType = static_cast<Fl_Labeltype>(FL_FREE_LABELTYPE + 1);

void DrawMenuSeparator(const Fl_Label*, int, int y, int, int h, Fl_Align) {
    Fl_Window* window = Fl_Window::current();
    if (!window) return;
    int middle = y + h / 2;
    fl_color(fl_rgb_color(0x80, 0x80, 0x80));
    fl_xyline(4, middle, window->w() - 5);
    fl_color(FL_WHITE);
    fl_xyline(4, middle + 1, window->w() - 5);
}

void MeasureMenuSeparator(const Fl_Label*, int& w, int& h) {
    w = 0;
    h = 2;
}

// A separator row: drawn as a line, never picked.
Fl_Menu_Item SeparatorEntry() {
    Fl_Menu_Item entry{};
    entry.text = "";
    entry.labeltype_ = kMenuSeparatorType;
    entry.flags = FL_MENU_INACTIVE;
    return entry;
}

Fl_Menu_Item MenuEntry(const char* text) {
    Fl_Menu_Item entry{};
    entry.text = text;
    entry.labeltype_ = kMenuLabelType;
    entry.labelsize_ = kFontSize;
    return entry;
}

// Menu items for FLTK: labels kept alive next to the array.
struct MenuArray {
    std::vector<Fl_Menu_Item> items;
    std::vector<std::unique_ptr<std::string>> labels;
    const char* Keep(const std::string& text) {
        labels.push_back(std::make_unique<std::string>(text));
        return labels.back()->c_str();
    }
    void AddLevel(const MenuItem& parent) {
        std::size_t first = items.size();
        for (MenuItem* item : parent.Items()) {
            if (item->IsSeparator()) {
                // A separator is a row of its own; none at the top, none after another.
                if (items.size() > first && items.back().labeltype_ != kMenuSeparatorType)
                    items.push_back(SeparatorEntry());
                continue;
            }
            Fl_Menu_Item entry = MenuEntry(Keep(MenuItemLabel(item->Caption)));
            entry.user_data_ = item;
            if (!item->Enabled) entry.flags |= FL_MENU_INACTIVE;
            if (!item->Items().empty()) {
                entry.flags |= FL_SUBMENU;
                items.push_back(entry);
                AddLevel(*item);
                items.push_back(Fl_Menu_Item{});
            } else {
                items.push_back(entry);
            }
        }
        // Nor at the bottom.
        if (items.size() > first && items.back().labeltype_ == kMenuSeparatorType) items.pop_back();
    }
};

Fl_Widget* CreateWidget(Control& control);
int WidgetVariant(const Control& control);

class FltkPeer : public Peer {
public:
    FltkPeer(Control& control, Fl_Widget* widget)
        : model(control), widget(widget), variant(WidgetVariant(control)) {}
    ~FltkPeer() override {
        if (!widget) return;
        if (Fl_Group* parent = widget->parent()) parent->remove(widget);
        // The children's peers went first; what is left in our containers are widgets of their own
        // (a radio group's buttons). Other widgets (browsers, input choices) keep their parts.
        ControlKind kind = model.Kind();
        bool container = kind == ControlKind::Form || kind == ControlKind::GroupBox ||
                         kind == ControlKind::RadioGroup || kind == ControlKind::PageControl ||
                         kind == ControlKind::TabSheet;
        if (Fl_Group* group = widget->as_group(); group && container) group->clear();
        delete widget;
    }
    void Sync() override;

    // Replaces the widget by one of the class the control's style now calls for.
    void Recreate();

    Control& model;
    Fl_Widget* widget;
    int variant;
    std::string label, tooltip;
    std::vector<std::u16string> shownItems;  // items the widget was last given
    std::deque<std::string> labelsOfItems;
    MenuArray menu;
    std::unique_ptr<Fl_RGB_Image> picture;
    std::unique_ptr<Fl_Image> scaled;
};

class FltkBackendImpl : public Backend {
public:
    const char* Name() const override { return "fltk"; }
    void OpenDisplay() override;
    void Attach(Control& control) override;
    void ShowForm(Form& form) override;
    void FocusChanged(Form& form, Control* control) override;
    Control* ToolkitFocus() override;
    void HideForm(Form& form) override;
    void RunModal(Form& form) override;
    void PopupMenuAt(PopupMenu& menu, int x, int y) override;
    void TimerChanged(Timer& timer) override;
    void TimerDestroyed(Timer& timer) override;
    void ProcessEvents() override {
        if (!display_) return;
        Fl_Tooltip::enable(ShowHints);
        Fl::check();
    }
    int ScreenWidth() override { return display_ ? Fl::w() : 1024; }
    int ScreenHeight() override { return display_ ? Fl::h() : 768; }
    Point CursorPos() override {
        int x = 0, y = 0;
        if (display_) Fl::get_mouse(x, y);
        return {x, y};
    }
    TextMeasurer& Measurer() override { return measurer_; }
    bool KeyHeld(int virtualKey) override;
    void DrawScreenFrames(const std::vector<ScreenFrame>& frames) override {
        LastScreenFrames = frames;
        for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
            window->redraw();
    }

    bool HasDisplay() const { return display_ != nullptr; }
    // Gives the toolkit back what showing our windows installed in it (see ReleaseToolkit).
    void Release();
    // A popup menu is open: its entries' drawing is recorded.
    bool recordingMenu = false;
    // The form's focus is following the toolkit's: the toolkit needs no telling.
    bool focusFromToolkit = false;
    std::set<Timer*> timers;

private:
    class Measuring : public TextMeasurer {
    public:
        explicit Measuring(FltkBackendImpl& owner) : owner_(owner) {}
        TextExtent Measure(const std::u16string& text, int wrapWidth) override {
            if (!owner_.HasDisplay()) return fixed_.Measure(text, wrapWidth);
            fl_font(FL_HELVETICA, kFontSize);
            return FixedTextMeasurer::Wrap(text, wrapWidth, fl_height(), [](const std::u16string& run) {
                std::string bytes = Utf8(run);
                return static_cast<int>(fl_width(bytes.c_str(), static_cast<int>(bytes.size())) + 0.5);
            });
        }

    private:
        FltkBackendImpl& owner_;
        FixedTextMeasurer fixed_;
    };
    Display* display_ = nullptr;
    Measuring measurer_{*this};
    // What opening the display replaced in the toolkit, given back by Release.
    Fl_Event_Dispatch previousDispatch_ = nullptr;
    std::string previousScheme_;
};

// Which widget class a control's current style calls for (controls whose style can change after
// their widget was made).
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

void SyncTree(Control& control) {
    if (control.PeerObject) control.PeerObject->Sync();
    for (Control* child : control.Children()) SyncTree(*child);
}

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

void FltkPeer::Sync() {
    Form* form = model.GetForm();
    if (!widget || !form) return;
    if (variant != WidgetVariant(model)) {
        Recreate();
        if (!widget) return;
    }
    if (model.Kind() == ControlKind::Form) {
        auto* window = static_cast<FormWindow*>(widget);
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
            label = model.Kind() == ControlKind::Button ? MenuLabel(model.Caption()) : LabelText(model.Caption());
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
                align |= l.Align == Alignment::Center  ? 0
                         : l.Align == Alignment::Right ? FL_ALIGN_RIGHT
                                                       : FL_ALIGN_LEFT;
                widget->align(align);
            }
            if (model.Kind() == ControlKind::RadioGroup) {
                auto& radios = static_cast<RadioGroup&>(model);
                auto* group = static_cast<Fl_Group*>(widget);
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
                                r->UserChoose(w->parent()->find(w));
                            },
                            &radios);
                        group->add(button);
                    }
                }
                int itemHeight =
                    radios.Items.empty() ? 0 : (model.Height() - 32) / static_cast<int>(radios.Items.size());
                for (int i = 0; i < group->children(); ++i) {
                    auto* button = static_cast<Fl_Round_Button*>(group->child(i));
                    button->resize(group->x() + 8, group->y() + 22 + i * itemHeight, model.Width() - 18,
                                   std::max(16, itemHeight - 4));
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
            std::string text = ToWidgetText(edit.Text());
            if (text != input->value()) input->value(text.c_str());
            std::u16string before = edit.Text().substr(0, edit.SelStart());
            std::u16string through = edit.Text().substr(0, edit.SelStart() + edit.SelLength());
            input->position(static_cast<int>(ToWidgetText(through).size()),
                            static_cast<int>(ToWidgetText(before).size()));
            input->readonly(edit.ReadOnly);
            input->textsize(kFontSize);
            break;
        }
        case ControlKind::ComboBox: {
            auto& combo = static_cast<ComboBox&>(model);
            if (combo.Style == ComboStyle::DropDownList) {
                auto* choice = static_cast<Fl_Choice*>(widget);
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
            slider->type(track.Vertical ? FL_VERT_NICE_SLIDER : FL_HOR_NICE_SLIDER);
            slider->bounds(track.Min, track.Max);
            slider->step(1);
            slider->value(track.Position());
            break;
        }
        case ControlKind::Image: {
            auto& image = static_cast<Image&>(model);
            if (!image.Pixels.empty() &&
                (!picture || picture->w() != image.PictureWidth || picture->h() != image.PictureHeight)) {
                picture = std::make_unique<Fl_RGB_Image>(image.Pixels.data(), image.PictureWidth,
                                                         image.PictureHeight, 4);
            }
            if (picture) {
                scaled.reset(image.Stretch ? picture->copy(model.Width(), model.Height()) : picture->copy());
                widget->image(scaled.get());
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

Fl_Widget* WidgetOf(const Control& control) {
    auto* peer = dynamic_cast<FltkPeer*>(control.PeerObject.get());
    return peer ? peer->widget : nullptr;
}

void FocusFromToolkit(Control& control) {
    bool saved = gImpl->focusFromToolkit;
    gImpl->focusFromToolkit = true;
    auto* peer = dynamic_cast<FltkPeer*>(control.PeerObject.get());
    auto* edit = dynamic_cast<CustomEdit*>(&control);
    auto* input = edit && peer && peer->widget ? dynamic_cast<Fl_Input_*>(peer->widget) : nullptr;
    int position = input ? input->position() : 0, mark = input ? input->mark() : 0;
    control.UserFocus();
    if (input && (input->position() != position || input->mark() != mark)) {
        input->position(position, mark);
        int a = std::min(position, mark), b = std::max(position, mark);
        int start = static_cast<int>(FromWidgetText(input->value(), a).size());
        int end = static_cast<int>(FromWidgetText(input->value(), b).size());
        edit->SetSelection(start, end - start);
    }
    gImpl->focusFromToolkit = saved;
}

// The stop of the form that holds the toolkit's focus: the innermost one whose widget is or contains
// the focused widget (a page control contains the fields of its page); null when none does.
Control* FocusedStop(Form& form) {
    Fl_Widget* focus = Fl::focus();
    if (!focus) return nullptr;
    Control* found = nullptr;
    // Children come after their parents: the last stop that holds the focus is the innermost.
    for (Control* stop : form.TabStops()) {
        Fl_Widget* widget = WidgetOf(*stop);
        if (widget && (widget == focus || widget->contains(focus))) found = stop;
    }
    return found;
}

// The form whose window holds the toolkit's focus follows it there.
void FollowToolkitFocus() {
    Control* stop = gImpl->ToolkitFocus();
    if (!stop) return;
    if (Form* form = stop->GetForm(); form && stop != form->ActiveControl()) FocusFromToolkit(*stop);
}

Control* FltkBackendImpl::ToolkitFocus() {
    Fl_Widget* focus = display_ ? Fl::focus() : nullptr;
    if (!focus) return nullptr;
    auto* formWindow = dynamic_cast<FormWindow*>(focus->as_window() ? focus->as_window() : focus->top_window());
    return formWindow ? FocusedStop(formWindow->model) : nullptr;
}

// Tab and Shift+Tab in a form's window move the form's focus (the order is the form's, whatever
// groups the widgets sit in), unless a memo that takes tabs has the focus or a menu is open (the keys
// are the menu's then, though they arrive at the window beneath it).
int HandleEvent(int event, Fl_Window* window) {
    auto* formWindow = dynamic_cast<FormWindow*>(window);
    if (event != FL_KEYBOARD || Fl::event_key() != FL_Tab || !formWindow || Fl::grab() ||
        (Fl::event_state() & (FL_CTRL | FL_ALT)))
        return Fl::handle_(event, window);
    Form& form = formWindow->model;
    // The toolkit's focus may sit on a widget the form was not told about: the form's focus starts
    // from there.
    if (Control* stop = FocusedStop(form); stop && stop != form.ActiveControl()) FocusFromToolkit(*stop);
    auto* memo = dynamic_cast<Memo*>(form.ActiveControl());
    if (memo && memo->WantTabs) return Fl::handle_(event, window);
    form.UserKey(vkTab, ShiftOf(Fl::event_state()), 9);
    return 1;
}

// Every event passes here first. When the toolkit's focus moved while it was handled (a click on a
// button, a list or the tabs, the toolkit's arrow-key moves), the form's focus follows: the form and
// the toolkit agree on the focus after every event.
int DispatchEvent(int event, Fl_Window* window) {
    Fl_Widget* before = Fl::focus();
    int handled = HandleEvent(event, window);
    if (Fl::focus() != before) FollowToolkitFocus();
    return handled;
}

int FormWindow::handle(int event) {
    if (event == FL_PUSH && Fl::event_button() == FL_LEFT_MOUSE && model.OnHitTest &&
        model.OnHitTest({Fl::event_x_root(), Fl::event_y_root()}) == 17) {
        gripDrag = true;
        dragStart = {Fl::event_x_root(), Fl::event_y_root()};
        sizeAtStart = {model.Width(), model.Height()};
        return 1;
    }
    if (gripDrag && (event == FL_DRAG || event == FL_RELEASE)) {
        // The release also sizes: moves reported late arrive after it.
        if (event == FL_RELEASE) gripDrag = false;
        model.UserResize(sizeAtStart.X + Fl::event_x_root() - dragStart.X,
                         sizeAtStart.Y + Fl::event_y_root() - dragStart.Y);
        return 1;
    }
    if (event == FL_SHORTCUT || event == FL_KEYBOARD) {
        int key = Fl::event_key();
        if (key == FL_Escape) return model.UserKey(vkEscape, ShiftOf(Fl::event_state()), 27), 1;
        if (key == FL_Enter || key == FL_KP_Enter)
            return model.UserKey(vkReturn, ShiftOf(Fl::event_state()), 13), 1;
    }
    return Fl_Double_Window::handle(event);
}

void FormWindow::resize(int x, int y, int w, int h) {
    bool sized = w != this->w() || h != this->h();
    Fl_Double_Window::resize(x, y, w, h);
    if (syncing) return;
    int frameW = model.Width() - model.ClientWidth(), frameH = model.Height() - model.ClientHeight();
    Point origin = model.ClientOrigin();
    syncing = true;
    model.SetBounds(x - origin.X, y - origin.Y, w + frameW, h + frameH);
    syncing = false;
    if (sized) model.NotifyResized();
    for (Control* child : model.Children()) SyncTree(*child);
}

void FormWindow::draw() {
    Fl_Double_Window::draw();
    const Rect& grip = model.SizeGrip;
    if (model.Sizeable && grip.Right > grip.Left) {
        // Three diagonal ridges in the bottom-right corner.
        for (int i = 0; i < 3; ++i) {
            int offset = 4 + i * 4;
            fl_color(FL_DARK3);
            fl_line(grip.Right - offset, grip.Bottom - 1, grip.Right - 1, grip.Bottom - offset);
            fl_color(FL_LIGHT3);
            fl_line(grip.Right - offset + 1, grip.Bottom - 1, grip.Right - 1, grip.Bottom - offset + 1);
        }
    }
    if (!gImpl) return;
    Point origin = model.ClientToScreen({0, 0});
    for (const auto& frame : gImpl->LastScreenFrames) {
        fl_color(fl_rgb_color((frame.Colour >> 16) & 0xFF, (frame.Colour >> 8) & 0xFF, frame.Colour & 0xFF));
        fl_line_style(FL_SOLID, 2);
        fl_rect(frame.Bounds.Left - origin.X, frame.Bounds.Top - origin.Y,
                frame.Bounds.Right - frame.Bounds.Left, frame.Bounds.Bottom - frame.Bounds.Top);
        std::string text = Utf8(frame.Label);
        fl_font(FL_HELVETICA, 10);
        fl_draw(text.c_str(), frame.Bounds.Left - origin.X + 1,
                frame.Bounds.Top - origin.Y + 1 + fl_height());
        fl_line_style(0);
    }
}

void RecordDrawnMenuLabel(const std::string& text, Rect bounds) {
    if (!gImpl || !gImpl->recordingMenu) return;
    auto& drawn = gImpl->DrawnMenuLabels;
    // A redrawn entry replaces its earlier record; the record stays small.
    for (auto& entry : drawn)
        if (entry.Bounds.Left == bounds.Left && entry.Bounds.Top == bounds.Top) {
            entry = {text, bounds};
            return;
        }
    if (drawn.size() >= 256) drawn.erase(drawn.begin());
    drawn.push_back({text, bounds});
}

void FltkBackendImpl::OpenDisplay() {
    if (display_) return;
    if (fl_display) {
        // The host's own windows use the toolkit already: ours join its connection.
        display_ = fl_display;
    } else {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) throw Error("No display to open windows on (DISPLAY is not set).");
        Display* display = XOpenDisplay(name);
        if (!display) throw Error("Could not open the display " + std::string(name) + ".");
        fl_open_display(display);
        display_ = display;
    }
    Fl::set_labeltype(kMenuLabelType, DrawMenuEntryLabel, MeasureMenuEntryLabel);
    Fl::set_labeltype(kMenuSeparatorType, DrawMenuSeparator, MeasureMenuSeparator);
    previousDispatch_ = Fl::event_dispatch();
    Fl::event_dispatch(DispatchEvent);
    previousScheme_ = Fl::scheme() ? Fl::scheme() : "";
    Fl::scheme("gtk+");
}

bool FltkBackendImpl::KeyHeld(int virtualKey) {
    KeySym left, right;
    switch (virtualKey) {
        case vkShift:
            left = XK_Shift_L, right = XK_Shift_R;
            break;
        case vkControl:
            left = XK_Control_L, right = XK_Control_R;
            break;
        default:
            return false;
    }
    try {
        OpenDisplay();
    } catch (const Error&) {
        return false;
    }
    // The server's own state of the keyboard, not the last event seen: the keys may have gone down
    // before any window of ours had the focus.
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (KeySym sym : {left, right}) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
}

// A new widget for the control as it is now (its style decides the widget's class).
Fl_Widget* CreateWidget(Control& control) {
    Fl_Group* savedCurrent = Fl_Group::current();
    Fl_Group::current(nullptr);
    Fl_Widget* widget = nullptr;
    switch (control.Kind()) {
        case ControlKind::Form: {
            auto& form = static_cast<Form&>(control);
            auto* window = new FormWindow(form);
            window->end();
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

void FltkBackendImpl::Attach(Control& control) {
    if (!display_ || control.PeerObject) return;
    Fl_Widget* widget = CreateWidget(control);
    if (!widget) return;
    if (control.Kind() != ControlKind::Form) {
        Fl_Group* container = ContainerOf(control);
        if (!container) {
            delete widget;
            return;
        }
        container->add(widget);
    }
    control.PeerObject = std::make_unique<FltkPeer>(control, widget);
    control.PeerObject->Sync();
}

// The form a modal form is modal over: its owner when that is a shown form with a frame, else the
// form with a frame shown most recently before it (a file chooser's owner is a frameless helper).
Form* ModalParent(Form& form) {
    const std::vector<Form*>& shown = gImpl->ShownForms;
    for (Form* candidate : shown)
        if (candidate != &form && candidate->Handle() == form.Owner() && !candidate->Borderless) return candidate;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (*it != &form && !(*it)->Borderless && (*it)->Showing()) return *it;
    return nullptr;
}

// Tells the window manager that a shown window is modal, and transient for `over` (when there is one).
void MarkModal(Fl_Window& window, Fl_Window* over) {
    Window xid = fl_xid(&window);
    if (!xid) return;
    if (over && over->shown()) XSetTransientForHint(fl_display, xid, fl_xid(over));
    Atom state = XInternAtom(fl_display, "_NET_WM_STATE", False);
    Atom modal = XInternAtom(fl_display, "_NET_WM_STATE_MODAL", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool marked = false;
    if (XGetWindowProperty(fl_display, xid, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) marked = marked || atoms[i] == modal;
    }
    if (data) XFree(data);
    if (!marked)
        XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<unsigned char*>(&modal), 1);
}

// Gives the keyboard to a shown window of ours, unless another program's window has it (no window
// manager may run to hand it on). False while the window is not yet on the screen.
bool ClaimKeyboard(Fl_Window& window) {
    Window xid = fl_xid(&window);
    XWindowAttributes attributes;
    if (!xid || !XGetWindowAttributes(fl_display, xid, &attributes) || attributes.map_state != IsViewable)
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(fl_display, &focus, &revert);
    if (focus == xid) return true;
    bool ours = focus == None || focus == PointerRoot || focus == RootWindow(fl_display, fl_screen);
    for (Fl_Window* w = Fl::first_window(); w && !ours; w = Fl::next_window(w)) ours = fl_xid(w) == focus;
    if (ours) XSetInputFocus(fl_display, xid, RevertToParent, CurrentTime);
    return true;
}

void FltkBackendImpl::ShowForm(Form& form) {
    auto* peer = dynamic_cast<FltkPeer*>(form.PeerObject.get());
    if (!peer) return;
    peer->Sync();
    for (Control* child : form.Children()) SyncTree(*child);
    auto* window = static_cast<FormWindow*>(peer->widget);
    if (form.Borderless && !window->shown()) window->border(0);
    if (form.InModalLoop())
        window->set_modal();
    else
        window->set_non_modal();
    // A modal form's window is made when it is shown (so that the toolkit makes it its modal window:
    // events for the windows beneath are refused, the keyboard focus stays inside), above the form it
    // is modal over and transient for it, with the modal state for the window manager.
    Form* over = form.InModalLoop() ? ModalParent(form) : nullptr;
    Fl_Window* overWindow = over ? static_cast<Fl_Window*>(WidgetOf(*over)) : nullptr;
    if (!window->shown() && overWindow && overWindow->shown()) Fl::first_window(overWindow);
    window->show();
    if (form.InModalLoop()) MarkModal(*window, overWindow);
    // The control the form focused before it was shown gets the toolkit's focus now.
    if (Control* active = form.ActiveControl()) FocusChanged(form, active);
    Fl::check();
}

void FltkBackendImpl::FocusChanged(Form&, Control* control) {
    if (focusFromToolkit || !control || !display_) return;
    Fl_Widget* widget = WidgetOf(*control);
    if (!widget || !widget->visible_r()) return;
    // Not before the window is shown: the toolkit would make the window to give it the focus, before
    // it is modal. ShowForm hands the focus on once it is.
    if (Fl_Window* window = widget->top_window(); !window || !window->shown()) return;
    Fl_Widget* focus = Fl::focus();
    if (control->Kind() == ControlKind::PageControl) {
        // The tabs themselves hold the focus (the arrow keys then change the page); taking it the
        // toolkit's way would hand it on to a field of the page.
        if (focus != widget && widget->visible_focus()) {
            Fl::focus(widget);
            widget->redraw();
        }
        return;
    }
    if (focus && (focus == widget || widget->contains(focus))) return;
    widget->take_focus();
    // An edit may have been given a selection of the toolkit's own on entry: it shows the model's.
    if (dynamic_cast<CustomEdit*>(control)) control->Changed();
}

void FltkBackendImpl::HideForm(Form& form) {
    auto* peer = dynamic_cast<FltkPeer*>(form.PeerObject.get());
    if (peer && peer->widget) peer->widget->hide();
    // The keys go to the focused control of the form shown before (the one a box was over) again,
    // wherever the pointer is: the toolkit would otherwise give the focus to the window beneath the
    // pointer, or to none.
    if (display_ && !ShownForms.empty() && ShownForms.back() != &form) {
        Form& active = *ShownForms.back();
        if (auto* window = static_cast<Fl_Window*>(WidgetOf(active)); window && window->shown())
            ClaimKeyboard(*window);
        if (Control* control = active.ActiveControl()) FocusChanged(active, control);
    }
    if (display_) Fl::check();
}

void FltkBackendImpl::RunModal(Form& form) {
    auto* peer = dynamic_cast<FltkPeer*>(form.PeerObject.get());
    // The keyboard comes to the modal window once it is on the screen.
    bool keyboard = !peer || !peer->widget;
    while (true) {
        if (form.EndModalWanted() || !form.Showing()) return;
        if (!keyboard) keyboard = ClaimKeyboard(*static_cast<Fl_Window*>(peer->widget));
        if (peer && peer->widget && !peer->widget->visible()) form.UserClose();
        Fl_Tooltip::enable(ShowHints);
        Fl::wait(0.05);
    }
}

void FltkBackendImpl::PopupMenuAt(PopupMenu& popup, int x, int y) {
    if (!display_) return;
    DrawnMenuLabels.clear();
    MenuArray array;
    array.AddLevel(popup.Items);
    array.items.push_back(Fl_Menu_Item{});
    if (array.items.size() < 2) return;
    Fl_Window* window = Fl::first_window();
    int wx = window ? x - window->x_root() : x, wy = window ? y - window->y_root() : y;
    recordingMenu = true;
    const Fl_Menu_Item* chosen = array.items[0].popup(wx, wy);
    recordingMenu = false;
    if (chosen && chosen->user_data()) static_cast<MenuItem*>(chosen->user_data())->UserClick();
}

void TimerTick(void* data) {
    auto* timer = static_cast<Timer*>(data);
    if (!gImpl || !gImpl->timers.count(timer)) return;
    timer->Fire();
    if (gImpl->timers.count(timer) && timer->Enabled())
        Fl::repeat_timeout(timer->Interval / 1000.0, TimerTick, timer);
}

void FltkBackendImpl::TimerChanged(Timer& timer) {
    Fl::remove_timeout(TimerTick, &timer);
    timers.erase(&timer);
    if (timer.Enabled()) {
        timers.insert(&timer);
        Fl::add_timeout(timer.Interval / 1000.0, TimerTick, &timer);
    }
}

void FltkBackendImpl::TimerDestroyed(Timer& timer) {
    Fl::remove_timeout(TimerTick, &timer);
    timers.erase(&timer);
}

void FltkBackendImpl::Release() {
    for (Timer* timer : timers) Fl::remove_timeout(TimerTick, timer);
    timers.clear();
    if (!display_) return;
    // The hook and the label types point into this module, which the host may unload next; the
    // label types draw as plain labels again. The display stays open: the toolkit keeps fonts and
    // windows of its own on it.
    if (Fl::event_dispatch() == DispatchEvent) Fl::event_dispatch(previousDispatch_);
    Fl::set_labeltype(kMenuLabelType, fl_normal_label, fl_normal_measure);
    Fl::set_labeltype(kMenuSeparatorType, fl_normal_label, fl_normal_measure);
    Fl::scheme(previousScheme_.empty() ? "none" : previousScheme_.c_str());
    display_ = nullptr;
}

}  // namespace

void ReleaseToolkit() {
    if (gImpl) gImpl->Release();
}

void KeepToolkitLoaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Fl::check), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

namespace {
// Run when the module unloads: the toolkit is released in case the host unloads without a shutdown,
// and the backend lets go of the memory its lists hold (it stays, empty, for any static window that
// goes after it).
struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
        ReleaseToolkit();
        if (!gImpl) return;
        std::vector<Form*>().swap(gImpl->ShownForms);
        std::vector<Backend::DrawnLabel>().swap(gImpl->DrawnMenuLabels);
        std::vector<Backend::ScreenFrame>().swap(gImpl->LastScreenFrames);
        std::u16string().swap(gImpl->Clipboard);
    }
} gReleaseAtUnload;
}  // namespace

Backend& FltkBackend() {
    // In the module's own storage and never destroyed: windows held by static objects outlive every
    // other static.
    alignas(FltkBackendImpl) static unsigned char storage[sizeof(FltkBackendImpl)];
    static FltkBackendImpl* backend = new (storage) FltkBackendImpl;
    gImpl = backend;
    return *backend;
}

}  // namespace gui
