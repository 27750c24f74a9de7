/*
 * Builds and tears down the menus of dynamic windows, all held in the registry gDWMenus, whose
 * direct sub-menus are the top-level menus made by AddMenu. AddMenu must register a top-level menu
 * with a popup before AddEntries will fill it, because AddEntries finds the menu again by its
 * popup. Entries become sub-menu paths, items and values, and each click goes to the owning
 * window's MenuItemClick. FindByItem and FindEntry map an item back to its menu and entry, and
 * RemoveWindowMenus frees a window's menus.
 */
#include "windows/clsDWMenu.h"

#include <new>

#include "windows/clsDynamicWindow.h"

clsDWMenu gDWMenus;

// Example: "A&B" becomes "A&&B".
std::u16string MenuCaptionText(const UniString& caption) {
    std::u16string shown;
    const os::WideString wide = caption.ToWideString();
    for (char16_t ch : wide.Units()) {
        shown += ch;
        if (ch == u'&') shown += u'&';
    }
    return shown;
}

clsDWMenu& clsDWMenu::AddMenu(clsDWMenu& parent, int id, UniString caption, clsDynamicWindow* window,
                              bool& ok, gui::MenuItem* parentItem) {
    // ok is cleared first. When an allocation fails, the parent itself is returned, so callers
    // must test ok before using the result.
    ok = false;
    clsDWMenu menu;
    if (parentItem) {
        gui::MenuItem* item = new (std::nothrow) gui::MenuItem;
        if (!item) return parent;
        item->Caption = MenuCaptionText(caption);
        parentItem->Add(item);
        menu.MenuItem = item;
    } else {
        menu.Popup = new (std::nothrow) gui::PopupMenu;
        if (!menu.Popup) return parent;
    }
    menu.Caption = caption;
    menu.ID = id;
    menu.Window = window;
    parent.SubMenus.push_back(std::move(menu));
    ok = true;
    return parent.SubMenus.back();
}

static void AddItemTo(clsDWMenu& menu, gui::MenuItem* item) {
    if (menu.Popup)
        menu.Popup->Items.Add(item);
    else if (menu.MenuItem)
        menu.MenuItem->Add(item);
}

void clsDWMenu::AddEntries(clsDWMenu& menu, const UniStringList* entries, bool parsePaths) {
    if (!entries) return;
    // The menu must be a registered top-level menu with a popup. Clicks on the entries go to that
    // menu's window, even for entries in nested sub-menus.
    clsDWMenu* top = FindByPopup(gDWMenus, menu.Popup);
    if (!top || !menu.Popup) return;
    for (const UniString& entry : entries->Items) {
        UniString text = entry.Trim();
        clsDWMenu* current = top;
        UniString value;
        if (parsePaths) {
            // Each pass takes the text up to the first top-level '>' as a sub-menu name and keeps
            // the rest. "File>Recent>a.txt;x" walks File, then Recent, leaving "a.txt;x". A
            // trailing '>' leaves empty text, so only the sub-menus are made.
            for (int p = FindPathSeparator(text); p > 0; p = FindPathSeparator(text)) {
                UniString element = text.SubString(1, p - 1).Trim();
                text = p < text.Length ? text.SubString(p + 1).Trim() : UniString();
                // An empty element, as in "a>>b", is skipped.
                if (element.Length == 0) continue;
                clsDWMenu* found = nullptr;
                UniString key = element.UpperCase();
                for (clsDWMenu& sub : current->SubMenus) {
                    // Matching ignores case, so "file" reuses an existing "File".
                    if (sub.Caption.UpperCase() == key) {
                        found = &sub;
                        break;
                    }
                }
                if (!found) {
                    gui::MenuItem* item = new (std::nothrow) gui::MenuItem;
                    if (!item) continue;
                    item->Caption = MenuCaptionText(element);
                    AddItemTo(*current, item);
                    clsDWMenu sub;
                    sub.Caption = element;
                    sub.ID = current->ID;
                    sub.Window = current->Window;
                    sub.MenuItem = item;
                    current->SubMenus.push_back(std::move(sub));
                    // Taken after the push, because push_back may move the elements of that
                    // vector.
                    found = &current->SubMenus.back();
                }
                current = found;
            }
            int semicolon = text.FindChar(u';');
            // The caption ends at the first ';' and the rest is the value: "Open;42" gives caption
            // "Open" and value "42". Without parsePaths the ';' stays in the caption.
            if (text.Length > 0 && semicolon > 0) {
                value = semicolon < text.Length ? text.SubString(semicolon + 1).Trim() : UniString();
                text = text.SubString(1, semicolon - 1).Trim();
            }
        }
        if (text.Length == 0) continue;
        gui::MenuItem* item = new (std::nothrow) gui::MenuItem;
        if (!item) continue;
        item->Caption = MenuCaptionText(text);
        if (clsDynamicWindow* window = top->Window)
            item->OnClick = [window](gui::MenuItem* clicked) { window->MenuItemClick(clicked); };
        AddItemTo(*current, item);
        // The recorded index is the item's position right after it is added, which is what
        // FindEntry matches later.
        current->Items.push_back({item->MenuIndex(), text, value});
    }
}

clsDWMenu* clsDWMenu::FindByPopup(clsDWMenu& menu, gui::PopupMenu* popup) {
    for (clsDWMenu& sub : menu.SubMenus) {
        if (popup && sub.Popup == popup) return &sub;
        if (clsDWMenu* found = FindByPopup(sub, popup)) return found;
    }
    return nullptr;
}

clsDWMenu* clsDWMenu::FindByItem(clsDWMenu& menu, gui::MenuItem* item) {
    for (clsDWMenu& sub : menu.SubMenus) {
        if (item && ((sub.Popup && &sub.Popup->Items == item) || sub.MenuItem == item)) return &sub;
        if (clsDWMenu* found = FindByItem(sub, item)) return found;
    }
    return nullptr;
}

clsDWMenu* clsDWMenu::FindWindowMenu(clsDWMenu& menu, int id, clsDynamicWindow* window) {
    for (clsDWMenu& sub : menu.SubMenus)
        if (sub.ID == id && sub.Window == window) return &sub;
    return nullptr;
}

stcDWMenuItem* clsDWMenu::FindEntry(clsDWMenu& menu, int menuIndex) {
    for (stcDWMenuItem& entry : menu.Items)
        if (entry.MenuIndex == menuIndex) return &entry;
    return nullptr;
}

int clsDWMenu::FindPathSeparator(const UniString& text) {
    if (text.FindChar(u'<') == 0) return text.FindChar(u'>');
    // Brackets are counted by depth: in "a<b>c>d" the '>' at 4 closes a bracket, so the answer is
    // 6.
    int depth = 0;
    for (int i = 1; i <= text.Length; ++i) {
        char16_t ch = text[i];
        if (ch == u'<') {
            ++depth;
        } else if (ch == u'>') {
            if (depth == 0) return i;
            --depth;
        }
    }
    return 0;
}

void clsDWMenu::DeleteMenu(clsDWMenu& menu) {
    // Sub-menus go first, each taken from the back, so pop_back drops the one just emptied.
    while (!menu.SubMenus.empty()) {
        DeleteMenu(menu.SubMenus.back());
        menu.SubMenus.pop_back();
    }
    delete menu.Popup;
    menu.Popup = nullptr;
    delete menu.MenuItem;  // also takes it out of its parent item
    menu.MenuItem = nullptr;
}

void clsDWMenu::RemoveWindowMenus(clsDynamicWindow* window) {
    auto& menus = gDWMenus.SubMenus;
    // Walking backwards keeps erase from shifting entries not yet visited.
    for (std::size_t i = menus.size(); i-- > 0;) {
        if (menus[i].Window != window) continue;
        DeleteMenu(menus[i]);
        menus.erase(menus.begin() + static_cast<std::ptrdiff_t>(i));
    }
}
