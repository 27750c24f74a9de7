#pragma once
// Another program's clipboard on the test display: a thread with a connection of its own owns the
// CLIPBOARD selection and hands its text to whoever asks, in one piece when it is small and
// incrementally (INCR, a piece each time the reader has taken the last) when it is large, as programs
// hand over large selections. Include after every other header: it brings Xlib's macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>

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
    // Transfers that ran to their end.
    int Completed() const { return completed_; }

private:
    void Serve() {
        Display* display = XOpenDisplay(std::getenv("DISPLAY"));
        if (!display) return;
        Atom clipboard = XInternAtom(display, "CLIPBOARD", False), targets = XInternAtom(display, "TARGETS", False),
             utf8 = XInternAtom(display, "UTF8_STRING", False), incr = XInternAtom(display, "INCR", False);
        Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, clipboard, own, CurrentTime);
        owned_ = XGetSelectionOwner(display, clipboard) == own;
        // Incremental transfers under way: the reader's window and property, and how far they got.
        std::map<std::pair<Window, Atom>, std::size_t> sending;
        while (!stop_) {
            if (!XPending(display)) {
                pollfd ready{ConnectionNumber(display), POLLIN, 0};
                poll(&ready, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionClear) owned_ = false;
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XSelectionEvent answer{};
                answer.type = SelectionNotify;
                answer.requestor = request.requestor;
                answer.selection = request.selection;
                answer.target = request.target;
                answer.time = request.time;
                answer.property = request.property ? request.property : request.target;
                if (request.target == targets) {
                    Atom offered[] = {targets, utf8, XA_STRING};
                    XChangeProperty(display, request.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(offered), 3);
                } else if (request.target == utf8 || request.target == XA_STRING) {
                    const Atom kind = latin1_ ? XA_STRING : request.target;
                    if (text_.size() <= piece_) {
                        XChangeProperty(display, request.requestor, answer.property, kind, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(text_.data()),
                                        static_cast<int>(text_.size()));
                        ++completed_;
                    } else {
                        XSelectInput(display, request.requestor, PropertyChangeMask);
                        long size = static_cast<long>(text_.size());
                        XChangeProperty(display, request.requestor, answer.property, incr, 32, PropModeReplace,
                                        reinterpret_cast<unsigned char*>(&size), 1);
                        sending[{request.requestor, answer.property}] = 0;
                        types_[{request.requestor, answer.property}] = kind;
                    }
                } else {
                    answer.property = None;
                }
                XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
                XFlush(display);
            }
            if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                auto key = std::make_pair(event.xproperty.window, event.xproperty.atom);
                auto at = sending.find(key);
                if (at == sending.end() || at->second >= stopAt_) continue;
                // The reader took the last piece (or the INCR notice): the next one, and an empty one at the end.
                std::size_t length = std::min(piece_, text_.size() - at->second);
                XChangeProperty(display, key.first, key.second, types_[key], 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data() + at->second),
                                static_cast<int>(length));
                if (length == 0) {
                    sending.erase(at);
                    ++completed_;
                } else {
                    at->second += length;
                }
                XFlush(display);
            }
        }
        XDestroyWindow(display, own);
        XCloseDisplay(display);
    }

    const std::string text_;
    const std::size_t piece_;
    const std::size_t stopAt_;
    const bool latin1_;
    std::map<std::pair<Window, Atom>, Atom> types_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> owned_{false};
    std::atomic<int> completed_{0};
    std::thread thread_;
};
