// Run-time operations by id, the drop-down and context menus, and the custom controls.
#include "RecordingSink.h"
#include "WindowsTestSupport.h"
#include "windows/DWCustomControls.h"
#include "windows/clsDWMenu.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsListViewSorter.h"

namespace {

// Tests add objects to `layout` and then call Build, which makes a dialog window that reports to
// `sink`. TearDown destroys the window before the base fixture's own teardown runs.
class OperationsTest : public HeadlessWindowsTest {
protected:
    void SetUp() override {
        HeadlessWindowsTest::SetUp();
        layout.Root.MakeRoot(100, U(""), 0, false);
    }
    void TearDown() override {
        window.reset();
        HeadlessWindowsTest::TearDown();
    }
    clsDynamicWindow& Build() {
        window = std::make_unique<clsDynamicWindow>(0);
        window->WindowKind = dwwDialog;
        window->Sink = &sink;
        window->SetLayout(layout, 0, 0, 0, 0);
        return *window;
    }
    template <class T>
    T* Control(int id) {
        // Returns null when the control found for `id` is of another type.
        return dynamic_cast<T*>(clsDynamicWindow::FindControl(window.get(), id));
    }
    // Reads the window's own layout, which is where the operations below store their values,
    // rather than the fixture's `layout`.
    clsDWLayoutObject& Node(int id) { return *clsDWLayout::FindObjectByID(window->Layout.Root, id); }
    std::vector<std::u16string> PopupCaptions(gui::MenuItem& parent) {
        std::vector<std::u16string> captions;
        for (gui::MenuItem* item : parent.Items()) captions.push_back(item->ShownCaption());
        return captions;
    }
    clsDWLayout layout;
    RecordingSink sink;
    std::unique_ptr<clsDynamicWindow> window;
};

// A combo box clamps to its last index, 2, or to -1 below zero. A radio group clamps up to 0. A
// progress bar caps at 100, and for -1 it keeps -1 in the node while the bar shows 50. A check box
// stores 3 as 1.
TEST_F(OperationsTest, ValuesAreClampedByKindAndRaiseNothing) {
    clsDWLayoutObject& popup = layout.Root.AddPopup(1, U(""), 0, false, false);
    for (auto s : {"a", "b", "c"}) popup.AddItem(U(s));
    // The radio group is built directly on the root's children, with its kind and ID set by hand.
    clsDWLayoutObject& radios = layout.Root.Children.emplace_back();
    radios.Kind = dwkRadioGroup;
    radios.ID = 2;
    for (auto s : {"a", "b", "c"}) radios.AddItem(U(s));
    layout.Root.AddProgressBar(3, 0);
    layout.Root.AddCheckBox(4, U("c"), 0, 0, false);
    Build();
    struct Case {
        int id, value, stored, control;
    } cases[] = {
        {1, 7, 2, 2}, {1, -5, -1, -1}, {2, -5, 0, 0}, {3, 150, 100, 100}, {3, -1, -1, 50}, {4, 3, 1, 1},
    };
    for (const Case& c : cases) {
        window->SetObjectValue(c.id, c.value);
        EXPECT_EQ(Node(c.id).Value, c.stored) << c.id << " " << c.value;
        int shown = c.id == 1   ? Control<gui::ComboBox>(1)->ItemIndex()
                    : c.id == 2 ? Control<gui::RadioGroup>(2)->ItemIndex
                    : c.id == 3 ? Control<gui::ProgressBar>(3)->Position()
                                : Control<gui::CheckBox>(4)->Checked;
        EXPECT_EQ(shown, c.control) << c.id << " " << c.value;
    }
    // Reading the progress bar back takes the control's 50 and writes it into the node. An unknown
    // ID reads as 0, and none of these changes raised an event.
    window->SetObjectValue(3, -1);
    EXPECT_EQ(window->GetObjectValue(3), 50);
    EXPECT_EQ(Node(3).Value, 50);
    EXPECT_EQ(window->GetObjectValue(999), 0);
    EXPECT_TRUE(sink.Log.empty());
}

// A label's text reads back empty through GetObjectText. InsertObjectText replaces the selection,
// here the two units from position 1, and leaves the caret after the inserted text, so the next
// insert lands there.
TEST_F(OperationsTest, TextsCaptionsAndInsertion) {
    layout.Root.AddEdit(1, U("abcd"), 0, 0, false, false, false, false);
    clsDWLayoutObject& memo = layout.Root.AddEdit(2, U(""), 0, 0, false, false, true, false);
    memo.AddItem(U("first"));
    layout.Root.AddLabel(3, U("label"), 0, 0, 0, 0);
    layout.Root.AddButton(4, U("Go"), 0, 0, false, false, false);
    Build();
    EXPECT_TRUE(window->GetObjectText(3) == U(""));
    auto* edit = Control<gui::Edit>(1);
    edit->SetSelection(1, 2);
    window->InsertObjectText(1, U("XY"));
    EXPECT_TRUE(Node(1).Text == U("aXYd"));
    EXPECT_EQ(edit->SelStart(), 3);
    window->InsertObjectText(1, U("!"));
    EXPECT_TRUE(window->GetObjectText(1) == U("aXY!d"));

    // Text set with a CRLF break reaches the memo unchanged, and the node holds it split into two
    // items.
    window->SetObjectText(2, U("one\r\ntwo"));
    EXPECT_TRUE(Control<gui::Memo>(2)->Text() == u"one\r\ntwo");
    EXPECT_TRUE(window->GetObjectText(2) == U("one\r\ntwo"));
    EXPECT_EQ(Node(2).Items->Items.size(), 2u);

    window->SetLabelText(3, U("new"));
    EXPECT_TRUE(Control<gui::Label>(3)->Caption() == u"new");
    auto* button = Control<gui::Button>(4);
    // SetButtonCaption compares the new caption with the one the node holds, not with the
    // control's caption. A caption the control no longer shows therefore still counts as
    // unchanged.
    button->SetCaption(u"changed behind the window's back");
    window->SetButtonCaption(4, U("Go"));  // the same caption: the control is left alone
    EXPECT_TRUE(button->Caption() == u"changed behind the window's back");
    window->SetButtonCaption(4, U("Stop"));
    EXPECT_TRUE(button->Caption() == u"Stop");
    window->SetTitle(U("T"));
    EXPECT_TRUE(window->Caption() == u"T");
    EXPECT_TRUE(sink.Log.empty());
}

// Hiding the framed group takes out its 54 pixels and one 14 spacing, and the second hide changes
// nothing more. Showing it puts both back.
TEST_F(OperationsTest, HidingAFramedGroupCollapsesItOnceAndShowingRestores) {
    layout.Root.AddButton(1, U("A"), 0, 0, false, false, false);
    layout.Root.AddVerticalGroup(2, U("Box"), 0, true).AddButton(3, U("B"), 0, 0, false, false, false);
    layout.Root.AddButton(4, U("C"), 0, 0, false, false, false);
    Build();
    int height = window->ClientHeight();
    int top = Control<gui::Button>(4)->Top();
    window->HideObject(2);
    window->HideObject(2);
    EXPECT_FALSE(Control<gui::GroupBox>(2)->Visible());
    EXPECT_EQ(window->ClientHeight(), height - 54 - 14);
    EXPECT_EQ(Control<gui::Button>(4)->Top(), top - 54 - 14);
    window->ShowObject(2);
    EXPECT_TRUE(Control<gui::GroupBox>(2)->Visible());
    EXPECT_EQ(window->ClientHeight(), height);
    EXPECT_EQ(Control<gui::Button>(4)->Top(), top);
}

TEST_F(OperationsTest, EnablingBoundsAndFocus) {
    layout.Root.AddEdit(1, U(""), 0, 0, false, false, false, false);
    layout.Root.AddLabel(2, U("l"), 0, 0, 0, 0);
    Build();
    window->DisableObject(1);
    EXPECT_FALSE(Control<gui::Edit>(1)->Enabled());
    window->EnableObject(1);
    window->FocusObject(1);
    EXPECT_EQ(window->ActiveControl(), Control<gui::Edit>(1));
    int left = 0, top = 0, width = 0;
    // Output pointers may be null. Without the screen flag the bounds are the node's client
    // position; with it, the left is converted through ClientToScreen.
    ASSERT_TRUE(window->GetObjectBounds(1, &left, &top, &width, nullptr, false));
    EXPECT_EQ(left, Node(1).Left);
    EXPECT_EQ(top, Node(1).Top);
    ASSERT_TRUE(window->GetObjectBounds(1, &left, &top, nullptr, nullptr, true));
    EXPECT_EQ(left, window->ClientToScreen({Node(1).Left, 0}).X);
    EXPECT_FALSE(
        window->GetObjectBounds(2, &left, nullptr, nullptr, nullptr, false));  // a label has no window
}

// Each entry is a caption, an optional value after ';' and an optional submenu path after '>'. An
// entry with no caption is dropped, text inside '<<' and '>>' stays in the caption, a ';' before a
// '>' stays in the caption, and '-' makes a separator. Submenu names match regardless of case.
TEST_F(OperationsTest, ButtonMenusReportEntriesWithTheButtonsID) {
    UniStringList entries;
    for (auto s :
         {"Clear;SimpDlg", "Ends;", ";nothing", "Insert Merge Field>Current Date;//", "insert merge field>-",
          "Sub>>Inner", "Fields><<Name>>;x", "A;b>c", "Fish & Chips", "Pick<1>2>Inner"})
        entries.Add(U(s));
    layout.Root.AddButton(205, U("Menu"), 0, 0, false, false, true).SetMenuEntries(entries);
    Build();
    auto* button = Control<gui::Button>(205);
    button->UserClick();
    EXPECT_TRUE(sink.Log.empty());  // a button with a menu only opens it
    ASSERT_NE(backend.LastPopup, nullptr);
    gui::PopupMenu* popup = backend.LastPopup;
    // The menu opens at the button's bottom-left corner, in screen coordinates.
    gui::Point below = window->ClientToScreen({button->Left(), button->Top() + button->Height()});
    EXPECT_EQ(backend.LastPopupAt.X, below.X);
    EXPECT_EQ(backend.LastPopupAt.Y, below.Y);
    EXPECT_EQ(PopupCaptions(popup->Items),
              (std::vector<std::u16string>{u"Clear", u"Ends", u"Insert Merge Field", u"Sub", u"Fields",
                                           u"A;b", u"Fish & Chips", u"Pick<1>2"}));
    gui::MenuItem* merge = popup->Items.Items()[2];
    EXPECT_EQ(PopupCaptions(*merge), (std::vector<std::u16string>{u"Current Date", u"-"}));
    EXPECT_EQ(PopupCaptions(*popup->Items.Items()[3]), (std::vector<std::u16string>{u"Inner"}));
    EXPECT_EQ(PopupCaptions(*popup->Items.Items()[4]), (std::vector<std::u16string>{u"<<Name>>"}));
    EXPECT_EQ(PopupCaptions(*popup->Items.Items()[5]), (std::vector<std::u16string>{u"c"}));

    // Each click logs the button's ID, the caption and the text after ';', which is empty when the
    // entry had none. The separator logs nothing.
    popup->Items.Items()[0]->UserClick();
    popup->Items.Items()[1]->UserClick();
    merge->Items()[0]->UserClick();
    merge->Items()[1]->UserClick();  // a separator
    popup->Items.Items()[4]->Items()[0]->UserClick();
    popup->Items.Items()[6]->UserClick();
    EXPECT_EQ(sink.Log, (std::vector<std::string>{"menu 205 Clear|SimpDlg", "menu 205 Ends|",
                                                  "menu 205 Current Date|//", "menu 205 <<Name>>|x",
                                                  "menu 205 Fish & Chips|"}));
    // Shown again: the same menu, built once.
    backend.LastPopup = nullptr;
    button->UserClick();
    // The popup object itself is reused, and gDWMenus holds one submenu while the window lives.
    // Destroying the window empties it.
    EXPECT_EQ(backend.LastPopup, popup);
    EXPECT_EQ(gDWMenus.SubMenus.size(), 1u);
    window.reset();
    EXPECT_TRUE(gDWMenus.SubMenus.empty());
}

// Every edit's context menu carries the eight standard editing items. An edit with its own entries
// gets them after those eight, following a further separator.
TEST_F(OperationsTest, EditContextMenusCarryTheEditingCommands) {
    layout.Root.AddEdit(1, U("hello"), 0, 0, false, false, false, false);
    UniStringList entries;
    entries.Add(U("Insert;x"));
    layout.Root.AddEdit(2, U(""), 0, 0, false, false, false, false).SetMenuEntries(entries);
    Build();
    auto* edit = Control<gui::Edit>(1);
    backend.Cursor = {300, 200};
    EXPECT_TRUE(edit->UserContextPopup({300, 200}));
    ASSERT_NE(backend.LastPopup, nullptr);
    EXPECT_EQ(backend.LastPopupAt.X, 300);
    EXPECT_EQ(PopupCaptions(backend.LastPopup->Items),
              (std::vector<std::u16string>{u"Undo", u"-", u"Cut", u"Copy", u"Paste", u"Delete", u"-",
                                           u"Select All"}));
    edit->UserFocus();
    edit->SetSelection(0, 2);
    // The selection 0, 2 covers "he", and Copy puts it on the backend's clipboard without raising
    // an event.
    backend.LastPopup->Items.Items()[3]->UserClick();  // Copy
    EXPECT_TRUE(backend.Clipboard == u"he");
    EXPECT_TRUE(sink.Log.empty());

    window->ShowObjectMenu(2, -1, -1);
    auto captions = PopupCaptions(backend.LastPopup->Items);
    ASSERT_EQ(captions.size(), 10u);
    EXPECT_TRUE(captions[8] == u"-");
    EXPECT_TRUE(captions[9] == u"Insert");
    backend.LastPopup->Items.Items()[9]->UserClick();
    EXPECT_EQ(sink.Log, (std::vector<std::string>{"menu 2 Insert|x"}));
}

// FindPathSeparator returns the 1-based position of the first '>' outside a '<<' '>>' pair, or 0
// when there is none. In '<<a>>>b' the pair ends at position 5, so the separator is at 6.
TEST(MenuText, PathSeparatorSkipsAngleBrackets) {
    EXPECT_EQ(clsDWMenu::FindPathSeparator(U("a>b")), 2);
    EXPECT_EQ(clsDWMenu::FindPathSeparator(U("<<a>>b")), 0);
    EXPECT_EQ(clsDWMenu::FindPathSeparator(U("<<a>>>b")), 6);
    EXPECT_EQ(clsDWMenu::FindPathSeparator(U("plain")), 0);
}

// Paths that differ only in case share one submenu, which keeps the spelling written first.
TEST_F(OperationsTest, SubMenusMergeByNameIgnoringCase) {
    UniStringList entries;
    entries.Add(U("Fields>One"));
    entries.Add(U("FIELDS>Two"));
    layout.Root.AddSmallButton(1, U("v"), 0, 0).SetMenuEntries(entries);
    Build();
    window->ShowObjectMenu(1, -1, -1);
    ASSERT_EQ(backend.LastPopup->Items.Items().size(), 1u);
    EXPECT_TRUE(backend.LastPopup->Items.Items()[0]->Caption == u"Fields");
    EXPECT_EQ(backend.LastPopup->Items.Items()[0]->Items().size(), 2u);
}

// Disabling the box records its children's states. Re-enabling it turns on each child recorded as
// enabled, even one the program disabled in the meantime. Here b, recorded as disabled, keeps the
// state the program gave it. A second disable while the box is already disabled keeps the first
// record.
TEST(CustomControls, ContainersRestoreTheEnabledStatesTheyRecorded) {
    gui::HeadlessBackend backend;
    gui::SetBackend(&backend);
    {
        gui::Form form(0);
        auto* box = new TMyGroupBox;
        box->SetParent(&form);
        auto* a = new gui::Button;
        auto* b = new gui::Button;
        a->SetParent(box);
        b->SetParent(box);
        a->Tag = 1;
        b->Tag = 2;
        b->SetEnabled(false);
        box->SetEnabled(false);
        EXPECT_FALSE(a->Enabled());
        box->SetEnabled(false);  // already disabled: the memory stays
        b->SetEnabled(true);     // the program enables b meanwhile
        a->SetEnabled(false);    // and disables a
        box->SetEnabled(true);
        EXPECT_TRUE(a->Enabled());
        EXPECT_TRUE(b->Enabled());
        box->SetEnabled(false);
        b->SetEnabled(false);
        box->SetEnabled(true);
        EXPECT_TRUE(b->Enabled());  // recorded as enabled at the last disabling
    }
    gui::SetBackend(nullptr);
}

// The handler may swap a unit or set it to 0 to drop it, so "azc" becomes "b", then nothing, then
// "c".
TEST(CustomControls, KeyPressHandlersReplaceOrDropUnits) {
    gui::HeadlessBackend backend;
    gui::SetBackend(&backend);
    {
        gui::Form form(0);
        auto* edit = new TTntEdit_WithWideKeyPress;
        edit->SetParent(&form);
        edit->OnWideKeyPress = [](gui::Control*, char16_t& ch, int) {
            if (ch == u'a') ch = u'b';
            if (ch == u'z') ch = 0;
        };
        edit->UserType(u"azc");
        EXPECT_TRUE(edit->Text() == u"bc");
    }
    gui::SetBackend(nullptr);
}

// Order lists row indices by the code-unit values of their texts: the empty row 3 first, then "A"
// before "a", then "b".
TEST(CustomControls, SorterOrdersRowsByUnitValue) {
    UniStringList rows;
    for (auto s : {"b", "A", "a", ""}) rows.Add(U(s));
    clsListViewSorter sorter;
    sorter.Sort();  // without a list nothing happens
    EXPECT_TRUE(sorter.Order.empty());
    sorter.List = &rows;
    sorter.Sort();
    EXPECT_EQ(sorter.Order, (std::vector<unsigned>{3, 1, 2, 0}));
    EXPECT_EQ(sorter.FindRow(0), 3);
    EXPECT_EQ(sorter.FindRow(9), -1);
}

}  // namespace
