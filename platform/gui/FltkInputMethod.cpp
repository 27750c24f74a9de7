// Input methods on the toolkit's connection: opened as the toolkit opens them, on every connection the
// backend opens, and a composition still pending committed into its own field before a click is
// handled (as typed, when the input method drops it).
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gui/FltkBackendImpl.h"
#include "os/CrashHold.h"
#include "os/ProcessInfo.h"

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

// The toolkit's one input context (its library exports it, its headers do not declare it): null when it
// has no input method.
extern XIC fl_xim_ic;
// The toolkit's own hidden window (the clipboard's owner), made when it opens the display.
extern Window fl_message_window;

namespace gui::fltk {

std::atomic<void (*)()> gGiveUpsReadHook{nullptr};

namespace {

// How long one exchange with the input method may take before it is given up (it answers within
// milliseconds; the bound is for one that stopped, hung or went away unseen).
constexpr auto kRoundTripBound = std::chrono::seconds(2);
// How often the watchdog repeats its give-up messages while the host's thread stays stuck.
constexpr auto kGiveUpRepeat = std::chrono::milliseconds(250);

// How long a click waits for the input method to hand over what it had composed (it answers within
// milliseconds; the bound is for one that stopped answering).
constexpr auto kCommitWait = std::chrono::seconds(2);

// Key presses read from the server that the toolkit has not yet got: the input method took them
// (composing) or has not yet handed them back. Empty: no composition can be pending. `answered`: the
// input method committed text since it was handed over: it had it. A message of the input method says
// nothing more: it may answer a key handed over before (a key handed back, a commit) and cross a later
// one on the wire.
struct PressedKey {
    Time time;
    unsigned keycode;
    XKeyEvent key;
    bool answered;
    bool filtered;  // handed to the input method by the toolkit
    std::chrono::steady_clock::time_point handed;  // when it was
    std::uint64_t read;                            // how many presses were read before it
};
std::deque<PressedKey> gTaken;
std::uint64_t gPressesRead = 0;
constexpr std::size_t kTakenKept = 64;

// The text of the keys handed to the input method since it last committed or let a key through, as the
// keys type it without an input method (a BackSpace takes the last character back, Escape all of it). An
// input method that drops what it composed when reset (pinyin not yet converted) has its composition
// typed as this instead.
std::string gTyped;
constexpr std::size_t kTypedKept = 4096;
// The input method committed text on a letter, since a key last went through it (or since the last
// click): the keys typed since may belong to a composition that began with a key before the commit (a
// Hangul syllable begins with the letter that commits the one before), so they are not the composition
// as typed. A commit on a key that chooses (space, a digit: pinyin's candidates) begins nothing.
bool gTypedAfterCommit = false;
// The last key handed to the input method typed a letter (not a space, digit or sign).
bool gLastHandedLetter = false;

// The last key event read from the server and handed to the input method, when it was the release of a
// key that is not a modifier (`pending` until the input method hands it back). An input method answers
// the keys handed to it in turn: one that hands back the releases it is handed has answered every key
// handed before that release once it is back.
struct {
    bool pending = false;
    Time time = 0;
    unsigned keycode = 0;
} gLastRelease;
// The input method kept such a release after answering a question asked behind it (pinyin engines keep
// the releases of the keys they compose with): its releases are not waited for again, until it hands
// back the release of a key it is composing with (ibus's and fcitx5's Hangul engines do).
bool gReleasesKept = false;
// How long an input method that answered a question is given to begin handing back the keys it had
// before it (it answers keys in turn, but a question at once).
constexpr auto kReleaseGrace = std::chrono::milliseconds(250);

void ForgetLastRelease() {
    gLastRelease = {};
    gReleasesKept = false;
}

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
Display* gWatched = nullptr;
WireToEvent gPreviousWire = nullptr;
WireToEvent gPreviousReleaseWire = nullptr;
WireToEvent gPreviousSelectionWire = nullptr;

// Key events read from the server that the toolkit has not yet been given. Any other key event in the
// queue was put there: by Xlib (a key the input method handed back, or the text it committed, which
// comes as a key press with no key), or by us (keys handed back when an input method was let go of,
// which are listed here again).
struct ReadKey {
    int type;
    Time time;
    unsigned keycode;
};
// Every key event held for a modal run is among them, and as many again in the queue: past that, the
// oldest is forgotten. Found by its type, time and key (the same one read twice is kept twice). Plain
// storage, so that it is there for the toolkit's release at exit.
struct ReadKeys {
    static constexpr std::size_t kKept = 2 * kHeldInputKept;
    static constexpr std::size_t kSlots = 2 * kKept;  // a power of two
    struct Slot {
        ReadKey key;
        std::uint64_t order;  // when it was read
        bool used;
    };
    std::array<Slot, kSlots> slots;
    std::size_t count;
    std::uint64_t reads;

    static std::size_t Home(const ReadKey& key) {
        std::uint64_t h = (static_cast<std::uint64_t>(key.time) << 9) ^ (key.keycode << 1) ^
                          static_cast<std::uint64_t>(key.type == KeyRelease);
        h *= 0x9e3779b97f4a7c15ULL;
        return static_cast<std::size_t>(h >> 40) & (kSlots - 1);
    }
    void Clear() {
        for (Slot& slot : slots) slot.used = false;
        count = 0;
    }
    void Add(const ReadKey& key) {
        if (count == kKept) {
            std::size_t oldest = 0;
            for (std::size_t i = 1; i < kSlots; ++i)
                if (slots[i].used && (!slots[oldest].used || slots[i].order < slots[oldest].order))
                    oldest = i;
            Erase(oldest);
        }
        std::size_t at = Home(key);
        while (slots[at].used) at = (at + 1) & (kSlots - 1);
        slots[at] = {key, reads++, true};
        ++count;
    }
    // The slot of `key`, or kSlots.
    std::size_t Find(int type, Time time, unsigned keycode) const {
        for (std::size_t at = Home({type, time, keycode}); slots[at].used; at = (at + 1) & (kSlots - 1)) {
            const ReadKey& read = slots[at].key;
            if (read.type == type && read.time == time && read.keycode == keycode) return at;
        }
        return kSlots;
    }
    // Empties a slot and moves up those probed past it, so that every key is still found from its home.
    void Erase(std::size_t at) {
        for (std::size_t next = (at + 1) & (kSlots - 1); slots[next].used; next = (next + 1) & (kSlots - 1)) {
            const std::size_t home = Home(slots[next].key);
            const bool stays = at <= next ? at < home && home <= next : at < home || home <= next;
            if (stays) continue;
            slots[at] = slots[next];
            at = next;
        }
        slots[at].used = false;
        --count;
    }
} gRead;

void NoteRead(const XKeyEvent& key) {
    gRead.Add({key.type, key.time, key.keycode});
}

// Whether `event` is a key event read from the server and not yet given to the toolkit; `take`: it is
// being given now.
bool ReadFromServer(const XEvent& event, bool take) {
    if (event.type != KeyPress && event.type != KeyRelease) return false;
    const std::size_t at = gRead.Find(event.type, event.xkey.time, event.xkey.keycode);
    if (at == ReadKeys::kSlots) return false;
    if (take) gRead.Erase(at);
    return true;
}

// Keys the input method handed back for a window whose form had its answer: they passed Xlib's filter
// (the input method was told, and handed back the next) and wait in a modal run's held input for the form
// beneath. Marked as sent (no key Xlib puts back is) and listed here by their type, time and key: given to
// the toolkit later, they pass the filter no more (the input method had them), and Xlib's mark is not
// theirs. The oldest is forgotten past the held input's size. A commit among them (a key press with no
// key) keeps its text, read while its input context was there, and is known by a number of its own in
// place of its time.
struct AnsweredKey {
    int type;
    Time time;
    unsigned keycode;
    std::string text;
};
std::deque<AnsweredKey> gAnswered;
Time gHeldCommits = 0;

bool IsAnswered(const XEvent& event, bool take, std::string* text = nullptr) {
    if ((event.type != KeyPress && event.type != KeyRelease) || !event.xkey.send_event) return false;
    const auto at = std::find_if(gAnswered.begin(), gAnswered.end(), [&event](const AnsweredKey& key) {
        return key.type == event.type && key.time == event.xkey.time && key.keycode == event.xkey.keycode;
    });
    if (at == gAnswered.end()) return false;
    if (text) *text = std::move(at->text);
    if (take) gAnswered.erase(at);
    return true;
}

void NoteAnswered(XEvent& event, std::string text = {}) {
    event.xkey.send_event = True;
    if (gAnswered.size() >= kHeldInputKept) gAnswered.pop_front();
    gAnswered.push_back({event.type, event.xkey.time, event.xkey.keycode, std::move(text)});
}

bool IsPutBack(const XEvent& event) {
    return (event.type == KeyPress || event.type == KeyRelease) && !ReadFromServer(event, false) &&
           !IsAnswered(event, false);
}

// The input method hands back the last release handed to it (with its time, or without it).
bool IsLastReleaseBack(const XEvent& event) {
    return gLastRelease.pending && event.type == KeyRelease && event.xkey.keycode == gLastRelease.keycode &&
           (event.xkey.time == gLastRelease.time || event.xkey.time == 0) && IsPutBack(event);
}

// Xlib's conversion of every key press read from the connection passes here.
Bool NoteKeyPress(Display* display, XEvent* event, xEvent* wire) {
    const Bool kept = gPreviousWire(display, event, wire);
    if (kept && event->type == KeyPress && !event->xkey.send_event && event->xkey.keycode != 0) {
        if (gTaken.size() >= kTakenKept) gTaken.pop_front();
        gTaken.push_back(
            {event->xkey.time, event->xkey.keycode, event->xkey, false, false, {}, gPressesRead++});
    }
    if (kept && event->type == KeyPress && event->xkey.keycode != 0) NoteRead(event->xkey);
    return kept;
}

Bool NoteKeyRelease(Display* display, XEvent* event, xEvent* wire) {
    const Bool kept = gPreviousReleaseWire(display, event, wire);
    if (kept && event->type == KeyRelease) NoteRead(event->xkey);
    return kept;
}

// Xlib marks the input method when it puts a key event back in the queue for it (one the input method
// handed back, or the key press that carries its commit), and lets the next key event pass its filter on
// that mark, taking it (and answers the input method's wait for that, where it waits). The mark is one for
// the input method, not one for each key: of two key events put back together (the input method's
// messages read while Xlib waited for another answer), the second would be handed to the input method
// again, and come back after keys pressed later. The mark is kept here as Xlib keeps it: set when key
// events appeared in the queue that the server did not send, taken by the next key event through the
// filter; a key event put back while it is not set is given to the toolkit without the filter.
struct {
    bool set = false;
    std::size_t queued = 0;  // key events put back in the queue at the last look
} gMark;

Bool CountPutBack(Display*, XEvent* event, XPointer count) {
    if (IsPutBack(*event)) ++*reinterpret_cast<std::size_t*>(count);
    return False;
}

// What Xlib put back since the last look; `current`: an event just taken from the queue.
void LookAtQueue(Display* display, const XEvent* current) {
    std::size_t count = current && IsPutBack(*current) ? 1 : 0;
    XEvent unused;
    XCheckIfEvent(display, &unused, CountPutBack, reinterpret_cast<XPointer>(&count));
    if (count > gMark.queued) gMark.set = true;
    gMark.queued = count;
}

// The input context the toolkit is without while it reads a key event that must not pass Xlib's filter.
XIC gWithheld = nullptr;

// A put-back key event leaves the queue: whether it takes the mark (it passes the filter on it).
bool TakeMark() {
    if (gMark.queued > 0) --gMark.queued;
    return std::exchange(gMark.set, false);
}

bool IsGiveUpMessage(const XEvent& event);
Bool NoteSelectionNotify(Display* display, XEvent* event, xEvent* wire);

void WatchKeyPresses(Display* display) {
    if (gWatched == display) return;
    CloseInputMethod();
    gPreviousWire = XESetWireToEvent(display, KeyPress, NoteKeyPress);
    gPreviousReleaseWire = XESetWireToEvent(display, KeyRelease, NoteKeyRelease);
    gPreviousSelectionWire = XESetWireToEvent(display, SelectionNotify, NoteSelectionNotify);
    gWatched = display;
    gRead.Clear();
    gMark = {};
    ForgetLastRelease();
}

bool IsCLocale(const char* name) {
    return name && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

// What `key` types with no input method: its character, or nothing for a key that types none.
std::string PlainText(XKeyEvent key) {
    char latin1[8] = {};
    KeySym symbol = NoSymbol;
    const int length = XLookupString(&key, latin1, sizeof latin1, &symbol, nullptr);
    unsigned long code = 0;
    if (symbol >= 0x1000100 && symbol <= 0x110ffff)
        code = symbol - 0x1000000;
    else if (length == 1 && static_cast<unsigned char>(latin1[0]) >= 0x20 && latin1[0] != 0x7f)
        code = static_cast<unsigned char>(latin1[0]);
    if (code == 0 || (code >= 0x80 && code < 0xa0) || (code >= 0xd800 && code < 0xe000)) return {};
    std::string text;
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xc0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xe0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    }
    return text;
}

void WatchKeysAnswered();
void KeyPassed(const XKeyEvent& key);

// A key read from the server is handed to the input method: its text joins what the composition was
// typed as.
void NoteFiltered(const XKeyEvent& key) {
    auto at = std::find_if(gTaken.begin(), gTaken.end(), [&key](const PressedKey& taken) {
        return !taken.filtered && taken.time == key.time && taken.keycode == key.keycode;
    });
    // Not read from the server (one the input method handed back), or handed over before.
    if (at == gTaken.end()) return;
    at->filtered = true;
    at->handed = std::chrono::steady_clock::now();
    WatchKeysAnswered();
    gLastHandedLetter = false;
    // Shortcuts type nothing.
    if (key.state & (ControlMask | Mod1Mask | Mod4Mask)) return;
    const KeySym symbol = XLookupKeysym(const_cast<XKeyEvent*>(&key), 0);
    if (symbol == XK_Escape) {
        gTyped.clear();
    } else if (symbol == XK_BackSpace) {
        // The last character, with its continuation bytes.
        while (!gTyped.empty() && (static_cast<unsigned char>(gTyped.back()) & 0xc0) == 0x80) gTyped.pop_back();
        if (!gTyped.empty()) gTyped.pop_back();
    } else if (std::string text = PlainText(key); gTyped.size() + text.size() <= kTypedKept) {
        const auto first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        gLastHandedLetter = first >= 0x80 || std::isalpha(first);
        gTyped += text;
    }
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

// The input method's own messages (to windows that are not the toolkit's). The watchdog's give-up
// messages are not: handed to Xlib's filter outside a wait, they would be read as the input method's.
Bool IsInputMethodMessage(Display*, XEvent* event, XPointer) {
    return event->type == ClientMessage && !fl_find(event->xclient.window) && !IsGiveUpMessage(*event);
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

// Text a click's reset took from commits still queued behind a key the input method handed back before
// them (Xlib answers a reset with every commit not yet looked up too; their key presses stay queued, with
// nothing left to look up): it is typed where the first of those presses reaches the toolkit.
std::string gOwedCommit;

// The key a click hands the input method to make it commit what it composes before the click's reset:
// some drop their composition on a reset, and on the loss of focus too (fcitx5's Hangul engine does),
// but commit it on a key they do not compose with, which they then hand back. It is a key that types
// nothing, with Control (a key no engine composes with): a keycode the keyboard maps to no symbol. Its
// keycode while its copy has not come back (0: none is awaited).
unsigned gCommitKey = 0;

// The input method's copy of the commit key, put back in the queue.
Bool IsCommitKeyCopy(Display*, XEvent* event, XPointer) {
    return gCommitKey != 0 && event->type == KeyPress && event->xkey.keycode == gCommitKey &&
           (event->xkey.state & ControlMask) && IsPutBack(*event);
}

// The copy of the commit key leaves the queue (`copy`); it never reaches the toolkit. Its arrival set
// Xlib's mark, which it takes (as the next key event through the filter would): false when the mark was
// not its own, the filter handed it to the input method again, and another copy comes back.
bool DropCommitKeyCopy(XEvent copy) {
    if (TakeMark() && XFilterEvent(&copy, None)) return false;
    gCommitKey = 0;
    return true;
}

// Takes the copy of the commit key from the queue, when it is there.
bool TakeCommitKeyCopy(Display* display) {
    XEvent copy;
    return XCheckIfEvent(display, &copy, IsCommitKeyCopy, nullptr) && DropCommitKeyCopy(copy);
}

// A key event the input method put back that is not a modifier's: a modifier it hands back says nothing
// of a composition (it hands Shift and Control back while it composes).
Bool IsPutBackNotModifier(Display*, XEvent* event, XPointer found) {
    if (IsPutBack(*event) && !IsModifierKey(XLookupKeysym(&event->xkey, 0)))
        *reinterpret_cast<bool*>(found) = true;
    return False;
}
bool PutBackNotModifier(Display* display) {
    bool found = false;
    XEvent unused;
    XCheckIfEvent(display, &unused, IsPutBackNotModifier, reinterpret_cast<XPointer>(&found));
    return found;
}

bool HandedBackAlready(Display* display, const PressedKey& key);

// A modifier's press handed to the input method that it has not handed back.
bool IsModifierTaken(const PressedKey& taken) {
    return taken.filtered && IsModifierKey(XLookupKeysym(const_cast<XKeyEvent*>(&taken.key), 0));
}

// Waits a little, before a click's commit key, for the input method to hand back the modifiers handed to
// it (held for the click), taking only its messages from the connection: what it hands back stays queued.
// One that keeps them is not waited for again.
void AwaitModifiersAnswered(Display* display) {
    if (std::none_of(gTaken.begin(), gTaken.end(), IsModifierTaken)) return;
    const auto unanswered = [display](const PressedKey& taken) {
        return IsModifierTaken(taken) && !HandedBackAlready(display, taken);
    };
    InputMethodBound bound;
    const auto end = std::chrono::steady_clock::now() + kReleaseGrace;
    while (!ConnectionBroken() && std::any_of(gTaken.begin(), gTaken.end(), unanswered)) {
        XEvent event;
        if (XCheckIfEvent(display, &event, IsInputMethodMessage, nullptr)) {
            XFilterEvent(&event, None);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        XFlush(display);
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) > 0) XEventsQueued(display, QueuedAfterReading);
    }
    if (ConnectionBroken()) return;
    gTaken.erase(std::remove_if(gTaken.begin(), gTaken.end(), unanswered), gTaken.end());
}

Bool IsPutBackKey(Display*, XEvent* event, XPointer);

// Whether a key the input method handed back before it committed waits in the queue (a digit it handed
// back late, after the click's reset was asked for). Xlib puts each key event it makes for the input method
// at the queue's head as it reads it: of those put back since the click's commit key (the queue held none
// before), the latest comes first, and such a key waits behind the commit. A modifier, a release or the
// commit key's copy types nothing: the commit may go before it. Each queued event is looked at; none is
// taken.
struct CommitLook {
    bool commit = false;
    bool keyBefore = false;
};
Bool LookForKeyBeforeCommit(Display* display, XEvent* event, XPointer data) {
    auto& look = *reinterpret_cast<CommitLook*>(data);
    if (IsCommit(display, event, nullptr))
        look.commit = true;
    else if (look.commit && event->type == KeyPress && IsPutBack(*event) && !IsCommitKeyCopy(display, event, nullptr) &&
             !IsModifierKey(XLookupKeysym(&event->xkey, 0)))
        look.keyBefore = true;
    return False;
}
bool KeyBeforeCommit(Display* display) {
    CommitLook look;
    XEvent unused;
    XCheckIfEvent(display, &unused, LookForKeyBeforeCommit, reinterpret_cast<XPointer>(&look));
    return look.keyBefore;
}

// What Xlib put back since the click's commit key goes back in the order the input method handed it over,
// the earliest first: the field gets the keys and the commits in the order they happened.
void PutBackAsHandedOver(Display* display) {
    std::vector<XEvent> latestFirst;
    XEvent event;
    while (XCheckIfEvent(display, &event, IsPutBackKey, nullptr)) latestFirst.push_back(event);
    for (XEvent& one : latestFirst) XPutBackEvent(display, &one);
}

// Waits for the input method's commit after a reset, taking only its messages and the commit from the
// connection (everything else stays queued for the toolkit): the commit's text, or nothing. A key event it
// puts back ends the wait (`handedBack`): it was not composing, it is answering the keys it was handed
// (late, when it had stopped), and the rest follow as each is taken. A modifier it hands back does not:
// it still composes, and commits on the commit key. Copies of the commit key are taken as they come. A
// commit that follows a key it handed back is not taken (`commitQueued`): it waits in the queue behind
// that key, and reaches the field after it.
std::string AwaitCommit(Display* display, bool& handedBack, bool& commitQueued) {
    const auto end = std::chrono::steady_clock::now() + kCommitWait;
    std::string text;
    while (!ConnectionBroken()) {
        XEvent event;
        while (XCheckIfEvent(display, &event, IsInputMethodMessage, nullptr)) XFilterEvent(&event, None);
        LookAtQueue(display, nullptr);
        TakeCommitKeyCopy(display);
        if (KeyBeforeCommit(display)) {
            PutBackAsHandedOver(display);
            handedBack = commitQueued = true;
            return text;
        }
        bool committed = false;
        while (XCheckIfEvent(display, &event, IsCommit, nullptr)) {
            // The key press Xlib made for it takes Xlib's mark where it is set: left set, the next key
            // the user presses would pass the input method by.
            if (TakeMark() && XFilterEvent(&event, None)) continue;
            // A text a reset took from a commit before it comes first.
            text += std::exchange(gOwedCommit, {});
            text += CommittedText(event.xkey);
            committed = true;
        }
        if (committed) return text;
        // Key events it put back (a key it hands back, its release) wait for the toolkit.
        if (gMark.queued > 0 && PutBackNotModifier(display)) {
            handedBack = true;
            return text;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        XFlush(display);
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) > 0) XEventsQueued(display, QueuedAfterReading);
    }
    return text;
}

// A keycode the keyboard maps to no symbol (the highest), or 0.
unsigned KeycodeOfNoSymbol(Display* display) {
    int first = 0, last = 0, perKey = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map = last >= first ? XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKey)
                                : nullptr;
    if (!map) return 0;
    unsigned found = 0;
    for (int code = last; code >= first && found == 0; --code) {
        const KeySym* symbols = map + static_cast<std::ptrdiff_t>(code - first) * perKey;
        if (std::all_of(symbols, symbols + perKey, [](KeySym symbol) { return symbol == NoSymbol; }))
            found = static_cast<unsigned>(code);
    }
    XFree(map);
    return found;
}

// Hands the commit key to the input method, as pressed in the window of `typed` (a key handed to it) at
// the click's time: what it commits for it, and its copy, are read with the reset's answer (it answers
// in turn). Bounded: one that stops answering meanwhile is let go of as the section ends.
// SendCommitKey does so within a section its caller bounds: false when the keyboard has no such key.
bool SendCommitKey(Display* display, const XKeyEvent& typed, Time at) {
    const unsigned keycode = KeycodeOfNoSymbol(display);
    if (keycode == 0) return false;
    gCommitKey = keycode;
    XEvent key{};
    key.xkey = typed;
    key.xkey.type = KeyPress;
    key.xkey.send_event = False;
    key.xkey.keycode = keycode;
    key.xkey.state = ControlMask;
    key.xkey.time = at;
    XFilterEvent(&key, None);
    return true;
}
void HandCommitKey(Display* display, const XKeyEvent& typed, Time at) {
    InputMethodBound bound;
    SendCommitKey(display, typed, at);
}

// Whether `window` is one our connection made.
bool IsOurs(Display* display, Window window) {
    return (window & ~display->resource_mask) == display->resource_base;
}

// The input method servers announced when ours was opened, and the window that held each one's selection:
// one that holds it no more (or another window does) has gone away, or was restarted.
std::vector<std::pair<Atom, Window>> gServers;
// The server (its selection and that selection's owner) whose last answer to an opening's transport
// question offered no X transport: answering its other questions does not make it one we can open. One
// started again (another owner) is opened again.
std::pair<Atom, Window> gNoXTransport{None, None};

void RecordServers(Display* display) {
    gServers.clear();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "XIM_SERVERS", False), 0, 64,
                           False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        for (unsigned long i = 0; i < count; ++i) {
            const Atom server = reinterpret_cast<Atom*>(data)[i];
            if (Window owner = XGetSelectionOwner(display, server); owner != None) gServers.emplace_back(server, owner);
        }
    if (data) XFree(data);
}

// An input method server is announced on the display (one that may serve us).
bool ServerAnnounced(Display* display) {
    std::vector<std::pair<Atom, Window>> kept;
    kept.swap(gServers);
    RecordServers(display);
    const bool announced = !gServers.empty();
    gServers.swap(kept);
    return announced;
}

bool ServerChanged(Display* display) {
    for (const auto& [server, owner] : gServers)
        if (XGetSelectionOwner(display, server) != owner) return true;
    return false;
}

// The watchdog of the exchanges with the input method. Xlib waits for the input method's answer with no
// time limit, reading the connection for one kind of message: while the host's thread is in a bounded
// section past its bound, the watchdog sends, from a connection of its own, messages of those kinds that
// end every such wait as a failure (an XIM message whose data is missing, a server's answer that names no
// locale we use) to the windows our connection made that are not the toolkit's. An opening asks the
// server two questions in turn, its locales, then its transport; when the second one fails, Xlib frees
// the locale it matched twice (the heap is then corrupt, and the process ends sooner or later). So the
// same answer, read as the answer to the second question, names the X transport, which every server
// serves, and the opening fails at its next wait instead, on the next messages. Those not taken by a wait
// are taken back unread when the section ends; one that was taken means an exchange was given up, and
// the input method is let go of (the window goes on with plain keys).
class Watchdog {
public:
    // Watches exchanges on `display` (ours); false when no connection of its own could be opened.
    bool Start(Display* display) {
        if (display_ == display && shared_) return true;
        Stop();
        const char* name = DisplayString(display);
        Display* own = name ? XOpenDisplay(name) : nullptr;
        if (!own) return false;
        QuietConnection(own, true);
        XSetIOErrorExitHandler(own, [](Display*, void*) {}, nullptr);
        auto shared = std::make_shared<Shared>();
        shared->own = own;
        shared->base = display->resource_base;
        shared->mask = display->resource_mask;
        shared->giveUp = XInternAtom(display, "_DOVRANE_INPUT_METHOD_GONE", False);
        shared->protocol = XInternAtom(display, "_XIM_PROTOCOL", False);
        shared->connect = XInternAtom(display, "_XIM_XCONNECT", False);
        shared->locales = XInternAtom(display, "LOCALES", False);
        shared->transport = XInternAtom(display, "TRANSPORT", False);
        try {
            thread_ = std::thread([shared] { Run(*shared); });
        } catch (...) {
            XCloseDisplay(own);
            QuietConnection(own, false);
            return false;
        }
        shared_ = std::move(shared);
        display_ = display;
        return true;
    }
    // Stops the watchdog's thread; it closes its own connection as it ends. One that does not end within
    // the bound (stuck in a request to a server that stopped answering) is left behind, never waited for:
    // it keeps what it uses, and the file that holds its code stays loaded.
    void Stop() {
        if (thread_.joinable()) {
            std::unique_lock<std::mutex> lock(shared_->mutex);
            shared_->stopping = true;
            shared_->wake.notify_all();
            const bool ended = shared_->done.wait_for(lock, kRoundTripBound, [this] { return shared_->finished; });
            lock.unlock();
            if (ended) {
                thread_.join();
            } else {
                os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&Watchdog::Run));
                thread_.detach();
            }
        }
        shared_.reset();
        display_ = nullptr;
    }
    bool Watching(Display* display) const { return display_ && display_ == display; }

    // A section of the host's thread that may wait for the input method begins: its bound starts now.
    void Enter(std::chrono::steady_clock::duration bound = kRoundTripBound) {
        if (!display_) return;
        std::vector<Window> toolkit;
        if (fl_message_window) toolkit.push_back(fl_message_window);
        for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
            if (Window xid = fl_xid(window)) toolkit.push_back(xid);
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            ++shared_->depth;
            shared_->toolkit = std::move(toolkit);
            shared_->deadline = std::chrono::steady_clock::now() + bound;
        }
        // A fault in the section jumps over its end: the guard it returns to ends it (LeaveAbandoned).
        os::CrashGuard::Hold(&LeaveAbandoned, shared_.get());
        shared_->wake.notify_all();
    }
    // The section ends: true when one of its waits for the input method was given up. A section within
    // another answers for its own waits (the caller acts on a give-up at once: a click handled after it
    // would come before the keys the input method held), and the enclosing one's bound starts again.
    bool Leave() {
        if (!display_) return false;
        os::CrashGuard::Drop(&LeaveAbandoned, shared_.get());
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            if (SectionEnded(*shared_) && shared_->sent == 0) return false;
        }
        return TakenSinceCounted();
    }
    // Within a section: true when one of its waits was given up so far (what Leave would answer). The
    // waits given up are answered for here, not again as the section ends.
    bool GivenUpSoFar() {
        if (!display_) return false;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            if (shared_->depth == 0 || shared_->sent == 0) return false;
        }
        return TakenSinceCounted();
    }
    bool IsGiveUp(const XEvent& event) const {
        return display_ && IsGiveUp(display_, const_cast<XEvent*>(&event), reinterpret_cast<XPointer>(shared_.get()));
    }
    // A server's answer to an opening's transport question, as it is read from our connection: the
    // server put the text on the asking window before it sent the answer, and Xlib reads it next. Xlib
    // takes a socket transport where the server offers no other, and waits on that socket with no time
    // limit (our messages reach only waits on the display's connection); one that names none, or none
    // Xlib knows, fails the opening with its heap corrupt. So the text is made, from our own connection
    // and before Xlib reads it, to name the X transport only: Xlib takes the X transport of every server
    // that offers it anyway. A server that offered no X transport is not waited for: the opening's wait
    // is given up at once, and the window goes on with plain keys.
    void OnlyXTransport(Display* display, XSelectionEvent& answer) {
        if (display_ != display || !shared_ || answer.target != shared_->transport ||
            (answer.requestor & ~shared_->mask) != shared_->base)
            return;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // The only hold of the lock by the host's thread across Xlib: a fault in it gives the lock back
        // as the guard returns, before the sections it abandoned are ended (they take the lock).
        os::CrashHold held(&UnlockAbandoned, &shared_->mutex);
        Display* own = shared_->own;
        if (!own) return;
        bool offersX = false;
        if (answer.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(own, answer.requestor, answer.target, 0, 1024, False, AnyPropertyType, &type,
                                   &format, &count, &after, &data) == Success &&
                data && format == 8 && type == answer.target)
                offersX = OffersXTransport(std::string(reinterpret_cast<const char*>(data), count));
            if (data) XFree(data);
        }
        static constexpr char kXTransport[] = "@transport=X/";
        XChangeProperty(own, answer.requestor, answer.target, answer.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kXTransport), sizeof kXTransport - 1);
        // In place before Xlib asks for it.
        XSync(own, False);
        answer.property = answer.target;
        const std::pair<Atom, Window> server{answer.selection, XGetSelectionOwner(own, answer.selection)};
        if (offersX) {
            if (gNoXTransport == server) gNoXTransport = {None, None};
            return;
        }
        gNoXTransport = server;
        if (shared_->depth == 0) return;
        shared_->deadline = std::chrono::steady_clock::now();
        shared_->wake.notify_all();
    }
    // A give-up message reached the toolkit (it handles every event first through us): not taken by a wait.
    bool TakeBack(const XEvent& event) {
        if (!display_ || !IsGiveUp(display_, const_cast<XEvent*>(&event), reinterpret_cast<XPointer>(shared_.get())))
            return false;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        ++shared_->unread;
        return true;
    }

private:
    // Whether a wait took one of the messages sent since they were last counted; they are counted now.
    // The watchdog sends none meanwhile: one sent after our connection was read would be counted as sent
    // and not as read, as if a wait had taken it. The lock is not held while the connection is read
    // (Xlib hands the selection answers it reads to OnlyXTransport, which takes it).
    bool TakenSinceCounted() {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->counting = true;
        }
        unsigned long unread = 0;
        {
            // A fault in the count jumps over its end: the guard it returns to ends it (CountAbandoned).
            os::CrashHold count(&CountAbandoned, shared_.get());
            // Every message the watchdog sent has reached the server (it synchronizes under the lock):
            // those our connection has not yet read are read now, and all that wait in the queue go.
            if (!ConnectionBroken()) XSync(display_, False);
            XEvent event;
            while (XCheckIfEvent(display_, &event, IsGiveUp, reinterpret_cast<XPointer>(shared_.get()))) ++unread;
            if (auto hook = gGiveUpsReadHook.load(std::memory_order_acquire)) hook();
        }
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->unread += unread;
            taken = shared_->sent > shared_->unread;
            CountEnded(*shared_);
        }
        shared_->wake.notify_all();
        return taken;
    }

    // What a fault abandoned, ended by the guard the fault returned to, on the host's thread (after the
    // jump: no request on our connection, whose state is unknown, and no wait for one). A section ends
    // as Leave ends it, its waits not weighed; the outermost one drops what was sent for the call (the
    // messages still queued are taken back unread as they come). A count ends with nothing weighed, and
    // the watchdog sends again. `shared` is that of the watchdog the section or count began with: one
    // stopped since is not touched. The lock is free of this thread by then (OnlyXTransport's hold is
    // given back first); the watchdog's thread holds it at most for one round of its messages, on its own
    // connection, as when a section ends in the ordinary way. (Not after a fault inside Xlib on that
    // connection: the abandoned frame keeps Xlib's own lock of it, and the watchdog's next round waits
    // for it for ever, holding ours.)
    static void LeaveAbandoned(void* shared);
    static void CountAbandoned(void* shared);
    static void UnlockAbandoned(void* mutex) { static_cast<std::mutex*>(mutex)->unlock(); }

    // What the watchdog's thread uses: held by it as long as it runs, also when it was left behind.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake, done;
        bool stopping = false, finished = false;
        // The host's thread counts what was sent and read (TakenSinceCounted): nothing is sent until done.
        bool counting = false;
        int depth = 0;
        std::chrono::steady_clock::time_point deadline;
        std::vector<Window> toolkit;
        unsigned long sent = 0, unread = 0;
        Display* own = nullptr;
        XID base = 0, mask = 0;
        Atom giveUp = None, protocol = None, connect = None, locales = None, transport = None;
    };

    // Under the lock: a section ends, and the enclosing one's bound starts again. Whether one still runs.
    static bool SectionEnded(Shared& shared) {
        if (shared.depth > 0) --shared.depth;
        if (shared.depth == 0) return false;
        shared.deadline = std::chrono::steady_clock::now() + kRoundTripBound;
        return true;
    }
    // Under the lock: the count ends, what was sent and read answered for; the watchdog may send again.
    static void CountEnded(Shared& shared) {
        shared.sent = shared.unread = 0;
        shared.counting = false;
    }

    // Whether a transport answer ("@transport=" and a list of transports, each a name, a slash and an
    // address, separated by commas) offers the X transport.
    static bool OffersXTransport(const std::string& text) {
        constexpr std::string_view kCategory = "@transport=";
        if (text.rfind(kCategory, 0) != 0) return false;
        for (std::size_t from = kCategory.size(); from <= text.size();) {
            std::size_t end = text.find(',', from);
            if (end == std::string::npos) end = text.size();
            std::size_t start = from;
            while (start < end && text[start] == ' ') ++start;
            if (end - start >= 2 && (text[start] == 'X' || text[start] == 'x') && text[start + 1] == '/') return true;
            from = end + 1;
        }
        return false;
    }

    static Bool IsGiveUp(Display*, XEvent* event, XPointer data) {
        const auto* shared = reinterpret_cast<const Shared*>(data);
        if (!event->xany.send_event) return False;
        if (event->type == ClientMessage)
            return event->xclient.format == 32 && static_cast<Atom>(event->xclient.data.l[4]) == shared->giveUp;
        return event->type == SelectionNotify && event->xselection.target == shared->giveUp;
    }

    static void Run(Shared& shared) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        sigaddset(&blocked, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        std::unique_lock<std::mutex> lock(shared.mutex);
        while (!shared.stopping) {
            if (shared.depth == 0 || shared.counting) {
                shared.wake.wait(lock);
                continue;
            }
            if (shared.wake.wait_until(lock, shared.deadline) == std::cv_status::no_timeout) continue;
            if (shared.stopping || shared.depth == 0 || shared.counting ||
                std::chrono::steady_clock::now() < shared.deadline)
                continue;
            SendGiveUps(shared);
            shared.deadline = std::chrono::steady_clock::now() + kGiveUpRepeat;
        }
        lock.unlock();
        XCloseDisplay(shared.own);
        QuietConnection(shared.own, false);
        lock.lock();
        shared.own = nullptr;
        shared.finished = true;
        shared.done.notify_all();
    }

    // Under the lock: one message of each kind to every window of ours that is not the toolkit's.
    static void SendGiveUps(Shared& shared) {
        Display* own = shared.own;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(own, DefaultRootWindow(own), &root, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) {
            const Window window = children[i];
            if ((window & ~shared.mask) != shared.base) continue;
            if (std::find(shared.toolkit.begin(), shared.toolkit.end(), window) != shared.toolkit.end()) continue;
            XEvent message{};
            message.xclient.type = ClientMessage;
            message.xclient.window = window;
            message.xclient.format = 32;
            // Data handed over in a property the window does not have: the read fails.
            message.xclient.data.l[0] = 4;
            message.xclient.data.l[1] = static_cast<long>(shared.giveUp);
            message.xclient.data.l[4] = static_cast<long>(shared.giveUp);
            for (Atom kind : {shared.protocol, shared.connect}) {
                message.xclient.message_type = kind;
                XSendEvent(own, window, False, NoEventMask, &message);
                ++shared.sent;
            }
            // The answer to an opening's question, whichever one it waits for: Xlib reads the property
            // its question names. The locales: none that we use. The transport: X (never refused).
            static constexpr char kNoLocale[] = "@locale=";
            static constexpr char kXTransport[] = "@transport=X/";
            XChangeProperty(own, window, shared.locales, shared.locales, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(kNoLocale), sizeof kNoLocale - 1);
            XChangeProperty(own, window, shared.transport, shared.transport, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(kXTransport), sizeof kXTransport - 1);
            XEvent refused{};
            refused.xselection.type = SelectionNotify;
            refused.xselection.requestor = window;
            refused.xselection.target = shared.giveUp;
            refused.xselection.property = shared.transport;
            XSendEvent(own, window, False, NoEventMask, &refused);
            ++shared.sent;
        }
        if (children) XFree(children);
        XSync(own, False);
    }

    Display* display_ = nullptr;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Never destroyed: the module's other objects may stop it as they go, in any order. Made in the
// module's own storage, which goes with the module (a stopped watchdog holds nothing else).
alignas(Watchdog) unsigned char gWatchdogStorage[sizeof(Watchdog)];
Watchdog& gWatchdog = *::new (static_cast<void*>(gWatchdogStorage)) Watchdog;
// The module unloads (or the process ends) without the toolkit's release: its thread is stopped.
struct StopWatchdogAtUnload {
    ~StopWatchdogAtUnload() { gWatchdog.Stop(); }
} gStopWatchdogAtUnload;

void Watchdog::LeaveAbandoned(void* shared) {
    if (!gWatchdog.shared_ || gWatchdog.shared_.get() != shared) return;
    Shared& watched = *gWatchdog.shared_;
    {
        std::lock_guard<std::mutex> lock(watched.mutex);
        if (!SectionEnded(watched)) watched.sent = watched.unread = 0;
    }
    watched.wake.notify_all();
}

void Watchdog::CountAbandoned(void* shared) {
    if (!gWatchdog.shared_ || gWatchdog.shared_.get() != shared) return;
    Shared& watched = *gWatchdog.shared_;
    {
        std::lock_guard<std::mutex> lock(watched.mutex);
        CountEnded(watched);
    }
    watched.wake.notify_all();
}

bool IsGiveUpMessage(const XEvent& event) {
    return gWatchdog.IsGiveUp(event);
}

// Xlib's conversion of every selection answer read from the connection passes here.
Bool NoteSelectionNotify(Display* display, XEvent* event, xEvent* wire) {
    const Bool kept = gPreviousSelectionWire(display, event, wire);
    if (kept && event->type == SelectionNotify) gWatchdog.OnlyXTransport(display, event->xselection);
    return kept;
}

// The input method is being let go of or opened again: a failure meanwhile leaves none.
bool gReopening = false;
// How many times an input method was let go of: an exchange during which it changes was given up.
unsigned gLost = 0;
// The toolkit has no input method because one was given up or went away (it is tried again on a later
// call).
bool gWithout = false;

// Stands for an input context while the toolkit is made to open its input method again (never used).
char gPlaceholder;
bool IsPlaceholder(XIC ic) {
    return ic == reinterpret_cast<XIC>(&gPlaceholder);
}

// The toolkit lets go of its input method and opens one again on `display`: it does so when a window that
// is not its own is destroyed and no input method can be opened at that moment, which it is shown while the
// modifiers name an input method that no server serves. Its input context is never used in between.
void ReopenToolkitInputMethod(Display* display) {
    const char* set = XSetLocaleModifiers(nullptr);
    const std::string before = set ? set : "";
    XSetLocaleModifiers("@im=none-of-dovrane");
    // The toolkit looks only while it holds an input context; the one it holds is not touched.
    if (!fl_xim_ic) fl_xim_ic = reinterpret_cast<XIC>(&gPlaceholder);
    XEvent gone{};
    gone.xdestroywindow.type = DestroyNotify;
    gone.xdestroywindow.display = display;
    gone.xdestroywindow.event = gone.xdestroywindow.window = DefaultRootWindow(display);
    fl_handle(gone);
    if (IsPlaceholder(fl_xim_ic)) fl_xim_ic = nullptr;
    // The toolkit set the modifiers as it sets them (from XMODIFIERS); the host's own are its own. Xlib
    // adds XMODIFIERS to what it is given, and what it gave back holds them already: given back whole, they
    // would be there twice, once more with every opening. (Should XMODIFIERS have changed since they were
    // set, what it was then stays: Xlib keeps no record of what it was given.)
    if (!before.empty() && before.find("@im=none-of-dovrane") == std::string::npos) {
        std::string_view own = before;
        if (const char* user = std::getenv("XMODIFIERS"); user && *user && own.ends_with(user))
            own.remove_suffix(std::strlen(user));
        XSetLocaleModifiers(std::string(own).c_str());
    }
}

// Windows of ours at the top of the screen's tree that are not the toolkit's: an input method's transport
// window among them.
std::vector<Window> LooseWindows(Display* display) {
    std::vector<Window> loose;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (ConnectionBroken() || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return loose;
    for (unsigned int i = 0; i < count; ++i)
        if (IsOurs(display, children[i]) && children[i] != fl_message_window && !fl_find(children[i]))
            loose.push_back(children[i]);
    if (children) XFree(children);
    return loose;
}

// An opening of the input method (the toolkit's) that may be given up midway. Xlib keeps the transport
// of an input method it closed while an exchange was given up (it never ends one whose server did not
// answer the disconnection): its window stays ours, and the filter Xlib registered on it names the input
// method it freed. A message the server sends there later would reach that filter. So when the opening
// ended with no input method, the windows made during it that are still there are destroyed (the server
// can send nothing more to them), and what was already sent to them is dropped unread.
Bool ForWindows(Display*, XEvent* event, XPointer windows) {
    const auto& left = *reinterpret_cast<const std::vector<Window>*>(windows);
    return std::find(left.begin(), left.end(), event->xany.window) != left.end();
}

void SweepOpening(Display* display, const std::vector<Window>& before) {
    if ((fl_xim_ic && !IsPlaceholder(fl_xim_ic)) || ConnectionBroken()) return;
    std::vector<Window> left;
    for (Window window : LooseWindows(display))
        if (std::find(before.begin(), before.end(), window) == before.end()) left.push_back(window);
    if (left.empty()) return;
    IgnoringRefusals(display, [&] {
        for (Window window : left) XDestroyWindow(display, window);
        XSync(display, False);
    });
    XEvent event;
    while (XCheckIfEvent(display, &event, ForWindows, reinterpret_cast<XPointer>(&left))) {
    }
}

class OpeningSweep {
public:
    explicit OpeningSweep(Display* display) : display_(display), before_(LooseWindows(display)) {}
    ~OpeningSweep() { SweepOpening(display_, before_); }
    OpeningSweep(const OpeningSweep&) = delete;
    OpeningSweep& operator=(const OpeningSweep&) = delete;

private:
    Display* display_;
    std::vector<Window> before_;
};
// The windows of ours before the toolkit opened the display (and its input method) on it.
std::optional<std::vector<Window>> gLooseBeforeOpening;

// The server an opening would speak to, with its owner: the first announced one that holds its selection
// and whose names include the one the modifiers give ("@im=", any when they give none).
std::optional<std::pair<Atom, Window>> ServerToOpen(Display* display) {
    std::string name;
    {
        InputMethodLocale locale;
        const char* modifiers = XSetLocaleModifiers(nullptr);
        const std::string all = modifiers ? modifiers : "";
        if (const auto at = all.find("@im="); at != std::string::npos) {
            name = all.substr(at + 4);
            name = name.substr(0, name.find('@'));
        }
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::pair<Atom, Window>> found;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "XIM_SERVERS", False), 0, 64,
                           False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        for (unsigned long i = 0; i < count && !found; ++i) {
            const Atom server = reinterpret_cast<Atom*>(data)[i];
            const Window owner = XGetSelectionOwner(display, server);
            if (owner == None) continue;
            bool named = name.empty();
            if (char* atomName = XGetAtomName(display, server); atomName) {
                // "@server=" and a list of names, separated by commas.
                const std::string names = atomName;
                XFree(atomName);
                constexpr const char* kCategory = "@server=";
                for (std::size_t from = std::strlen(kCategory); !named && names.rfind(kCategory, 0) == 0;) {
                    const std::size_t end = names.find(',', from);
                    named = names.compare(from, end == std::string::npos ? std::string::npos : end - from, name) == 0;
                    if (end == std::string::npos) break;
                    from = end + 1;
                }
            }
            if (named) found.emplace(server, owner);
        }
    if (data) XFree(data);
    return found;
}

// Input method servers that stopped answering: an exchange with one was given up. An opening waits for its
// server for the whole bound, with the window frozen, so one that stopped is not opened again until it
// answers: it is asked first for what a server answers at once without thinking (the locales it serves,
// its selection converted into a property of the toolkit's hidden window, a question that costs us no
// wait), and opened once the answer comes (handled as an event while a window is shown, or at the next
// call). Meanwhile the keys are plain keys. A server that another owner holds now (restarted) is opened
// at once. Plain storage: it is reset by the toolkit's release at exit, also after the module's objects
// went.
struct Silent {
    static constexpr std::size_t kKept = 8;
    std::array<std::pair<Atom, Window>, kKept> servers;  // given up, not heard from since
    std::size_t count = 0;
    Atom asked = None;            // the selection asked for (None: no question out)
    Window owner = None;          // its owner when asked
    bool openingGivenUp = false;  // an exchange of the opening under way was given up

    void Note(const std::pair<Atom, Window>& server) {
        if (count < kKept) servers[count++] = server;
    }
    bool Holds(const std::pair<Atom, Window>& server) const {
        return std::find(servers.begin(), servers.begin() + static_cast<std::ptrdiff_t>(count), server) !=
               servers.begin() + static_cast<std::ptrdiff_t>(count);
    }
} gSilence;
// Where the answers come to (also those to a question no longer waited for), and what is asked for: the
// toolkit never asks for it.
struct {
    Window requestor = None;
    Atom locales = None;
} gQuestion;

// An exchange was given up: the servers it may have been with (the one spoken to, or the one an opening
// under way speaks to) have stopped answering.
void NoteUnanswered(Display* display) {
    if (gReopening) {
        gSilence.openingGivenUp = true;
        return;
    }
    gSilence.count = 0;
    for (const auto& server : gServers) gSilence.Note(server);
    if (gSilence.count == 0)
        if (auto server = ServerToOpen(display)) gSilence.Note(*server);
}

// Whether the server an opening would speak to is one that stopped answering: it is asked first (once),
// and the opening waits for its answer.
bool AskFirst(Display* display) {
    if (gSilence.count == 0) return false;
    const auto server = ServerToOpen(display);
    if (!gWatchdog.Watching(display) || !fl_message_window || ConnectionBroken() || !server ||
        !gSilence.Holds(*server)) {
        gSilence = {};
        return false;
    }
    if (gSilence.asked == server->first && gSilence.owner == server->second) return true;
    gQuestion.requestor = fl_message_window;
    gQuestion.locales = XInternAtom(display, "LOCALES", False);
    XConvertSelection(display, server->first, gQuestion.locales, gQuestion.locales, gQuestion.requestor,
                      CurrentTime);
    XFlush(display);
    gSilence.asked = server->first;
    gSilence.owner = server->second;
    return true;
}

// An answer to a question put to a server that stopped answering.
Bool IsAnswer(Display*, XEvent* event, XPointer) {
    return event->type == SelectionNotify && gQuestion.requestor != None &&
           event->xselection.requestor == gQuestion.requestor && event->xselection.target == gQuestion.locales;
}

// An answer is taken: the toolkit's window keeps nothing of it. True when it answers the question waited
// for: the server serves again.
bool Answered(Display* display, const XEvent& answer) {
    if (!ConnectionBroken())
        IgnoringRefusals(display, [&] { XDeleteProperty(display, gQuestion.requestor, gQuestion.locales); });
    if (gSilence.asked == None || answer.xselection.selection != gSilence.asked) return false;
    // One that offers no transport we can use is not opened again for answering (the next opening
    // would be given up at once, and its question asked again, for as long as a window is shown).
    if (gNoXTransport == std::pair<Atom, Window>{gSilence.asked, gSilence.owner}) return false;
    gSilence = {};
    return true;
}

// The toolkit opens an input method again (bounded), and the servers it speaks to are recorded; ends
// the reopening that the caller began.
void TakeUpInputMethod(Display* display, std::chrono::milliseconds within = kRoundTripBound) {
    GiveInputContextBack();
    gMark = {};
    ForgetLastRelease();
    const auto server = gWatchdog.Watching(display) ? ServerToOpen(display) : std::nullopt;
    gSilence.openingGivenUp = false;
    {
        OpeningSweep sweep(display);
        InputMethodLocale locale;
        InputMethodBound bound(within);
        ReopenToolkitInputMethod(display);
    }
    gWithout = !fl_xim_ic;
    gServers.clear();
    if (fl_xim_ic) RecordServers(display);
    // One that stopped answering during the opening is asked before the next one.
    if (gSilence.openingGivenUp && !fl_xim_ic && server) {
        gSilence.count = 0;
        gSilence.Note(*server);
        AskFirst(display);
    }
    gSilence.openingGivenUp = false;
    gReopening = false;
}

// How long the toolkit's opening may wait for a server that stopped answering. The toolkit holds on to
// the input method Xlib forgot until it opens another one, and would use it: it is made to open one
// again, which a server that answers at once serves, and which is given up soon otherwise.
constexpr auto kSilentBound = std::chrono::milliseconds(100);

// The reopening the caller began, after the input method was let go of (`forgotten`: one the toolkit
// held, which Xlib forgot): it is opened again at once; when the server it would speak to has stopped
// answering, once that server answered the question put to it, and meanwhile only to make the toolkit let
// go of one Xlib forgot, within the short bound.
void TakeUpWhenAnswering(Display* display, bool forgotten) {
    if (!AskFirst(display)) return TakeUpInputMethod(display);
    if (forgotten) return TakeUpInputMethod(display, kSilentBound);
    gWithout = true;
    gServers.clear();
    gReopening = false;
}

// An input method taken up while a window of ours has the keyboard: the toolkit made its input context for
// no window (it makes one for a window as the window gets the keyboard, and this one has it already). That
// context is given the window, as the toolkit gives a new one. It is not made anew: the toolkit uses a
// new context without looking, and the server may stop again before it answers the making (answering the
// question first proves nothing about the next exchange). A setting given up leaves no context unmade:
// the bound lets go of the input method as for any other exchange.
void ForKeyboardWindow() {
    Fl_Widget* focus = Fl::focus();
    Fl_Window* window = focus ? focus->top_window() : nullptr;
    if (!fl_xim_ic || IsPlaceholder(fl_xim_ic) || !window || !fl_xid(window) || ConnectionBroken()) return;
    InputMethodBound bound;
    const Window xid = fl_xid(window);
    XSetICValues(fl_xim_ic, XNClientWindow, xid, XNFocusWindow, xid, nullptr);
}

// The pointer enters a window of the toolkit's while it holds no input method: the toolkit opens one
// then, by itself. A server that stopped answering is waited for only within the short bound.
void PointerEntered(Display* display, const XEvent& event) {
    InputMethodBound bound(AskFirst(display) ? kSilentBound : std::chrono::milliseconds(kRoundTripBound));
    fl_handle(event);
}

// The server that had stopped answering answered: the input method is taken up (also while a window is
// shown).
void ServerAnswered(Display* display, const XEvent& answer) {
    if (!Answered(display, answer)) return;
    // None of a server's is held (the toolkit may hold Xlib's own, which composes without a server).
    if (!gServers.empty() || gReopening || ConnectionBroken()) return;
    gReopening = true;
    TakeUpInputMethod(display);
    ForKeyboardWindow();
}

// A click being handled when the input method was let go of (CommitComposition): it is handled again
// after the keys handed back, which were pressed before it.
std::optional<XEvent> gClick;
bool gClickPutBack = false;

// Keys handed to an input method that went away or stopped answering before it spoke: it took them and
// will never hand them back (Xlib no longer listens to it). They go back to the head of the queue, in the
// order they were pressed, before every event that came after them (the click being handled, then those
// not yet read): the toolkit handles them again, as plain keys or through the input method taken up
// since, in the field and window that have the keyboard then, as if they had just come. Keys still in
// the queue were never handed over: they stay where they are.
void HandBack(Display* display, const std::vector<XKeyEvent>& keys) {
    if (gClick && (!keys.empty() || gClickPutBack)) {
        XPutBackEvent(display, &*gClick);
        gClickPutBack = true;
    }
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        XEvent event{};
        event.xkey = *key;
        XPutBackEvent(display, &event);
        NoteRead(*key);
    }
}

// Xlib is told that the server of our input method went away, as its window's end tells it: it lets go of
// the input method, its input contexts and its transport at once, with no word to the server, and frees
// them. Closing it instead would wait for the server at each step and, given up, leave the transport's
// filter registered on the freed input method, which a late answer would reach. False when Xlib watched
// no such window (the input method is then left open and unused: nothing of it is freed).
bool ForgetServer(Display* display) {
    for (const auto& [server, window] : gServers) {
        XEvent gone{};
        gone.xdestroywindow.type = DestroyNotify;
        gone.xdestroywindow.display = display;
        gone.xdestroywindow.event = gone.xdestroywindow.window = window;
        if (XFilterEvent(&gone, window)) return true;
    }
    return false;
}

// Whether the input method handed `key` back before it was let go of: Xlib put it in the queue, where it
// waits for the toolkit (without its time where ibus hands it back). Each queued event is looked at; none
// is taken.
struct QueuedLook {
    const PressedKey* key;
    bool found;
};
bool IsCopyOf(const XEvent& event, const PressedKey& key) {
    return event.type == KeyPress && event.xkey.keycode == key.keycode &&
           (event.xkey.time == key.time || event.xkey.time == 0);
}
Bool LookForHandedBack(Display*, XEvent* event, XPointer data) {
    auto& look = *reinterpret_cast<QueuedLook*>(data);
    look.found = look.found || IsCopyOf(*event, *look.key);
    return False;
}
bool HandedBackAlready(Display* display, const PressedKey& key) {
    if (ConnectionBroken()) return false;
    QueuedLook look{&key, false};
    XEvent unused;
    XCheckIfEvent(display, &unused, LookForHandedBack, reinterpret_cast<XPointer>(&look));
    return look.found;
}

// Takes the input method's copy of `key` that waits in the queue, if it handed it back.
Bool IsHandedBackCopy(Display*, XEvent* event, XPointer data) {
    return IsCopyOf(*event, *reinterpret_cast<const PressedKey*>(data)) && IsPutBack(*event);
}
void TakeHandedBack(Display* display, const PressedKey& key) {
    if (ConnectionBroken()) return;
    XEvent copy;
    XCheckIfEvent(display, &copy, IsHandedBackCopy,
                  reinterpret_cast<XPointer>(const_cast<PressedKey*>(&key)));
}

// The click being handled goes back into the queue behind the key events the input method put back
// (keys pressed before it): they are handled first, in the field that has the keyboard, then the click.
Bool IsPutBackKey(Display*, XEvent* event, XPointer) {
    return IsPutBack(*event);
}
void PutClickBehindHandedBack(Display* display, const XEvent& click) {
    std::vector<XEvent> handedBack;
    XEvent event;
    while (XCheckIfEvent(display, &event, IsPutBackKey, nullptr)) handedBack.push_back(event);
    XEvent again = click;
    XPutBackEvent(display, &again);
    for (auto one = handedBack.rbegin(); one != handedBack.rend(); ++one) XPutBackEvent(display, &*one);
}

// Waits, before a click's reset, for the input method to answer the keys handed to it before the click.
// It answers them in turn, but may answer a reset at once, before the keys it has not yet come to (ibus
// and fcitx5 do): the reset would come between them, the click's composition would be taken as done
// before its last keys, and what they type would follow the click into the field clicked. It hands the
// keys back one at a time (the next once the toolkit has taken the one before, which Xlib then tells
// it): the click goes back into the queue behind what it put back, and waits again when it is handled
// after it, until the last release handed to the input method has come back, or it answered a question
// asked behind the keys and handed nothing back soon after (it keeps releases). Only its own messages are
// taken from the connection meanwhile.
enum class KeysAnswered { NoneWaited, Queued, Lost };
KeysAnswered AwaitKeysAnswered(Display* display, const XEvent& click) {
    if (!gLastRelease.pending || gReleasesKept || ConnectionBroken()) return KeysAnswered::NoneWaited;
    const unsigned lost = gLost;
    std::vector<XEvent> answers;
    XEvent event;
    // Put back before the click was taken, or while it was handled: answers too.
    while (XCheckIfEvent(display, &event, IsPutBackKey, nullptr)) answers.push_back(event);
    // It is asked for a value: it answers at once when it serves (having read the keys before), and one
    // that does not within the bound is let go of as the section ends (the keys it held handed back, the
    // click behind them). Xlib puts what it hands back meanwhile at the head of the queue, each before
    // the one before: the last first.
    if (answers.empty()) {
        {
            unsigned long events = 0;
            InputMethodBound bound;
            XGetICValues(fl_xim_ic, XNFilterEvents, &events, nullptr);
        }
        if (gLost != lost) return KeysAnswered::Lost;
        if (!fl_xim_ic || ConnectionBroken()) return KeysAnswered::NoneWaited;
        while (XCheckIfEvent(display, &event, IsPutBackKey, nullptr)) answers.push_back(event);
        std::reverse(answers.begin(), answers.end());
    }
    {
        // A bound of its own, as the commit's wait has. Given up (a wait inside Xlib's filter past it), the
        // input method is let go of as the section ends: what it put back is in the queue again by then
        // (it is not handed back a second time), and the click goes behind the keys handed back.
        InputMethodBound bound;
        const auto end = std::chrono::steady_clock::now() + kReleaseGrace;
        while (answers.empty() && !ConnectionBroken()) {
            if (XCheckIfEvent(display, &event, IsInputMethodMessage, nullptr)) {
                XFilterEvent(&event, None);
                // Xlib puts what it hands back at the head of the queue: the order it was answered in.
                XEvent answer;
                while (XCheckIfEvent(display, &answer, IsPutBackKey, nullptr)) answers.push_back(answer);
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            XFlush(display);
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) > 0) XEventsQueued(display, QueuedAfterReading);
        }
        for (auto one = answers.rbegin(); one != answers.rend(); ++one) XPutBackEvent(display, &*one);
    }
    if (gLost != lost) return KeysAnswered::Lost;
    const bool queued = !answers.empty();
    if (queued) PutClickBehindHandedBack(display, click);
    LookAtQueue(display, nullptr);
    if (queued) return KeysAnswered::Queued;
    if (ConnectionBroken()) return KeysAnswered::NoneWaited;
    // It answered the question and kept the release: it uses its releases.
    gReleasesKept = true;
    return KeysAnswered::NoneWaited;
}

// The input method went away or was given up: Xlib forgets it (no word to its server), and the toolkit
// opens another one if it can (bounded). Its key filters on our windows go with it: no key is handed to a
// server that is gone.
void LoseInputMethod(Display* display) {
    if (gReopening) return;
    gReopening = true;
    ++gLost;
    // The keys it never answered, and those it handed back that still wait in the queue: Xlib put each at
    // the queue's head as it read it, which is behind the click being handled (put back below) and ahead
    // of keys pressed before it that it never answered. All go back in the order they were pressed.
    std::vector<XKeyEvent> unanswered;
    for (const PressedKey& taken : gTaken)
        if (taken.filtered && !taken.answered) {
            TakeHandedBack(display, taken);
            // Read before a form shown over the one it was typed in from a timer or a call: the form
            // beneath's, held for it as a key the input method hands back then is (as one it had).
            if (const Window shown = ShownAfterPress(taken.read); shown != None) {
                XEvent event{};
                event.xkey = taken.key;
                event.xkey.send_event = True;
                if (HoldTypedBeforeShown(shown, event)) {
                    NoteAnswered(event);
                    continue;
                }
            }
            unanswered.push_back(taken.key);
        }
    // Those still queued are handled as they come.
    gTaken.erase(std::remove_if(gTaken.begin(), gTaken.end(), [](const PressedKey& taken) { return taken.filtered; }),
                 gTaken.end());
    gTyped.clear();
    gTypedAfterCommit = false;
    GiveInputContextBack();
    bool forgotten = false;
    // The toolkit's input method on `display` failed to make the context the toolkit then used: it has
    // an input method there and no context.
    const bool madeNone = ToolkitUsedNoContext() && !fl_xim_ic;
    if (madeNone || (fl_xim_ic && !IsPlaceholder(fl_xim_ic) && XDisplayOfIM(XIMOfIC(fl_xim_ic)) == display)) {
        // The toolkit's input context and input method go here: it is made to forget both below.
        fl_xim_ic = nullptr;
        forgotten = ForgetServer(display);
    }
    // Xlib's mark went with the input method; what it put back is handled as it comes, unfiltered.
    gMark = {};
    ForgetLastRelease();
    TakeUpWhenAnswering(display, forgotten);
    HandBack(display, unanswered);
}

// Keys handed to the input method that it has not answered for the bound: one that composes may keep
// them silently, but one that stopped holds them for good, and nothing else sees it while the user only
// types (no exchange waits for it). It is asked for a value of the input context, an exchange any input
// method that serves answers at once: one that does not within the bound is let go of, and the keys it
// held are typed as plain keys into their field.
bool gKeysWatched = false;
void CheckKeysAnswered(void*) {
    gKeysWatched = false;
    if (!gWatched || !fl_xim_ic || IsPlaceholder(fl_xim_ic) || gReopening || ConnectionBroken()) return;
    // Answers that arrived meanwhile are read first (without waiting).
    XEventsQueued(gWatched, QueuedAfterReading);
    auto oldest = std::chrono::steady_clock::time_point::max();
    for (const PressedKey& taken : gTaken)
        if (taken.filtered && !taken.answered) oldest = std::min(oldest, taken.handed);
    if (oldest == std::chrono::steady_clock::time_point::max()) return;
    const auto waited = std::chrono::steady_clock::now() - oldest;
    if (waited < kRoundTripBound) {
        gKeysWatched = true;
        Fl::add_timeout(std::chrono::duration<double>(kRoundTripBound - waited).count(), CheckKeysAnswered);
        return;
    }
    // The keys it holds are its own while it answers; it is asked again after the next key.
    for (PressedKey& taken : gTaken)
        if (taken.filtered) taken.handed = std::chrono::steady_clock::time_point::max();
    unsigned long events = 0;
    // A bound given up lets go of the input method and types its keys (at the section's end).
    InputMethodBound bound;
    XGetICValues(fl_xim_ic, XNFilterEvents, &events, nullptr);
}

void WatchKeysAnswered() {
    if (gKeysWatched) return;
    gKeysWatched = true;
    Fl::add_timeout(std::chrono::duration<double>(kRoundTripBound).count(), CheckKeysAnswered);
}

// A window of an input method's server was destroyed: on our connection only the toolkit's windows and
// the input method's server window are watched for that (Xlib watches the latter).
bool IsServerWindowGone(const XEvent& event) {
    return event.type == DestroyNotify && !event.xany.send_event && !fl_find(event.xdestroywindow.window) &&
           !IsOurs(event.xany.display, event.xdestroywindow.window);
}

Bool IsServerWindowGonePredicate(Display*, XEvent* event, XPointer) {
    return IsServerWindowGone(*event);
}

// The input method's server window ended: the input method is let go of and opened again.
void ServerWindowGone(Display* display, XEvent&) {
    LoseInputMethod(display);
}

// Xlib puts each key the input method hands back at the head of its queue as it reads the message: keys
// handed back in one burst (read together while Xlib waited for another answer) come out last first. A
// key handed back while a key handed over before it waits in the queue goes back behind that key, so
// that each is handled in the order it was pressed, however the input method grouped them. Done before
// Xlib's filter sees the key (which would take the mark of keys put back).
struct EarlierKeys {
    std::vector<const PressedKey*> keys;
};
Bool IsEarlierKey(Display*, XEvent* event, XPointer earlier) {
    if (event->type != KeyPress || event->xkey.keycode == 0) return False;
    for (const PressedKey* taken : reinterpret_cast<EarlierKeys*>(earlier)->keys)
        if (taken->keycode == event->xkey.keycode && (event->xkey.time == taken->time || event->xkey.time == 0))
            return True;
    return False;
}

// True when `current` (a key the input method handed back) went back behind keys pressed before it.
bool PutInPressOrder(const XEvent& current) {
    const XKeyEvent& key = current.xkey;
    auto at = std::find_if(gTaken.begin(), gTaken.end(), [&key](const PressedKey& taken) {
        return taken.filtered && taken.time == key.time && taken.keycode == key.keycode;
    });
    // One handed back without its time (ibus) is the first of that key handed over.
    if (at == gTaken.end() && key.time == 0)
        at = std::find_if(gTaken.begin(), gTaken.end(),
                          [&key](const PressedKey& taken) { return taken.filtered && taken.keycode == key.keycode; });
    if (at == gTaken.end()) return false;
    EarlierKeys earlier;
    for (auto taken = gTaken.begin(); taken != at; ++taken)
        if (taken->filtered) earlier.keys.push_back(&*taken);
    if (earlier.keys.empty()) return false;
    std::vector<XEvent> waiting;
    XEvent event;
    while (XCheckIfEvent(gWatched, &event, IsEarlierKey, reinterpret_cast<XPointer>(&earlier)))
        waiting.push_back(event);
    if (waiting.empty()) return false;
    // Pressed in the order of their entries: the queue's own order among them is not to be trusted.
    auto pressed = [&earlier](const XEvent& one) {
        for (std::size_t i = 0; i < earlier.keys.size(); ++i)
            if (earlier.keys[i]->keycode == one.xkey.keycode &&
                (one.xkey.time == earlier.keys[i]->time || one.xkey.time == 0))
                return i;
        return earlier.keys.size();
    };
    std::stable_sort(waiting.begin(), waiting.end(),
                     [&pressed](const XEvent& a, const XEvent& b) { return pressed(a) < pressed(b); });
    XEvent again = current;
    XPutBackEvent(gWatched, &again);
    for (auto one = waiting.rbegin(); one != waiting.rend(); ++one) XPutBackEvent(gWatched, &*one);
    return true;
}

// A key's release handed back with its press (in one burst) comes out ahead of it. The toolkit takes a
// release followed by the press of the same key at the same time for a repeating key, and handles that
// press at once, behind this side's back (Xlib's mark then goes with the wrong event). The release goes
// back behind its press: true when it did.
Bool IsPressOfRelease(Display*, XEvent* event, XPointer release) {
    const XKeyEvent& key = reinterpret_cast<XEvent*>(release)->xkey;
    return event->type == KeyPress && event->xkey.keycode == key.keycode && event->xkey.time <= key.time &&
           IsPutBack(*event);
}
bool PutBehindItsPress(const XEvent& current) {
    XEvent release = current, press;
    if (!XCheckIfEvent(gWatched, &press, IsPressOfRelease, reinterpret_cast<XPointer>(&release)))
        return false;
    XPutBackEvent(gWatched, &release);
    XPutBackEvent(gWatched, &press);
    return true;
}

// The text of the commit `event` (the key press Xlib made for it) is typed into the focused field as the
// toolkit types it.
int TypeCommit(const XEvent& event, std::string text) {
    XEvent commit = event;
    const XEvent* before = fl_xevent;
    fl_xevent = &commit;
    KeyPassedInputMethod();
    fl_xevent = before;
    Fl_Widget* focus = Fl::focus();
    auto* field = focus ? dynamic_cast<Fl_Input_*>(focus) : nullptr;
    if (field && !field->readonly()) TypeInto(*field, std::move(text));
    return 1;
}

// A key event Xlib put back for the input method when its mark is no longer set (another put back with
// it took the mark): the toolkit handles it without the filter, which would hand it to the input method
// again. The text the input method committed is typed into the focused field as the toolkit types it.
int PassUnfiltered(const XEvent& event) {
    if (event.type == KeyPress && event.xkey.keycode == 0) {
        XEvent commit = event;
        return TypeCommit(event, CommittedText(commit.xkey));
    }
    GiveInputContextBack();
    gWithheld = fl_xim_ic;
    fl_xim_ic = nullptr;
    fl_handle(event);
    GiveInputContextBack();
    return 1;
}

// A key the input method took and has not answered: a key it is composing with (a modifier is not).
bool IsComposingWith(const XKeyEvent& key) {
    if (key.keycode == 0 || IsModifierKey(XLookupKeysym(const_cast<XKeyEvent*>(&key), 0))) return false;
    return std::any_of(gTaken.begin(), gTaken.end(), [&key](const PressedKey& taken) {
        return taken.filtered && !taken.answered && taken.keycode == key.keycode;
    });
}

// A key event from the server goes to the input method (a release: one it took).
void NoteHanded(const XKeyEvent& key) {
    if (key.keycode == 0 || IsModifierKey(XLookupKeysym(const_cast<XKeyEvent*>(&key), 0))) return;
    if (key.type == KeyRelease)
        gLastRelease = {true, key.time, key.keycode};
    else
        gLastRelease.pending = false;
}

// A key event on the way to Xlib's filter and the toolkit: 1 when it was handled here.
int BeforeFilter(XEvent& event) {
    const bool putBack = IsPutBack(event);
    LookAtQueue(gWatched, &event);
    if (putBack && event.type == KeyPress && event.xkey.keycode != 0 && PutInPressOrder(event)) return 1;
    if (putBack && event.type == KeyRelease && PutBehindItsPress(event)) return 1;
    if (event.type == KeyPress && event.xkey.keycode != 0) NoteFiltered(event.xkey);
    if (putBack && event.type == KeyRelease && IsComposingWith(event.xkey)) gReleasesKept = false;
    if (putBack && IsLastReleaseBack(event)) gLastRelease.pending = false;
    if (putBack) return TakeMark() ? 0 : PassUnfiltered(event);
    ReadFromServer(event, true);
    // A release goes through the filter here, to know whether the input method took it: not every one
    // asks for releases. (While Xlib's mark is set, the toolkit's filter takes the mark with it.)
    if (event.type == KeyRelease) {
        if (gMark.set) return 0;
        XEvent look = event;
        if (!XFilterEvent(&look, None)) return 0;
        NoteHanded(event.xkey);
        return 1;
    }
    if (event.type == KeyPress) NoteHanded(event.xkey);
    // A key press from the server while the mark is set would pass the input method by: the filter takes
    // the mark first.
    if (event.type == KeyPress && std::exchange(gMark.set, false)) {
        XEvent look = event;
        if (XFilterEvent(&look, None)) return 1;
    }
    return 0;
}

// The toolkit window the toolkit's input context was last made for: the toolkit makes a new one (and
// lets go of the one it has) only when another of its windows takes the keyboard.
Window gContextWindow = None;

// A toolkit window takes the keyboard: where it is not the one the toolkit's input context was made for,
// the toolkit then makes a new input context and uses it without looking, so one the input method did
// not make (an exchange given up) would end the process. The input method is first made to make one of
// its own the same way, and let go of at once (bounded): one that does not answer is let go of before
// the toolkit gets there, which then makes no input context. Asking for a value would not do: ibus's XIM
// bridge answers that itself while a new context waits on its daemon. (Without the watchdog nothing is
// given up.) `within`: what is left of the focus change's bound (HandBackBeforeFocusMoves).
void AskBeforeNewContext(const XEvent& event, std::chrono::milliseconds within = kRoundTripBound) {
    // Every focus event on the connection is a toolkit window's (also one no longer shown, whose event
    // comes late): the toolkit makes its new input context for each alike.
    if (event.type != FocusIn || !fl_xim_ic || IsPlaceholder(fl_xim_ic)) return;
    const Window taking = event.xfocus.window;
    if (taking == gContextWindow) return;
    if (XDisplayOfIM(XIMOfIC(fl_xim_ic)) == gWatched && gWatchdog.Watching(gWatched) && !gReopening &&
        !ConnectionBroken()) {
        XIM im = XIMOfIC(fl_xim_ic);
        // A style the input method offers (read when it was opened): one that needs nothing more.
        XIMStyle style = XIMPreeditNothing | XIMStatusNothing;
        XIMStyles* styles = nullptr;
        if (!XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) && styles) {
            XIMStyle* end = styles->supported_styles + styles->count_styles;
            if (styles->count_styles > 0 && std::find(styles->supported_styles, end, style) == end)
                style = styles->supported_styles[0];
            XFree(styles);
        }
        InputMethodBound bound(within);
        if (XIC made = XCreateIC(im, XNInputStyle, style, nullptr)) XDestroyIC(made);
    }
    // The toolkit makes its new one for this window (when it still has an input method).
    if (fl_xim_ic && !IsPlaceholder(fl_xim_ic)) gContextWindow = taking;
}

// Whether the input method may still hold key presses handed to it in `window`: ones it neither handed
// back nor committed.
bool PressesHeldIn(Window window) {
    return std::any_of(gTaken.begin(), gTaken.end(), [window](const PressedKey& taken) {
        return taken.filtered && !taken.answered && taken.key.window == window;
    });
}

// A focus change that went back to the queue behind the keys handed back for it
// (HandBackBeforeFocusMoves), and what is left of its bound for the new input context's question when it
// comes again.
struct {
    Window window = None;
    unsigned long serial = 0;
    std::chrono::milliseconds left{0};
} gFocusPutBack;

// The keyboard moves to another window (`focus`) while the input method holds keys typed in the window
// the toolkit's input context was made for (a window shown over it takes the keyboard only once the
// server gives it over, and keys typed meanwhile go to the window beneath): the toolkit lets go of that
// input context for a new one, and the keys it held would go with it. They are handed back first, and go
// to the toolkit as they were typed, in their window (where the toolkit's focus takes them), before the
// focus change, which comes after them: true when the focus change went back to the queue behind them.
// (Those typed before the window taking the keyboard was shown from a timer or a call are the form
// beneath's: they are held for it.)
// One focus change holds the host for the input method within one bound (kRoundTripBound, 2 s) in all:
// the hand-back takes what it needs of it, and the new input context's question (AskBeforeNewContext)
// what is left (`left`), also when the focus change comes again from the queue (it is not handed back a
// second time). An open menu runs a loop of its own on the user's input: the keys are left as they are,
// as at a box's answer.
bool HandBackBeforeFocusMoves(const XEvent& focus, std::chrono::milliseconds& left) {
    if (focus.type != FocusIn) return false;
    if (gFocusPutBack.window != None && gFocusPutBack.window == focus.xfocus.window &&
        gFocusPutBack.serial == focus.xfocus.serial) {
        left = gFocusPutBack.left;
        gFocusPutBack = {};
        return false;
    }
    gFocusPutBack = {};
    if (!fl_xim_ic || IsPlaceholder(fl_xim_ic) || Fl::grab()) return false;
    const Window from = gContextWindow;
    if (from == None || focus.xfocus.window == from || !fl_find(from) || !PressesHeldIn(from)) return false;
    // The window taking the keyboard was shown over a run from a timer or a call: what the user typed
    // before is the form beneath's, as it is without an input method. The keys the input method holds for
    // `from` are told apart by when they were read.
    const Window taking = focus.xfocus.window;
    const std::optional<std::uint64_t> before = PressesBeforeShown(taking);
    std::vector<PressedKey> held;
    std::vector<XEvent> keys;
    try {
        if (before)
            for (const PressedKey& taken : gTaken)
                if (taken.filtered && !taken.answered && taken.key.window == from) held.push_back(taken);
        keys.reserve(16);
    } catch (...) {
        held.clear();
    }
    // Each key it hands back is the press it answers (by its time, or the first of that key without it),
    // its release that press's, a commit that of the first press it has not handed back (the ones it
    // composed with). One that is none of these goes with the key before it.
    bool beneath = false;
    const auto typedBefore = [&held, &before, &beneath](const XEvent& key) {
        if (!before) return false;
        const auto press = [&key](bool anyTime) {
            return [&key, anyTime](const PressedKey& one) {
                return !one.answered && one.keycode == key.xkey.keycode &&
                       (anyTime || one.time == key.xkey.time);
            };
        };
        if (key.type == KeyPress && key.xkey.keycode != 0) {
            auto at = std::find_if(held.begin(), held.end(), press(false));
            if (at == held.end() && key.xkey.time == 0)
                at = std::find_if(held.begin(), held.end(), press(true));
            if (at != held.end()) {
                at->answered = true;
                beneath = at->read < *before;
            }
        } else if (key.type == KeyPress) {
            const auto at =
                std::find_if(held.begin(), held.end(), [](const PressedKey& one) { return !one.answered; });
            if (at != held.end()) beneath = at->read < *before;
        } else {
            const auto at = std::find_if(held.rbegin(), held.rend(), [&key](const PressedKey& one) {
                return one.answered && one.keycode == key.xkey.keycode;
            });
            if (at != held.rend()) beneath = at->read < *before;
        }
        return beneath;
    };
    const auto began = std::chrono::steady_clock::now();
    // The toolkit took the focus from that input context as the window lost the keyboard, and Xlib no
    // longer hands it keys then (the commit key too): it has it again while it hands back (a request
    // with no answer).
    XIC context = fl_xim_ic;
    const unsigned lost = gLost;
    const bool refocus = XDisplayOfIM(XIMOfIC(context)) == gWatched && !gReopening && !ConnectionBroken();
    if (refocus) XSetICFocus(context);
    DrainInputMethod(from, [&keys, &typedBefore, taking](XEvent& key) {
        if (typedBefore(key) && HoldTypedBeforeShown(taking, key)) return;
        try {
            keys.push_back(key);
        } catch (...) {
            // Without memory for it, it is let go of (as a form's held input is).
        }
    });
    // And goes back to the state the toolkit left it in (unless it went meanwhile).
    if (refocus && gLost == lost && fl_xim_ic == context && !ConnectionBroken()) XUnsetICFocus(context);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    left = std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(kRoundTripBound) - spent);
    if (keys.empty() || ConnectionBroken()) return false;
    // Each goes back to the head of the queue: the focus change first, then the keys from the last.
    XEvent again = focus;
    XPutBackEvent(gWatched, &again);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) XPutBackEvent(gWatched, &*key);
    gFocusPutBack = {focus.xfocus.window, focus.xfocus.serial, left};
    return true;
}

// Every event passes here before the toolkit handles it.
int BeforeToolkit(void* raw, void*) {
    auto* event = static_cast<XEvent*>(raw);
    GiveInputContextBack();
    if (!gWatched || event->xany.display != gWatched) return 0;
    if (gWatchdog.TakeBack(*event)) return 1;
    // A wait for the input method given up earlier in the section this event is handled in (the
    // toolkit's own, which goes on without the answer): it is let go of now, as the section's end would,
    // before the next exchange with it waits as long again (a focus change's new input context).
    if (!gReopening && !ConnectionBroken() && gWatchdog.GivenUpSoFar()) {
        NoteUnanswered(gWatched);
        LoseInputMethod(gWatched);
    }
    // A key the input method answered after its form's answer, held for the form beneath: the toolkit
    // gets it without the filter (the input method had it).
    if (std::string text; IsAnswered(*event, true, &text)) {
        if (!fl_find(event->xkey.window)) return 1;
        if (event->xkey.keycode != 0) return PassUnfiltered(*event);
        // A commit: its text, into the focused field (the keys it answered were done with when it was held).
        Fl_Widget* focus = Fl::focus();
        auto* field = focus ? dynamic_cast<Fl_Input_*>(focus) : nullptr;
        if (field && !field->readonly()) TypeInto(*field, std::move(text));
        return 1;
    }
    if (IsAnswer(gWatched, event, nullptr)) {
        ServerAnswered(gWatched, *event);
        return 1;
    }
    if (event->type == EnterNotify && !fl_xim_ic && !gReopening && gWatchdog.Watching(gWatched) &&
        !ConnectionBroken()) {
        PointerEntered(gWatched, *event);
        return 1;
    }
    // A key for a window that is no longer shown: one the input method held and hands back late, after
    // the window it was typed in was answered. It is the key of no window shown now. (On a connection of
    // ours every window is the toolkit's.)
    const bool filtered = (event->type == KeyPress || event->type == KeyRelease) && fl_xim_ic &&
                          !IsPlaceholder(fl_xim_ic) && XDisplayOfIM(XIMOfIC(fl_xim_ic)) == gWatched &&
                          !ConnectionBroken();
    // The input method's copy of the commit key, handed back late: it is no key of the user's.
    if (IsCommitKeyCopy(gWatched, event, nullptr)) {
        if (!filtered) {
            gCommitKey = 0;
            return 1;
        }
        LookAtQueue(gWatched, event);
        DropCommitKeyCopy(*event);
        return 1;
    }
    if ((event->type == KeyPress || event->type == KeyRelease) && gWatchdog.Watching(gWatched) &&
        !fl_find(event->xkey.window)) {
        // It leaves the queue without passing the filter: a mark set for it stays set.
        if (filtered && IsPutBack(*event)) {
            LookAtQueue(gWatched, event);
            if (gMark.queued > 0) --gMark.queued;
        }
        // A commit's text owed to it goes with it (it had no window to go to).
        if (event->type == KeyPress && event->xkey.keycode == 0) gOwedCommit.clear();
        ReadFromServer(*event, true);
        return 1;
    }
    // The press of a commit whose text a click's reset took: the text goes into the field here, after the
    // keys handed back before it. It takes Xlib's mark where it is set, as the commit would have.
    if (!gOwedCommit.empty() && event->type == KeyPress && event->xkey.keycode == 0 && IsPutBack(*event)) {
        if (filtered) {
            LookAtQueue(gWatched, event);
            if (TakeMark()) {
                XEvent look = *event;
                XFilterEvent(&look, None);
            }
        }
        return TypeCommit(*event, std::exchange(gOwedCommit, {}));
    }
    if (filtered) return BeforeFilter(*event);
    ReadFromServer(*event, true);
    std::chrono::milliseconds left = kRoundTripBound;
    if (HandBackBeforeFocusMoves(*event, left)) return 1;
    AskBeforeNewContext(*event, left);
    if (IsServerWindowGone(*event)) {
        ServerWindowGone(gWatched, *event);
        return 1;
    }
    return 0;
}
bool gHandlerAdded = false;

}  // namespace

std::uint64_t KeyPressesRead() {
    return gPressesRead;
}

bool PutBackForInputMethod(const XEvent& event) {
    return gWatched && event.xany.display == gWatched && IsPutBack(event);
}

HandedBack TakeHandedBack(XEvent& event, Window window) {
    if (!gWatched || event.xany.display != gWatched || !IsPutBack(event) || event.xkey.window != window ||
        window == None || window != gContextWindow || !fl_xim_ic || IsPlaceholder(fl_xim_ic) || gReopening ||
        XDisplayOfIM(XIMOfIC(fl_xim_ic)) != gWatched || ConnectionBroken())
        return HandedBack::NotTaken;
    // The commit key's copy is not a key of the user's to hold.
    if (IsCommitKeyCopy(gWatched, &event, nullptr)) return HandedBack::NotTaken;
    // What it committed for the form: its text is read now, while its input context is there. It takes
    // Xlib's mark as the next key event through the filter would. The keys it had are done with.
    if (event.type == KeyPress && event.xkey.keycode == 0) {
        LookAtQueue(gWatched, &event);
        if (TakeMark()) {
            XEvent look = event;
            if (XFilterEvent(&look, None)) return HandedBack::Requeued;
        }
        std::string text = std::exchange(gOwedCommit, {});
        text += CommittedText(event.xkey);
        const XEvent* before = fl_xevent;
        fl_xevent = &event;
        KeyPassedInputMethod();
        fl_xevent = before;
        event.xkey.time = ++gHeldCommits;
        NoteAnswered(event, std::move(text));
        return HandedBack::Hold;
    }
    // As the toolkit would take it (BeforeFilter): in the order pressed, then through the filter on Xlib's
    // mark, which tells the input method it was taken.
    LookAtQueue(gWatched, &event);
    if (event.type == KeyPress && PutInPressOrder(event)) return HandedBack::Requeued;
    if (event.type == KeyRelease && PutBehindItsPress(event)) return HandedBack::Requeued;
    if (event.type == KeyRelease && IsComposingWith(event.xkey)) gReleasesKept = false;
    if (IsLastReleaseBack(event)) gLastRelease.pending = false;
    if (TakeMark()) {
        XEvent look = event;
        // Handed to the input method again (the mark was another key's): it comes back once more.
        if (XFilterEvent(&look, None)) return HandedBack::Requeued;
    }
    if (event.type == KeyPress) KeyPassed(event.xkey);
    NoteAnswered(event);
    return HandedBack::Hold;
}

namespace {

// A key event Xlib put back for `window`: a key handed back, a commit, the commit key's copy.
Bool IsPutBackKeyOf(Display*, XEvent* event, XPointer window) {
    return IsPutBack(*event) && event->xkey.window == *reinterpret_cast<Window*>(window);
}

// The key the commit key goes as: the last key handed to the input method in `window`, or one made for
// that window.
XKeyEvent KeyInWindow(Window window) {
    const auto last = std::find_if(gTaken.rbegin(), gTaken.rend(), [window](const PressedKey& taken) {
        return taken.filtered && taken.key.window == window;
    });
    if (last != gTaken.rend()) return last->key;
    XKeyEvent key{};
    key.type = KeyPress;
    key.display = gWatched;
    key.window = window;
    key.root = DefaultRootWindow(gWatched);
    key.time = gLastRelease.time;
    key.same_screen = True;
    return key;
}

}  // namespace

void DrainInputMethod(Window window, const std::function<void(XEvent&)>& hold) {
    if (!gWatched || window == None || window != gContextWindow || !fl_xim_ic || IsPlaceholder(fl_xim_ic) ||
        gReopening || XDisplayOfIM(XIMOfIC(fl_xim_ic)) != gWatched || ConnectionBroken())
        return;
    const unsigned lost = gLost;
    bool gaveUp = false;
    std::vector<XKeyEvent> unanswered;
    {
        // One bound for them all (a wait inside Xlib past it is given up too, as the section ends).
        InputMethodBound bound;
        const auto end = std::chrono::steady_clock::now() + kRoundTripBound;
        // It is handed the commit key behind what it holds (as a click does), and commits on it what it
        // composes with the keys before it (keys it composes with it never hands back). Once its copy is
        // back, every key press handed over before it was handed back or committed, or is on its way: an
        // engine may hand keys back by a way of its own, after the copy (ibus's Hangul engine does, keys
        // then without their time), each before its commit. It is waited for until it holds no key press
        // then. Without such a key on the keyboard, it is waited for until it holds no key press, or only
        // a release (waited for a little: one that keeps releases is not given up for it).
        bool commitKeyTried = false, commitKeyHanded = false, copyBack = false;
        std::optional<std::chrono::steady_clock::time_point> releaseEnd;
        while (!ConnectionBroken() && gLost == lost && fl_xim_ic) {
            // The bound holds however much it sends meanwhile (a key it hands back again and again).
            if (std::chrono::steady_clock::now() >= end) {
                gaveUp = true;
                break;
            }
            XEvent event;
            // What it handed back, in the queue's order.
            if (XCheckIfEvent(gWatched, &event, IsPutBackKeyOf, reinterpret_cast<XPointer>(&window))) {
                if (IsCommitKeyCopy(gWatched, &event, nullptr)) {
                    LookAtQueue(gWatched, &event);
                    if (DropCommitKeyCopy(event) && commitKeyHanded) copyBack = true;
                    continue;
                }
                if (TakeHandedBack(event, window) == HandedBack::Hold) hold(event);
                continue;
            }
            // Only presses handed to it in this window: another window's went with an input context of
            // their own, which this one never answers for.
            const bool presses = PressesHeldIn(window);
            const bool release = gLastRelease.pending && !gReleasesKept;
            if (copyBack && !presses) break;
            if (!commitKeyHanded && !presses && !release) break;
            if (!commitKeyTried) {
                commitKeyTried = true;
                const XKeyEvent typed = KeyInWindow(window);
                commitKeyHanded = SendCommitKey(gWatched, typed, typed.time);
                continue;
            }
            if (XCheckIfEvent(gWatched, &event, IsInputMethodMessage, nullptr)) {
                XFilterEvent(&event, None);
                continue;
            }
            // Only a release or the commit key's copy owed: waited for a little (one that keeps its
            // releases, or the commit key, holds no key of the user's for it).
            auto until = end;
            if (!presses) {
                if (!releaseEnd) releaseEnd = std::chrono::steady_clock::now() + kReleaseGrace;
                until = std::min(end, *releaseEnd);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 && !presses) {
                if (!commitKeyHanded) gReleasesKept = true;
                break;
            }
            if (left.count() <= 0) {
                gaveUp = true;
                break;
            }
            XFlush(gWatched);
            pollfd ready{ConnectionNumber(gWatched), POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) > 0) XEventsQueued(gWatched, QueuedAfterReading);
        }
        if (copyBack && !ConnectionBroken() && gLost == lost && fl_xim_ic) {
            // What it put back with the last of them, read with it (Xlib puts each at the queue's head: one
            // sent before it waits behind it).
            XEvent event;
            while (XCheckIfEvent(gWatched, &event, IsPutBackKeyOf, reinterpret_cast<XPointer>(&window)))
                if (TakeHandedBack(event, window) == HandedBack::Hold) hold(event);
            // Every key handed to it in this window before the commit key is answered: the keys it
            // composed with went into the commit (or were dropped with what it composed).
            std::erase_if(gTaken, [window](const PressedKey& taken) {
                return taken.filtered && taken.key.window == window;
            });
            gLastRelease.pending = false;
        }
        for (const PressedKey& taken : gTaken)
            if (taken.filtered && !taken.answered) unanswered.push_back(taken.key);
    }
    if (ConnectionBroken()) return;
    // It did not hand back within the bound what it holds: it is let go of as any that stops answering.
    if (gaveUp && gLost == lost && fl_xim_ic) {
        NoteUnanswered(gWatched);
        LoseInputMethod(gWatched);
    }
    if (gLost == lost) return;
    // The keys it never answered went back to the head of the queue in the order pressed: they are held
    // in that order behind those it handed back, and typed as plain keys (an input method taken up
    // meanwhile was not there when they were typed).
    for (const XKeyEvent& key : unanswered) {
        XEvent event;
        XKeyEvent wanted = key;
        const auto same = [](Display*, XEvent* one, XPointer data) -> Bool {
            const auto& want = *reinterpret_cast<XKeyEvent*>(data);
            return one->type == want.type && one->xkey.time == want.time && one->xkey.keycode == want.keycode &&
                   ReadFromServer(*one, false);
        };
        if (!XCheckIfEvent(gWatched, &event, same, reinterpret_cast<XPointer>(&wanted))) continue;
        ReadFromServer(event, true);
        NoteAnswered(event);
        hold(event);
    }
}

void GiveInputContextBack() {
    if (gWithheld && !fl_xim_ic) fl_xim_ic = gWithheld;
    gWithheld = nullptr;
}

InputMethodBound::InputMethodBound() {
    if (gWatched) gWatchdog.Enter();
}

InputMethodBound::InputMethodBound(std::chrono::milliseconds bound) {
    if (gWatched) gWatchdog.Enter(bound);
}

InputMethodBound::~InputMethodBound() {
    if (!gWatched) return;
    if (!gWatchdog.Leave() || ConnectionBroken()) return;
    NoteUnanswered(gWatched);
    LoseInputMethod(gWatched);
}

void SettleInputMethod(Display* display, bool takeUpAgain) {
    GiveInputContextBack();
    if (!gWatched || display != gWatched || ConnectionBroken()) return;
    // What the server sent since the last call: an input method that went away meanwhile is seen now.
    XEvent event;
    XEventsQueued(display, QueuedAfterReading);
    bool gone = false;
    while (XCheckIfEvent(display, &event, IsServerWindowGonePredicate, nullptr)) gone = true;
    if (gone || (fl_xim_ic && ServerChanged(display))) {
        LoseInputMethod(display);
    } else if (takeUpAgain && gServers.empty() && !gReopening && ServerAnnounced(display)) {
        // None served before (given up, gone, or the toolkit fell back to its own composing): one that
        // serves now is taken up if it answers (one that had stopped answering: once it answered since).
        while (XCheckIfEvent(display, &event, IsAnswer, nullptr)) Answered(display, event);
        // Asked again at each call: a server started again since may hold its selection with a window of
        // the number the one asked before had (the display gives it the numbers of the client that
        // ended), and that one never answers. Answers to the questions before are taken and dropped.
        gSilence.asked = None;
        // Meanwhile the toolkit holds none of that server's (it let go of it when it was given up).
        if (AskFirst(display)) return;
        gReopening = true;
        TakeUpInputMethod(display);
    }
}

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

void BeginInputMethod(Display* display, bool ours) {
    GiveInputContextBack();
    WatchKeyPresses(display);

    gTaken.clear();
    gTyped.clear();
    gTypedAfterCommit = false;
    if (!gHandlerAdded) {
        Fl::add_system_handler(BeforeToolkit, nullptr);
        gHandlerAdded = true;
    }
    if (!ours) return;
    if (gWatchdog.Start(display)) GuardToolkitContext();
    gLooseBeforeOpening = LooseWindows(display);
}

void OpenInputMethod(Display* display, bool ours) {
    GiveInputContextBack();
    const std::optional<std::vector<Window>> before = std::move(gLooseBeforeOpening);
    gLooseBeforeOpening.reset();
    BeginInputMethod(display, ours);
    gLooseBeforeOpening.reset();
    if (!ours) return;
    if (before) SweepOpening(display, *before);
    // The toolkit opens its input method once and keeps it: one of a connection that broke would be waited
    // for when a window takes the keyboard.
    if (fl_xim_ic && XDisplayOfIM(XIMOfIC(fl_xim_ic)) != display) {
        gReopening = true;
        {
            OpeningSweep sweep(display);
            InputMethodLocale locale;
            InputMethodBound bound;
            ReopenToolkitInputMethod(display);
        }
        gReopening = false;
    }
    gWithout = !fl_xim_ic;
    gServers.clear();
    if (fl_xim_ic) RecordServers(display);
}

void CloseInputMethod() {
    gWatchdog.Stop();
    UnguardToolkitContext();
    Fl::remove_timeout(CheckKeysAnswered);
    gKeysWatched = false;
    if (gHandlerAdded) Fl::remove_system_handler(BeforeToolkit);
    gHandlerAdded = false;
    // Only Xlib's record of the connection changes (no request): a broken connection's too.
    if (gWatched) {
        XESetWireToEvent(gWatched, KeyPress, gPreviousWire);
        XESetWireToEvent(gWatched, KeyRelease, gPreviousReleaseWire);
        XESetWireToEvent(gWatched, SelectionNotify, gPreviousSelectionWire);
    }
    gWatched = nullptr;
    gSilence = {};
    gNoXTransport = {None, None};
    gQuestion = {};
    gRead.Clear();
    gMark = {};
    ForgetLastRelease();
    gOwedCommit.clear();
    gAnswered.clear();
    gTaken.clear();
    gTyped.clear();
    gTypedAfterCommit = false;
}

void KeyPassedInputMethod() {
    if (!fl_xevent || fl_xevent->type != KeyPress) return;
    // The input method committed what it composed.
    if (fl_xevent->xkey.keycode == 0) {
        for (PressedKey& taken : gTaken)
            if (taken.filtered) taken.answered = true;
        gTyped.clear();
        gTypedAfterCommit = gTypedAfterCommit || gLastHandedLetter;
        return;
    }
    KeyPassed(fl_xevent->xkey);
}

namespace {

// A key press passed the input method (not a commit).
void KeyPassed(const XKeyEvent& key) {
    auto at = std::find_if(gTaken.begin(), gTaken.end(), [&key](const PressedKey& taken) {
        return taken.time == key.time && taken.keycode == key.keycode;
    });
    // An input method may hand a key back without its time (ibus does): it is the first of that key it
    // was handed.
    if (at == gTaken.end())
        at = std::find_if(gTaken.begin(), gTaken.end(),
                          [&key](const PressedKey& taken) { return taken.filtered && taken.keycode == key.keycode; });
    if (at == gTaken.end()) return;
    // A key the input method lets through after keys it took has ended their composition (it commits
    // first), unless it is a modifier (Shift before a capital).
    KeySym symbol = XLookupKeysym(const_cast<XKeyEvent*>(&key), 0);
    if (IsModifierKey(symbol)) {
        gTaken.erase(at);
    } else {
        gTaken.erase(gTaken.begin(), at + 1);
        gTyped.clear();
        gTypedAfterCommit = false;
    }
}

}  // namespace

// The input method answered the click's reset and its commit waits in the queue: the keys it had are
// done with, and the click is not asked about again when it is handled after them. Those it handed back
// that still wait keep their entries (they go in the order they were pressed).
void ForgetAnsweredByCommit(Display* display) {
    gTaken.erase(std::remove_if(gTaken.begin(), gTaken.end(),
                                [display](const PressedKey& taken) {
                                    return taken.filtered && !HandedBackAlready(display, taken);
                                }),
                 gTaken.end());
}

bool CommitComposition() {
    GiveInputContextBack();
    // Only keys handed to the input method can be composing (those still queued come after the click).
    const bool handed =
        std::any_of(gTaken.begin(), gTaken.end(), [](const PressedKey& taken) { return taken.filtered; });
    if (!fl_xim_ic || !handed || !gWatched || ConnectionBroken() || !fl_xevent || fl_xevent->type != ButtonPress)
        return true;
    Fl_Widget* focus = Fl::focus();
    auto* field = focus ? dynamic_cast<Fl_Input_*>(focus) : nullptr;
    // A composition outside a text field has nowhere to go: the input method keeps it.
    if (!field || field->readonly()) return true;
    // Keys handed back when the input method is let go of go before the click.
    gClick = *fl_xevent;
    gClickPutBack = false;
    struct ClickDone {
        ~ClickDone() { gClick.reset(); }
    } clickDone;
    // An input method that went away holds nothing more to hand over.
    if (ServerChanged(gWatched)) {
        LoseInputMethod(gWatched);
        return !gClickPutBack;
    }
    const unsigned lostBefore = gLost;
    // Keys it has not yet answered are answered first: they go before the click, and the click is
    // handled again after them (its reset then finds the input method as the keys left it). One that
    // does not answer within the bound is let go of: the keys it never answered are handed back.
    switch (AwaitKeysAnswered(gWatched, *gClick)) {
        case KeysAnswered::Queued:
            return false;
        case KeysAnswered::Lost:
            return !gClickPutBack;
        case KeysAnswered::NoneWaited:
            break;
    }
    if (!fl_xim_ic || ConnectionBroken()) return !gClickPutBack;
    // Key events it handed back before the click (a modifier, which it hands back while it composes:
    // Shift or Control held for the click) are taken first: one that answers keys in turn comes to the
    // commit key only after they are, and answers the reset at once, before it.
    AwaitModifiersAnswered(gWatched);
    if (gLost != lostBefore || !fl_xim_ic || ConnectionBroken()) return !gClickPutBack;
    LookAtQueue(gWatched, nullptr);
    if (gMark.queued > 0) {
        PutClickBehindHandedBack(gWatched, *gClick);
        return false;
    }
    std::string typed;
    typed.swap(gTyped);
    const bool afterCommit = gTypedAfterCommit;
    gTypedAfterCommit = false;
    const unsigned lost = gLost;
    // One that would drop its composition on the reset commits it on the commit key first (one that
    // commits on the reset has nothing left then).
    auto last = std::find_if(gTaken.rbegin(), gTaken.rend(), [](const PressedKey& taken) { return taken.filtered; });
    if (last != gTaken.rend()) HandCommitKey(gWatched, last->key, gClick->xbutton.time);
    if (gLost != lost || !fl_xim_ic || ConnectionBroken()) return !gClickPutBack;
    // An input method answers the reset with the text it had composed, or commits it afterwards.
    std::string text;
    {
        InputMethodBound bound;
        if (char* reset = Xutf8ResetIC(fl_xim_ic)) {
            text = reset;
            XFree(reset);
        }
    }
    // One that did not answer was let go of: the keys it never answered were handed back, to be handled
    // before the click.
    if (gLost != lost || !fl_xim_ic || ConnectionBroken()) return !gClickPutBack;
    // Xlib answers the reset with the commits it had not yet been asked for too: where the input method
    // handed back a key before one of them, the text goes into the field behind that key, and the click
    // behind both.
    if (!text.empty() && KeyBeforeCommit(gWatched)) {
        gOwedCommit += text;
        PutBackAsHandedOver(gWatched);
        ForgetAnsweredByCommit(gWatched);
        gTyped.swap(typed);
        gTypedAfterCommit = afterCommit;
        PutClickBehindHandedBack(gWatched, *gClick);
        return false;
    }
    // Nothing else is handled meanwhile: the field is still there. The wait is bounded by itself (it reads
    // only what has arrived, and never waits for the input method inside Xlib).
    bool handedBack = false, commitQueued = false;
    if (text.empty()) {
        // A bound of its own: the wait takes up to the bound, which the section the click is handled in
        // would otherwise pass, giving up the next exchange with an input method that answers.
        InputMethodBound bound;
        text = AwaitCommit(gWatched, handedBack, commitQueued);
    }
    if (gLost != lost || !fl_xim_ic || ConnectionBroken()) return !gClickPutBack;
    // It answers the keys it was handed one by one (each after the one before is taken): they go first,
    // into the field that had the keyboard when they were pressed, and the click is handled again after
    // them.
    if (text.empty() && handedBack) {
        // Keys handed to it before the first it handed back were composing, and the reset dropped them:
        // they go into the field as typed (unless a commit waits behind that key: they are in it).
        std::string dropped;
        const bool later = !commitQueued && std::any_of(gTaken.begin(), gTaken.end(), [](const PressedKey& taken) {
            return taken.filtered && !taken.answered && HandedBackAlready(gWatched, taken);
        });
        while (later && !gTaken.empty()) {
            const PressedKey& taken = gTaken.front();
            if (taken.filtered && !taken.answered && HandedBackAlready(gWatched, taken)) break;
            if (taken.filtered && !taken.answered) dropped += PlainText(taken.key);
            gTaken.pop_front();
        }
        TypeInto(*field, std::move(dropped));
        if (commitQueued) ForgetAnsweredByCommit(gWatched);
        gTyped.swap(typed);
        gTypedAfterCommit = afterCommit;
        PutClickBehindHandedBack(gWatched, *gClick);
        return false;
    }
    // One that dropped its composition on the reset (pinyin not yet converted): the keys as typed; unless
    // it committed meanwhile, when they may be part of a composition only.
    if (text.empty() && !typed.empty() && !afterCommit) text = std::move(typed);
    // It answered the reset: the keys it had are done with. Those it handed back meanwhile wait in the
    // queue: pressed before the click, they are handled before it, in the field that has the keyboard
    // (their entries kept, to put them in the order they were pressed).
    bool handedBackMeanwhile = false;
    gTaken.erase(std::remove_if(gTaken.begin(), gTaken.end(),
                                [&handedBackMeanwhile](const PressedKey& taken) {
                                    if (!taken.filtered) return false;
                                    if (!HandedBackAlready(gWatched, taken)) return true;
                                    handedBackMeanwhile = true;
                                    return false;
                                }),
                 gTaken.end());
    TypeInto(*field, std::move(text));
    if (!handedBackMeanwhile) return true;
    PutClickBehindHandedBack(gWatched, *gClick);
    return false;
}

}  // namespace gui::fltk
