/*
 * Menu items form an owning tree of raw pointers: Add links a child to its parent, and destroying
 * an item deletes its sub-tree and unlinks it from its parent's list. PopupMenu wraps a root item
 * and hands it to the backend that was current when the menu was made.
 */
#include "gui/Menu.h"

#include <algorithm>

#include "gui/Backend.h"

namespace gui {

MenuItem::~MenuItem() {
    // The children are moved out first and each child's parent_ is cleared, so a child's
    // destructor skips the erase below and never edits a list that is being iterated.
    std::vector<MenuItem*> items;
    items.swap(items_);
    for (MenuItem* item : items) {
        item->parent_ = nullptr;
        delete item;
    }
    if (parent_) {
        auto& siblings = parent_->items_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

MenuItem* MenuItem::Add(MenuItem* item) {
    item->parent_ = this;
    items_.push_back(item);
    return item;
}

int MenuItem::MenuIndex() const {
    if (!parent_) return -1;
    auto& siblings = parent_->items_;
    return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

std::u16string MenuItem::ShownCaption() const {
    std::u16string shown;
    for (std::size_t i = 0; i < Caption.size(); ++i) {
        if (Caption[i] == u'&') {
            if (i + 1 < Caption.size() && Caption[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        shown += Caption[i];
    }
    return shown;
}

void MenuItem::UserClick() {
    if (!Enabled || IsSeparator() || !items_.empty()) return;
    if (OnClick) OnClick(this);
}

PopupMenu::PopupMenu() : backend_(CurrentBackend()) {}

PopupMenu::~PopupMenu() {
    // Clears the headless backend's remembered popup when it is this menu, so that it never points
    // at a destroyed menu.
    auto* headless = dynamic_cast<HeadlessBackend*>(&backend_);
    if (headless && headless->LastPopup == this) headless->LastPopup = nullptr;
}

void PopupMenu::Popup(int x, int y) {
    backend_.PopupMenuAt(*this, x, y);
}

}  // namespace gui
