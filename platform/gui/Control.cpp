/*
 * Keeps the model tree of controls: child ownership, parenting with backend peers, bounds,
 * coordinate conversion, and the enable, visibility and focus rules. SetParent and the destructor
 * keep the parent's children list in step and tell the owning form that the control leaves it.
 * Joining a tree under a form attaches peers to the whole subtree. Each setter that changes state
 * calls Changed, which syncs the peer when there is one.
 */
#include "gui/Control.h"

#include <algorithm>

#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"

namespace gui {

Control::Control(ControlKind kind) : kind_(kind) {}

// Children are deleted from the back. Each child's destructor removes itself from children_, so
// the loop shrinks the list until it is empty.
Control::~Control() {
    while (!children_.empty()) delete children_.back();
    PeerObject.reset();
    if (parent_) {
        // Only the ancestors are asked for their form: this object is no longer a whole one.
        if (Form* form = parent_->GetForm()) form->ControlDestroyed(this);
        auto& siblings = parent_->children_;
        // Unlinking keeps the parent from deleting this object again.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        parent_ = nullptr;
    }
}

bool Control::IsWindowed() const {
    return kind_ != ControlKind::Label && kind_ != ControlKind::Bevel && kind_ != ControlKind::Image;
}

// Attaches the parent before its children, depth first.
static void AttachTree(Backend& backend, Control& control) {
    backend.Attach(control);
    for (Control* child : control.Children()) AttachTree(backend, *child);
}

void Control::SetParent(Control* parent) {
    // Setting the same parent does nothing, so the control keeps its place among its siblings and
    // keeps its peer.
    if (parent == parent_) return;
    if (parent_) {
        // Leaving a tree tells its form and drops the peer, which belonged to the old tree.
        if (Form* form = parent_->GetForm()) form->ControlDestroyed(this);
        PeerObject.reset();
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (!parent_) return;
    parent_->children_.push_back(this);
    // Peers are attached only when the new tree is rooted in a form. Under a form-less parent the
    // control gets no peer here.
    if (Form* form = GetForm()) AttachTree(form->GetBackend(), *this);
}

// Walks to the root. Only a root of kind Form counts, so a detached subtree gives null.
Form* Control::GetForm() {
    Control* c = this;
    while (c->parent_) c = c->parent_;
    return c->kind_ == ControlKind::Form ? static_cast<Form*>(c) : nullptr;
}

void Control::SetBounds(int left, int top, int width, int height) {
    // Unchanged bounds skip Changed, so the peer is not resynced needlessly.
    if (left == left_ && top == top_ && width == width_ && height == height_) return;
    left_ = left;
    top_ = top;
    // Sizes clamp at 0; positions may be negative.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    Changed();
}

// Adds each level's client origin and left/top up to the root. Example: point (0,0) in a button at
// left 10, in a group box with client X 2 at left 20, on a form at left 100, gives X 132.
Point Control::ClientToScreen(Point p) const {
    const Control* c = this;
    while (c) {
        Point origin = c->ClientOrigin();
        p.X += origin.X + c->left_;
        p.Y += origin.Y + c->top_;
        c = c->parent_;
    }
    return p;
}

// Subtracts where this control's client (0,0) lands on screen.
Point Control::ScreenToClient(Point p) const {
    Point zero = ClientToScreen({0, 0});
    return {p.X - zero.X, p.Y - zero.Y};
}

void Control::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Changed();
}

void Control::SetVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    Changed();
}

bool Control::Usable() const {
    // Stops at the form, so the form's own flags are not checked. A detached control is checked up
    // to its root.
    for (const Control* c = this; c && c->kind_ != ControlKind::Form; c = c->parent_) {
        if (!c->enabled_ || !c->visible_) return false;
    }
    return true;
}

bool Control::CanFocus() const {
    if (!IsWindowed() || !Usable()) return false;
    // A control anywhere below a tab sheet that is not its page control's active page cannot take
    // the focus.
    for (const Control* c = this; c->parent_; c = c->parent_) {
        if (c->kind_ == ControlKind::TabSheet && c->parent_->kind_ == ControlKind::PageControl &&
            static_cast<const PageControl*>(c->parent_)->ActivePage() != c)
            return false;
    }
    return true;
}

void Control::SetCaption(const std::u16string& caption) {
    if (caption_ == caption) return;
    caption_ = caption;
    Changed();
}

void Control::UserFocus() {
    if (Form* form = GetForm()) form->FocusControl(this);
}

void Control::Changed() {
    // Without a peer (headless, or not yet attached), changes stay in the model only.
    if (PeerObject) PeerObject->Sync();
}

}  // namespace gui
