// The X connection the backend opened itself, watched: its protocol errors are counted and ignored, as
// toolkits do (a window the window manager took away between a look and a request, a focus the server
// refused), and its break ends no program (Xlib's defaults end the whole host on either).
#include <atomic>

#include "gui/FltkBackendImpl.h"

namespace gui::fltk {

namespace {

// The watched connection (null: none). The handlers are Xlib's process-wide ones: errors of other
// connections go to the handlers that were there before.
Display* gWatched = nullptr;
XErrorHandler gPreviousError = nullptr;
XIOErrorHandler gPreviousIOError = nullptr;
// Set from inside Xlib (on whichever thread made the failing call), read by the host's thread.
std::atomic<bool> gBroken{false};
// The protocol errors ignored so far (a count kept for a look in a debugger or a core file).
std::atomic<unsigned long> gIgnored{0};

int OnProtocolError(Display* display, XErrorEvent* error) {
    if (display && display == gWatched) {
        gIgnored.fetch_add(1);
        return 0;
    }
    return gPreviousError ? gPreviousError(display, error) : 0;
}

int OnConnectionError(Display* display) {
    if (display && display == gWatched) {
        gBroken = true;
        return 0;
    }
    return gPreviousIOError ? gPreviousIOError(display) : 0;
}

// Xlib's last step after a broken connection (by default it ends the program): the connection is marked
// dead and every later request on it does nothing.
void OnConnectionLost(Display* display, void*) {
    if (display == gWatched) gBroken = true;
}

}  // namespace

void WatchConnection(Display* display) {
    if (gWatched == display) return;
    gWatched = display;
    gBroken = false;
    XErrorHandler previous = XSetErrorHandler(OnProtocolError);
    if (previous != OnProtocolError) gPreviousError = previous;
    XIOErrorHandler previousIO = XSetIOErrorHandler(OnConnectionError);
    if (previousIO != OnConnectionError) gPreviousIOError = previousIO;
    XSetIOErrorExitHandler(display, OnConnectionLost, nullptr);
}

void UnwatchConnection() {
    // A broken connection may call its handlers again on any later request, the toolkit's too: they
    // stay, in a module kept loaded (see DisplayLost).
    if (!gWatched || gBroken) return;
    // Handlers installed after ours stay; ours go (the module may be unloaded next).
    XErrorHandler current = XSetErrorHandler(gPreviousError);
    if (current != OnProtocolError) XSetErrorHandler(current);
    XIOErrorHandler currentIO = XSetIOErrorHandler(gPreviousIOError);
    if (currentIO != OnConnectionError) XSetIOErrorHandler(currentIO);
    XSetIOErrorExitHandler(gWatched, nullptr, nullptr);
    gWatched = nullptr;
}

bool ConnectionBroken() {
    return gBroken;
}


}  // namespace gui::fltk
