// The FLTK backend: every control of the model gets a widget; widget input becomes the model's
// User... operations, and every change of the model is copied into the widget.
#include <FL/Fl_Menu_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <utility>

#include "gui/FltkBackendImpl.h"
#include "os/ProcessInfo.h"

// The toolkit's plain label drawing: its library exports these two, its headers do not declare them.
void fl_normal_label(const Fl_Label*, int, int, int, int, Fl_Align);
void fl_normal_measure(const Fl_Label*, int&, int&);

namespace gui::fltk {

FltkBackendImpl* gImpl = nullptr;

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
    // A key its focused control did not take: the form's shortcut or none, never the answered form's.
    if (event == FL_SHORTCUT && KeyForFormBeneath(window)) {
        Fl::e_number = FL_SHORTCUT;
        window->handle(FL_SHORTCUT);
        return 1;
    }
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
    GiveInputContextBack();
    if (event == FL_PUSH && !CommitComposition()) {
        // Handled again after the keys pressed before it: not a second click of a double click then.
        Fl::event_is_click(0);
        return 1;
    }
    if (event == FL_KEYBOARD) KeyPassedInputMethod();
    Fl_Widget* before = Fl::focus();
    int handled = 0;
    {
        UserInputHandled input(event);
        handled = HandleEvent(event, window);
    }
    if (Fl::focus() != before) FollowToolkitFocus();
    return handled;
}

int FormWindow::handle(int event) {
    if (event == FL_SHOW) {
        int handled = Fl_Double_Window::handle(event);
        if (shown()) WindowMapped(*this);
        return handled;
    }
    // The window gets the keyboard back (a box over it closed, the window manager focused it): the
    // form's focused control takes it, not the widget the toolkit remembered (which may be the button
    // that opened the box, when the form has moved its focus since).
    if (event == FL_FOCUS) {
        Fl_Widget* widget = model.ActiveControl() ? WidgetOf(*model.ActiveControl()) : nullptr;
        if (widget && widget != this && widget->visible_r() && widget->take_focus()) return 1;
    }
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

bool FltkBackendImpl::DisplayLost() {
    if (lost_) return true;
    if (!display_ || !ConnectionBroken()) return false;
    // The toolkit no longer waits on its socket. The connection is not closed: the toolkit's state of it
    // (left over below) stays valid, and every request on it does nothing. Xlib may call the connection's
    // handlers again on any later request: the module that holds them stays loaded.
    Fl::remove_fd(ConnectionNumber(display_));
    os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&ConnectionBroken));
    DropConnectionState();
    broken_ = display_;
    display_ = nullptr;
    lost_ = true;
    ++breaks_;
    return true;
}

void FltkBackendImpl::DropConnectionState() {
    // The toolkit's one graphics context: the toolkit makes it once and keeps it for every window.
    if (fl_gc) brokenContext_ = fl_gc;
    // Every window of the toolkit is ours (the connection is): each lets go of its X window and buffers.
    std::vector<Fl_Window*> shown;
    for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
        shown.push_back(window);
    for (Fl_Window* window : shown) window->hide();
    // Pictures kept on the server are made again on the next one.
    for (FltkPeer* peer : pictured) {
        if (peer->scaled) peer->scaled->uncache();
        if (peer->picture) peer->picture->uncache();
    }
    // Fonts opened on the connection: the toolkit drops a face's fonts when the face is given another
    // name, and opens them again on the next connection when it is next drawn.
    for (int face = 0; face < FL_FREE_FONT; ++face) {
        const char* name = Fl::get_font(static_cast<Fl_Font>(face));
        if (!name) continue;
        Fl::set_font(static_cast<Fl_Font>(face), "");
        Fl::set_font(static_cast<Fl_Font>(face), name);
    }
    fl_window = 0;
}

void FltkBackendImpl::Reopen() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        throw Error(
            "The connection to the display was lost; it cannot be opened again (DISPLAY is not set).");
    Display* display = XOpenDisplay(name);
    if (!display)
        throw Error("The connection to the display was lost; it could not be opened again (" +
                    std::string(name) + ").");
    // Watched before the toolkit's first request on it; the broken one stays watched as broken.
    WatchConnection(display);
    BeginInputMethod(display, true);
    {
        InputMethodLocale locale;
        InputMethodBound bound;
        fl_open_display(display);
        OpenInputMethod(display, true);
    }
    if (brokenContext_) {
        RebindGraphicsContext(brokenContext_, broken_, display);
        fl_gc = brokenContext_;
    }
    DrawTextOnCurrentConnection();
    Fl::call_screen_init();
    display_ = display;
    lost_ = false;
}

// A menu (a pop-up, a drop-down list) runs a loop of its own that ends only on a key or a click, which
// a broken connection never brings, and which must not pick an entry for a dialog whose window another
// program destroyed: checked before each of the toolkit's waits, an open menu is ended as Escape ends
// it, and the loop of the dialog beneath it then answers the error.
void EndMenuOnLostWindow(void*) {
    auto* menu = dynamic_cast<Fl_Menu_Window*>(Fl::grab());
    const bool destroyed = gImpl && std::exchange(gImpl->windowDestroyed, false);
    if (!menu || !(ConnectionBroken() || destroyed)) return;
    const int key = Fl::e_keysym, state = Fl::e_state;
    Fl::e_keysym = FL_Escape;
    Fl::e_state = 0;
    Fl::handle(FL_KEYBOARD, menu);
    Fl::e_keysym = key;
    Fl::e_state = state;
}

void FltkBackendImpl::OpenDisplay() {
    // A connection of ours that ended since it was last used (the server went away between two calls)
    // is opened again now, not found broken half-way through the call.
    if (display_ && ownDisplay_) CheckConnection(display_);
    if (display_ && !DisplayLost()) {
        // Kept from an earlier call: an input method that went away since is let go of before it is used.
        if (ownDisplay_) SettleInputMethod(display_, ShownForms.empty());
        return;
    }
    if (lost_) {
        // A break happens only to a connection this backend opened: it opens the display again.
        Reopen();
    } else if (fl_display) {
        // The host's own windows use the toolkit already: ours join its connection (and its handlers),
        // or the connection we opened before a release.
        display_ = fl_display;
        if (ownDisplay_) WatchConnection(fl_display);
        // On the connection we opened, the exchanges with the input method are bounded again.
        OpenInputMethod(fl_display, ownDisplay_);
    } else {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) throw Error("No display to open windows on (DISPLAY is not set).");
        Display* display = XOpenDisplay(name);
        if (!display) throw Error("Could not open the display " + std::string(name) + ".");
        // Watched before the toolkit's first request on it.
        WatchConnection(display);
        BeginInputMethod(display, true);
        {
            InputMethodLocale locale;
            InputMethodBound bound;
            fl_open_display(display);
            OpenInputMethod(display, true);
        }
        display_ = display;
        ownDisplay_ = true;
    }
    DrawTextOnCurrentConnection();
    if (hooked_) return;
    Fl::set_labeltype(kMenuLabelType, DrawMenuEntryLabel, MeasureMenuEntryLabel);
    Fl::set_labeltype(kMenuSeparatorType, DrawMenuSeparator, MeasureMenuSeparator);
    previousDispatch_ = Fl::event_dispatch();
    Fl::event_dispatch(DispatchEvent);
    previousScheme_ = Fl::scheme() ? Fl::scheme() : "";
    Fl::scheme("gtk+");
    Fl::add_check(EndMenuOnLostWindow);
    Fl::add_system_handler(WindowDestroyedByOthers, nullptr);
    hooked_ = true;
}

Rect FltkBackendImpl::WorkArea(Point at) {
    if (!display_ || DisplayLost()) return {0, 0, 1024, 768};
    // Our windows open on the display's default screen (":0.1" names the second). Where the display has
    // more than one screen, the toolkit counts those as its screens, each from (0, 0), and measures the
    // first one for any of them: the default screen is measured here. A display of one screen may span
    // several monitors, which the toolkit counts: the one that holds the point.
    const int screen = DefaultScreen(display_);
    Rect area{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
    if (ScreenCount(display_) == 1) {
        int x = 0, y = 0, w = 0, h = 0;
        Fl::screen_xywh(x, y, w, h, at.X, at.Y);
        if (w > 0 && h > 0) area = {x, y, x + w, y + h};
    }
    // What the window manager leaves to windows on the current desktop (none runs: all of it).
    auto cardinals = [this, screen](const char* name, long offset, long count, std::vector<long>* values) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = XGetWindowProperty(display_, RootWindow(display_, screen), XInternAtom(display_, name, False),
                                        offset, count, False, XA_CARDINAL, &type, &format, &items, &after,
                                        &data) == Success &&
                     data && format == 32 && items > 0 && items <= static_cast<unsigned long>(count);
        if (found) values->assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
        if (data) XFree(data);
        return found;
    };
    std::vector<long> desktop, work;
    long current = cardinals("_NET_CURRENT_DESKTOP", 0, 1, &desktop) ? desktop[0] : 0;
    if (current < 0 || current >= 1024) current = 0;
    // Read from its start: an offset past a shorter property is a protocol error, which on the host's
    // connection is the host's. A window manager that publishes one rectangle for all its desktops has
    // only the first.
    if (cardinals("_NET_WORKAREA", 0, (current + 1) * 4, &work) && work.size() >= 4) {
        const std::size_t at = work.size() >= static_cast<std::size_t>(current + 1) * 4 ? current * 4 : 0;
        const long* r = work.data() + at;
        Rect inside{std::max<int>(area.Left, r[0]), std::max<int>(area.Top, r[1]),
                    std::min<int>(area.Right, r[0] + r[2]), std::min<int>(area.Bottom, r[1] + r[3])};
        if (r[2] > 0 && r[3] > 0 && inside.Right > inside.Left && inside.Bottom > inside.Top) area = inside;
    }
    return area;
}

namespace {

// How long the window manager is given to say what frame it would put around a window.
constexpr std::chrono::milliseconds kFrameAnswerBound{1000};

// Up to `count` 32-bit values of a property of a window that exists (ours, or the root); empty when
// it is not set or is of another form.
std::vector<long> Cardinals(Display* display, Window window, Atom property, Atom type, long count) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, property, 0, count, False, type, &actual, &format, &items, &after,
                           &data) == Success &&
        data && format == 32 && actual == type)
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    if (data) XFree(data);
    return values;
}

struct FrameNotice {
    Window window;
    Atom property;
};

Bool IsFrameNotice(Display*, XEvent* event, XPointer arg) {
    const auto* notice = reinterpret_cast<const FrameNotice*>(arg);
    return event->type == PropertyNotify && event->xproperty.window == notice->window &&
           event->xproperty.atom == notice->property;
}

// The frame the window manager told on a window (left, right, top, bottom), where it did.
std::optional<FrameExtents> ToldFrame(Display* display, Window window) {
    std::vector<long> sides =
        Cardinals(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4);
    if (sides.size() != 4 ||
        !std::all_of(sides.begin(), sides.end(), [](long side) { return side >= 0 && side < 1000; }))
        return std::nullopt;
    return FrameExtents{static_cast<int>(sides[0]), static_cast<int>(sides[2]), static_cast<int>(sides[1]),
                        static_cast<int>(sides[3])};
}

Bool IsPropertyNoticeOf(Display*, XEvent* event, XPointer window) {
    return event->type == PropertyNotify && event->xproperty.window == *reinterpret_cast<Window*>(window);
}

// Takes the property notices queued for a window of ours that no one else reads.
void DrainPropertyNotices(Display* display, Window window) {
    XEvent event;
    while (XCheckIfEvent(display, &event, IsPropertyNoticeOf, reinterpret_cast<XPointer>(&window))) {
    }
}

}  // namespace

void FltkBackendImpl::NoteFrameToldLate() {
    FrameManager& manager = frameManager_;
    if (!manager.unframed) return;
    // Only on our own connection (where a window destroyed meanwhile costs no error the host would see).
    if (!display_ || manager.display != display_ || !ownDisplay_ || DisplayLost()) {
        manager.unframed = 0;
        return;
    }
    if (std::optional<FrameExtents> frame = ToldFrame(display_, manager.unframed)) {
        manager.seen[manager.unframedKind] = frame;
        manager.mute = false;
        manager.unframed = 0;
    }
}

void FltkBackendImpl::DropUnansweredFrameQuestion() {
    FrameManager& manager = frameManager_;
    const Window probe = std::exchange(manager.unanswered, 0);
    // On a connection that broke or was let go of, the window went with it.
    if (!probe || !display_ || manager.display != display_ || DisplayLost()) return;
    // Another program may have destroyed it meanwhile: no refusal reaches the host's handler.
    IgnoringRefusals(display_, [&] { XDestroyWindow(display_, probe); });
    // The notices of its answer (or of other changes to it) are not left queued for the toolkit.
    DrainPropertyNotices(display_, probe);
    XFlush(display_);
}

std::optional<FrameExtents> FltkBackendImpl::WindowFrame(const Form& form) {
    if (!display_ || DisplayLost() || form.Borderless) return std::nullopt;
    // The requests here cannot fail (the root's properties, windows of our own), so that none reaches
    // the host's error handler when the connection is the host's.
    const Window root = RootWindow(display_, DefaultScreen(display_));
    auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
    // A window manager says that it runs with its check window on the root (one that ended may have
    // left it there: it answers nothing, and is found silent once).
    std::vector<long> check = Cardinals(display_, root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 1);
    if (check.empty() || check[0] == 0) return std::nullopt;
    FrameManager& manager = frameManager_;
    if (manager.display != display_ || manager.check != static_cast<Window>(check[0])) {
        // The question left to another manager (or on another connection) gets no answer now.
        DropUnansweredFrameQuestion();
        manager = FrameManager{};
        manager.display = display_;
        manager.check = static_cast<Window>(check[0]);
    }
    const int kind = form.Sizeable ? 1 : 0;
    std::optional<FrameExtents>& seen = manager.seen[kind];
    const Atom extents = atom("_NET_FRAME_EXTENTS");
    auto read = [this](Window window) { return ToldFrame(display_, window); };
    NoteFrameToldLate();
    // Bounded: a window manager that is busy or stopped is not waited for beyond it.
    auto waitFor = [this](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kFrameAnswerBound;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0 || DisplayLost()) return false;
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            poll(&ready, 1, static_cast<int>(std::min<long long>(left, 20)));
        }
        return true;
    };

    // A manager that answered too late for an earlier window (it was busy or stopped for a while) may
    // have answered since: what it said counts for windows of that kind, and it is asked again. One
    // that has not answered yet is not waited for again.
    if (manager.unanswered) {
        std::optional<FrameExtents> late;
        IgnoringRefusals(display_, [&] { late = read(manager.unanswered); });
        if (DisplayLost()) return std::nullopt;
        if (late) {
            manager.seen[manager.unansweredKind] = late;
            // Asked again, unless it was late twice running (then what it said late stands, and no
            // window waits for it again).
            manager.silent = manager.lateAnswers >= 2;
            DropUnansweredFrameQuestion();
        }
    }

    // A shown window carries the frame the manager put around it once the manager has taken it. It is
    // waited for where the manager tells frames in no other way (what an earlier window had is a guess:
    // the manager may have been restarted or given another style since), on our own connection only
    // (where a window another client destroyed meanwhile costs no error the host would see). Not taken
    // yet by a manager that answers questions: it is asked, as for a window not yet shown.
    auto* window = static_cast<Fl_Window*>(WidgetOf(form));
    if (window && window->shown() && fl_xid(window)) {
        const Window xid = fl_xid(window);
        std::optional<FrameExtents> frame = read(xid);
        if (!frame && manager.silent && !manager.mute && ownDisplay_ &&
            !waitFor([&] { return (frame = read(xid)).has_value(); }) && !DisplayLost()) {
            // Looked at again later (NoteFrameToldLate): the manager may only have been busy.
            manager.mute = true;
            manager.unframed = xid;
            manager.unframedKind = kind;
        }
        if (frame) return seen = frame;
    }
    if (manager.silent) return seen;
    const Atom request = atom("_NET_REQUEST_FRAME_EXTENTS");
    std::vector<long> supported = Cardinals(display_, root, atom("_NET_SUPPORTED"), XA_ATOM, 4096);
    if (std::find(supported.begin(), supported.end(), static_cast<long>(request)) == supported.end()) {
        manager.silent = true;
        return seen;
    }

    // Asked before the window is shown: an unmapped window of the form's kind (a fixed one has no handle
    // to drag) is asked about, and the manager answers by setting the frame's extents on it.
    const int width = std::max(1, form.ClientWidth()), height = std::max(1, form.ClientHeight());
    Window probe = XCreateSimpleWindow(display_, root, 0, 0, width, height, 0, 0, 0);
    if (XSizeHints* hints = XAllocSizeHints()) {
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = form.Sizeable ? 1 : width;
        hints->min_height = form.Sizeable ? 1 : height;
        hints->max_width = form.Sizeable ? 32767 : width;
        hints->max_height = form.Sizeable ? 32767 : height;
        XSetWMNormalHints(display_, probe, hints);
        XFree(hints);
    }
    // Only the answer is listened for (no notice of our own hints is left queued).
    XSelectInput(display_, probe, PropertyChangeMask);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = probe;
    message.xclient.message_type = request;
    message.xclient.format = 32;
    XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display_);
    // Events for other windows stay queued for the toolkit.
    FrameNotice notice{probe, extents};
    XEvent event;
    const bool answered = waitFor([&] {
        return XCheckIfEvent(display_, &event, IsFrameNotice, reinterpret_cast<XPointer>(&notice)) != 0;
    });
    if (DisplayLost()) return std::nullopt;
    // The answer is read at once (the manager may take it back soon), and the window is no longer
    // listened to: what the manager does to it later (a late answer, or taking the answer back) would
    // otherwise reach the toolkit, or the host's own event loop on its connection. Notices sent before
    // are taken. (Another program may have destroyed it meanwhile: no refusal reaches the host's handler.)
    std::optional<FrameExtents> frame;
    IgnoringRefusals(display_, [&] {
        if (answered) frame = read(probe);
        XSelectInput(display_, probe, NoEventMask);
        XSync(display_, False);
    });
    DrainPropertyNotices(display_, probe);
    if (DisplayLost()) return std::nullopt;
    if (!answered) {
        // Kept for its answer, which may still come: it is read from the window at the next placement.
        manager.silent = true;
        manager.unanswered = probe;
        manager.unansweredKind = kind;
        ++manager.lateAnswers;
        return seen;
    }
    manager.lateAnswers = 0;
    IgnoringRefusals(display_, [&] { XDestroyWindow(display_, probe); });
    XFlush(display_);
    // What it said stands for windows of this kind when a later question goes unanswered in time.
    if (frame) seen = frame;
    return seen;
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

void FltkBackendImpl::FocusChanged(Form&, Control* control) {
    if (focusFromToolkit || !control || !display_) return;
    // The toolkit ends the composition of the field that loses the focus (an exchange with the input method).
    InputMethodBound bound;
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

void FltkBackendImpl::PopupMenuAt(PopupMenu& popup, int x, int y) {
    if (!display_ || DisplayLost()) return;
    DrawnMenuLabels.clear();
    MenuArray array;
    array.AddLevel(popup.Items);
    array.items.push_back(Fl_Menu_Item{});
    if (array.items.size() < 2) return;
    Fl_Window* window = Fl::first_window();
    int wx = window ? x - window->x_root() : x, wy = window ? y - window->y_root() : y;
    recordingMenu = true;
    OurWindowsGuarded guarded(fl_display);
    const Fl_Menu_Item* chosen = array.items[0].popup(wx, wy);
    recordingMenu = false;
    // A menu ended by a broken connection picked nothing.
    if (ConnectionBroken()) return;
    if (chosen && chosen->user_data()) static_cast<MenuItem*>(chosen->user_data())->UserClick();
}

void TimerTick(void* data) {
    auto* timer = static_cast<Timer*>(data);
    if (!gImpl || !gImpl->timers.count(timer)) return;
    {
        TimerRunning running;
        timer->Fire();
    }
    // The host's handler may have put in an error handler of its own over ours.
    KeepOurHandlerFirst();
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
    StopKeepingCopiedText();
    if (!hooked_) return;
    hooked_ = false;
    // The hook and the label types point into this module, which the host may unload next; the
    // label types draw as plain labels again. The display stays open: the toolkit keeps fonts and
    // windows of its own on it.
    if (Fl::event_dispatch() == DispatchEvent) Fl::event_dispatch(previousDispatch_);
    Fl::remove_check(EndMenuOnLostWindow);
    Fl::remove_system_handler(WindowDestroyedByOthers);
    Fl::set_labeltype(kMenuLabelType, fl_normal_label, fl_normal_measure);
    Fl::set_labeltype(kMenuSeparatorType, fl_normal_label, fl_normal_measure);
    Fl::scheme(previousScheme_.empty() ? "none" : previousScheme_.c_str());
    CloseInputMethod();
    DropUnansweredFrameQuestion();
    // What was learned of the window manager's frames is learned again after the release: a manager
    // started meanwhile may have a check window of the same number.
    frameManager_ = FrameManager{};
    // After a break the toolkit's own text drawing would draw on the dead connection: this module
    // stays loaded then, and draws on.
    if (!breaks_) ToolkitTextDrawing();
    UnwatchConnection();
    display_ = nullptr;
}

namespace {
// Run when the module unloads: the toolkit is released in case the host unloads without a shutdown,
// and the backend lets go of the memory its lists hold (it stays, empty, for any static window that
// goes after it). Made when the backend is first asked for, after every static of the module: it
// runs before any of them is destroyed (the release uses those of the input method and the lists).
struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
        ReleaseToolkit();
        if (!gImpl) return;
        std::vector<Form*>().swap(gImpl->ShownForms);
        std::vector<Backend::DrawnLabel>().swap(gImpl->DrawnMenuLabels);
        std::vector<Backend::ScreenFrame>().swap(gImpl->LastScreenFrames);
        std::u16string().swap(gImpl->Clipboard);
        std::set<FltkPeer*>().swap(gImpl->pictured);
    }
};
}  // namespace

}  // namespace gui::fltk

namespace gui {

void ReleaseToolkit() {
    if (fltk::gImpl) fltk::gImpl->Release();
}

void KeepToolkitLoaded() {
    os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&Fl::check));
}

Backend& FltkBackend() {
    // In the module's own storage and never destroyed: windows held by static objects outlive every
    // other static.
    alignas(fltk::FltkBackendImpl) static unsigned char storage[sizeof(fltk::FltkBackendImpl)];
    static fltk::FltkBackendImpl* backend = new (storage) fltk::FltkBackendImpl;
    fltk::gImpl = backend;
    static fltk::ReleaseAtUnload releaseAtUnload;
    return *backend;
}

}  // namespace gui
