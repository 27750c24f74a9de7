/*
 * A top-level window control that tracks whether it is showing, which control has its focus
 * (active_), and its place in the backend's ShownForms list, where the most recently shown or
 * activated form is last. Show, Activate and Hide move the form in that list and tell the backend;
 * ShowModal wraps the backend's modal run between Show and Hide, and Close and EndModalWanted end
 * that run through ModalResult and OnCloseQuery. Focus moves only through FocusControl, which runs
 * the edits' exit and enter handlers. Tab order is a depth-first walk of visible, enabled
 * children.
 */
#include "gui/Form.h"

#include "gui/Backend.h"
#include "gui/Controls.h"

namespace gui {

// The backend is the one current when the form is made. The display is opened before the form is
// hidden and attached to it.
Form::Form(WindowHandle owner) : Control(ControlKind::Form), backend_(&CurrentBackend()), owner_(owner) {
    backend_->OpenDisplay();
    SetVisible(false);
    backend_->Attach(*this);
}

// Removes every occurrence of the form, and does nothing when it is absent.
static void Forget(std::vector<Form*>& forms, Form* form) {
    forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
}

// Leaves ShownForms before hiding, so the backend's list never holds a form being destroyed.
// Children are then deleted from the last one, one per pass, until the list reads empty.
Form::~Form() {
    Forget(backend_->ShownForms, this);
    if (showing_) backend_->HideForm(*this);
    while (!Children().empty()) delete Children().back();
    active_ = nullptr;
}

// With FrameX 4, FrameY 4 and Caption 20, the client area starts at (4, 24).
Point Form::ClientOrigin() const {
    return {backend_->GetMetric(Metric::FrameX),
            backend_->GetMetric(Metric::FrameY) + backend_->GetMetric(Metric::Caption)};
}

int Form::ClientWidth() const {
    return Width() - 2 * backend_->GetMetric(Metric::FrameX);
}

int Form::ClientHeight() const {
    // With Height 300, FrameY 4 and Caption 20, this gives 300 - 8 - 20 = 272.
    return Height() - 2 * backend_->GetMetric(Metric::FrameY) - backend_->GetMetric(Metric::Caption);
}

// Adds the current frame overhead to the wanted size: with Width 400 and ClientWidth 392, a client
// width of 500 gives an outer width of 508.
void Form::SetClientSize(int width, int height) {
    SetBounds(Left(), Top(), width + Width() - ClientWidth(), height + Height() - ClientHeight());
}

void Form::FocusControl(Control* control) {
    if (!control || !control->CanFocus()) return;
    if (control->GetForm() != this || control == this) return;
    // Already the form's: the toolkit's focus may have left it meanwhile (its page was hidden and
    // shown again); it follows again.
    if (control == active_) return backend_->FocusChanged(*this, control);
    // active_ is set before OnExit runs, so a handler that moves the focus elsewhere is detected
    // at the check below.
    Control* old = active_;
    active_ = control;
    if (old) {
        auto* edit = dynamic_cast<CustomEdit*>(old);
        if (edit && edit->OnExit) edit->OnExit(edit);
    }
    if (active_ != control) return;  // an exit handler moved the focus on
    backend_->FocusChanged(*this, control);
    if (auto* edit = dynamic_cast<CustomEdit*>(control)) {
        // AutoSelect applies only to a single-line Edit, and the text is selected before OnEnter
        // runs.
        if (auto* single = dynamic_cast<Edit*>(control); single && single->AutoSelect) single->SelectAll();
        if (edit->OnEnter) edit->OnEnter(edit);
    }
}

void Form::Show() {
    // With a screen 1920 wide and a form 400 wide, Left becomes 760.
    if (Position == FormPosition::ScreenCenter) {
        SetBounds((backend_->ScreenWidth() - Width()) / 2, (backend_->ScreenHeight() - Height()) / 2, Width(),
                  Height());
    }
    // OnShow fires only on going from hidden to shown, not when Show is called on a form already
    // showing.
    bool wasShowing = showing_;
    SetVisible(true);
    showing_ = true;
    // A form shown without a focused control starts on its first stop, as the toolkit does.
    if (!active_ || !active_->CanFocus()) {
        std::vector<Control*> stops = TabStops();
        if (!stops.empty()) FocusControl(stops.front());
    }
    // Removing before pushing keeps the form in the list once, at its end.
    Forget(backend_->ShownForms, this);
    backend_->ShownForms.push_back(this);
    backend_->ShowForm(*this);
    if (!wasShowing && OnShow) OnShow(this);
    Repaint();
}

void Form::Hide() {
    if (!showing_) return;
    showing_ = false;
    Forget(backend_->ShownForms, this);
    SetVisible(false);
    backend_->HideForm(*this);
}

void Form::Activate() {
    if (!showing_) return;
    Forget(backend_->ShownForms, this);
    backend_->ShownForms.push_back(this);
    backend_->ShowForm(*this);
}

int Form::ShowModal() {
    // A nested call while the modal run is active returns mrNone at once.
    if (inModal_) return mrNone;
    ModalResult = mrNone;
    inModal_ = true;
    try {
        Show();
        backend_->RunModal(*this);
    } catch (...) {
        // The window could not be shown or run (the display went away): the form is down again.
        inModal_ = false;
        Hide();
        throw;
    }
    inModal_ = false;
    Hide();
    return ModalResult;
}

// A veto from OnCloseQuery resets ModalResult, so the next test reads mrNone again and the form
// stays up.
bool Form::EndModalWanted() {
    if (ModalResult == mrNone) return false;
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (!canClose) ModalResult = mrNone;
    return canClose;
}

bool Form::Close() {
    // During a modal run, Close only sets the result. OnCloseQuery is asked later, in
    // EndModalWanted, and ShowModal hides the form.
    if (inModal_) {
        ModalResult = mrCancel;
        return true;
    }
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (canClose) Hide();
    return canClose;
}

void Form::Repaint() {
    Changed();
    if (OnPaint) OnPaint(this);
}

Button* Form::FindRoleButton(bool isDefault) {
    // A preorder walk: children are pushed in reverse so that they pop in order. The first usable
    // Default or Cancel button found wins.
    std::vector<Control*> stack(Children().rbegin(), Children().rend());
    while (!stack.empty()) {
        Control* c = stack.back();
        stack.pop_back();
        if (c->Kind() == ControlKind::Button) {
            auto* button = static_cast<Button*>(c);
            if ((isDefault ? button->Default : button->Cancel) && button->Usable()) return button;
        }
        stack.insert(stack.end(), c->Children().rbegin(), c->Children().rend());
    }
    return nullptr;
}

void Form::UserKey(int key, int shift, char16_t ch) {
    if (KeyPreview && OnKeyDown) {
        OnKeyDown(this, key, shift);
        // A preview handler that sets key to 0 consumes the key.
        if (key == 0) return;
    }
    auto* memo = dynamic_cast<Memo*>(active_);
    // Return is consumed even when no default button is found, unless the active memo takes
    // returns.
    if (key == vkReturn && !(memo && memo->WantReturns)) {
        if (Button* button = FindRoleButton(true)) button->UserKeyPress();
        return;
    }
    if (key == vkEscape) {
        if (Button* button = FindRoleButton(false)) button->UserKeyPress();
        return;
    }
    if (key == vkTab && !(memo && memo->WantTabs)) {
        UserTab((shift & ssShift) != 0);
        return;
    }
    // A ch of 0 means the key produced no character.
    if (ch == 0) return;
    if (KeyPreview && OnKeyPress) {
        OnKeyPress(this, ch);
        if (ch == 0) return;
    }
    if (auto* edit = dynamic_cast<CustomEdit*>(active_)) edit->KeyChar(ch, shift);
}

void Form::UserResize(int outerWidth, int outerHeight) {
    if (!Sizeable) return;
    TrackLimits limits;
    // A limit of 0 means no bound. For example, MinWidth 200 turns an outer width of 150 into 200.
    if (OnGetTrackLimits && OnGetTrackLimits(limits)) {
        if (limits.MinWidth > 0) outerWidth = std::max(outerWidth, limits.MinWidth);
        if (limits.MaxWidth > 0) outerWidth = std::min(outerWidth, limits.MaxWidth);
        if (limits.MinHeight > 0) outerHeight = std::max(outerHeight, limits.MinHeight);
        if (limits.MaxHeight > 0) outerHeight = std::min(outerHeight, limits.MaxHeight);
    }
    // When the clamped size equals the current one, nothing is set and OnResize does not fire.
    if (outerWidth == Width() && outerHeight == Height()) return;
    SetBounds(Left(), Top(), outerWidth, outerHeight);
    NotifyResized();
}

namespace {

bool IsTabStopKind(ControlKind kind) {
    switch (kind) {
        case ControlKind::Button:
        case ControlKind::Edit:
        case ControlKind::Memo:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
        case ControlKind::RadioGroup:
        case ControlKind::ComboBox:
        case ControlKind::ListView:
        case ControlKind::TrackBar:
        case ControlKind::PageControl:
            return true;
        default:
            return false;
    }
}

void CollectTabStops(Control& control, std::vector<Control*>& stops) {
    for (Control* child : control.Children()) {
        // A hidden or disabled child is skipped together with all of its descendants.
        if (!child->Visible() || !child->Enabled()) continue;
        // Only the shown sheet of a page control is visited.
        if (child->Kind() == ControlKind::TabSheet && control.Kind() == ControlKind::PageControl &&
            static_cast<PageControl&>(control).ActivePage() != child)
            continue;
        // A control comes before its descendants in the list. Containers that are not stops are
        // still searched.
        if (IsTabStopKind(child->Kind()) && child->CanFocus()) stops.push_back(child);
        CollectTabStops(*child, stops);
    }
}

}  // namespace

std::vector<Control*> Form::TabStops() {
    std::vector<Control*> stops;
    CollectTabStops(*this, stops);
    return stops;
}

void Form::UserTab(bool backwards) {
    std::vector<Control*> stops = TabStops();
    if (stops.empty()) return;
    // When active_ is not among the stops, forward starts at the first stop and backward at the
    // last.
    auto at = std::find(stops.begin(), stops.end(), active_);
    std::size_t next;
    if (at == stops.end())
        next = backwards ? stops.size() - 1 : 0;
    else if (backwards)
        next = at == stops.begin() ? stops.size() - 1 : static_cast<std::size_t>(at - stops.begin()) - 1;
    else
        next = (static_cast<std::size_t>(at - stops.begin()) + 1) % stops.size();
    FocusControl(stops[next]);
}

void Form::NotifyResized() {
    if (OnResize) OnResize(this);
}

void Form::ControlDestroyed(Control* control) {
    // Prevents FocusControl and UserKey from later reaching a destroyed control through active_.
    if (active_ == control) active_ = nullptr;
}

}  // namespace gui
