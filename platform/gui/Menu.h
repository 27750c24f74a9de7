#pragma once
#include "gui/Control.h"

namespace gui {

class Backend;
class PopupMenu;

// One item of a popup menu; items hold sub-items (a sub-menu). The caption "-" is a separator; "&&"
// shows one "&". Owned by its parent item; deleting an item also takes it out of its parent.
// Host's thread only.
class MenuItem {
public:
    MenuItem() = default;
    ~MenuItem();
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    std::u16string Caption;
    bool Enabled = true;
    std::function<void(MenuItem*)> OnClick;
    MenuItem* Parent() const { return parent_; }
    const std::vector<MenuItem*>& Items() const { return items_; }
    // Appends `item` (taking ownership) and answers it.
    MenuItem* Add(MenuItem* item);
    // Position among the parent's items, -1 without a parent.
    int MenuIndex() const;
    bool IsSeparator() const { return Caption == u"-"; }
    // The caption as shown: "&&" becomes "&", a single "&" (an accelerator mark) disappears.
    std::u16string ShownCaption() const;
    // The user picks the item (items with sub-items and separators do nothing).
    void UserClick();

private:
    MenuItem* parent_ = nullptr;
    std::vector<MenuItem*> items_;
};

// A context or drop-down menu: a root item whose items are the entries.
class PopupMenu {
public:
    // A menu of the current backend.
    PopupMenu();
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;
    MenuItem Items;
    // Shows the menu at a screen point (headless: remembered as the backend's last popup).
    void Popup(int x, int y);

private:
    Backend& backend_;
};

}  // namespace gui
