#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/Control.h"

namespace gui {

class Form;
class PopupMenu;
class Timer;

// A window that cannot be made (no display, a refused window).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// System metrics the forms use, in pixels.
enum class Metric { FrameX, FrameY, Caption, VScrollWidth, HScrollHeight };

// The frame a window manager puts around a window's client area (its title bar and borders): how far
// it reaches out on each side, in pixels.
struct FrameExtents {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

struct TextExtent {
    int Width = 0;
    int Height = 0;
};

// Measures the extent of a text in the dialogs' measuring font: lines broken at CR, LF and CR LF,
// tabs expanded, and with a wrap width above 0 words wrapped to that width (a word longer than the
// width stays whole). The width is that of the widest line.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual TextExtent Measure(const std::u16string& text, int wrapWidth) = 0;
};

// Fixed metrics for tests: every unit `charWidth` wide (a tab eight of them), every line
// `lineHeight` high; an empty text is one empty line.
class FixedTextMeasurer : public TextMeasurer {
public:
    FixedTextMeasurer(int charWidth = 6, int lineHeight = 13)
        : charWidth_(charWidth), lineHeight_(lineHeight) {}
    TextExtent Measure(const std::u16string& text, int wrapWidth) override;
    // The wrapping itself, shared with the real measurers: `widthOf` gives a run's width.
    static TextExtent Wrap(const std::u16string& text, int wrapWidth, int lineHeight,
                           const std::function<int(const std::u16string&)>& widthOf);

private:
    int charWidth_;
    int lineHeight_;
};

class CustomEdit;

// What shows the model. Host's thread only.
class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    // Opens the display when needed; throws Error when there is none.
    virtual void OpenDisplay() = 0;
    // Gives a control that joins a form a peer (the headless backend gives none).
    virtual void Attach(Control& control) = 0;
    virtual void ShowForm(Form& form) = 0;
    // The form's focus moved to `control` (null: no control has it); the toolkit's focus follows.
    virtual void FocusChanged(Form& /*form*/, Control* /*control*/) {}
    // The control that holds the toolkit's keyboard focus: the innermost Tab stop whose widget has it
    // or contains it; null when none has it. Without a toolkit, the active form's focused control.
    virtual Control* ToolkitFocus();
    virtual void HideForm(Form& form) = 0;
    // Runs the form's modal loop until form.ModalResult is set or the form is hidden.
    virtual void RunModal(Form& form) = 0;
    virtual void PopupMenuAt(PopupMenu& menu, int x, int y) = 0;
    virtual void TimerChanged(Timer& timer) = 0;
    virtual void TimerDestroyed(Timer& timer) = 0;
    // One pass over pending input without waiting.
    virtual void ProcessEvents() = 0;
    virtual int ScreenWidth() = 0;
    virtual int ScreenHeight() = 0;
    // The part of the screen that holds `at` which the window manager leaves to windows (its panels and
    // docks excluded), on the screen our windows open on.
    virtual Rect WorkArea(Point) { return {0, 0, ScreenWidth(), ScreenHeight()}; }
    // The frame the window manager will put around the form's window, asked of it before the window is
    // shown. Nothing when no window manager runs or it does not tell (in time), and for a borderless
    // form: the form's own frame metrics are then all there is to go by.
    virtual std::optional<FrameExtents> WindowFrame(const Form&) { return std::nullopt; }
    virtual Point CursorPos() = 0;
    virtual TextMeasurer& Measurer() = 0;
    // Whether the key (a virtual-key code: vkShift, vkControl) is held down at this moment; false
    // when the keyboard cannot be asked (no display).
    virtual bool KeyHeld(int virtualKey) = 0;

    int GetMetric(Metric metric) const;
    // The system setting that shows window contents while they are dragged.
    bool DragFullWindows = true;
    // The clipboard's text (the headless backend's whole clipboard).
    std::u16string Clipboard;
    // The edit commands' Copy: the text goes on the clipboard (a real display's, where other programs
    // paste it).
    virtual void CopyText(const std::u16string& text) { Clipboard = text; }
    // The edit commands' Paste into `edit`: the clipboard's text; nothing when it holds none, when the
    // user cancelled the wait, or when it could not be read (the edit then hears why: UserPasteFailed).
    virtual std::optional<std::u16string> PastedText(CustomEdit&) { return Clipboard; }
    // Tooltips are shown (switched on for the whole program once a dialog is shown).
    bool ShowHints = false;
    // Outlines drawn straight onto the screen (a layout-debugging aid); they stay until the screen
    // area is repainted. The headless backend only keeps them in LastScreenFrames.
    struct ScreenFrame {
        Rect Bounds;
        std::uint32_t Colour;  // 0xRRGGBB
        std::u16string Label;
    };
    virtual void DrawScreenFrames(const std::vector<ScreenFrame>& frames) { LastScreenFrames = frames; }
    std::vector<ScreenFrame> LastScreenFrames;
    // The entries of menus as the backend drew them since the last popup menu opened: the label
    // handed to the toolkit and the screen rectangle it was drawn in (real displays only).
    struct DrawnLabel {
        std::string Label;
        Rect Bounds;
    };
    std::vector<DrawnLabel> DrawnMenuLabels;
    // The shown forms, the most recently shown last.
    std::vector<Form*> ShownForms;
    // A paste is waiting for another program to hand over the clipboard's text (the user is shown so,
    // and Escape cancels it). Read from any thread.
    std::atomic<bool> WaitingForClipboard{false};
};

// The in-memory backend of the tests: nothing is drawn; the screen, the cursor and the text
// metrics are fixed values the tests may change, and modal loops are driven by ModalDriver.
class HeadlessBackend : public Backend {
public:
    const char* Name() const override { return "headless"; }
    void OpenDisplay() override;
    void Attach(Control&) override {}
    void ShowForm(Form& form) override;
    void HideForm(Form& form) override;
    // Calls ModalDriver once per pass while the loop runs; a driver that answers false (or none at
    // all) has nothing more to do: the form is then closed as the user closes it, and a form that
    // refuses that close ends with mrCancel, so a test never hangs.
    void RunModal(Form& form) override;
    void PopupMenuAt(PopupMenu& menu, int x, int y) override;
    void TimerChanged(Timer&) override {}
    void TimerDestroyed(Timer&) override {}
    void ProcessEvents() override {}
    int ScreenWidth() override { return Screen.X; }
    int ScreenHeight() override { return Screen.Y; }
    Point CursorPos() override { return Cursor; }
    TextMeasurer& Measurer() override { return measurer_; }
    bool KeyHeld(int virtualKey) override { return HeldKeys.count(virtualKey) > 0; }

    Point Screen{1024, 768};
    Point Cursor{0, 0};
    // Opening fails as it does without a display.
    bool FailOpen = false;
    std::function<bool(Form&)> ModalDriver;
    // The keys the user holds down (virtual-key codes).
    std::set<int> HeldKeys;
    PopupMenu* LastPopup = nullptr;
    Point LastPopupAt;

private:
    FixedTextMeasurer measurer_;
};

// The backend every new form uses: the FLTK one unless a test chose another.
Backend& CurrentBackend();
void SetBackend(Backend* backend);
// The FLTK backend (one per process).
Backend& FltkBackend();
// Takes out of the toolkit what the FLTK backend put into it (its event hook, its label types, its
// timers, its scheme), so that the module can be unloaded while the host goes on using the toolkit.
// The next window made or shown puts them back. Host's thread.
void ReleaseToolkit();
// Keeps the toolkit's library in the process once it is loaded with the module: it cannot be unloaded
// cleanly (it keeps what its start-up allocated, and its display connection and fonts stay with it),
// so each load of the module would leave that behind again.
void KeepToolkitLoaded();
// The active window: the form of the current backend shown most recently and still shown; null
// when none is.
Form* ActiveForm();

}  // namespace gui
