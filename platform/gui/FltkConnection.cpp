// The X connection the backend opened itself, watched: its protocol errors are counted and ignored, as
// toolkits do (a window the window manager took away between a look and a request, a focus the server
// refused), and its break ends no program (Xlib's defaults end the whole host on either). A connection that
// broke stays watched after the backend opened another: Xlib may call its handlers again on any request.
//
// Xlib lets a client name the server's id of a graphics context only with this definition (see
// RebindGraphicsContext); it comes before the first Xlib header. The toolkit's record of each window it
// shows (the window's id and its drawing buffer's) is read with FL_INTERNALS.
#define XLIB_ILLEGAL_ACCESS
#define FL_INTERNALS
#include <FL/x.H>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/FltkBackendImpl.h"
#include "os/ProcessInfo.h"

namespace gui::fltk {

namespace {

// What one of our handlers hands on to: the handler it found when it was put in, and beneath that the
// ones it found at earlier times. A handler put in over ours while ours stood (the host's, from a
// callback or another thread during our call, or a library the host starts late) may hand on what it
// does not know to ours, as handlers do, and stay after ours was taken out: ours, put in again over it,
// would then be called back by it for the same error. Each call back on the same thread goes one step
// further down (to what ours found beneath the one over it), never round again: Xlib would otherwise
// loop for ever between the two, under the connection's lock. Written with the connection's lock (or
// on the only thread that puts ours in), read in the handlers on any thread: atomics, nothing allocated.
template <class Handler, int Tag>
class HandedOn {
public:
    // Ours was put in; `found` stood before it.
    void PutIn(Handler found, Handler ours) {
        beneathFound_.store(false);
        const int size = size_.load();
        if (found == ours) {
            // The one over ours was taken out (putting back what it found, ours): ours stands where it
            // stood before that one came.
            if (size > 1) Drop(0, 1);
            return;
        }
        for (int at = 0; at < size; ++at) {
            // An earlier one, put back: those over it are gone.
            if (chain_[at].load() == found) return Drop(0, at);
        }
        // New: it stands over what ours found before. When full, the one found first (the host's own)
        // stays, and the oldest of those over it goes.
        const int kept = std::min(size, kDepth - 1);
        if (size == kDepth) chain_[kDepth - 2].store(chain_[kDepth - 1].load());
        for (int at = kept; at > 0; --at) chain_[at].store(chain_[at - 1].load());
        chain_[0].store(found);
        size_.store(kept + 1);
    }
    // What ours is to be replaced with when it is taken out.
    Handler Found() const { return size_.load() > 0 ? chain_[0].load() : nullptr; }
    // Ours was taken out: `putBack`, what it found stands again (and only that one can call ours
    // now), else another that was put in over ours stays.
    void TakenOut(bool putBack) { beneathFound_.store(putBack); }
    // Hands the error on from ours; a call back from the one it was handed to goes one step further.
    template <class... Args>
    int Call(Handler ours, int none, Args... args) {
        const int depth = tDepth + (beneathFound_.load() ? 1 : 0);
        const Handler next = depth < size_.load() ? chain_[depth].load() : nullptr;
        if (!next || next == ours) return none;
        struct Deeper {
            Deeper() { ++tDepth; }
            ~Deeper() { --tDepth; }
        } deeper;
        return next(args...);
    }

private:
    static constexpr int kDepth = 8;
    void Drop(int from, int count) {
        const int size = size_.load();
        for (int at = from; at + count < size; ++at) chain_[at].store(chain_[at + count].load());
        size_.store(size - count);
    }
    std::atomic<Handler> chain_[kDepth] = {};
    std::atomic<int> size_{0};
    std::atomic<bool> beneathFound_{false};
    static inline thread_local int tDepth = 0;
};

// Another handler stayed over ours when ours was taken out: it may call ours (which hands everything
// on) for as long as the process runs, so this file is never unloaded.
void KeptInAChain() {
    os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&KeptInAChain));
}

// The watched connection (null: none). The handlers are Xlib's process-wide ones: errors of other
// connections go to the handlers that were there before.
Display* gWatched = nullptr;
HandedOn<XErrorHandler, 0> gPreviousError;
HandedOn<XIOErrorHandler, 1> gPreviousIOError;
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
    return gPreviousError.Call(OnProtocolError, 0, display, error);
}

// The host's connection while a call of ours runs on it (OurWindowsGuarded), how deeply the calls nest,
// the thread they run on, and the handler that was there before. The host may read its connection on a
// thread of its own meanwhile (under the connection's lock): Xlib then calls the handlers on that thread
// for whatever it reads, answers to our requests too, so all that the handlers read is atomic or locked.
std::atomic<Display*> gGuarded{nullptr};
std::atomic<int> gGuardDepth{0};
std::atomic<std::thread::id> gGuardThread{};
HandedOn<XErrorHandler, 2> gBeforeGuard;
// Windows of ours that another program destroyed during the guarded call: requests the toolkit sent for
// them before it heard of it may still be answered (kept until the call's last answer is in).
std::mutex gGoneMutex;
std::vector<XID> gGoneWindows;

// Ids kept as rings of a fixed size, written only on the thread that drives the toolkit, read on any
// (no lock, nothing allocated: the handlers read them inside Xlib).
template <std::size_t N>
struct IdRing {
    std::atomic<XID> ids[N] = {};
    std::size_t next = 0;

    void Add(XID id) {
        ids[next].store(id, std::memory_order_release);
        next = (next + 1) % N;
    }
    bool Holds(XID id) const {
        for (const auto& held : ids)
            if (held.load(std::memory_order_acquire) == id) return true;
        return false;
    }
    void Clear() {
        for (auto& held : ids) held.store(0, std::memory_order_release);
        next = 0;
    }
};

// The ids taken on the host's connection during our calls, the latest ones (kept from one call to the
// next): a request may name a resource the toolkit let go of since (a window's drawing buffer, dropped
// as the window grew, may have gone with the window already), or one made in an earlier call.
IdRing<1024> gRecentIds;
Display* gNotedOn = nullptr;
XID (*gAllocateId)(Display*) = nullptr;
// The windows the toolkit showed during our calls on the host's connection, and the buffers they are
// drawn into (the first may be the server's, a double buffer gone with the window): noted at each call's
// start and at each pass of a modal run; one still shown is noted again when newer ones pushed it out.
IdRing<256> gShownIds;

// Xlib takes every new resource id through the connection's allocator, under the connection's lock.
XID AllocateIdNoted(Display* display) {
    const XID id = gAllocateId(display);
    if (gGuardDepth > 0 && display == gGuarded && std::this_thread::get_id() == gGuardThread.load())
        gRecentIds.Add(id);
    return id;
}

// The resource is ours: a window destroyed by another program since the guarded call began, one taken
// during our calls lately, or a window the toolkit showed (or the buffer it is drawn into). Whichever
// thread reads the answer.
bool OurWindow(XID id) {
    if (!id) return false;
    {
        std::lock_guard<std::mutex> lock(gGoneMutex);
        if (std::find(gGoneWindows.begin(), gGoneWindows.end(), id) != gGoneWindows.end()) return true;
    }
    return gRecentIds.Holds(id) || gShownIds.Holds(id);
}

int OnGuardedError(Display* display, XErrorEvent* error) {
    if (gGuardDepth > 0 && display == gGuarded && OurWindow(error->resourceid)) {
        gIgnored.fetch_add(1);
        return 0;
    }
    return gBeforeGuard.Call(OnGuardedError, 0, display, error);
}

// The connection a trap is set on (IgnoringRefusals), the thread that set it, and the handler the trap
// stands in for meanwhile. On the host's connection during a guarded call, an error that another thread
// of the host reads is ignored only when it names one of our windows.
std::atomic<Display*> gTrapped{nullptr};
std::atomic<std::thread::id> gTrapThread{};
HandedOn<XErrorHandler, 3> gBeforeTrap;

int OnTrappedError(Display* display, XErrorEvent* error) {
    if (display == gTrapped && (std::this_thread::get_id() == gTrapThread.load() || display != gGuarded ||
                                gGuardDepth == 0 || OurWindow(error->resourceid))) {
        gIgnored.fetch_add(1);
        return 0;
    }
    return gBeforeTrap.Call(OnTrappedError, 0, display, error);
}

int OnConnectionError(Display* display) {
    if (display && display == gWatched) {
        gBroken = true;
        return 0;
    }
    if (display && Dead(display)) return 0;
    return gPreviousIOError.Call(OnConnectionError, 0, display);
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
    gPreviousError.PutIn(XSetErrorHandler(OnProtocolError), OnProtocolError);
    gPreviousIOError.PutIn(XSetIOErrorHandler(OnConnectionError), OnConnectionError);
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
    XErrorHandler current = XSetErrorHandler(gPreviousError.Found());
    gPreviousError.TakenOut(current == OnProtocolError);
    if (current != OnProtocolError) {
        XSetErrorHandler(current);
        KeptInAChain();
    }
    XIOErrorHandler currentIO = XSetIOErrorHandler(gPreviousIOError.Found());
    gPreviousIOError.TakenOut(currentIO == OnConnectionError);
    if (currentIO != OnConnectionError) {
        XSetIOErrorHandler(currentIO);
        KeptInAChain();
    }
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
    // Under the connection's lock: no other thread reads an answer on it while the handlers change.
    XLockDisplay(display);
    gTrapThread = std::this_thread::get_id();
    gTrapped = display;
    gBeforeTrap.PutIn(XSetErrorHandler(OnTrappedError), OnTrappedError);
    XUnlockDisplay(display);
    struct Untrap {
        Display* display;
        ~Untrap() {
            XSync(display, False);
            XLockDisplay(display);
            // A handler installed meanwhile stays.
            XErrorHandler current = XSetErrorHandler(gBeforeTrap.Found());
            gBeforeTrap.TakenOut(current == OnTrappedError);
            if (current != OnTrappedError) {
                XSetErrorHandler(current);
                KeptInAChain();
            }
            gTrapped = nullptr;
            XUnlockDisplay(display);
        }
    } untrap{display};
    act();
}

OurWindowsGuarded::OurWindowsGuarded(Display* display) {
    // Our own connection ignores every refusal anyway; a broken one gets no answers.
    if (!display || display == gWatched || Dead(display)) return;
    if (gGuardDepth > 0) {
        // A call made from inside a guarded one (a timer's, a nested modal run) on the same connection.
        if (display == gGuarded && std::this_thread::get_id() == gGuardThread.load()) {
            ++gGuardDepth;
            display_ = display;
            NoteShownWindows();
        }
        return;
    }
    // Under the connection's lock: Xlib calls the handlers with it held, so no other thread of the host
    // is inside one for this connection, nor reads an answer on it, while ours is put in.
    XLockDisplay(display);
    // The ids noted belong to the connection they were taken on.
    if (display != gNotedOn) {
        gRecentIds.Clear();
        gShownIds.Clear();
    }
    gNotedOn = display;
    gGuarded = display;
    gGuardThread = std::this_thread::get_id();
    gBeforeGuard.PutIn(XSetErrorHandler(OnGuardedError), OnGuardedError);
    auto* xlib = reinterpret_cast<_XPrivDisplay>(display);
    if (xlib->resource_alloc != AllocateIdNoted) {
        gAllocateId = xlib->resource_alloc;
        xlib->resource_alloc = AllocateIdNoted;
    }
    gGuardDepth = 1;
    XUnlockDisplay(display);
    display_ = display;
    NoteShownWindows();
}

OurWindowsGuarded::~OurWindowsGuarded() {
    if (!display_) return;
    if (gGuardDepth > 1) {
        --gGuardDepth;
        return;
    }
    // The answers to what the call asked come in while the call is still guarded, on whichever thread
    // they are read (Xlib handles an error before the answer to a later request).
    XSync(display_, False);
    // Under the connection's lock: a handler of ours that another thread is in has returned, and none
    // of ours is called for this connection once the lock is given back.
    XLockDisplay(display_);
    // A handler installed meanwhile stays (it may call ours, which then passes everything on).
    XErrorHandler current = XSetErrorHandler(gBeforeGuard.Found());
    gBeforeGuard.TakenOut(current == OnGuardedError);
    if (current != OnGuardedError) {
        XSetErrorHandler(current);
        KeptInAChain();
    }
    auto* xlib = reinterpret_cast<_XPrivDisplay>(display_);
    if (xlib->resource_alloc == AllocateIdNoted) xlib->resource_alloc = gAllocateId;
    gGuardDepth = 0;
    gGuarded = nullptr;
    XUnlockDisplay(display_);
    std::lock_guard<std::mutex> lock(gGoneMutex);
    gGoneWindows.clear();
}

void KeepOurHandlerFirst() {
    Display* display = gGuarded;
    if (gGuardDepth == 0 || !display || gTrapped || std::this_thread::get_id() != gGuardThread.load()) return;
    XLockDisplay(display);
    const XErrorHandler current = XSetErrorHandler(OnGuardedError);
    if (current != OnGuardedError) {
        gBeforeGuard.PutIn(current, OnGuardedError);
        KeptInAChain();
    }
    XUnlockDisplay(display);
}

void NoteShownWindows() {
    if (gGuardDepth == 0 || std::this_thread::get_id() != gGuardThread.load()) return;
    for (Fl_X* shown = Fl_X::first; shown; shown = shown->next) {
        if (!gShownIds.Holds(shown->xid)) gShownIds.Add(shown->xid);
        if (shown->other_xid && !gShownIds.Holds(shown->other_xid)) gShownIds.Add(shown->other_xid);
    }
}

void WindowGoneDuringCall(Display* display, Fl_Window& window) {
    if (gGuardDepth == 0 || display != gGuarded) return;
    std::lock_guard<std::mutex> lock(gGoneMutex);
    // Its windows inside it, and the buffers they are drawn into, went with it.
    for (Fl_X* shown = Fl_X::first; shown; shown = shown->next) {
        if (shown->w != &window && !window.contains(shown->w)) continue;
        gGoneWindows.push_back(shown->xid);
        if (shown->other_xid) gGoneWindows.push_back(shown->other_xid);
    }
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
