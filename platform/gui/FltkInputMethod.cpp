// Input methods on the toolkit's connection: opened as the toolkit opens them, on every connection the
// backend opens, and a composition still pending committed into its own field before a click is
// handled.
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <deque>
#include <string>

#include "gui/FltkBackendImpl.h"

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

// The toolkit's one input context (its library exports it, its headers do not declare it): null when it
// has no input method.
extern XIC fl_xim_ic;

namespace gui::fltk {

namespace {

// How long a click waits for the input method to hand over what it had composed (it answers within
// milliseconds; the bound is for one that stopped answering).
constexpr auto kCommitWait = std::chrono::seconds(2);

// Key presses read from the server that the toolkit has not yet got: the input method took them
// (composing) or has not yet handed them back. Empty: no composition can be pending.
struct PressedKey {
    Time time;
    unsigned keycode;
};
std::deque<PressedKey> gTaken;
constexpr std::size_t kTakenKept = 64;

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
Display* gWatched = nullptr;
WireToEvent gPreviousWire = nullptr;

// Xlib's conversion of every key press read from the connection passes here.
Bool NoteKeyPress(Display* display, XEvent* event, xEvent* wire) {
    const Bool kept = gPreviousWire(display, event, wire);
    if (kept && event->type == KeyPress && !event->xkey.send_event && event->xkey.keycode != 0) {
        if (gTaken.size() >= kTakenKept) gTaken.pop_front();
        gTaken.push_back({event->xkey.time, event->xkey.keycode});
    }
    return kept;
}

void WatchKeyPresses(Display* display) {
    if (gWatched == display) return;
    CloseInputMethod();
    gPreviousWire = XESetWireToEvent(display, KeyPress, NoteKeyPress);
    gWatched = display;
}

bool IsCLocale(const char* name) {
    return name && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

// Types `text` into `field` as the user's keys would have.
void TypeInto(Fl_Widget& field, std::string text) {
    if (text.empty()) return;
    char* savedText = Fl::e_text;
    const int savedLength = Fl::e_length, savedKey = Fl::e_keysym, savedState = Fl::e_state;
    Fl::e_text = text.data();
    Fl::e_length = static_cast<int>(text.size());
    Fl::e_keysym = 0;
    Fl::e_state = 0;
    field.handle(FL_KEYBOARD);
    Fl::e_text = savedText;
    Fl::e_length = savedLength;
    Fl::e_keysym = savedKey;
    Fl::e_state = savedState;
}

// The input method's own messages (to windows that are not the toolkit's).
Bool IsInputMethodMessage(Display*, XEvent* event, XPointer) {
    return event->type == ClientMessage && !fl_find(event->xclient.window);
}

// Text the input method committed: Xlib hands it over as a key press with no key.
Bool IsCommit(Display*, XEvent* event, XPointer) {
    return event->type == KeyPress && event->xkey.keycode == 0;
}

// The text of a commit, from the toolkit's input context.
std::string CommittedText(XKeyEvent& key) {
    std::string text(64, '\0');
    KeySym symbol = NoSymbol;
    Status status = 0;
    int length = Xutf8LookupString(fl_xim_ic, &key, text.data(), static_cast<int>(text.size()), &symbol, &status);
    if (status == XBufferOverflow) {
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = Xutf8LookupString(fl_xim_ic, &key, text.data(), static_cast<int>(text.size()), &symbol, &status);
    }
    if (status != XLookupChars && status != XLookupBoth) return {};
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// Waits for the input method's commit after a reset, taking only its messages and the commit from the
// connection (everything else stays queued for the toolkit): the commit's text, or nothing.
std::string AwaitCommit(Display* display) {
    const auto end = std::chrono::steady_clock::now() + kCommitWait;
    std::string text;
    while (!ConnectionBroken()) {
        XEvent event;
        while (XCheckIfEvent(display, &event, IsInputMethodMessage, nullptr)) XFilterEvent(&event, None);
        bool committed = false;
        while (XCheckIfEvent(display, &event, IsCommit, nullptr)) {
            // Xlib marks the key press it made as its own until it passes its filter: unmarked, the
            // next key the user presses would pass the input method by.
            if (XFilterEvent(&event, None)) continue;
            text += CommittedText(event.xkey);
            committed = true;
        }
        if (committed) return text;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        XFlush(display);
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) > 0) XEventsQueued(display, QueuedAfterReading);
    }
    return text;
}

}  // namespace

InputMethodLocale::InputMethodLocale() {
    // The toolkit sets the character type from the environment before it opens a display; a host that
    // chose another keeps it. One that left it at "C" gets the user's for the input method's opening,
    // which decides the language the input method speaks.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    if (IsCLocale(current)) {
        std::string host = current;
        const char* user = std::setlocale(LC_CTYPE, "");
        if (user && !IsCLocale(user) && XSupportsLocale())
            hostLocale_ = host;
        else
            std::setlocale(LC_CTYPE, host.c_str());
    }
    // Modifiers the host set itself are its own.
    const char* modifiers = XSetLocaleModifiers(nullptr);
    if (!modifiers || !*modifiers) XSetLocaleModifiers("");
}

InputMethodLocale::~InputMethodLocale() {
    if (!hostLocale_.empty()) std::setlocale(LC_CTYPE, hostLocale_.c_str());
}

void OpenInputMethod(Display* display, bool ours) {
    WatchKeyPresses(display);
    gTaken.clear();
    if (!ours || !fl_xim_ic || XDisplayOfIM(XIMOfIC(fl_xim_ic)) == display) return;
    // The toolkit opens its input method once and keeps it: this one is of a connection that broke,
    // and the toolkit would wait for its answer, which never comes, when a window takes the keyboard.
    // The toolkit lets go of an input method that went away, and opens one on its current connection,
    // when a window that is not its own is destroyed and no input method can be opened at that moment:
    // it is shown such a window, while the modifiers name an input method that no server serves.
    const char* set = XSetLocaleModifiers(nullptr);
    const std::string before = set ? set : "";
    XSetLocaleModifiers("@im=none-of-dovrane");
    XEvent gone{};
    gone.xdestroywindow.type = DestroyNotify;
    gone.xdestroywindow.display = display;
    gone.xdestroywindow.event = gone.xdestroywindow.window = DefaultRootWindow(display);
    fl_handle(gone);
    // The toolkit set the modifiers as it sets them (from XMODIFIERS); the host's own are its own.
    if (!before.empty() && before.find("@im=none-of-dovrane") == std::string::npos)
        XSetLocaleModifiers(before.c_str());
}

void CloseInputMethod() {
    // Only Xlib's record of the connection changes (no request): a broken connection's too.
    if (gWatched) XESetWireToEvent(gWatched, KeyPress, gPreviousWire);
    gWatched = nullptr;
    gTaken.clear();
}

void KeyPassedInputMethod() {
    if (!fl_xevent || fl_xevent->type != KeyPress || fl_xevent->xkey.keycode == 0) return;
    const XKeyEvent& key = fl_xevent->xkey;
    auto at = std::find_if(gTaken.begin(), gTaken.end(), [&key](const PressedKey& taken) {
        return taken.time == key.time && taken.keycode == key.keycode;
    });
    if (at == gTaken.end()) return;
    // A key the input method lets through after keys it took has ended their composition (it commits
    // first), unless it is a modifier (Shift before a capital).
    KeySym symbol = XLookupKeysym(const_cast<XKeyEvent*>(&key), 0);
    if (IsModifierKey(symbol))
        gTaken.erase(at);
    else
        gTaken.erase(gTaken.begin(), at + 1);
}

void CommitComposition() {
    if (!fl_xim_ic || gTaken.empty() || !gWatched || ConnectionBroken()) return;
    Fl_Widget* focus = Fl::focus();
    auto* field = focus ? dynamic_cast<Fl_Input_*>(focus) : nullptr;
    // A composition outside a text field has nowhere to go: the input method keeps it.
    if (!field || field->readonly()) return;
    gTaken.clear();
    // An input method answers the reset with the text it had composed, or commits it afterwards.
    std::string text;
    if (char* reset = Xutf8ResetIC(fl_xim_ic)) {
        text = reset;
        XFree(reset);
    }
    // Nothing else is handled meanwhile: the field is still there.
    if (text.empty()) text = AwaitCommit(gWatched);
    TypeInto(*field, std::move(text));
}

}  // namespace gui::fltk
