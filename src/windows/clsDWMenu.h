#pragma once
#include <vector>

#include "gui/Menu.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

class clsDynamicWindow;

// One chosen-able entry of a menu.
struct stcDWMenuItem {
    int MenuIndex = 0;  // position of its item among its parent's items when it was added
    UniString Caption;  // as written (ampersands not doubled)
    UniString Value;    // the text after ";" in the entry, or empty
};

class clsDWMenu;
typedef std::vector<clsDWMenu> vecDWMenuList;
typedef std::vector<stcDWMenuItem> vecDWMenuItemList;

// One menu level of a window's drop-down or context menu, built from entries in the text form
// "[sub-menu>]...caption[;value]" and kept in the registry gDWMenus by (object id, window).
// Sub-menus are held by value: a reference to one stays valid until a sibling is added.
// Host's thread only.
class clsDWMenu {
public:
    UniString Caption;
    int ID = 0;                          // the owning layout object's id
    clsDynamicWindow* Window = nullptr;  // the window of that object
    vecDWMenuList SubMenus;
    vecDWMenuItemList Items;
    gui::PopupMenu* Popup = nullptr;    // a top-level menu's popup
    gui::MenuItem* MenuItem = nullptr;  // the item heading a sub-menu

    // Appends a new menu to parent.SubMenus: a new popup, or with parentItem a new item under it.
    // ok is false (and nothing is added) when the platform object cannot be made.
    static clsDWMenu& AddMenu(clsDWMenu& parent, int id, UniString caption, clsDynamicWindow* window,
                              bool& ok, gui::MenuItem* parentItem = nullptr);
    // Appends the entries to a top-level menu registered in gDWMenus (nothing otherwise).
    static void AddEntries(clsDWMenu& menu, const UniStringList* entries, bool parsePaths);
    static clsDWMenu* FindByPopup(clsDWMenu& menu, gui::PopupMenu* popup);
    static clsDWMenu* FindByItem(clsDWMenu& menu, gui::MenuItem* item);
    // Among the direct sub-menus only.
    static clsDWMenu* FindWindowMenu(clsDWMenu& menu, int id, clsDynamicWindow* window);
    static stcDWMenuItem* FindEntry(clsDWMenu& menu, int menuIndex);
    // The 1-based position of the first ">" outside angle brackets, 0 when none.
    static int FindPathSeparator(const UniString& text);
    // Deletes the sub-menus recursively, then the menu's popup and item.
    static void DeleteMenu(clsDWMenu& menu);
    // Deletes and unregisters every top-level menu of that window.
    static void RemoveWindowMenus(clsDynamicWindow* window);
};

// The registry of all windows' top-level menus (its SubMenus).
extern clsDWMenu gDWMenus;

// The caption with every "&" doubled, so that it shows literally.
std::u16string MenuCaptionText(const UniString& caption);
