#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Windows and controls of the plug-in's dialogs.
//
// The controls form one model tree: a Form owns its controls, every control owns its children, and
// the state of each control (caption, text, value, bounds, enabled and visible flags) lives in the
// model. A backend shows the model: the headless backend shows nothing (tests read the model and
// drive it with the User... operations, exactly as a person would), the FLTK backend mirrors each
// control into a widget and turns the widget's input into the same User... calls.
//
// Programmatic changes (every setter) raise no events; only the User... operations do.
// Everything here runs on the host's thread.
namespace gui {

struct Point {
    int X = 0;
    int Y = 0;
};

struct Rect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool Contains(Point p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
};

// Shift-state bits of key and character input.
enum ShiftState : int { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssMouse = 8 };

enum class ControlKind {
    Form,
    Button,
    Label,
    StaticText,
    Edit,
    Memo,
    CheckBox,
    RadioButton,
    RadioGroup,
    ComboBox,
    ListView,
    ProgressBar,
    Bevel,
    Image,
    TrackBar,
    WebBrowser,
    GroupBox,
    PageControl,
    TabSheet,
};

class Control;
class Form;

// The backend's side of one control: told after every change of the model.
class Peer {
public:
    virtual ~Peer() = default;
    // Brings the widget up to date with the model.
    virtual void Sync() = 0;
};

// The state every control has. Created with new; the parent given to SetParent owns it (the
// parent's destructor deletes it). Host's thread only.
class Control {
public:
    explicit Control(ControlKind kind);
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    ControlKind Kind() const { return kind_; }
    // Controls that own a window of their own (everything but labels, bevels and images): only
    // they take the focus and are searched for children.
    bool IsWindowed() const;

    // Moves the control into `parent`'s children (at the end); null detaches it. The parent owns
    // it from then on.
    void SetParent(Control* parent);
    Control* Parent() const { return parent_; }
    const std::vector<Control*>& Children() const { return children_; }
    // The form the control sits in, or null.
    Form* GetForm();

    // The program's integer stored with the control (0 = none).
    std::intptr_t Tag = 0;
    // The control's name, for finding it while debugging; empty by default.
    std::u16string Name;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Position in the parent's client area, and size.
    virtual void SetBounds(int left, int top, int width, int height);
    // The client area's offset inside the control's bounds (a group box's frame, a page's tabs).
    virtual Point ClientOrigin() const { return {}; }
    // Converts between this control's client coordinates and the screen's.
    Point ClientToScreen(Point p) const;
    Point ScreenToClient(Point p) const;

    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    // Enabled and visible, and so are all its parents: input reaches it.
    bool Usable() const;
    // The control can hold the focus: windowed, usable and on the shown sheet of every page control
    // it sits in (a drop-down list without entries cannot either).
    virtual bool CanFocus() const;

    const std::u16string& Caption() const { return caption_; }
    void SetCaption(const std::u16string& caption);
    std::u16string Hint;
    bool ShowHint = false;
    bool ParentFont = true;

    // Gives the control the focus (windowed, usable controls only), raising the exit event of the
    // control that had it and the enter event of this one: the focus moves as the user moves it.
    void UserFocus();

    // Attached by the backend when the control joins a shown tree.
    std::unique_ptr<Peer> PeerObject;
    // Tells the peer that the model changed.
    void Changed();

protected:
    std::u16string caption_;

private:
    ControlKind kind_;
    Control* parent_ = nullptr;
    std::vector<Control*> children_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool enabled_ = true;
    bool visible_ = true;
};

}  // namespace gui
