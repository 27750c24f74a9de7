// The X connection the backend opened itself, watched: its protocol errors are counted and ignored, as
// toolkits do (a window the window manager took away between a look and a request, a focus the server
// refused), and its break ends no program (Xlib's defaults end the whole host on either). A connection that
// broke stays watched after the backend opened another: Xlib may call its handlers again on any request.
//
// Xlib lets a client name the server's id of a graphics context only with this definition (see
// RebindGraphicsContext); it comes before the first Xlib header.
#define XLIB_ILLEGAL_ACCESS
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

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
// The connections that broke while they were watched (never closed: their state stays with the toolkit).
std::mutex gDeadMutex;
std::vector<Display*> gDead;
// The protocol errors ignored so far (a count kept for a look in a debugger or a core file).
std::atomic<unsigned long> gIgnored{0};

// Connections of our own besides the watched one, open for the time they are listed (QuietConnection).
std::vector<Display*> gQuiet;

// A broken connection, or one of our quiet ones.
bool Dead(Display* display) {
    std::lock_guard<std::mutex> lock(gDeadMutex);
    return std::find(gDead.begin(), gDead.end(), display) != gDead.end() ||
           std::find(gQuiet.begin(), gQuiet.end(), display) != gQuiet.end();
}

int OnProtocolError(Display* display, XErrorEvent* error) {
    if (display && (display == gWatched || Dead(display))) {
        gIgnored.fetch_add(1);
        return 0;
    }
    return gPreviousError ? gPreviousError(display, error) : 0;
}

// The connection a trap is set on (IgnoringRefusals), and the handler the trap stands in for meanwhile.
Display* gTrapped = nullptr;
XErrorHandler gBeforeTrap = nullptr;

int OnTrappedError(Display* display, XErrorEvent* error) {
    if (display == gTrapped) {
        gIgnored.fetch_add(1);
        return 0;
    }
    return gBeforeTrap ? gBeforeTrap(display, error) : 0;
}

int OnConnectionError(Display* display) {
    if (display && display == gWatched) {
        gBroken = true;
        return 0;
    }
    if (display && Dead(display)) return 0;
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
    if (gWatched && gBroken) {
        std::lock_guard<std::mutex> lock(gDeadMutex);
        gDead.push_back(gWatched);
    }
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
    {
        std::lock_guard<std::mutex> lock(gDeadMutex);
        if (!gDead.empty()) return;
    }
    // Handlers installed after ours stay; ours go (the module may be unloaded next).
    XErrorHandler current = XSetErrorHandler(gPreviousError);
    if (current != OnProtocolError) XSetErrorHandler(current);
    XIOErrorHandler currentIO = XSetIOErrorHandler(gPreviousIOError);
    if (currentIO != OnConnectionError) XSetIOErrorHandler(currentIO);
    XSetIOErrorExitHandler(gWatched, nullptr, nullptr);
    gWatched = nullptr;
}

void QuietConnection(Display* display, bool quiet) {
    std::lock_guard<std::mutex> lock(gDeadMutex);
    if (quiet) {
        gQuiet.push_back(display);
    } else {
        gQuiet.erase(std::remove(gQuiet.begin(), gQuiet.end(), display), gQuiet.end());
    }
}

void IgnoringRefusals(Display* display, const std::function<void()>& act) {
    // The watched connection ignores them anyway; a broken one gets no answers.
    if (!display || display == gWatched || gTrapped || Dead(display)) return act();
    // What was asked before is answered to the handler it was asked under.
    XSync(display, False);
    gTrapped = display;
    gBeforeTrap = XSetErrorHandler(OnTrappedError);
    struct Untrap {
        Display* display;
        ~Untrap() {
            XSync(display, False);
            // A handler installed meanwhile stays.
            XErrorHandler current = XSetErrorHandler(gBeforeTrap);
            if (current != OnTrappedError) XSetErrorHandler(current);
            gTrapped = nullptr;
        }
    } untrap{display};
    act();
}

bool ConnectionBroken() {
    return gBroken;
}

void CheckConnection(Display* display) {
    // The other end hung up (the server went away or cut the connection): a round trip finds it broken
    // at once (its answer cannot come; the read ends). Xlib reads no further while it holds events not
    // yet handled, so waiting for a read to find it would not do.
    pollfd ready{ConnectionNumber(display), POLLIN | POLLRDHUP, 0};
    if (poll(&ready, 1, 0) > 0 && (ready.revents & (POLLHUP | POLLRDHUP | POLLERR))) XSync(display, False);
}

void RebindGraphicsContext(GC gc, Display* from, Display* to) {
    // The values Xlib keeps for the context (what the server was last told): the new context starts
    // with them, so that Xlib's record of it stays true. Resource ids of the old server (font, tile,
    // stipple) and the clip and dashes (which Xlib does not keep) are not carried over; the toolkit
    // sets the clip and dashes itself before it draws.
    constexpr unsigned long kKept =
        GCFunction | GCPlaneMask | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle |
        GCJoinStyle | GCFillStyle | GCFillRule | GCTileStipXOrigin | GCTileStipYOrigin | GCSubwindowMode |
        GCGraphicsExposures | GCClipXOrigin | GCClipYOrigin | GCDashOffset | GCArcMode;
    XGCValues values{};
    const bool kept = XGetGCValues(from, gc, kKept, &values);
    GC fresh = XCreateGC(to, RootWindow(to, DefaultScreen(to)), kept ? kKept : 0, &values);
    if (!fresh) return;
    gc->gid = XGContextFromGC(fresh);
    // Only the client's record of `fresh` goes: the server's context is now `gc`'s.
    XFree(fresh);
}

}  // namespace gui::fltk
