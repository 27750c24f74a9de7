// The clipboard's text read from another program by the backend itself: the toolkit's reader gives up
// when a large text is handed over more slowly than it waits, and then hands over nothing or only the
// first pieces.
#include <FL/x.H>
#include <X11/Xatom.h>
#include <poll.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "gui/FltkBackendImpl.h"

// The hidden window through which the toolkit owns what this program copied (exported by the toolkit,
// declared only in its internal headers).
extern Window fl_message_window;

namespace gui::fltk {

namespace {

// How long the other program may take to answer, or to hand over its next piece.
constexpr auto kPieceWait = std::chrono::seconds(10);
// How long a whole paste may take, however steadily the pieces come: the host's windows wait meanwhile.
constexpr auto kWholeWait = std::chrono::seconds(60);
// The largest text taken (bytes).
constexpr std::size_t kMaxClipboardText = 64u << 20;

// How long a paste goes on before the user is shown that it is waiting (the wait cursor on our windows)
// and may cancel it with Escape.
constexpr auto kWaitShownAfter = std::chrono::milliseconds(300);

// A paste under way: shows the wait once it takes longer than a moment, and hears the user's Escape.
class PasteWait {
public:
    PasteWait() : start_(std::chrono::steady_clock::now()), escape_(XKeysymToKeycode(fl_display, XK_Escape)) {}
    ~PasteWait() {
        if (!shown_) return;
        for (Fl_Window* window : windows_) window->cursor(FL_CURSOR_DEFAULT);
        XFlush(fl_display);
        if (gImpl) gImpl->WaitingForClipboard = false;
    }
    PasteWait(const PasteWait&) = delete;
    PasteWait& operator=(const PasteWait&) = delete;

    // Called between looks for the other program's answer: true once the user pressed Escape.
    bool Cancelled() {
        if (!shown_ && std::chrono::steady_clock::now() - start_ >= kWaitShownAfter) Show();
        if (!shown_ || !escape_) return false;
        // Only Escape is taken out of the queue; other keys wait for the toolkit.
        XEvent event;
        return XCheckIfEvent(fl_display, &event, IsEscape, reinterpret_cast<XPointer>(&escape_));
    }

private:
    static Bool IsEscape(Display*, XEvent* event, XPointer code) {
        return event->type == KeyPress && event->xkey.keycode == *reinterpret_cast<KeyCode*>(code);
    }
    void Show() {
        shown_ = true;
        for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window)) {
            window->cursor(FL_CURSOR_WAIT);
            windows_.push_back(window);
        }
        XFlush(fl_display);
        if (gImpl) gImpl->WaitingForClipboard = true;
    }
    const std::chrono::steady_clock::time_point start_;
    KeyCode escape_;
    bool shown_ = false;
    std::vector<Fl_Window*> windows_;
};

// How often a paste looks whether the clipboard is still the same program's.
constexpr auto kOwnerLook = std::chrono::milliseconds(200);

// How waiting for the other program ended: also when the clipboard went to another program meanwhile.
enum class Waited { Came, TimedOut, Cancelled, OwnerChanged };

// The hidden window one paste's text is handed to, made for that paste alone: a program still handing
// over the pieces of an earlier paste (one given up on, or whose clipboard another program took) writes
// to a window that is gone, never into a later paste.
class Requestor {
public:
    Requestor()
        : window_(
              XCreateSimpleWindow(fl_display, RootWindow(fl_display, fl_screen), -10, -10, 1, 1, 0, 0, 0)) {
        XSelectInput(fl_display, window_, PropertyChangeMask);
    }
    ~Requestor() {
        XDestroyWindow(fl_display, window_);
        XFlush(fl_display);
    }
    Requestor(const Requestor&) = delete;
    Requestor& operator=(const Requestor&) = delete;
    Window Id() const { return window_; }

private:
    const Window window_;
};

// The answer about the clipboard to `window` (a requestor). Another message of that kind sent to the
// window is not one: the input method's watchdog sends such messages to every window of ours to end
// Xlib's waits, and they stay queued for it to take back.
struct ClipboardAnswer {
    Window requestor;
    Atom selection;
};

Bool IsClipboardAnswer(Display*, XEvent* event, XPointer wanted) {
    const auto& answer = *reinterpret_cast<const ClipboardAnswer*>(wanted);
    return event->type == SelectionNotify && event->xselection.requestor == answer.requestor &&
           event->xselection.selection == answer.selection;
}

// Waits for an event of `type` on `window` (for PropertyNotify: a new value of `property`), leaving every
// other event but the user's Escape queued for the toolkit; TimedOut when none came within kPieceWait or
// before `whole`, the end of the whole paste, or the connection broke; OwnerChanged as soon as the
// clipboard is no longer `owner`'s.
Waited WaitForEvent(Window window, int type, Atom property, Window owner,
                    std::chrono::steady_clock::time_point whole, PasteWait& wait, XEvent* event) {
    const auto end = std::min(std::chrono::steady_clock::now() + kPieceWait, whole);
    const Atom clipboard = XInternAtom(fl_display, "CLIPBOARD", False);
    auto ownerLook = std::chrono::steady_clock::now() + kOwnerLook;
    for (;;) {
        if (type == SelectionNotify) {
            ClipboardAnswer wanted{window, clipboard};
            if (XCheckIfEvent(fl_display, event, IsClipboardAnswer, reinterpret_cast<XPointer>(&wanted)))
                return Waited::Came;
        } else {
            while (XCheckTypedWindowEvent(fl_display, window, type, event))
                if (type != PropertyNotify ||
                    (event->xproperty.atom == property && event->xproperty.state == PropertyNewValue))
                    return Waited::Came;
        }
        if (wait.Cancelled()) return Waited::Cancelled;
        if (std::chrono::steady_clock::now() >= ownerLook) {
            if (XGetSelectionOwner(fl_display, clipboard) != owner) return Waited::OwnerChanged;
            ownerLook = std::chrono::steady_clock::now() + kOwnerLook;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ConnectionBroken()) return Waited::TimedOut;
        pollfd ready{ConnectionNumber(fl_display), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        XEventsQueued(fl_display, QueuedAfterReading);
    }
}

// Appends text of the clipboard's `type` as UTF-8: a program that hands over Latin-1 (STRING) whatever
// was asked for has its letters kept; text of other kinds is taken as UTF-8.
void AppendText(Atom type, const unsigned char* data, std::size_t size, std::string* bytes) {
    if (type != XA_STRING) {
        bytes->append(reinterpret_cast<const char*>(data), size);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80) {
            bytes->push_back(static_cast<char>(data[i]));
        } else {
            bytes->push_back(static_cast<char>(0xC0 | (data[i] >> 6)));
            bytes->push_back(static_cast<char>(0x80 | (data[i] & 0x3F)));
        }
    }
}

// Takes the property's value off the window (deleting it, which asks the owner for the next piece).
// False when it could not be read whole, or is no text (not made of bytes).
bool TakeProperty(Window window, Atom property, Atom* type, std::string* bytes) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(fl_display, window, property, 0, static_cast<long>(kMaxClipboardText / 4 + 1),
                           True, AnyPropertyType, type, &format, &count, &after, &data) != Success)
        return false;
    const bool incr = *type == XInternAtom(fl_display, "INCR", False);
    const bool text = incr || *type == None || format == 8;
    if (data && text && !incr) AppendText(*type, data, count, bytes);
    if (data) XFree(data);
    return after == 0 && text;
}

}  // namespace

namespace {

// How often a paste starts again from a new owner of the clipboard before it gives up.
constexpr int kOwnerChanges = 3;

// One paste from the program that owns the clipboard now (`owner`): its whole text, or OwnerChanged when
// the clipboard went to another program before the text was whole (nothing of it is kept then).
std::optional<ClipboardRead> ReadFrom(Window owner, std::chrono::steady_clock::time_point whole,
                                      PasteWait& wait, std::string* text) {
    text->clear();
    const Atom clipboard = XInternAtom(fl_display, "CLIPBOARD", False);
    const Requestor requestor;
    const Atom property = XInternAtom(fl_display, "DOVRANE_CLIPBOARD", False);
    const Atom incr = XInternAtom(fl_display, "INCR", False);
    XConvertSelection(fl_display, clipboard, XInternAtom(fl_display, "UTF8_STRING", False), property,
                      requestor.Id(), CurrentTime);
    XFlush(fl_display);
    XEvent event;
    auto outcome = [text](Waited waited) -> std::optional<ClipboardRead> {
        text->clear();
        if (waited == Waited::OwnerChanged) return std::nullopt;
        return waited == Waited::Cancelled ? ClipboardRead::Cancelled : ClipboardRead::NoAnswer;
    };
    if (Waited waited = WaitForEvent(requestor.Id(), SelectionNotify, property, owner, whole, wait, &event);
        waited != Waited::Came)
        return outcome(waited);
    // The answer may be another program's that took the clipboard just before our request reached it.
    const bool sameOwner = XGetSelectionOwner(fl_display, clipboard) == owner;
    // No text of that kind: the toolkit asks for the older kinds.
    if (event.xselection.property == None)
        return sameOwner ? std::optional(ClipboardRead::Toolkit) : std::nullopt;
    Atom type = 0;
    if (!TakeProperty(requestor.Id(), property, &type, text)) return ClipboardRead::Failed;
    if (type != incr) return sameOwner ? std::optional(ClipboardRead::Text) : outcome(Waited::OwnerChanged);
    // Handed over in pieces: each taken piece asks for the next; an empty one ends the text.
    for (;;) {
        if (Waited waited =
                WaitForEvent(requestor.Id(), PropertyNotify, property, owner, whole, wait, &event);
            waited != Waited::Came)
            return outcome(waited);
        const std::size_t before = text->size();
        if (!TakeProperty(requestor.Id(), property, &type, text)) return ClipboardRead::Failed;
        // A notice of a value already taken (the INCR notice itself): the piece is still to come.
        if (type == None) continue;
        if (text->size() == before)
            return XGetSelectionOwner(fl_display, clipboard) == owner ? std::optional(ClipboardRead::Text)
                                                                      : outcome(Waited::OwnerChanged);
        if (text->size() > kMaxClipboardText) {
            text->clear();
            return ClipboardRead::Failed;
        }
    }
}

}  // namespace

ClipboardRead ReadClipboardText(std::string* text) {
    text->clear();
    const Atom clipboard = XInternAtom(fl_display, "CLIPBOARD", False);
    const auto whole = std::chrono::steady_clock::now() + kWholeWait;
    PasteWait wait;
    // A clipboard that changes hands during the paste: the new owner's text is read from its start.
    for (int attempt = 0; attempt <= kOwnerChanges; ++attempt) {
        const Window owner = XGetSelectionOwner(fl_display, clipboard);
        if (owner == None) return ClipboardRead::Nothing;
        // The toolkit holds what this program copied: its own reader hands that over at once.
        if (owner == fl_message_window) return ClipboardRead::Toolkit;
        if (std::optional<ClipboardRead> read = ReadFrom(owner, whole, wait, text)) {
            if (*read != ClipboardRead::Text) text->clear();
            return *read;
        }
    }
    text->clear();
    return ClipboardRead::NoAnswer;
}

void FltkBackendImpl::CopyText(const std::u16string& text) {
    Clipboard = text;
    if (!display_ || DisplayLost() || text.empty()) return;
    // Owned by the toolkit as the edits' own copy is, with the widgets' line ends.
    const std::string bytes = ToWidgetText(text);
    Fl::copy(bytes.data(), static_cast<int>(bytes.size()), 1);
}

std::optional<std::u16string> FltkBackendImpl::PastedText(CustomEdit& edit) {
    if (!display_ || DisplayLost()) return Clipboard;
    if (std::optional<std::string> own = ToolkitCopy()) return Utf16(own->data(), own->size());
    std::string text;
    switch (ReadClipboardText(&text)) {
        case ClipboardRead::Text:
            return Utf16(text.data(), text.size());
        case ClipboardRead::Nothing:
        case ClipboardRead::Cancelled:
            return std::nullopt;
        case ClipboardRead::NoAnswer:
            edit.UserPasteFailed(PasteFailure::NoAnswer);
            return std::nullopt;
        case ClipboardRead::Failed:
        case ClipboardRead::Toolkit:
            // Too large, or only text of an older kind than the commands read.
            edit.UserPasteFailed(PasteFailure::TooLarge);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace gui::fltk
