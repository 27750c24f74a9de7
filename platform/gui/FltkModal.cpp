// The modal run of a form and what the window manager is told about it: the window it is modal
// over, the modal marks, the keyboard, showing and hiding.
#include <FL/x.H>
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "gui/FltkBackendImpl.h"

namespace gui::fltk {

namespace {

// The form a modal form is modal over: its owner when that is a shown form with a frame, else the
// form with a frame shown most recently before it (a file chooser's owner is a frameless helper).
Form* ModalParent(Form& form) {
    const std::vector<Form*>& shown = gImpl->ShownForms;
    for (Form* candidate : shown)
        if (candidate != &form && candidate->Handle() == form.Owner() && !candidate->Borderless)
            return candidate;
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
    if (marked) return;
    // The window was mapped by show(): a window manager that takes it up after this change reads the
    // state from the property; one that took it up before (and wrote the property itself, without the
    // modal state) is asked to add it, as a client asks for a mapped window's state.
    XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<unsigned char*>(&modal),
                    1);
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = xid;
    ask.xclient.message_type = state;
    ask.xclient.format = 32;
    ask.xclient.data.l[0] = 1;  // add
    ask.xclient.data.l[1] = static_cast<long>(modal);
    ask.xclient.data.l[3] = 1;  // asked by an application
    XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ask);
}

// Gives the keyboard to a shown window of ours, unless another program's window has it (no window
// manager may run to hand it on). False while the window is not yet on the screen. The window manager may
// take the window off the screen, or another program destroy it, between the look and the request: the
// server then refuses the request, and the refusal is ignored (on the host's connection too).
bool ClaimKeyboard(Fl_Window& window) {
    Window xid = fl_xid(&window);
    if (!xid) return false;
    bool claimed = false;
    IgnoringRefusals(fl_display, [&] {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(fl_display, xid, &attributes) || attributes.map_state != IsViewable) return;
        claimed = true;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(fl_display, &focus, &revert);
        if (focus == xid) return;
        bool ours = focus == None || focus == PointerRoot || focus == RootWindow(fl_display, fl_screen);
        for (Fl_Window* w = Fl::first_window(); w && !ours; w = Fl::next_window(w)) ours = fl_xid(w) == focus;
        if (ours) XSetInputFocus(fl_display, xid, RevertToParent, CurrentTime);
    });
    return claimed;
}

// The window is minimized: the window manager says so (its WM_STATE is iconic), or no longer manages it
// (withdrawn); a window taken off the screen otherwise (on another desktop, shaded) is not. Without a
// window manager (no WM_STATE) a window off the screen counts as minimized.
bool Minimized(Fl_Window& window) {
    Window xid = fl_xid(&window);
    if (!xid) return false;
    Atom wmState = XInternAtom(fl_display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool minimized = true;
    int read = BadWindow;
    IgnoringRefusals(fl_display, [&] {
        read = XGetWindowProperty(fl_display, xid, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                                  &data);
    });
    if (read == Success && data && format == 32 && count >= 1)
        minimized = reinterpret_cast<long*>(data)[0] != NormalState;
    if (data) XFree(data);
    return minimized;
}

// The window of the form that a modal form is modal over is on the screen.
bool OverWindowOnScreen(Form& form) {
    Form* over = ModalParent(form);
    auto* window = over ? static_cast<Fl_Window*>(WidgetOf(*over)) : nullptr;
    return window && window->shown() && window->visible();
}

// How often (in passes of the modal run) a window hidden with the one it is modal over is asked back
// while it stays off the screen.
constexpr int kMapRetryPasses = 20;

// Input the user gives once a modal form has its answer (typed ahead of the code that ran it): keys,
// clicks and pointer motion read from the server from the answer on, and while the form beneath takes
// the keyboard back, wait here until the code that ran the form has gone on. The field it then focuses
// gets the keys typed after the answer (not the button that was pressed), and a click is not handled
// inside the hiding. They go back to the head of the queue, in the order they came, at the next pass of
// a modal run, or when no run is left.
// Once as many are held as are kept, they go back to the head of the queue with the one that came on top,
// and are handled as they come (the user typed on far longer than the code took): none is handled ahead
// of one that came before it, and what comes after them is held again. The keys among them go to the
// form the keyboard goes back to (the answered form is still the toolkit's modal window, whose run has
// not ended yet: they never reach it).
struct HeldInput {
    std::vector<XEvent> events;
    Form* running = nullptr;  // the form of the innermost modal run
    int hiding = 0;           // a form is being hidden while the run beneath goes on
    // The events put back at the head of the queue when full, let through as they come, and how many of
    // them came (or were passed by).
    std::vector<XEvent> passing;
    std::size_t passed = 0;
    // The window of the form beneath the answered one (`passingFrom`), which the keys put back go to
    // (None: they go where they were typed), and the key among them being handled now (when `keyNow`).
    Window passingTo = None;
    Form* passingFrom = nullptr;
    XEvent key{};
    bool keyNow = false;
    // The answered form the toolkit's focus was taken from for them: it takes it back if its run goes on
    // (the answer refused when asked for).
    Form* focusTakenFrom = nullptr;
    // The modal forms shown over a run whose own runs have not begun yet, in the order they were shown
    // (another may be shown while one is being shown, from a timer or a call of the host's): the run each
    // was shown over (`over`) and how many of the events held for it came before its window was shown.
    // Those are the forms' beneath it; what came after is its own, up to the window shown after it.
    // Shown from a timer or a call: how many key presses had been read then (the keys the input method
    // still held are the form beneath's too, and go where the events taken from the queue begin,
    // `typedBeforeAt`: they were read before them).
    struct Shown {
        Form* form;
        Form* over;
        std::size_t heldBefore;
        std::optional<std::uint64_t> pressesBefore;
        std::size_t typedBeforeAt;
    };
    std::vector<Shown> shown;
    // A key or click of the user's is being handled within the innermost run.
    int handlingInput = 0;
    // Where in `events` a key the input method hands back after the answer goes (pressed before any
    // input held since the answer, behind those it handed back before); none: at the end.
    std::optional<std::size_t> handedBackAt;
} gHeld;

bool IsUserInput(const XEvent& event) {
    return event.type == KeyPress || event.type == KeyRelease || event.type == ButtonPress ||
           event.type == ButtonRelease || event.type == MotionNotify;
}

bool IsKey(const XEvent& event) { return event.type == KeyPress || event.type == KeyRelease; }

// The same event of the user's (as put back and read again).
bool SameInput(const XEvent& a, const XEvent& b) {
    if (a.type != b.type || a.xany.serial != b.xany.serial || a.xany.window != b.xany.window) return false;
    switch (a.type) {
    case KeyPress:
    case KeyRelease:
        return a.xkey.time == b.xkey.time && a.xkey.keycode == b.xkey.keycode && a.xkey.state == b.xkey.state;
    case ButtonPress:
    case ButtonRelease:
        return a.xbutton.time == b.xbutton.time && a.xbutton.button == b.xbutton.button &&
               a.xbutton.x == b.xbutton.x && a.xbutton.y == b.xbutton.y;
    default:
        return a.xmotion.time == b.xmotion.time && a.xmotion.x == b.xmotion.x && a.xmotion.y == b.xmotion.y;
    }
}

// Lets go of the events put back (and of their memory).
void StopPassing() {
    std::vector<XEvent>().swap(gHeld.passing);
    gHeld.passed = 0;
    gHeld.passingTo = None;
    gHeld.passingFrom = nullptr;
}

// `event` is one of those put back when the held ones were too many: it is let through. They are at the
// head of the queue, so one that is not among them comes after them all: the toolkit took up the rest
// itself (the press of a key it sees repeating, behind its release), and they are not waited for.
bool PassingBack(const XEvent& event) {
    std::vector<XEvent>& passing = gHeld.passing;
    for (std::size_t i = gHeld.passed; i < passing.size(); ++i) {
        if (!SameInput(passing[i], event)) continue;
        gHeld.passed = i + 1;
        if (gHeld.passed == passing.size()) StopPassing();
        return true;
    }
    StopPassing();
    return false;
}

// The modal form that has its answer: the running one, or one shown over it whose run has not begun yet
// (it may be answered while it is being shown); null while none has. The forms beneath, whose runs wait
// on this one, do not count.
Form* AnsweredForm() {
    if (gHeld.running->ModalResult != mrNone) return gHeld.running;
    if (!gImpl) return nullptr;
    const std::vector<Form*>& shown = gImpl->ShownForms;
    auto over = std::find(shown.begin(), shown.end(), gHeld.running);
    if (over == shown.end()) return nullptr;
    auto answered = std::find_if(std::next(over), shown.end(), [](Form* form) {
        return form->InModalLoop() && form->ModalResult != mrNone;
    });
    return answered == shown.end() ? nullptr : *answered;
}

bool ModalAnswered() { return AnsweredForm() != nullptr; }

// The shown form the keyboard goes back to when `form` is hidden.
Form* Beneath(Form& form) {
    if (!gImpl) return nullptr;
    const std::vector<Form*>& shown = gImpl->ShownForms;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (*it != &form) return *it;
    return nullptr;
}

// The shown window of a form (None: it has none).
Window ShownWindowOf(Form* form) {
    Fl_Widget* widget = form ? WidgetOf(*form) : nullptr;
    auto* window = widget ? widget->as_window() : nullptr;
    return window && window->shown() ? fl_xid(window) : None;
}

// A key put back when full goes to the form beneath `answered`: the toolkit hands keys to its focused
// widget, which its modal window (the answered one) would take back at any change of the keyboard (a
// click among the keys): the form's focused control takes it again first. Where that form focuses
// nothing, no widget has the focus (the keys are that form's shortcuts: KeyForFormBeneath).
void FocusFormBeneath(Window to, Form* answered) {
    auto* window = dynamic_cast<FormWindow*>(fl_find(to));
    if (!window || window->contains(Fl::focus())) return;
    gHeld.focusTakenFrom = answered;
    if (Control* active = window->model.ActiveControl(); active && gImpl)
        gImpl->FocusChanged(window->model, active);
    if (!window->contains(Fl::focus())) Fl::focus(nullptr);
}

void GiveBack(std::vector<XEvent>& events, XEvent* last, Form* target, Form* ended);

// A key the input method handed back for the answered form is held for the form beneath, in the order it
// was handed back, ahead of the input held since the answer (typed after it). Without memory for it, it
// is let go of.
void HoldHandedBack(const XEvent& key) {
    const std::size_t at = std::min(gHeld.handedBackAt.value_or(gHeld.events.size()), gHeld.events.size());
    try {
        gHeld.events.insert(gHeld.events.begin() + static_cast<std::ptrdiff_t>(at), key);
        gHeld.handedBackAt = at + 1;
    } catch (...) {
    }
}

int HoldInput(void* raw, void*) {
    const XEvent& event = *static_cast<XEvent*>(raw);
    gHeld.keyNow = false;
    // An open menu runs a loop of its own on the user's input.
    if (!gHeld.running || Fl::grab() || event.xany.display != fl_display || !IsUserInput(event)) return 0;
    // A key the input method hands back for a form that has its answer was typed ahead of the answer, in
    // a burst with it: it is the form beneath's (never the answered one's), before what was typed after.
    // It passes Xlib's filter first, so that the input method hands back the next one.
    if (PutBackForInputMethod(event) && gHeld.passing.empty()) {
        Form* answered = AnsweredForm();
        const Window from = answered ? ShownWindowOf(answered) : None;
        if (from != None && ShownWindowOf(Beneath(*answered)) != None) {
            XEvent key = event;
            switch (TakeHandedBack(key, from)) {
                case HandedBack::Hold:
                    HoldHandedBack(key);
                    return 1;
                case HandedBack::Requeued:
                    return 1;
                case HandedBack::NotTaken:
                    break;
            }
        }
    }
    // A key the input method hands back answers one handed to it before any held one.
    if (PutBackForInputMethod(event)) return 0;
    if (!gHeld.passing.empty()) {
        const Window to = gHeld.passingTo;
        Form* const from = gHeld.passingFrom;
        if (PassingBack(event)) {
            if (IsKey(event) && to != None && event.xkey.window == to) {
                gHeld.key = event;
                gHeld.keyNow = true;
                FocusFormBeneath(to, from);
            }
            return 0;
        }
    }
    if (gHeld.hiding == 0 && gHeld.events.empty() && !ModalAnswered()) return 0;
    // Only the last position of a motion counts.
    if (event.type == MotionNotify && !gHeld.events.empty() && gHeld.events.back().type == MotionNotify &&
        gHeld.events.back().xmotion.window == event.xmotion.window) {
        gHeld.events.back() = event;
        return 1;
    }
    if (gHeld.events.size() < kHeldInputKept) {
        try {
            if (!gHeld.handedBackAt && ModalAnswered()) gHeld.handedBackAt = gHeld.events.size();
            gHeld.events.push_back(event);
            return 1;
        } catch (...) {
            // Without memory for one more, as when full.
        }
    }
    // Full: those held and this one go back to the head of the queue, in the order they came, and are let
    // through as they come back (as they were put back, readdressed). Without memory to note this one
    // among them, it is held again when it comes back, behind them.
    StopPassing();
    std::vector<XEvent> events;
    events.swap(gHeld.events);
    for (HeldInput::Shown& shown : gHeld.shown)
        if (shown.over == gHeld.running) shown.heldBefore = 0;
    gHeld.handedBackAt.reset();
    XEvent last = event;
    bool keepLast = true;
    Window to = None;
    Form* answered = AnsweredForm();
    if (answered) {
        // Typed after the answer: for the form the keyboard goes back to, readdressed to it, never the
        // answered one's (whose run has not ended yet). With no form of ours beneath (a box over the
        // host's own window) no window of ours is theirs: the keys are let go of.
        to = ShownWindowOf(Beneath(*answered));
        if (to == None) {
            std::erase_if(events, IsKey);
            keepLast = !IsKey(last);
        }
    }
    GiveBack(events, keepLast ? &last : nullptr, answered ? Beneath(*answered) : gHeld.running, answered);
    if (keepLast) {
        try {
            events.push_back(last);
        } catch (...) {
        }
    }
    gHeld.passing.swap(events);
    gHeld.passingTo = to;
    gHeld.passingFrom = answered;
    return 1;
}

// The toolkit hands each event to the handler added last first: this one comes before the others.
// Without memory for it, input is not held (handled as it comes).
void HoldInputFirst() {
    Fl::remove_system_handler(HoldInput);
    try {
        Fl::add_system_handler(HoldInput, nullptr);
    } catch (...) {
    }
}

// A key typed into a window that is gone (or going) goes to `keyboard` instead.
void Readdress(XEvent& key, Window keyboard) {
    key.xkey.window = keyboard;
    key.xkey.subwindow = None;
}

// Back to the head of the toolkit's queue, in the order they came.
void PutBack(std::vector<XEvent>& events) {
    for (auto event = events.rbegin(); event != events.rend(); ++event)
        if (event->xany.display == fl_display) XPutBackEvent(fl_display, &*event);
}

// Puts `events` back at the head of the queue, in the order they came, `last` (when there is one) behind
// them. Keys typed ahead into a form that is gone now (or that `ended`, about to go) go to the window that
// has the keyboard after it: `target`'s (readdressed where they are).
void GiveBack(std::vector<XEvent>& events, XEvent* last, Form* target, Form* ended) {
    Fl_Widget* widget = target ? WidgetOf(*target) : nullptr;
    auto* window = widget ? widget->as_window() : nullptr;
    const Window keyboard = window && window->shown() ? fl_xid(window) : None;
    Fl_Widget* endedWidget = ended ? WidgetOf(*ended) : nullptr;
    auto* endedWindow = endedWidget ? endedWidget->as_window() : nullptr;
    const Window going = endedWindow && endedWindow->shown() ? fl_xid(endedWindow) : None;
    auto readdress = [&](XEvent& event) {
        if (IsKey(event) && keyboard != None &&
            (!fl_find(event.xkey.window) || (going != None && event.xkey.window == going)))
            Readdress(event, keyboard);
    };
    for (XEvent& event : events) readdress(event);
    if (last) readdress(*last);
    // Those of a connection the toolkit no longer uses (lost meanwhile) are dropped with it.
    if (ConnectionBroken() || !fl_display) return;
    // The toolkit may have let go of its focus meanwhile (a window a call ran over the form went): the
    // keys go to the form's focused control, not to no one.
    const bool keys = std::any_of(events.begin(), events.end(), IsKey) || (last && IsKey(*last));
    if (keys && keyboard != None && !Fl::focus() && gImpl)
        if (Control* active = target->ActiveControl()) gImpl->FocusChanged(*target, active);
    if (last && last->xany.display == fl_display) XPutBackEvent(fl_display, last);
    PutBack(events);
}

void ReleaseHeldInput(Form* target, Form* ended = nullptr) {
    std::vector<XEvent> events;
    events.swap(gHeld.events);
    gHeld.handedBackAt.reset();
    GiveBack(events, nullptr, target, ended);
}

// Takes up every event the server sent before now and the toolkit has not read, in the order they came;
// `drop` (an event) leaves one out. The rest go back to the head of the queue. Without memory to take
// the queue up, it stays as it is.
void RewriteQueue(const std::function<bool(XEvent&)>& drop) {
    if (ConnectionBroken() || !fl_display) return;
    XSync(fl_display, False);
    const int queued = XEventsQueued(fl_display, QueuedAlready);
    if (queued <= 0) return;
    std::vector<XEvent> events;
    try {
        events.resize(static_cast<std::size_t>(queued));
    } catch (...) {
        return;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        XNextEvent(fl_display, &events[kept]);
        if (!drop(events[kept])) ++kept;
    }
    events.resize(kept);
    PutBack(events);
}

void ForgetShown(Form& form);

// A modal form is about to be shown over a run: the input the user gave before (read or not, also what a
// run beneath put back to be read again) is not for its window, which was not there yet. The server sends
// everything it had before it answers a round trip: that input is taken out of the queue and held for the
// running form, behind what it holds; whatever is held from here on until the new form's run begins came
// after. The time on an event cannot tell them apart: it counts milliseconds, and a key may share its
// millisecond with the window's showing.
// Shown for the user's key or click (`typedAhead`), the window is the one the user typed on into: what
// waits in the queue came after that key and is left for it.
// Shown while another modal form over the run is being shown, the window came after that one's: what was
// typed since that one was shown is that one's, and waits for its run.
void HoldInputBeforeShown(Form& form, bool typedAhead) {
    ForgetShown(form);
    if (!gHeld.running || Fl::grab()) return;
    // A window that takes the input over the run (a status window) has it: what was typed there is that
    // window's, not the running form's. A modal form being shown over the run is the toolkit's modal
    // window until its run begins: the input goes on being held for the run.
    const auto beingShown = [](Fl_Window* modal) {
        return std::any_of(gHeld.shown.begin(), gHeld.shown.end(), [modal](const HeldInput::Shown& shown) {
            return shown.over == gHeld.running && WidgetOf(*shown.form) == modal;
        });
    };
    if (Fl_Window* modal = Fl::modal(); modal && modal != WidgetOf(*gHeld.running) && !beingShown(modal)) return;
    const std::size_t typedBeforeAt = gHeld.events.size();
    bool full = false;
    if (!typedAhead) RewriteQueue([&full](XEvent& event) {
        // Those after the first that cannot be held stay where they are, in their order.
        if (full || event.xany.display != fl_display || !IsUserInput(event) || PutBackForInputMethod(event))
            return false;
        if (gHeld.events.size() < kHeldInputKept) {
            try {
                gHeld.events.push_back(event);
                return true;
            } catch (...) {
            }
        }
        full = true;
        return false;
    });
    try {
        std::optional<std::uint64_t> pressesBefore;
        if (!typedAhead) pressesBefore = KeyPressesRead();
        gHeld.shown.push_back({&form, gHeld.running, gHeld.events.size(), pressesBefore, typedBeforeAt});
    } catch (...) {
        // Without memory to note it, what is held meanwhile waits for the run beneath.
    }
}

void ForgetShown(Form& form) {
    std::erase_if(gHeld.shown, [&form](const HeldInput::Shown& shown) { return shown.form == &form; });
}

// Keys typed into a window of ours that is gone now (a box hidden once answered) which the server sent
// before it went, and which wait unread, go to the window that has the keyboard after it, in the order
// they came.
void ForwardKeysOfGoneWindow(Window gone, Window keyboard) {
    if (gone == None || keyboard == None) return;
    RewriteQueue([gone, keyboard](XEvent& event) {
        if (IsKey(event) && event.xkey.window == gone) Readdress(event, keyboard);
        return false;
    });
}

// Keys the user pressed while a window that takes the input over a modal run was up are that window's,
// also those not read yet when it goes: they are dropped with it, not handed to the modal form beneath
// (an Escape meant to stop a send would cancel that form and what was typed in it).
void DropKeysForOurWindows() {
    RewriteQueue([](XEvent& event) {
        if (!IsKey(event)) return false;
        for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
            if (fl_xid(window) == event.xkey.window) return true;
        return false;
    });
}

class ModalRun;
// The innermost modal run.
ModalRun* gInnermostRun = nullptr;

// A modal run of `form`, within the runs of the forms beneath it. A run that begins while input is held
// for the one beneath (a call made from a timer as a box is hidden or answered) holds its own: the input
// held before it waits for the run beneath, and what the user gives the new window reaches it.
class ModalRun {
public:
    explicit ModalRun(Form& form)
        : form_(form),
          outer_(std::exchange(gHeld.running, &form)),
          outerHiding_(std::exchange(gHeld.hiding, 0)),
          handlingInput_(std::exchange(gHeld.handlingInput, 0)),
          outerHandedBackAt_(std::exchange(gHeld.handedBackAt, std::nullopt)) {
        outerEvents_.swap(gHeld.events);
        // Input held since this form's window was shown is this run's (what came after a window shown
        // after it was taken by that one's run, which has ended).
        auto shown = std::find_if(gHeld.shown.begin(), gHeld.shown.end(),
                                  [&form](const HeldInput::Shown& record) { return record.form == &form; });
        if (shown != gHeld.shown.end() && outer_ && shown->over == outer_) {
            pressesBefore_ = shown->pressesBefore;
            typedBeforeAt_ = std::min(shown->typedBeforeAt, outerEvents_.size());
        }
        if (shown != gHeld.shown.end() && outer_ && shown->over == outer_ &&
            shown->heldBefore < outerEvents_.size()) {
            const auto after = outerEvents_.begin() + static_cast<std::ptrdiff_t>(shown->heldBefore);
            try {
                gHeld.events.assign(after, outerEvents_.end());
                outerEvents_.erase(after, outerEvents_.end());
            } catch (...) {
                // Without memory for them, they wait for the run beneath.
                gHeld.events.clear();
            }
        }
        ForgetShown(form);
        // What was put back when full and is still to come is the input after the key or click that
        // showed this window (the rest was taken for the run beneath as it was shown): it is this run's,
        // and goes where its keyboard is, not to the form beneath the answered one.
        StopPassing();
        gHeld.focusTakenFrom = nullptr;
        HoldInputFirst();
        outerRun_ = std::exchange(gInnermostRun, this);
    }
    ~ModalRun() {
        gInnermostRun = outerRun_;
        // Answered over a form of ours: what the input method still holds for its window was typed
        // ahead of the answer, and is the form beneath's. It is handed back before its input context
        // goes with the window (bounded).
        Form* beneath = Beneath(form_);
        const Window from = ShownWindowOf(&form_);
        if (outer_ && form_.ModalResult != mrNone && from != None && ShownWindowOf(beneath) != None &&
            gHeld.passing.empty() && !Fl::grab() && std::uncaught_exceptions() == uncaught_) {
            try {
                DrainInputMethod(from, [](XEvent& key) { HoldHandedBack(key); });
            } catch (...) {
                // Without memory for it: the input method's keys go as they come.
            }
        }
        gHeld.handedBackAt = outerHandedBackAt_;
        gHeld.handlingInput = handlingInput_;
        if (gHeld.focusTakenFrom == &form_) gHeld.focusTakenFrom = nullptr;
        ForgetShown(form_);
        // Forms shown over this run whose runs never began count what was held for it, gone now.
        std::erase_if(gHeld.shown, [this](const HeldInput::Shown& shown) { return shown.over == &form_; });
        gHeld.running = outer_;
        gHeld.hiding = outerHiding_;
        // Held before this run began, so first.
        if (gHeld.events.empty()) {
            gHeld.events.swap(outerEvents_);
        } else if (!outerEvents_.empty()) {
            try {
                outerEvents_.insert(outerEvents_.end(), gHeld.events.begin(), gHeld.events.end());
                gHeld.events.swap(outerEvents_);
            } catch (...) {
                // Without memory for both, the older ones stay held and this run's are let go of.
                gHeld.events.swap(outerEvents_);
            }
        }
        if (outer_) return;
        Fl::remove_system_handler(HoldInput);
        // What was put back when full is handled as it comes from now on.
        StopPassing();
        // No run is left: the keys typed after the answer are for the form the keyboard goes back to
        // once this one is hidden (one shown without a run of its own), when there is one.
        ReleaseHeldInput(Beneath(form_), &form_);
    }
    ModalRun(const ModalRun&) = delete;
    ModalRun& operator=(const ModalRun&) = delete;

    Window ShownWindow() const { return ShownWindowOf(&form_); }
    // Shown from a timer or a call, with `window`: how many key presses had been read then.
    std::optional<std::uint64_t> PressesBefore(Window window) const {
        return window != None && ShownWindowOf(&form_) == window ? pressesBefore_ : std::nullopt;
    }
    // A key typed before this form was shown: held for the run beneath, ahead of what was taken from the
    // queue as it was shown.
    bool HoldTypedBefore(Window window, const XEvent& key) {
        if (!PressesBefore(window)) return false;
        const std::size_t at = std::min(typedBeforeAt_, outerEvents_.size());
        try {
            outerEvents_.insert(outerEvents_.begin() + static_cast<std::ptrdiff_t>(at), key);
        } catch (...) {
            return false;
        }
        typedBeforeAt_ = at + 1;
        return true;
    }

private:
    Form& form_;
    Form* outer_;
    int outerHiding_;
    int handlingInput_;
    std::optional<std::size_t> outerHandedBackAt_;
    const int uncaught_ = std::uncaught_exceptions();
    std::vector<XEvent> outerEvents_;
    std::optional<std::uint64_t> pressesBefore_;
    std::size_t typedBeforeAt_ = 0;
    ModalRun* outerRun_ = nullptr;
};

}  // namespace

std::optional<std::uint64_t> PressesBeforeShown(Window window) {
    if (window == None || !gHeld.running) return std::nullopt;
    for (const HeldInput::Shown& shown : gHeld.shown)
        if (shown.over == gHeld.running && ShownWindowOf(shown.form) == window) return shown.pressesBefore;
    return gInnermostRun ? gInnermostRun->PressesBefore(window) : std::nullopt;
}

bool HoldTypedBeforeShown(Window window, const XEvent& key) {
    if (window == None || !gHeld.running) return false;
    for (const HeldInput::Shown& shown : gHeld.shown) {
        if (shown.over != gHeld.running || ShownWindowOf(shown.form) != window) continue;
        // Not yet run: held for the running form, ahead of what was taken from the queue for it; what
        // was held from there on is one further.
        const std::size_t at = std::min(shown.typedBeforeAt, gHeld.events.size());
        try {
            gHeld.events.insert(gHeld.events.begin() + static_cast<std::ptrdiff_t>(at), key);
        } catch (...) {
            return false;
        }
        for (HeldInput::Shown& other : gHeld.shown) {
            if (other.over != gHeld.running) continue;
            if (other.heldBefore >= at) ++other.heldBefore;
            if (other.typedBeforeAt >= at) ++other.typedBeforeAt;
        }
        if (gHeld.handedBackAt && *gHeld.handedBackAt >= at) ++*gHeld.handedBackAt;
        return true;
    }
    return gInnermostRun && gInnermostRun->HoldTypedBefore(window, key);
}

Window ShownAfterPress(std::uint64_t read) {
    if (!gHeld.running) return None;
    // The innermost run's form was shown before those shown over it.
    if (gInnermostRun) {
        const Window window = gInnermostRun->ShownWindow();
        if (const auto before = gInnermostRun->PressesBefore(window); before && read < *before) return window;
    }
    for (const HeldInput::Shown& shown : gHeld.shown)
        if (shown.over == gHeld.running && shown.pressesBefore && read < *shown.pressesBefore)
            if (const Window window = ShownWindowOf(shown.form); window != None) return window;
    return None;
}

void FltkBackendImpl::ShowForm(Form& form) {
    auto* peer = dynamic_cast<FltkPeer*>(form.PeerObject.get());
    if (!peer) return;
    // A form made before the toolkit was released (kept across a shutdown and a new start) puts the
    // hooks back when it is shown again: without them the toolkit gets no passes from us.
    OpenDisplay();
    // Its X window was destroyed by another program: it comes back only when the form is shown anew.
    if (static_cast<FormWindow*>(peer->widget)->destroyedByOthers) return;
    OurWindowsGuarded guarded(fl_display);
    InputMethodBound bound;
    peer->Sync();
    for (Control* child : form.Children()) SyncTree(*child);
    auto* window = static_cast<FormWindow*>(peer->widget);
    if (form.Borderless && !window->shown()) window->border(0);
    // The toolkit gives clicks, keys and the window manager's close only to its modal window (the one made
    // last while marked modal) and refuses them to every other. A form that takes the input over a modal
    // run is made that window while it is shown; hiding it gives the role back to the modal one beneath.
    window->SetModal(form.InModalLoop() || (form.TakesInputOverModal && Fl::modal()));
    // A modal form's window is made when it is shown (so that the toolkit makes it its modal window:
    // events for the windows beneath are refused, the keyboard focus stays inside), above the form it
    // is modal over and transient for it, with the modal state for the window manager.
    Form* over = form.InModalLoop() ? ModalParent(form) : nullptr;
    Fl_Window* overWindow = over ? static_cast<Fl_Window*>(WidgetOf(*over)) : nullptr;
    if (!window->shown() && overWindow && overWindow->shown()) Fl::first_window(overWindow);
    // Shown from a timer or a call of the host's, the window was not there when the user gave the input
    // waiting now; shown for the user's key or click, it is the one the user typed on into.
    if (form.InModalLoop() && gHeld.running != &form && !window->shown()) {
        // What was put back when full and is still to come is not for the form beneath the answered one
        // any more: a new window is the keyboard's (the toolkit reads on while it is shown).
        StopPassing();
        gHeld.focusTakenFrom = nullptr;
        HoldInputBeforeShown(form, gHeld.handlingInput > 0);
    }
    window->show();
    if (form.InModalLoop()) IgnoringRefusals(fl_display, [&] { MarkModal(*window, overWindow); });
    // The control the form focused before it was shown gets the toolkit's focus now.
    if (Control* active = form.ActiveControl()) FocusChanged(form, active);
    Fl::check();
}

void FltkBackendImpl::HideForm(Form& form) {
    auto* peer = dynamic_cast<FltkPeer*>(form.PeerObject.get());
    OurWindowsGuarded guarded(fl_display);
    InputMethodBound bound;
    // Taken down before its run began.
    ForgetShown(form);
    Window gone = None;
    if (peer && peer->widget) {
        auto* window = static_cast<FormWindow*>(peer->widget);
        if (window->shown()) gone = fl_xid(window);
        if (form.TakesInputOverModal && window->shown() && Fl::modal() == window) DropKeysForOurWindows();
        window->destroyedByOthers = false;
        // A frame the window manager told late on this window is taken before the window goes.
        NoteFrameToldLate();
        if (frameManager_.unframed == gone) frameManager_.unframed = 0;
        window->hide();
    }
    if (DisplayLost()) return;
    // The keys go to the focused control of the form shown before (the one a box was over) again,
    // wherever the pointer is: the toolkit would otherwise give the focus to the window beneath the
    // pointer, or to none.
    const bool beneath = display_ && !ShownForms.empty() && ShownForms.back() != &form;
    if (beneath) {
        Form& active = *ShownForms.back();
        if (auto* window = static_cast<Fl_Window*>(WidgetOf(active)); window && window->shown()) {
            ClaimKeyboard(*window);
            // What was typed into this one after its answer, not read yet, is for that one too.
            ForwardKeysOfGoneWindow(gone, fl_xid(window));
        }
        if (Control* control = active.ActiveControl()) FocusChanged(active, control);
    }
    if (!display_) return;
    // The user's input meanwhile is for the form beneath once the code that hid this one went on.
    struct Hiding {
        bool held;
        ~Hiding() {
            if (held) --gHeld.hiding;
        }
    } hiding{beneath && gHeld.running};
    if (hiding.held) {
        ++gHeld.hiding;
        HoldInputFirst();
    }
    Fl::check();
}

void FltkBackendImpl::RunModal(Form& form) {
    auto* peer = dynamic_cast<FltkPeer*>(form.PeerObject.get());
    auto* window = peer ? static_cast<Fl_Window*>(peer->widget) : nullptr;
    // The run ends only on an answer (a button, a key, the window manager's close) or on the
    // program's own close or hide. The window manager may take the window off the screen meanwhile
    // (minimized, on another desktop, shaded, the manager restarting): the form stays up with what
    // was typed, and the keyboard comes to it again once it is back.
    bool keyboard = !window;
    int passesSinceMapAsked = kMapRetryPasses;
    bool wasOnScreen = true, overWasOnScreen = true;
    bool closedByOthers = false;
    unsigned passes = 0;
    const unsigned breaks = Breaks();
    OurWindowsGuarded guarded(fl_display);
    ModalRun run(form);
    // However the run ends, what was copied in it stays pasteable once our windows stop running.
    struct KeepCopiedAtEnd {
        ~KeepCopiedAtEnd() {
            try {
                KeepCopiedText();
            } catch (...) {
                // Memory for the copy: the toolkit keeps it, answering while our windows run.
            }
        }
    } keepCopied;
    while (true) {
        if (form.EndModalWanted() || !form.Showing()) return;
        // Its answer was refused: the focus taken to the form beneath for the keys typed after it comes back.
        if (gHeld.focusTakenFrom == &form) {
            gHeld.focusTakenFrom = nullptr;
            if (Control* active = form.ActiveControl()) FocusChanged(form, active);
        }
        // The display's server went away with the window (a call made meanwhile may have opened the
        // display again): the call that showed it answers an error.
        if (DisplayLost() || Breaks() != breaks)
            throw Error("The connection to the display was lost while a window was shown.");
        // Another program destroyed the window: that too is no answer of the user's.
        if (auto* formWindow = dynamic_cast<FormWindow*>(window); formWindow && formWindow->destroyedByOthers)
            throw Error("The window was destroyed by another program while it was shown.");
        // Taken down by another hand than ours (a host that quits hides every window of the toolkit):
        // that is the window's close; a form that refuses it is shown again, to be answered there.
        if (window && !window->shown()) {
            if (!std::exchange(closedByOthers, true)) {
                form.UserClose();
                continue;
            }
            ShowForm(form);
        }
        closedByOthers = false;
        const bool onScreen = window && window->shown() && window->visible();
        const bool overOnScreen = OverWindowOnScreen(form);
        if (window && window->shown() && !onScreen) {
            keyboard = false;
            // The window it is modal over takes no input while the run goes on: when that one is back
            // on the screen and this one is still minimized (hidden along with it), this one is asked
            // back too. One taken away otherwise (a switch to another desktop) comes back with its
            // desktop: asking for it would bring the desktop back at once.
            if (++passesSinceMapAsked >= kMapRetryPasses && overOnScreen && Minimized(*window)) {
                window->show();
                passesSinceMapAsked = 0;
            }
        } else {
            passesSinceMapAsked = kMapRetryPasses;
            // Back on the screen, or the window beneath it is: this one goes on top again.
            if (onScreen && (!wasOnScreen || (overOnScreen && !overWasOnScreen)))
                IgnoringRefusals(fl_display, [window] { XRaiseWindow(fl_display, fl_xid(window)); });
        }
        wasOnScreen = onScreen;
        overWasOnScreen = overOnScreen;
        // The toolkit heard that the keyboard left our windows (a box over this one closed, and a window
        // manager has not yet handed the keyboard on, or handed it to nothing): this window asks for it
        // again, unless another program's window has it.
        if (keyboard && onScreen && !Fl::focus()) keyboard = false;
        if (!keyboard) keyboard = ClaimKeyboard(*window);
        Fl_Tooltip::enable(ShowHints);
        // An input method that went away while the window is shown is let go of (about twice a second).
        if (++passes % 10 == 0 && ownDisplay_ && display_) SettleInputMethod(display_, false);
        NoteShownWindows();
        KeepOurHandlerFirst();
        // Input typed ahead of the code that ran a form over this one goes on here.
        HoldInputFirst();
        ReleaseHeldInput(&form);
        InputMethodBound bound;
        Fl::wait(0.05);
    }
}

UserInputHandled::UserInputHandled(int event)
    : input_(event == FL_KEYBOARD || event == FL_KEYUP || event == FL_SHORTCUT || event == FL_PUSH ||
             event == FL_RELEASE) {
    if (input_) ++gHeld.handlingInput;
}

UserInputHandled::~UserInputHandled() {
    if (input_ && gHeld.handlingInput > 0) --gHeld.handlingInput;
}

TimerRunning::TimerRunning() : handlingInput_(std::exchange(gHeld.handlingInput, 0)) {}

TimerRunning::~TimerRunning() { gHeld.handlingInput = handlingInput_; }

bool KeyForFormBeneath(Fl_Window* window) {
    return gHeld.keyNow && window && window->shown() && fl_xevent && SameInput(*fl_xevent, gHeld.key) &&
           fl_xid(window) == gHeld.key.xkey.window;
}

int WindowDestroyedByOthers(void* event, void*) {
    const XDestroyWindowEvent& destroyed = static_cast<XEvent*>(event)->xdestroywindow;
    // Told about the window itself (not about a child of it), on the toolkit's connection.
    if (destroyed.type != DestroyNotify || destroyed.event != destroyed.window ||
        destroyed.display != fl_display)
        return 0;
    // A shown window of the toolkit's still names it: it was not destroyed by us.
    Fl_Window* window = fl_find(destroyed.window);
    auto* form = dynamic_cast<FormWindow*>(window);
    // Every window on a connection of our own is ours (a menu's, a tip's); on the host's, our forms' are.
    if (!window || !gImpl || (!form && !gImpl->OwnDisplay())) return 0;
    if (form) form->destroyedByOthers = true;
    WindowGoneDuringCall(fl_display, *window);
    gImpl->windowDestroyed = true;
    // The toolkit lets go of its record of the window and of the buffer it drew into; its requests about
    // the window that is gone are refused.
    IgnoringRefusals(fl_display, [window] { window->hide(); });
    return 1;
}

void WindowMapped(FormWindow& window) {
    // The toolkit dropped the focus of the window's widgets when it went off the screen; the form's
    // focused control takes it back (the toolkit would pick one of its own).
    if (Control* active = window.model.ActiveControl(); gImpl && active)
        gImpl->FocusChanged(window.model, active);
}

}  // namespace gui::fltk
