#pragma once
// Another program's clipboard on the test display: a thread with a connection of its own owns the
// CLIPBOARD selection and hands its text to whoever asks, in one piece when it is small and
// incrementally (INCR, a piece each time the reader has taken the last) when it is large, as programs
// hand over large selections. Beside it: another program's paste (PasteAsAnotherProgram) and a clipboard
// manager that takes the clipboard over when its owner asks it to save it. Include after every other
// header: it brings Xlib's macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The answer to a request for a selection, naming the property the requestor gave (or, from an obsolete
// requestor that gave none, the kind's name); the caller sets None where it gives nothing.
inline XSelectionEvent AnswerTo(const XSelectionRequestEvent& request) {
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    answer.property = request.property ? request.property : request.target;
    return answer;
}

class ClipboardOwner {
public:
    // Owns the clipboard of the display that DISPLAY names, with `text` (UTF-8), handed over in pieces of
    // `piece` bytes when it is larger than that. With `stopAt` the owner stops handing over pieces once it
    // has handed over that many bytes (a program that hangs in the middle of a transfer).
    // With `latin1` the owner is an older program: `text` holds Latin-1 bytes, handed over as STRING
    // whatever kind of text was asked for.
    explicit ClipboardOwner(std::string text, std::size_t piece = 256 * 1024,
                            std::size_t stopAt = std::string::npos, bool latin1 = false)
        : text_(std::move(text)), piece_(piece), stopAt_(stopAt), latin1_(latin1), thread_([this] {
              Serve();
          }) {}
    ~ClipboardOwner() {
        stop_ = true;
        thread_.join();
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // The clipboard is ours (false until the thread has taken it, or when it could not).
    bool Owned() const { return owned_; }
    // Bytes handed over so far in pieces.
    std::size_t Handed() const { return handed_; }
    // An owner stopped at `stopAt` hands over the rest of the transfers under way; one holding its
    // answers answers the requests it holds.
    void Resume() { resume_ = true; }
    // Requests are held unanswered until Resume (a program that answers late).
    void HoldAnswers() { held_ = true; }
    // The window of the last request held (None until one came).
    Window HeldRequestor() const { return heldRequestor_; }
    // Transfers that ran to their end.
    int Completed() const { return completed_; }

private:
    void Serve() {
        Display* display = XOpenDisplay(std::getenv("DISPLAY"));
        if (!display) return;
        Atom clipboard = XInternAtom(display, "CLIPBOARD", False),
             targets = XInternAtom(display, "TARGETS", False),
             utf8 = XInternAtom(display, "UTF8_STRING", False), incr = XInternAtom(display, "INCR", False);
        Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, clipboard, own, CurrentTime);
        owned_ = XGetSelectionOwner(display, clipboard) == own;
        // Incremental transfers under way: the reader's window and property, and how far they got.
        std::map<std::pair<Window, Atom>, std::size_t> sending;
        auto nextPiece = [&](std::pair<Window, Atom> key, std::size_t& at) {
            std::size_t length = std::min(piece_, text_.size() - at);
            XChangeProperty(display, key.first, key.second, types_[key], 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data() + at),
                            static_cast<int>(length));
            at += length;
            handed_ = at;
            XFlush(display);
            return length;
        };
        auto answer = [&](const XSelectionRequestEvent& request) {
            XSelectionEvent notify = AnswerTo(request);
            if (request.target == targets) {
                Atom offered[] = {targets, utf8, XA_STRING};
                XChangeProperty(display, request.requestor, notify.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 3);
            } else if (request.target == utf8 || request.target == XA_STRING) {
                const Atom kind = latin1_ ? XA_STRING : request.target;
                if (text_.size() <= piece_) {
                    XChangeProperty(display, request.requestor, notify.property, kind, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text_.data()),
                                    static_cast<int>(text_.size()));
                    ++completed_;
                } else {
                    XSelectInput(display, request.requestor, PropertyChangeMask);
                    long size = static_cast<long>(text_.size());
                    XChangeProperty(display, request.requestor, notify.property, incr, 32,
                                    PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
                    sending[{request.requestor, notify.property}] = 0;
                    types_[{request.requestor, notify.property}] = kind;
                }
            } else {
                notify.property = None;
            }
            XSendEvent(display, request.requestor, False, NoEventMask,
                       reinterpret_cast<XEvent*>(&notify));
            XFlush(display);
        };
        std::vector<XSelectionRequestEvent> heldRequests;
        while (!stop_) {
            // Resumed: the rest goes to the readers' windows that are still there (one that is gone
            // would make an error that ends the test program).
            if (resume_.exchange(false)) {
                held_ = false;
                stopAt_ = std::string::npos;
                XSync(display, False);
                Window root = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
                for (const XSelectionRequestEvent& request : heldRequests)
                    if (std::find(children, children + count, request.requestor) != children + count)
                        answer(request);
                heldRequests.clear();
                for (auto& [key, at] : sending)
                    if (std::find(children, children + count, key.first) != children + count)
                        nextPiece(key, at);
                if (children) XFree(children);
            }
            if (!XPending(display)) {
                pollfd ready{ConnectionNumber(display), POLLIN, 0};
                poll(&ready, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionClear) owned_ = false;
            if (event.type == SelectionRequest) {
                if (held_) {
                    heldRequests.push_back(event.xselectionrequest);
                    heldRequestor_ = event.xselectionrequest.requestor;
                } else {
                    answer(event.xselectionrequest);
                }
            }
            if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                auto key = std::make_pair(event.xproperty.window, event.xproperty.atom);
                auto at = sending.find(key);
                if (at == sending.end() || at->second >= stopAt_) continue;
                // The reader took the last piece (or the INCR notice): the next one, and an empty one at the
                // end.
                if (nextPiece(key, at->second) == 0) {
                    sending.erase(at);
                    ++completed_;
                }
            }
        }
        XDestroyWindow(display, own);
        XCloseDisplay(display);
    }

    const std::string text_;
    const std::size_t piece_;
    std::size_t stopAt_;
    const bool latin1_;
    std::map<std::pair<Window, Atom>, Atom> types_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> owned_{false};
    std::atomic<int> completed_{0};
    std::atomic<std::size_t> handed_{0};
    std::atomic<bool> resume_{false};
    std::atomic<bool> held_{false};
    std::atomic<Window> heldRequestor_{None};
    std::thread thread_;
};

// Reads `selection` as UTF-8 text on `display` through `window` (which takes property changes), whole or
// in pieces, within `ms` milliseconds; false when no text came whole in time.
inline bool ReadSelectionText(Display* display, Window window, Atom selection, std::string* text, int ms) {
    text->clear();
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False), incr = XInternAtom(display, "INCR", False),
               property = XInternAtom(display, "PASTED", False);
    XConvertSelection(display, selection, utf8, property, window, CurrentTime);
    XFlush(display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto waitFor = [&](int type, XEvent* event) {
        for (;;) {
            while (XCheckTypedWindowEvent(display, window, type, event))
                if (type != PropertyNotify ||
                    (event->xproperty.atom == property && event->xproperty.state == PropertyNewValue))
                    return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, static_cast<int>(left.count()));
            XEventsQueued(display, QueuedAfterReading);
        }
    };
    // Takes the property's value (deleting it); false when it could not be read.
    auto take = [&](Atom* type, std::size_t* size) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1L << 24, True, AnyPropertyType, type, &format,
                               &count, &after, &data) != Success)
            return false;
        *size = *type == incr ? 1 : count;
        if (data && *type != incr) text->append(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return after == 0;
    };
    XEvent event;
    if (!waitFor(SelectionNotify, &event) || event.xselection.property == None) return false;
    Atom type = None;
    std::size_t size = 0;
    if (!take(&type, &size)) return false;
    if (type != incr) return true;
    for (;;) {
        if (!waitFor(PropertyNotify, &event) || !take(&type, &size)) return false;
        if (size == 0 && type != None) return true;
    }
}

// Another program's paste: the clipboard's text read on a connection of its own within `ms` milliseconds.
inline bool PasteAsAnotherProgram(std::string* text, int ms) {
    Display* display = XOpenDisplay(std::getenv("DISPLAY"));
    if (!display) return false;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const bool read = ReadSelectionText(display, window, XInternAtom(display, "CLIPBOARD", False), text, ms);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return read;
}

// A clipboard manager as desktops run one: it owns CLIPBOARD_MANAGER, and when the clipboard's owner
// asks it to save the clipboard (SAVE_TARGETS), it reads the text, owns the clipboard with it and answers
// every paste from then on, whoever copied it.
class ClipboardManager {
public:
    // `saveDelayMs`: how long it takes before it reads a text it was asked to save (a busy desktop).
    explicit ClipboardManager(int saveDelayMs = 0) : saveDelay_(saveDelayMs), thread_([this] { Serve(); }) {}
    ~ClipboardManager() {
        stop_ = true;
        thread_.join();
    }
    ClipboardManager(const ClipboardManager&) = delete;
    ClipboardManager& operator=(const ClipboardManager&) = delete;

    // It owns CLIPBOARD_MANAGER.
    bool Running() const { return running_; }
    // Texts saved so far.
    int Saves() const { return saves_; }

private:
    void Serve() {
        Display* display = XOpenDisplay(std::getenv("DISPLAY"));
        if (!display) return;
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False),
                   manager = XInternAtom(display, "CLIPBOARD_MANAGER", False),
                   save = XInternAtom(display, "SAVE_TARGETS", False),
                   targets = XInternAtom(display, "TARGETS", False),
                   utf8 = XInternAtom(display, "UTF8_STRING", False);
        Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, own, PropertyChangeMask);
        XSetSelectionOwner(display, manager, own, CurrentTime);
        running_ = XGetSelectionOwner(display, manager) == own;
        std::string saved;
        while (!stop_) {
            if (!XPending(display)) {
                pollfd ready{ConnectionNumber(display), POLLIN, 0};
                poll(&ready, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent request = event.xselectionrequest;
            XSelectionEvent answer = AnswerTo(request);
            const Atom property = std::exchange(answer.property, None);
            if (request.selection == manager && request.target == save) {
                std::this_thread::sleep_for(std::chrono::milliseconds(saveDelay_));
                std::string text;
                if (ReadSelectionText(display, own, clipboard, &text, 2000)) {
                    saved = text;
                    XSetSelectionOwner(display, clipboard, own, CurrentTime);
                    answer.property = property;
                }
            } else if (request.selection == clipboard && request.target == targets) {
                Atom offered[] = {targets, utf8};
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 2);
                answer.property = property;
            } else if (request.selection == clipboard && request.target == utf8) {
                XChangeProperty(display, request.requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(saved.data()),
                                static_cast<int>(saved.size()));
                answer.property = property;
            }
            // An owner that went meanwhile (as desktops' managers do, which ignore such errors) is not
            // answered.
            if (TopWindowExists(display, request.requestor))
                XSendEvent(display, request.requestor, False, NoEventMask,
                           reinterpret_cast<XEvent*>(&answer));
            // Counted once answered: the owner may go as soon as it sees the text saved.
            XSync(display, False);
            if (request.target == save && answer.property != None) ++saves_;
        }
        XDestroyWindow(display, own);
        XCloseDisplay(display);
    }

    const int saveDelay_;
    static bool TopWindowExists(Display* display, Window window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        const bool found = children && std::find(children, children + count, window) != children + count;
        if (children) XFree(children);
        return found;
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> saves_{0};
    std::thread thread_;
};
