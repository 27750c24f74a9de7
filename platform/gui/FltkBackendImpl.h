#pragma once
// What the parts of the FLTK backend share: the backend itself, the windows of forms, the peers of
// controls, menus built as the toolkit's arrays, and the conversions between the model's texts and
// the widgets'. Used only by the backend's own sources.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"
#include "gui/Menu.h"
#include "gui/Timer.h"
#include "os/SystemCodePage.h"

namespace gui::fltk {

constexpr int kFontSize = 12;

inline std::string Utf8(const std::u16string& text) {
    return os::SystemCodePage::FromWide(text);
}
inline std::u16string Utf16(const char* text, std::size_t length) {
    return os::SystemCodePage::ToWide(text, length);
}
inline std::u16string Utf16(const char* text) {
    return text ? Utf16(text, std::strlen(text)) : std::u16string();
}

// Memos keep CR LF; the widgets keep LF.
inline std::string ToWidgetText(const std::u16string& text) {
    std::u16string lf;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) lf += text[i];
    return Utf8(lf);
}

inline std::u16string FromWidgetText(const char* text, std::size_t length) {
    std::u16string units = Utf16(text, length), crlf;
    for (char16_t unit : units) {
        if (unit == u'\n') crlf += u'\r';
        crlf += unit;
    }
    return crlf;
}

// Captions break their lines at CR, LF and CR LF; the toolkit breaks them at LF only (a CR would be
// drawn as "^M").
inline std::string LabelText(const std::u16string& caption) {
    std::u16string lines;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'\r') {
            lines += u'\n';
            if (i + 1 < caption.size() && caption[i + 1] == u'\n') ++i;
        } else {
            lines += caption[i];
        }
    }
    return Utf8(lines);
}

inline int ShiftOf(int state) {
    return ((state & FL_SHIFT) ? ssShift : 0) | ((state & FL_ALT) ? ssAlt : 0) |
           ((state & FL_CTRL) ? ssCtrl : 0);
}

class FltkBackendImpl;
extern FltkBackendImpl* gImpl;

// The form's focus follows the toolkit's to `control` (without handing it back to the toolkit); an
// edit keeps the caret and selection the toolkit gave it.
void FocusFromToolkit(Control& control);

// The window of a form.
class FormWindow : public Fl_Double_Window {
public:
    FormWindow(Form& form) : Fl_Double_Window(0, 0, 200, 200), model(form) {}
    Form& model;
    bool syncing = false;
    // Another program destroyed the X window while the form was shown, and the toolkit let go of it
    // (WindowDestroyedByOthers): a modal run of the form answers an error, and the window stays down
    // until the form is hidden and shown again.
    bool destroyedByOthers = false;
    // A drag of the size grip: where it started and the outer size then.
    bool gripDrag = false;
    Point dragStart, sizeAtStart;
    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;
    void draw() override;
    // Marks the window modal or not for its next showing (the toolkit's set_non_modal() leaves a modal
    // mark set before in place).
    void SetModal(bool modal) {
        if (modal) {
            set_modal();
        } else {
            clear_flag(MODAL);
            set_non_modal();
        }
    }
};

// The toolkit reads "@" in a label as the start of a symbol ("@@" shows one "@") and, in menus and
// buttons, "&" as the mark of a shortcut ("&&" shows one "&"). Menus are built as arrays, never
// through the toolkit's path syntax, so "/", "_" and "|" need nothing.

// A menu item's caption: its "&" marks mean what the toolkit's mean; "@" is shown as itself.
std::string MenuItemLabel(const std::u16string& caption);
// A plain text in a menu or on a button: "&" and "@" shown as themselves.
std::string MenuLabel(const std::u16string& text);

// The label type of menu entries: drawn as the toolkit draws plain labels, and reported to the
// backend's DrawnMenuLabels.
constexpr Fl_Labeltype kMenuLabelType = FL_FREE_LABELTYPE;
// The label type of separator rows: an etched line across the menu, in the middle of the row.
constexpr Fl_Labeltype kMenuSeparatorType = static_cast<Fl_Labeltype>(FL_FREE_LABELTYPE + 1);

// A separator row: drawn as a line, never picked.
Fl_Menu_Item SeparatorEntry();
Fl_Menu_Item MenuEntry(const char* text);

// Menu items for FLTK: labels kept alive next to the array.
struct MenuArray {
    std::vector<Fl_Menu_Item> items;
    std::vector<std::unique_ptr<std::string>> labels;
    const char* Keep(const std::string& text) {
        labels.push_back(std::make_unique<std::string>(text));
        return labels.back()->c_str();
    }
    void AddLevel(const MenuItem& parent) {
        std::size_t first = items.size();
        for (MenuItem* item : parent.Items()) {
            if (item->IsSeparator()) {
                // A separator is a row of its own; none at the top, none after another.
                if (items.size() > first && items.back().labeltype_ != kMenuSeparatorType)
                    items.push_back(SeparatorEntry());
                continue;
            }
            Fl_Menu_Item entry = MenuEntry(Keep(MenuItemLabel(item->Caption)));
            entry.user_data_ = item;
            if (!item->Enabled) entry.flags |= FL_MENU_INACTIVE;
            if (!item->Items().empty()) {
                entry.flags |= FL_SUBMENU;
                items.push_back(entry);
                AddLevel(*item);
                items.push_back(Fl_Menu_Item{});
            } else {
                items.push_back(entry);
            }
        }
        // Nor at the bottom.
        if (items.size() > first && items.back().labeltype_ == kMenuSeparatorType) items.pop_back();
    }
};

// A new widget for the control as it is now (its style decides the widget's class).
Fl_Widget* CreateWidget(Control& control);
// Which widget class a control's current style calls for (controls whose style can change after
// their widget was made).
int WidgetVariant(const Control& control);
// The widget of the nearest container among the control's parents.
Fl_Group* ContainerOf(Control& control);
// Copies the model of the control and of all its children into their widgets.
void SyncTree(Control& control);
// What reading the clipboard's text gave: the text; nothing (no program holds the clipboard); a
// failure (the other program stopped answering, or the text is larger than 64 MB); a clipboard
// that the toolkit's own reader is to take (this program's own copy, or text of an older kind); or the
// user's cancel (Escape while the paste waited).
enum class ClipboardRead { Text, Nothing, Failed, Toolkit, Cancelled, NoAnswer };
// Reads the clipboard's text (UTF-8) from another program, piece by piece as it is handed over. A read
// that takes longer than a moment shows the wait cursor on our windows and ends on Escape; NoAnswer
// when the program holding the clipboard did not hand it over in time, Failed when it was too large or
// no text.
ClipboardRead ReadClipboardText(std::string* text);
// What the user copied in our windows (the toolkit's copy) is handed to a keeper of our own that
// answers other programs' pastes, and offers it to a clipboard manager, after our windows stopped
// running; nothing when the toolkit does not own the clipboard. The host's thread, at a modal run's end.
void KeepCopiedText();
// Ends the keeper (its ownership goes with its connection); one stuck on a stalled server is left behind.
void StopKeepingCopiedText();
// The text the toolkit holds as this program's copy; nothing when it does not own the clipboard.
std::optional<std::string> ToolkitCopy();
// A form's window came (back) onto the screen.
void WindowMapped(FormWindow& window);
// Sees each event before the toolkit: when another program destroyed the X window of one of our shown
// windows (a form's, or on our own connection any, a menu's too), the toolkit's window lets go of it (the
// toolkit would close the window and make it again, and fault on the way); a form's is marked
// (FormWindow::destroyedByOthers) and an open menu ends. Non-zero: the event is handled.
int WindowDestroyedByOthers(void* event, void*);
// Watches the connection the backend opened (protocol errors counted and ignored, a break recorded
// instead of ending the program) until UnwatchConnection (which leaves a broken one watched).
void WatchConnection(Display* display);
void UnwatchConnection();
// A connection of our own besides the watched one (the input method's watchdog): while it is listed
// (`quiet`), its errors and its break are ignored, never the end of the program.
void QuietConnection(Display* display, bool quiet);
// Runs `act`, whose requests name resources of `display` that another program may have destroyed: the
// server's refusals of them are ignored, on the host's connection too, never the end of the program.
void IgnoringRefusals(Display* display, const std::function<void()>& act);
// While it lives, a call of ours drives the toolkit on the host's connection: the server's refusals of
// requests that name one of our windows (another program may destroy it at any moment, and the toolkit
// draws, moves or marks it before it hears so) are ignored; every other error goes to the handler that
// was there before, as without it. The last one to end waits for the answers to what was asked and puts
// that handler back. Nothing on our own connection (it ignores them all).
class OurWindowsGuarded {
public:
    explicit OurWindowsGuarded(Display* display);
    ~OurWindowsGuarded();
    OurWindowsGuarded(const OurWindowsGuarded&) = delete;
    OurWindowsGuarded& operator=(const OurWindowsGuarded&) = delete;

private:
    Display* display_ = nullptr;
};
// During a guarded call, on the thread that drives the toolkit: the windows the toolkit shows now (and
// the buffers they are drawn into) are noted as ours, for the refusals that any thread of the host reads.
void NoteShownWindows();
// During a guarded call, on the thread that drives the toolkit (at each pass of a modal run, after each
// timer): a handler the host put in over ours meanwhile (from a timer of its own, another thread) gets
// what is not ours from ours from now on, and no later refusal of ours reaches it first.
void KeepOurHandlerFirst();
// Another program destroyed a window of ours during a guarded call: refusals of requests that name it (or
// a window inside it, or a buffer of theirs) are ignored until that call ends. Told before the toolkit
// lets go of its record of the window.
void WindowGoneDuringCall(Display* display, Fl_Window& window);
// The watched connection broke (its server went away or cut it): every request on it does nothing now.
bool ConnectionBroken();
// The toolkit's display surface draws text on the toolkit's current connection from now on (the toolkit
// moved onto another connection: its own text drawing stays with the first).
void DrawTextOnCurrentConnection();
// The toolkit's own text drawing again (the toolkit is given back and this module may unload).
void ToolkitTextDrawing();

// Input methods. Xlib opens one for a connection only when the locale's modifiers were set before
// (XSetLocaleModifiers, which the toolkit calls only when it opens the display itself). Set while it
// lives: the modifiers from XMODIFIERS as the toolkit sets them, unless the host set its own, under the
// user's locale when the host left the character type at "C" (only for the time the input method is
// opened: the host's locale is its own again afterwards).
class InputMethodLocale {
public:
    InputMethodLocale();
    ~InputMethodLocale();
    InputMethodLocale(const InputMethodLocale&) = delete;
    InputMethodLocale& operator=(const InputMethodLocale&) = delete;

private:
    std::string hostLocale_;  // the character type to give back (empty: unchanged)
};
// After the toolkit opened `display` (inside an InputMethodLocale): the toolkit's input method is one
// of `display`, or none. The toolkit opens its input method only once, on its first connection: on a
// later one of ours the toolkit is made to let go of the old one and open it again (the host's own
// connection keeps what the host's toolkit made). Key presses are watched on `display` to tell when a
// composition may be pending (CommitComposition).
void OpenInputMethod(Display* display, bool ours);
// Before the toolkit opens `display`: key presses are watched on it and, on a connection of ours, its
// exchanges with the input method are bounded from now on (the toolkit opens the input method with it).
void BeginInputMethod(Display* display, bool ours);
// A section of the host's thread that may wait for the input method (Xlib waits with no time limit):
// a wait that outlasts the bound (about 2 s) is given up, and the input method is let go of when the
// section ends; the windows go on with plain keys, and it is taken up again once it answers (asked
// something that costs no wait: no opening waits for one that does not answer).
class InputMethodBound {
public:
    InputMethodBound();
    // A bound of its own: shorter, for an exchange with an input method that is not expected to answer.
    explicit InputMethodBound(std::chrono::milliseconds bound);
    ~InputMethodBound();
    InputMethodBound(const InputMethodBound&) = delete;
    InputMethodBound& operator=(const InputMethodBound&) = delete;
};
// Before a window is shown: what the server sent on the kept connection since it was last read is
// looked at, so that an input method that went away meanwhile is let go of (and one that answers again
// is taken up) before any exchange with it.
// `takeUpAgain`: one given up before is opened again if it answered since (while a window is shown, its
// answer takes it up as it comes).
void SettleInputMethod(Display* display, bool takeUpAgain);
// Stops watching key presses (the toolkit is given back and this module may unload).
void CloseInputMethod();
// The toolkit's setting of its input context's values lets a context it failed to make (none) pass as a
// failed setting instead of ending the process; in place until the toolkit is given back (or this module
// unloads).
void GuardToolkitContext();
void UnguardToolkitContext();
// The toolkit library's entry for the function `name` it imports (where the loader put that function's
// address; bound lazily, the toolkit's own stub until its first call of it), or null.
void** ToolkitImportEntry(const char* name);
// Whether the toolkit used a context it failed to make since this was last asked: its exchange with the
// input method was given up while it made that context.
bool ToolkitUsedNoContext();
// Called, when set, on the host's thread each time the input method's watchdog has read the give-up
// messages still queued, before they are weighed against those it sent; it may block, as a thread the
// system holds back there does. Tests set it; null otherwise.
extern std::atomic<void (*)()> gGiveUpsReadHook;
// A key event the toolkit got (FL_KEYBOARD): the input method let it through.
void KeyPassedInputMethod();
// A key event in the queue that the server did not send: Xlib put it there for the input method (a key
// it handed back, the text it committed), answering a key read before.
bool PutBackForInputMethod(const XEvent& event);
// A key event the input method handed back for `window`, whose form has its answer (`event`, taken from
// the queue): it passes Xlib's filter as the toolkit's key would (the input method hands back the next),
// and never reaches the toolkit's focus there. A commit's text is read at once (its input context goes
// with the window). Hold: the caller holds it for the form the keyboard goes back to, which gets it
// without the filter; Requeued: it went back to the queue (behind a key pressed before it, or to the
// input method again), or the filter took it; NotTaken: none of these (left to the toolkit).
enum class HandedBack { NotTaken, Requeued, Hold };
HandedBack TakeHandedBack(XEvent& event, Window window);
// Before the input context of `window` goes (its form has its answer, or another window takes the
// keyboard and the toolkit makes a new input context for it): the input method is handed the
// commit key behind the keys it still holds, and hands back each of them, and commits what it composed
// with them, before the commit key's copy; each is taken as TakeHandedBack takes it and given to `hold`
// in order, within one bound in all. One that has not answered by then is given up as one that stops
// answering, and the keys it never answered follow, in the order pressed, as keys of the user's (typed
// as plain keys).
void DrainInputMethod(Window window, const std::function<void(XEvent&)>& hold);
// How many key presses were read from the server so far: a press read before another has the smaller
// count.
std::uint64_t KeyPressesRead();
// `window` takes the keyboard, the window of a modal form shown over a run from a timer or a call of the
// host's (not for the user's key or click): how many key presses had been read when it was shown (those
// are the form beneath's). None for any other window.
std::optional<std::uint64_t> PressesBeforeShown(Window window);
// A key typed before `window`'s form was shown (PressesBeforeShown), which the input method handed back
// only as that window took the keyboard: held for the form beneath, ahead of what was read after it, and
// given to that form after the shown form's run as the rest of its held input is. False where it could
// not be held (no such form now, or no memory for it): the caller hands it on as it came.
bool HoldTypedBeforeShown(Window window, const XEvent& key);
// The window of the first modal form shown over the running one from a timer or a call after the key
// press read as number `read` (KeyPressesRead) was read: that key is the form beneath's. None when there
// is none.
Window ShownAfterPress(std::uint64_t read);
// How many events of the user's a modal run holds at most while the code that ran a form goes on.
constexpr std::size_t kHeldInputKept = 4096;
// The key being handled was typed after a modal form's answer, past those held, and goes to `window`'s
// form, the one beneath: its shortcuts are that form's, not those of the toolkit's modal window (the
// answered form, whose run has not ended yet).
bool KeyForFormBeneath(Fl_Window* window);
// While the toolkit hands a window the user's key or click (`event`): a modal window shown meanwhile
// answers it, and what the user typed after it is typed ahead into that window.
class UserInputHandled {
public:
    explicit UserInputHandled(int event);
    ~UserInputHandled();
    UserInputHandled(const UserInputHandled&) = delete;
    UserInputHandled& operator=(const UserInputHandled&) = delete;

private:
    bool input_;
};
// While a timer's code runs (also one come due within the handling of a key or click): a modal window
// it shows is not the one the user typed on into.
class TimerRunning {
public:
    TimerRunning();
    ~TimerRunning();
    TimerRunning(const TimerRunning&) = delete;
    TimerRunning& operator=(const TimerRunning&) = delete;

private:
    int handlingInput_;
};
// The toolkit reads a key event that must not pass the input method's filter without its input context:
// it gets it back before the event reaches a widget (which may open a window) and before any other event.
void GiveInputContextBack();
// Before a mouse button press is handled: a composition still pending in the focused text field is
// ended and its text typed into that field, not into the one the click may move to, nor lost when the
// click closes the dialog. False when the input method stopped answering meanwhile and was let go of:
// the keys it held and the click went back to the queue, in the order they came, and the click is not
// handled now.
bool CommitComposition();
// Finds the connection broken if its other end hung up (without waiting for the server otherwise).
void CheckConnection(Display* display);
// Moves a graphics context of the connection `from` (broken) onto the connection `to`: the client's
// handle stays (the toolkit keeps it for all its windows) and names a new context of `to`'s server.
void RebindGraphicsContext(GC gc, Display* from, Display* to);

// The widget of a control (null: it has none).
Fl_Widget* WidgetOf(const Control& control);

class FltkPeer : public Peer {
public:
    FltkPeer(Control& control, Fl_Widget* widget)
        : model(control), widget(widget), variant(WidgetVariant(control)) {}
    ~FltkPeer() override {
        if (!widget) return;
        if (Fl_Group* parent = widget->parent()) parent->remove(widget);
        // The children's peers went first; what is left in our containers are widgets of their own
        // (a radio group's buttons). Other widgets (browsers, input choices) keep their parts.
        ControlKind kind = model.Kind();
        bool container = kind == ControlKind::Form || kind == ControlKind::GroupBox ||
                         kind == ControlKind::RadioGroup || kind == ControlKind::PageControl ||
                         kind == ControlKind::TabSheet;
        if (Fl_Group* group = widget->as_group(); group && container) group->clear();
        delete widget;
        ForgetPictures();
    }
    void Sync() override;

    // Replaces the widget by one of the class the control's style now calls for.
    void Recreate();
    // The backend no longer lists the peer among those that keep pictures (FltkBackendImpl::pictured).
    void ForgetPictures();

    Control& model;
    Fl_Widget* widget;
    int variant;
    std::string label, tooltip;
    std::vector<std::u16string> shownItems;  // items the widget was last given
    std::deque<std::string> labelsOfItems;
    MenuArray menu;
    std::unique_ptr<Fl_RGB_Image> picture;
    std::unique_ptr<Fl_Image> scaled;
};

class FltkBackendImpl : public Backend {
public:
    const char* Name() const override { return "fltk"; }
    void OpenDisplay() override;
    void Attach(Control& control) override;
    void ShowForm(Form& form) override;
    void FocusChanged(Form& form, Control* control) override;
    Control* ToolkitFocus() override;
    void HideForm(Form& form) override;
    void RunModal(Form& form) override;
    void PopupMenuAt(PopupMenu& menu, int x, int y) override;
    void TimerChanged(Timer& timer) override;
    void TimerDestroyed(Timer& timer) override;
    void ProcessEvents() override {
        if (!display_ || DisplayLost()) return;
        Fl_Tooltip::enable(ShowHints);
        {
            InputMethodBound bound;
            Fl::check();
        }
        DisplayLost();
    }
    int ScreenWidth() override {
        Rect area = WorkArea({0, 0});
        return area.Right - area.Left;
    }
    int ScreenHeight() override {
        Rect area = WorkArea({0, 0});
        return area.Bottom - area.Top;
    }
    Rect WorkArea(Point at) override;
    std::optional<FrameExtents> WindowFrame(const Form& form) override;
    Point CursorPos() override {
        int x = 0, y = 0;
        if (display_) Fl::get_mouse(x, y);
        return {x, y};
    }
    TextMeasurer& Measurer() override { return measurer_; }
    bool KeyHeld(int virtualKey) override;
    void CopyText(const std::u16string& text) override;
    std::optional<std::u16string> PastedText(CustomEdit& edit) override;
    void DrawScreenFrames(const std::vector<ScreenFrame>& frames) override {
        LastScreenFrames = frames;
        for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
            window->redraw();
    }

    bool HasDisplay() const { return display_ != nullptr; }
    // The toolkit's connection is one this backend opened (not the host's).
    bool OwnDisplay() const { return ownDisplay_; }
    // The connection broke: the backend lets go of it (the toolkit's windows, fonts and cached pictures
    // of it go; the connection itself stays open, dead) and no window is made or shown until a call
    // opens the display again (OpenDisplay). True from then on until it has.
    bool DisplayLost();
    // How often the connection broke so far: a modal run that outlives a break ends with an error.
    unsigned Breaks() const { return breaks_; }
    // Peers whose widgets show pictures the toolkit keeps on the server (dropped when the connection
    // breaks).
    std::set<FltkPeer*> pictured;
    // Gives the toolkit back what showing our windows installed in it (see ReleaseToolkit).
    void Release();
    // A popup menu is open: its entries' drawing is recorded.
    bool recordingMenu = false;
    // Another program destroyed a form's window since the toolkit's last pass: an open menu ends.
    bool windowDestroyed = false;
    // The form's focus is following the toolkit's: the toolkit needs no telling.
    bool focusFromToolkit = false;
    std::set<Timer*> timers;

private:
    class Measuring : public TextMeasurer {
    public:
        explicit Measuring(FltkBackendImpl& owner) : owner_(owner) {}
        TextExtent Measure(const std::u16string& text, int wrapWidth) override {
            if (!owner_.HasDisplay()) return fixed_.Measure(text, wrapWidth);
            fl_font(FL_HELVETICA, kFontSize);
            return FixedTextMeasurer::Wrap(text, wrapWidth, fl_height(), [](const std::u16string& run) {
                std::string bytes = Utf8(run);
                return static_cast<int>(fl_width(bytes.c_str(), static_cast<int>(bytes.size())) + 0.5);
            });
        }

    private:
        FltkBackendImpl& owner_;
        FixedTextMeasurer fixed_;
    };
    // What the toolkit keeps of a broken connection goes: its windows, fonts, cached pictures and text
    // drawing. Run while the toolkit still names the dead connection, on which every request does nothing.
    void DropConnectionState();
    // Opens the display again after a break and moves the toolkit onto it.
    void Reopen();
    Display* display_ = nullptr;
    // The connection broke while it was ours, and none was opened since.
    bool lost_ = false;
    unsigned breaks_ = 0;
    // The broken connection, and the toolkit's graphics context of it (the toolkit keeps that one for
    // good: it is moved onto the next connection).
    Display* broken_ = nullptr;
    GC brokenContext_ = nullptr;
    // The event hook, label types and scheme are installed (OpenDisplay) and not yet given back (Release).
    bool hooked_ = false;
    // The toolkit's connection is the one this backend opened (not the host's).
    bool ownDisplay_ = false;
    // What is known of the window manager that runs (its check window, on that connection): it left a
    // question about a frame unanswered, so it is not asked again (some managers say that they answer
    // and never do); a shown window of ours got no frame from it in time, so none is waited for again;
    // the frames it put around the last shown fixed [0] and resizable [1] windows of ours. The window
    // of the question it left unanswered is kept (of the kind asked about): a manager that was only
    // busy answers it late, and is asked again once it has; so is the shown window it framed too late,
    // looked at again until it is hidden.
    struct FrameManager {
        Display* display = nullptr;
        Window check = 0;
        bool silent = false;
        bool mute = false;
        std::optional<FrameExtents> seen[2];
        Window unanswered = 0;
        int unansweredKind = 0;
        int lateAnswers = 0;  // questions in a row not answered in time
        Window unframed = 0;
        int unframedKind = 0;
    };
    FrameManager frameManager_;
    // Takes the frame the manager put late around the shown window it did not frame in time.
    void NoteFrameToldLate();
    // Destroys the window of the question left unanswered (where its connection still stands).
    void DropUnansweredFrameQuestion();
    Measuring measurer_{*this};
    // What opening the display replaced in the toolkit, given back by Release.
    Fl_Event_Dispatch previousDispatch_ = nullptr;
    std::string previousScheme_;
};

}  // namespace gui::fltk
