#pragma once
#include <algorithm>

#include "gui/Control.h"

namespace gui {

class Backend;
class Button;

// Handle of a window that owns a form (0 = none); the host's main window or another form.
using WindowHandle = std::uintptr_t;

enum class FormPosition { Default, ScreenCenter, Designed };

// The limits a resizable form gives the window manager (outer sizes).
struct TrackLimits {
    int MinWidth = 0, MinHeight = 0;
    int MaxWidth = 0, MaxHeight = 0;
};

// Modal results.
enum : int { mrNone = 0, mrOK = 1, mrCancel = 2 };

// A top-level window: an invisible pop-up owned by another window, with a caption and a client
// area holding the controls. Outer size = client size + the frame (and caption) of the system
// metrics. Creating one opens the backend's display: without a display the constructor throws
// gui::Error. Host's thread only.
class Form : public Control {
public:
    explicit Form(WindowHandle owner);
    ~Form() override;

    WindowHandle Owner() const { return owner_; }
    WindowHandle Handle() const { return reinterpret_cast<WindowHandle>(this); }
    Backend& GetBackend() const { return *backend_; }

    // The sizing border: the user may change the form's size.
    bool Sizeable = false;
    // The system menu with its close box.
    bool SystemMenu = true;
    // Shown without the window manager's frame and caption (set before the form is first shown).
    bool Borderless = false;
    // Shown modelessly while a modal form runs, the form takes the user's input in its place for as long
    // as it is shown (a window whose task the modal form's code waits on, such as a send's status window):
    // the form beneath takes none meanwhile and gets it back when this one is hidden.
    bool TakesInputOverModal = false;
    // Ask the program for limits of the outer size while the user sizes the form.
    std::function<bool(TrackLimits&)> OnGetTrackLimits;
    FormPosition Position = FormPosition::Default;
    // A size grip drawn in this client rectangle (empty: none).
    Rect SizeGrip;
    // Where a screen point falls: 17 (bottom-right sizing) starts a resize drag, anything else is
    // the client area.
    std::function<int(Point screen)> OnHitTest;

    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientSize(int width, int height);
    // The client rectangle, in client coordinates.
    Rect ClientRect() const { return {0, 0, ClientWidth(), ClientHeight()}; }
    Point ClientOrigin() const override;

    // Events.
    std::function<void(Control*)> OnShow;
    std::function<void(Control*, bool& canClose)> OnCloseQuery;
    std::function<void(Control*)> OnResize;
    std::function<void(Control*)> OnPaint;
    // With KeyPreview, keys reach these before the focused control; set key 0 (or ch 0) to consume.
    bool KeyPreview = false;
    std::function<void(Control*, int& key, int shift)> OnKeyDown;
    std::function<void(Control*, char16_t& ch)> OnKeyPress;

    // Focus.
    Control* ActiveControl() const { return active_; }
    // Moves the focus as the user does (exit and enter events), to a control that can take it
    // (Control::CanFocus); nothing otherwise. Focusing the focused control again brings the toolkit's
    // focus back to it.
    void FocusControl(Control* control);
    // The controls the Tab key visits, in the order of the tree (a parent before its children, children
    // in the order they joined): the input controls, buttons and lists that can take the focus, which
    // leaves out those on a tab sheet that is not shown and drop-down lists without entries.
    std::vector<Control*> TabStops();

    // Showing.
    bool Showing() const { return showing_; }
    // Places the form by Position (centred or the backend's default spot) and shows it modelessly; a
    // form without a focused control gives the focus to its first Tab stop.
    void Show();
    void Hide();
    // Makes a shown form the active one again (raised, most recently shown); nothing when hidden.
    void Activate();
    // Shows the form modally and runs the backend's loop until ModalResult is set or the form is
    // closed; answers the modal result. The form is hidden afterwards, also when the backend throws
    // (the display went away): the error goes on to the caller.
    int ShowModal();
    int ModalResult = mrNone;
    bool InModalLoop() const { return inModal_; }
    // A close: in a modal loop it sets mrCancel (the loop then asks OnCloseQuery); otherwise it
    // asks OnCloseQuery and hides the form when allowed. Answers whether the close went ahead.
    bool Close();
    // Repaints (raises OnPaint).
    void Repaint();

    // User input.
    // A key with its shift state and the character it produces (0 for none): key preview, then
    // Enter/Escape press the default/cancel button (the focus stays), Tab moves the focus (UserTab)
    // unless a memo that takes tabs has it, then the character reaches the focused edit.
    void UserKey(int key, int shift, char16_t ch);
    // The system's close (Alt+F4, close box).
    bool UserClose() { return Close(); }
    // The user drags the border to a new outer size (clamped to the track limits).
    void UserResize(int outerWidth, int outerHeight);
    // Tab (or Shift+Tab, `backwards`): the focus moves to the next (previous) of TabStops, round from
    // the last to the first; from a control that is none of them it moves to the first (last).
    void UserTab(bool backwards);

    // Backend use.
    // Called by a modal loop on each pass: when a modal result is set, asks OnCloseQuery; true
    // ends the loop, a refusal clears the result and the loop goes on.
    bool EndModalWanted();
    void SetShowing(bool showing) { showing_ = showing; }
    void NotifyResized();
    void ControlDestroyed(Control* control);

private:
    Button* FindRoleButton(bool isDefault);
    Backend* backend_;
    WindowHandle owner_;
    Control* active_ = nullptr;
    bool showing_ = false;
    bool inModal_ = false;
};

// Virtual-key codes used by the forms.
enum : int { vkBack = 8, vkTab = 9, vkReturn = 13, vkShift = 16, vkControl = 17, vkEscape = 27, vkA = 'A' };

}  // namespace gui
