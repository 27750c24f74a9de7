// The clipboard's text read from another program by the backend itself: the toolkit's reader gives up
// when a large text is handed over more slowly than it waits, and then hands over nothing or only the
// first pieces.
#include <FL/x.H>
#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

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

// The hidden window the text is handed to: made at the first read and kept; the display's close takes
// it (destroying it when the toolkit is released could talk to a display already closed at exit).
Window gRequestor = 0;

// Waits for an event of `type` on `window` (for PropertyNotify: a new value of `property`), leaving every
// other event queued for the toolkit; false when none came within kPieceWait or before `whole`, the end
// of the whole paste.
bool WaitForEvent(Window window, int type, Atom property, std::chrono::steady_clock::time_point whole,
                  XEvent* event) {
    const auto end = std::min(std::chrono::steady_clock::now() + kPieceWait, whole);
    for (;;) {
        while (XCheckTypedWindowEvent(fl_display, window, type, event))
            if (type != PropertyNotify ||
                (event->xproperty.atom == property && event->xproperty.state == PropertyNewValue))
                return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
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

ClipboardRead ReadClipboardText(std::string* text) {
    text->clear();
    Atom clipboard = XInternAtom(fl_display, "CLIPBOARD", False);
    Window owner = XGetSelectionOwner(fl_display, clipboard);
    if (owner == None) return ClipboardRead::Nothing;
    // The toolkit holds what this program copied: its own reader hands that over at once.
    if (owner == fl_message_window) return ClipboardRead::Toolkit;
    if (!gRequestor) {
        gRequestor =
            XCreateSimpleWindow(fl_display, RootWindow(fl_display, fl_screen), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(fl_display, gRequestor, PropertyChangeMask);
    }
    const Window requestor = gRequestor;
    Atom property = XInternAtom(fl_display, "DOVRANE_CLIPBOARD", False);
    Atom incr = XInternAtom(fl_display, "INCR", False);
    XDeleteProperty(fl_display, requestor, property);
    XConvertSelection(fl_display, clipboard, XInternAtom(fl_display, "UTF8_STRING", False), property,
                      requestor, CurrentTime);
    XFlush(fl_display);
    XEvent event;
    const auto whole = std::chrono::steady_clock::now() + kWholeWait;
    if (!WaitForEvent(requestor, SelectionNotify, property, whole, &event)) return ClipboardRead::Failed;
    // No text of that kind: the toolkit asks for the older kinds.
    if (event.xselection.property == None) return ClipboardRead::Toolkit;
    Atom type = 0;
    if (!TakeProperty(requestor, property, &type, text)) return ClipboardRead::Failed;
    if (type != incr) return ClipboardRead::Text;
    // Handed over in pieces: each taken piece asks for the next; an empty one ends the text.
    for (;;) {
        if (!WaitForEvent(requestor, PropertyNotify, property, whole, &event)) return ClipboardRead::Failed;
        const std::size_t before = text->size();
        if (!TakeProperty(requestor, property, &type, text)) return ClipboardRead::Failed;
        // A notice of a value already taken (the INCR notice itself): the piece is still to come.
        if (type == None) continue;
        if (text->size() == before) return ClipboardRead::Text;
        if (text->size() > kMaxClipboardText) {
            text->clear();
            return ClipboardRead::Failed;
        }
    }
}

}  // namespace gui::fltk
