// What the user copied in our windows, kept pasteable after the window's run ended.
//
// The toolkit owns what our edits copy through its hidden window, and answers another program's
// paste only while our windows run its event loop: between the host's calls nobody would answer. At
// the end of a modal run the text is taken from the toolkit and handed to a keeper: one thread with a
// display connection of its own (XCB, whose errors come back as events and never reach the host's
// Xlib error handler) that owns the clipboard with that text. It offers the text to a clipboard
// manager where one runs (the desktop's SAVE_TARGETS hand-over; the manager then owns it), and answers
// every other program's paste itself meanwhile, large texts in pieces (INCR). It lets go (and ends)
// once another program or our toolkit takes the clipboard, when its connection breaks, and at the
// toolkit's release (a shutdown or an unload).
//
// Threads: the host's thread starts and stops keepers (KeepCopiedText, StopKeepingCopiedText); each
// keeper's thread serves its own connection. What they share is a Session, held by both through a
// shared pointer (a keeper given up on keeps its session): its lock guards the ready flag; its stop is
// an eventfd the thread polls beside its connection.
#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/x.H>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/FltkBackendImpl.h"
#include "os/Thread.h"

// The toolkit's hidden window that owns what it copied, and whether it still owns the selection
// (index 1: the clipboard); exported by the toolkit, declared only in its internal headers.
extern Window fl_message_window;
extern char fl_i_own_selection[2];

namespace gui::fltk {

namespace {

// How long the host's thread waits for a new keeper to own the clipboard (a stalled server).
constexpr auto kReadyWait = std::chrono::seconds(1);
// How long a clipboard manager may take to take the text over; the keeper serves on either way.
constexpr auto kHandOverWait = std::chrono::seconds(5);
// A paste in pieces whose reader took no piece for this long is dropped.
constexpr auto kPieceWait = std::chrono::seconds(10);
// Pastes in pieces served at once; a further one is refused.
constexpr std::size_t kMaxTransfers = 16;
// The largest piece written at once (bytes); a larger text goes in pieces.
constexpr std::size_t kMaxPiece = 256 * 1024;
// The largest text kept (bytes); a larger one is left to the toolkit.
constexpr std::size_t kMaxKeptText = 64u << 20;
// How long a release waits for a keeper to end before it leaves it behind.
constexpr int kEndWaitMs = 1000;
// How long a stopped keeper still serves a clipboard manager that is taking its text over (within the
// release's wait).
constexpr auto kStopGrace = std::chrono::milliseconds(800);

using Clock = std::chrono::steady_clock;

struct Session {
    Session(std::string copied, std::string display)
        : text(std::make_shared<const std::string>(std::move(copied))), displayName(std::move(display)) {}
    ~Session() {
        if (stop >= 0) ::close(stop);
    }
    const std::shared_ptr<const std::string> text;
    const std::string displayName;
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex mutex;
    std::condition_variable readyChanged;
    // Set once the thread owns the clipboard (owning) or gave up trying.
    bool ready = false;
    bool owning = false;

    void Ready(bool owns) {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        owning = owns;
        readyChanged.notify_all();
    }
    void Stop() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(stop, &one, sizeof one);
    }
};

// The keeper running (null: none) and its session. The host's thread's own; never destroyed, so that a
// release at the unload finds them whatever order the file's statics go in.
os::Thread* gKeeper = nullptr;
std::shared_ptr<Session>& CurrentSession() {
    static auto* session = new std::shared_ptr<Session>;
    return *session;
}

// The UTF-8 text as Latin-1 (STRING): a character beyond it, or a broken sequence, becomes '?'.
std::string Latin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int length = lead < 0x80         ? 1
                     : (lead >> 5) == 6  ? 2
                     : (lead >> 4) == 14 ? 3
                     : (lead >> 3) == 30 ? 4
                                         : 0;
        if (length == 0 || i + length > utf8.size()) {
            out.push_back('?');
            ++i;
            continue;
        }
        unsigned code = length == 1 ? lead : lead & (0x7F >> length);
        bool broken = false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            broken = broken || (next & 0xC0) != 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (broken) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
        i += length;
    }
    return out;
}

// The keeper's connection and what it serves.
class Keeper {
public:
    Keeper(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    ~Keeper() {
        if (!connection_) return;
        // What was answered last is in the server's hands before the connection goes.
        if (!xcb_connection_has_error(connection_))
            std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        xcb_disconnect(connection_);
    }
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    void Run() {
        if (!Own()) {
            session_->Ready(false);
            return;
        }
        session_->Ready(true);
        OfferToManager();
        Serve();
    }

private:
    enum AtomName {
        kClipboard,
        kManager,
        kSaveTargets,
        kTargets,
        kMultiple,
        kTimestamp,
        kUtf8,
        kTextPlain,
        kText,
        kIncr,
        kAtomPair,
        kSaved,
        kStamp,
        kAtomCount
    };
    static constexpr const char* kAtomNames[kAtomCount] = {
        "CLIPBOARD",    "CLIPBOARD_MANAGER",        "SAVE_TARGETS", "TARGETS", "MULTIPLE",  "TIMESTAMP",
        "UTF8_STRING",  "text/plain;charset=utf-8", "TEXT",         "INCR",    "ATOM_PAIR", "DOVRANE_SAVED",
        "DOVRANE_STAMP"};

    // A paste in pieces under way: what is handed over, how far, and when the reader last took a piece.
    struct Transfer {
        xcb_atom_t type;
        std::shared_ptr<const std::string> bytes;
        std::size_t offset = 0;
        Clock::time_point last;
    };

    // Connects, and owns the clipboard with a time of the server's (as owners must).
    bool Own() {
        int screenNumber = 0;
        connection_ = xcb_connect(session_->displayName.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection_)) return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) return false;
        xcb_intern_atom_cookie_t cookies[kAtomCount];
        for (int i = 0; i < kAtomCount; ++i)
            cookies[i] = xcb_intern_atom(
                connection_, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
        for (int i = 0; i < kAtomCount; ++i) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookies[i], nullptr);
            if (!reply) return false;
            atoms_[i] = reply->atom;
            std::free(reply);
        }
        window_ = xcb_generate_id(connection_);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        // The server's time: that of an empty change of a property of our own.
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_[kStamp], XCB_ATOM_STRING, 8, 0,
                            nullptr);
        xcb_flush(connection_);
        const auto end = Clock::now() + kReadyWait;
        while (!time_) {
            xcb_generic_event_t* event = Next(end);
            if (!event) return false;
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == window_ && notify->atom == atoms_[kStamp]) time_ = notify->time;
            }
            std::free(event);
        }
        xcb_set_selection_owner(connection_, window_, atoms_[kClipboard], time_);
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, atoms_[kClipboard]), nullptr);
        owned_ = owner && owner->owner == window_;
        std::free(owner);
        return owned_;
    }

    // The next event, waiting until `end` (null then, or when the connection broke or the stop came).
    xcb_generic_event_t* Next(Clock::time_point end) {
        for (;;) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) return event;
            if (xcb_connection_has_error(connection_)) return nullptr;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return nullptr;
            // Once stopped, only the connection is waited on (the stop stays readable).
            pollfd ready[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0},
                               {session_->stop, POLLIN, 0}};
            ::poll(ready, stopped_ ? 1 : 2, static_cast<int>(std::min<long long>(left, 1000)));
            if (!stopped_ && ready[1].revents) {
                stopped_ = true;
                return nullptr;
            }
        }
    }

    // A clipboard manager runs: it is asked to take the text over (it then owns the clipboard).
    void OfferToManager() {
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, atoms_[kManager]), nullptr);
        const bool managed = owner && owner->owner != XCB_NONE;
        std::free(owner);
        if (!managed) return;
        xcb_convert_selection(connection_, window_, atoms_[kManager], atoms_[kSaveTargets], atoms_[kSaved],
                              time_);
        xcb_flush(connection_);
        handOverEnd_ = Clock::now() + kHandOverWait;
    }

    void Serve() {
        // Set at a stop that came while the clipboard manager was taking the text over from us.
        std::optional<Clock::time_point> stopEnd;
        for (;;) {
            // Ends once the clipboard is another's, no paste in pieces is left to finish, and a manager
            // that was offered the text has answered (it takes the clipboard before it answers, and
            // answers to our window).
            if (!owned_ && transfers_.empty() && !handOverEnd_) return;
            if (stopped_) {
                // A stop (the host's release, often its exit) while the manager reads our text: the
                // manager is let finish, within the release's wait, so that the text outlives us.
                if (!stopEnd && (!owned_ || !handOverEnd_)) return;
                if (!stopEnd) stopEnd = Clock::now() + kStopGrace;
                if (!handOverEnd_ || Clock::now() >= *stopEnd) return;
            }
            xcb_generic_event_t* event = Next(stopEnd ? *stopEnd : Clock::now() + std::chrono::seconds(1));
            if (!event) {
                if (xcb_connection_has_error(connection_)) return;
            } else {
                Handle(event);
                std::free(event);
                xcb_flush(connection_);
            }
            const auto now = Clock::now();
            for (auto at = transfers_.begin(); at != transfers_.end();)
                at = now - at->second.last > kPieceWait ? transfers_.erase(at) : std::next(at);
            if (handOverEnd_ && now > *handOverEnd_) handOverEnd_.reset();
        }
    }

    void Handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7F) {
            case XCB_SELECTION_CLEAR: {
                auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
                if (clear->selection == atoms_[kClipboard]) owned_ = false;
                break;
            }
            case XCB_SELECTION_REQUEST:
                Answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                break;
            case XCB_SELECTION_NOTIFY:
                // The manager's answer to the hand-over: whether it took the text or not, we serve on
                // until it owns the clipboard.
                handOverEnd_.reset();
                break;
            case XCB_PROPERTY_NOTIFY: {
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->state == XCB_PROPERTY_DELETE) NextPiece(notify->window, notify->atom);
                break;
            }
            default:
                // Errors (a reader's window gone) come here as events and end nothing.
                break;
        }
    }

    // Writes the text as `target` to the reader's property; false when it is not a kind we give.
    bool Put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, bool pieces) {
        xcb_atom_t type = target;
        std::shared_ptr<const std::string> bytes = text_;
        if (target == atoms_[kTargets]) {
            const xcb_atom_t offered[] = {atoms_[kTargets], atoms_[kMultiple],  atoms_[kTimestamp],
                                          atoms_[kUtf8],    atoms_[kTextPlain], atoms_[kText],
                                          XCB_ATOM_STRING};
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                sizeof offered / sizeof offered[0], offered);
            return true;
        }
        if (target == atoms_[kTimestamp]) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32,
                                1, &time_);
            return true;
        }
        if (target == atoms_[kText]) {
            type = atoms_[kUtf8];
        } else if (target == XCB_ATOM_STRING) {
            // Made once and shared by every paste that asks for it.
            if (!latin1_) latin1_ = std::make_shared<const std::string>(Latin1(*text_));
            bytes = latin1_;
        } else if (target != atoms_[kUtf8] && target != atoms_[kTextPlain]) {
            return false;
        }
        if (bytes->size() <= kMaxPiece) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                                static_cast<std::uint32_t>(bytes->size()), bytes->data());
            return true;
        }
        if (!pieces || transfers_.size() >= kMaxTransfers) return false;
        // In pieces: the reader deletes the property for each next one.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &mask);
        const auto size = static_cast<std::uint32_t>(bytes->size());
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_[kIncr], 32, 1,
                            &size);
        transfers_[{requestor, property}] = Transfer{type, std::move(bytes), 0, Clock::now()};
        return true;
    }

    void NextPiece(xcb_window_t window, xcb_atom_t property) {
        auto at = transfers_.find({window, property});
        if (at == transfers_.end()) return;
        Transfer& transfer = at->second;
        const std::size_t length = std::min(kMaxPiece, transfer.bytes->size() - transfer.offset);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, transfer.type, 8,
                            static_cast<std::uint32_t>(length), transfer.bytes->data() + transfer.offset);
        // The empty piece ends the text.
        if (length == 0) {
            transfers_.erase(at);
            if (transfers_.empty()) {
                const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
                xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &none);
            }
            return;
        }
        transfer.offset += length;
        transfer.last = Clock::now();
    }

    // Several kinds at once: the reader's property lists pairs of kind and property; a kind not given
    // is answered by None in its pair.
    bool PutMultiple(xcb_window_t requestor, xcb_atom_t property) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, requestor, property, atoms_[kAtomPair], 0, 1024),
            nullptr);
        if (!reply || reply->format != 32 || reply->bytes_after != 0) {
            std::free(reply);
            return false;
        }
        auto* pairs = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        std::vector<xcb_atom_t> answered(pairs, pairs + count - count % 2);
        std::free(reply);
        for (std::size_t i = 0; i + 1 < answered.size(); i += 2)
            if (answered[i + 1] == XCB_NONE || answered[i] == atoms_[kMultiple] ||
                !Put(requestor, answered[i + 1], answered[i], false))
                answered[i] = XCB_NONE;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_[kAtomPair], 32,
                            static_cast<std::uint32_t>(answered.size()), answered.data());
        return true;
    }

    void Answer(const xcb_selection_request_event_t& request) {
        // Obsolete readers name no property: the kind's name stands for it.
        const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        bool given = false;
        // Only the clipboard, while it is ours, and for a paste made after we took it.
        if (request.selection == atoms_[kClipboard] && owned_ &&
            (request.time == XCB_CURRENT_TIME || request.time >= time_))
            given = request.target == atoms_[kMultiple]
                        ? request.property != XCB_NONE && PutMultiple(request.requestor, property)
                        : Put(request.requestor, property, request.target, true);
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = given ? property : XCB_NONE;
        char wire[32] = {};
        static_assert(sizeof notify <= sizeof wire);
        std::memcpy(wire, &notify, sizeof notify);
        xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire);
    }

    const std::shared_ptr<Session> session_;
    const std::shared_ptr<const std::string> text_ = session_->text;
    // The text as Latin-1, once a paste asked for it.
    std::shared_ptr<const std::string> latin1_;
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t atoms_[kAtomCount] = {};
    xcb_window_t window_ = 0;
    xcb_timestamp_t time_ = 0;
    bool owned_ = false;
    bool stopped_ = false;
    std::optional<Clock::time_point> handOverEnd_;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
};

// What the toolkit holds as copied: the widget it hands its text to.
class CopiedText : public Fl_Widget {
public:
    CopiedText() : Fl_Widget(0, 0, 1, 1) {}
    std::string text;
    bool given = false;
    void draw() override {}
    int handle(int event) override {
        if (event != FL_PASTE) return 0;
        text.assign(Fl::event_text(), static_cast<std::size_t>(Fl::event_length()));
        given = true;
        return 1;
    }
};

}  // namespace

void StopKeepingCopiedText() {
    if (!gKeeper) return;
    std::shared_ptr<Session> session = std::exchange(CurrentSession(), nullptr);
    os::Thread* keeper = std::exchange(gKeeper, nullptr);
    // In a forked child the keeper is the parent's (its stop is shared with the parent): only our copy goes.
    if (session && keeper->InThisProcess()) session->Stop();
    // A keeper stuck on a stalled server is left behind; it holds nothing the host needs.
    if (keeper->WaitFinished(kEndWaitMs) || !keeper->Abandon()) delete keeper;
}

std::optional<std::string> ToolkitCopy() {
    if (!fl_display || ConnectionBroken() || !fl_message_window || !fl_i_own_selection[1])
        return std::nullopt;
    if (XGetSelectionOwner(fl_display, XInternAtom(fl_display, "CLIPBOARD", False)) != fl_message_window)
        return std::nullopt;
    // The toolkit hands its own copy over at once, without the server.
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    CopiedText copied;
    Fl_Group::current(current);
    Fl::paste(copied, 1, Fl::clipboard_plain_text);
    if (!copied.given) return std::nullopt;
    return std::move(copied.text);
}

void KeepCopiedText() {
    std::optional<std::string> copied = ToolkitCopy();
    if (!copied || copied->size() > kMaxKeptText) return;
    StopKeepingCopiedText();
    auto session = std::make_shared<Session>(std::move(*copied), DisplayString(fl_display));
    if (session->stop < 0) return;
    auto* keeper = new os::Thread([session] {
        Keeper keeper(session);
        keeper.Run();
    });
    try {
        keeper->Start();
    } catch (...) {
        delete keeper;
        return;
    }
    gKeeper = keeper;
    CurrentSession() = session;
    // Waited for, so that a copy made in the next window cannot be taken over by this older one.
    std::unique_lock<std::mutex> lock(session->mutex);
    session->readyChanged.wait_for(lock, kReadyWait, [&] { return session->ready; });
}

}  // namespace gui::fltk
