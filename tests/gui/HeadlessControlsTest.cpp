// The control model driven as a user drives it, on the headless backend.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"
#include "gui/Menu.h"
#include "support/ScopedEnvironment.h"

using namespace gui;

namespace {

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override { SetBackend(&backend); }
    void TearDown() override { SetBackend(nullptr); }
    template <class T>
    T* Add(Control* parent) {
        T* control = new T;
        control->SetParent(parent);
        return control;
    }
    HeadlessBackend backend;
};

TEST_F(HeadlessTest, FormWithoutDisplayThrows) {
    backend.FailOpen = true;
    EXPECT_THROW(Form form(0), Error);
}

TEST(FixedTextMeasurer, MeasuresLinesTabsAndWraps) {
    FixedTextMeasurer m(6, 13);
    struct Case {
        std::u16string text;
        int wrap, width, height;
    } cases[] = {
        {u"", 0, 0, 13},
        {u"abc", 0, 18, 13},
        {u"ab\r\ncdef\nx", 0, 24, 39},
        {u"a\tb", 0, 54, 13},
        {u"aaa bbb ccc", 45, 42, 26},   // "aaa bbb" fits 42, "ccc" on the next line
        {u"aaaaaaaaaa b", 30, 60, 26},  // a word wider than the wrap width stays whole
    };
    for (const Case& c : cases) {
        TextExtent e = m.Measure(c.text, c.wrap);
        EXPECT_EQ(e.Width, c.width) << c.text.size();
        EXPECT_EQ(e.Height, c.height) << c.text.size();
    }
}

TEST_F(HeadlessTest, EditTypingSelectionUndoAndClipboard) {
    Form form(0);
    auto* edit = Add<Edit>(&form);
    edit->SetText(u"abcd");
    edit->SetSelection(1, 2);
    edit->KeyChar(u'X', 0);
    EXPECT_EQ(edit->Text(), u"aXd");
    edit->KeyChar(8, 0);
    EXPECT_EQ(edit->Text(), u"ad");
    edit->Undo();
    EXPECT_EQ(edit->Text(), u"aXd");
    edit->SetSelection(0, 2);
    edit->CutToClipboard();
    EXPECT_EQ(backend.Clipboard, u"aX");
    edit->PasteFromClipboard();
    edit->PasteFromClipboard();
    EXPECT_EQ(edit->Text(), u"aXaXd");
    edit->KeyChar(13, 0);  // a single-line edit takes no line break
    edit->ReadOnly = true;
    edit->KeyChar(u'z', 0);
    EXPECT_EQ(edit->Text(), u"aXaXd");
}

TEST_F(HeadlessTest, FocusRaisesExitThenEnterAndAutoSelects) {
    Form form(0);
    auto* a = Add<Edit>(&form);
    auto* b = Add<Memo>(&form);
    auto* label = Add<Label>(&form);
    std::vector<std::string> events;
    a->OnExit = [&](Control*) { events.push_back("exit a"); };
    b->OnEnter = [&](Control*) { events.push_back("enter b"); };
    a->SetText(u"hello");
    a->UserFocus();
    EXPECT_EQ(a->SelLength(), 5);
    b->UserType(u"x\ny");
    EXPECT_EQ(b->Text(), u"x\r\ny");
    label->UserFocus();  // a label takes no focus
    EXPECT_EQ(form.ActiveControl(), b);
    EXPECT_EQ(events, (std::vector<std::string>{"exit a", "enter b"}));
}

TEST_F(HeadlessTest, EnterAndEscapePressRoleButtonsAndPreviewSeesKeysFirst) {
    Form form(0);
    auto* edit = Add<Edit>(&form);
    auto* ok = Add<Button>(&form);
    auto* cancel = Add<Button>(&form);
    ok->Default = true;
    cancel->Cancel = true;
    std::string clicked;
    ok->OnClick = [&](Control*) { clicked += "ok "; };
    cancel->OnClick = [&](Control*) { clicked += "cancel "; };
    edit->UserFocus();
    form.UserKey(vkReturn, 0, 13);
    edit->UserFocus();
    form.UserKey(vkEscape, 0, 27);
    EXPECT_EQ(clicked, "ok cancel ");
    form.KeyPreview = true;
    form.OnKeyPress = [](Control*, char16_t& ch) {
        if (ch == u'q') ch = 0;
    };
    edit->SetText(u"");
    edit->UserType(u"aqb");
    EXPECT_EQ(edit->Text(), u"ab");
    cancel->SetEnabled(false);
    form.UserKey(vkEscape, 0, 27);
    EXPECT_EQ(clicked, "ok cancel ");
}

// A paste is taken in one step: each unit passes the form's key preview, a line end of any kind is one
// (a line break in a memo, one blank in a single-line edit, where no button is pressed), a Tab stays a Tab
// in a memo (whose Tab key moves the focus) and is a blank in a single-line edit, other control
// characters are dropped, and one Undo takes the whole paste back. 1 MB is taken at once (unit by unit
// it took minutes).
TEST_F(HeadlessTest, PasteTakesTheTextInOneStep) {
    Form form(0);
    auto* edit = Add<Edit>(&form);
    auto* memo = Add<Memo>(&form);
    auto* ok = Add<Button>(&form);
    ok->Default = true;
    int clicks = 0;
    ok->OnClick = [&](Control*) { ++clicks; };
    form.KeyPreview = true;
    form.OnKeyPress = [](Control*, char16_t& ch) {
        if (ch == u'q') ch = 0;
    };
    struct Case {
        CustomEdit* into;
        std::u16string before, pasted, after;
    } cases[] = {
        {memo, u"<>", u"a\r\nb\nc\rd\r\n", u"<a\r\nb\r\nc\r\nd\r\n>"},
        {memo, u"<>", u"xq\ty\x01z", u"<x\tyz>"},
        {memo, u"<>", u"a\tb\r\n\r\nc\td\r\n", u"<a\tb\r\n\r\nc\td\r\n>"},
        {edit, u"<>", u"one\r\ntwo\nthree\rfour", u"<one two three four>"},
        {edit, u"<>", u"a\tb\r\nc\td", u"<a b c d>"},
        {edit, u"<>", u"\r\n", u"< >"},
        {edit, u"<>", u"\x01", u"<>"},
    };
    for (const Case& c : cases) {
        c.into->UserFocus();  // (an edit selects its text on entry)
        c.into->SetText(c.before);
        c.into->SetSelection(1, 0);
        c.into->UserPaste(c.pasted);
        EXPECT_EQ(c.into->Text(), c.after);
        EXPECT_EQ(c.into->SelStart(), static_cast<int>(c.after.size()) - 1);
        EXPECT_EQ(form.ActiveControl(), c.into);
        if (c.after == c.before) continue;  // nothing taken: no undo step either
        c.into->Undo();
        EXPECT_EQ(c.into->Text(), c.before);
    }
    // The Paste command takes the clipboard the same way: what was copied from a memo has its line
    // breaks as blanks in a single-line edit, and the key preview sees it.
    memo->SetText(u"one\r\ntwoq");
    memo->SelectAll();
    memo->CopyToClipboard();
    edit->SetText(u"<>");
    edit->SetSelection(1, 0);
    edit->PasteFromClipboard();
    EXPECT_EQ(edit->Text(), u"<one two>");
    edit->Undo();
    EXPECT_EQ(edit->Text(), u"<>");
    EXPECT_EQ(clicks, 0);
    std::u16string large(1 << 20, u'x');
    memo->SetText(u"");
    memo->UserPaste(large);
    EXPECT_EQ(memo->Text().size(), large.size());
}

TEST_F(HeadlessTest, ModalLoopEndsOnResultAndAsksCloseQuery) {
    Form form(0);
    int queries = 0;
    bool allow = false;
    form.OnCloseQuery = [&](Control*, bool& canClose) {
        ++queries;
        canClose = allow;
    };
    int pass = 0;
    backend.ModalDriver = [&](Form& f) {
        ++pass;
        if (pass == 1) f.UserClose();  // refused: the loop goes on
        if (pass == 2) {
            allow = true;
            f.ModalResult = mrOK;
        }
        return true;
    };
    EXPECT_EQ(form.ShowModal(), mrOK);
    EXPECT_EQ(queries, 2);
    EXPECT_FALSE(form.Showing());
    // A driver with nothing to do closes the form; a refused close still ends the loop.
    allow = false;
    backend.ModalDriver = nullptr;
    EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST_F(HeadlessTest, ComboBoxChoiceTypingAndSortedItems) {
    Form form(0);
    auto* combo = Add<ComboBox>(&form);
    combo->Sorted = true;
    for (auto s : {u"pear", u"Apple", u"banana"}) combo->AddItem(s);
    EXPECT_EQ(combo->Items(), (std::vector<std::u16string>{u"Apple", u"banana", u"pear"}));
    int changes = 0;
    combo->OnChange = [&](Control*) { ++changes; };
    combo->SetItemIndex(2);
    EXPECT_EQ(changes, 0);
    combo->UserChoose(1);
    EXPECT_EQ(combo->Text(), u"banana");
    combo->SetText(u"ac");
    combo->SetSelection(1, 0);
    combo->UserType(u"b");
    EXPECT_EQ(combo->Text(), u"abc");
    EXPECT_EQ(combo->SelStart(), 2);
    EXPECT_EQ(changes, 2);
    combo->Style = ComboStyle::DropDownList;
    combo->SetItemIndex(-1);
    EXPECT_EQ(combo->Text(), u"");
}

TEST_F(HeadlessTest, ListViewReportsEachRowStateChange) {
    Form form(0);
    auto* list = Add<ListView>(&form);
    list->SetRowCount(3);
    std::vector<std::pair<int, int>> changes;  // row, selected count at that moment
    list->OnChange = [&](Control*, int row) { changes.push_back({row, list->SelCount()}); };
    list->SelectRow(0);
    EXPECT_TRUE(changes.empty());
    list->UserClickRow(2);
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}}));
    changes.clear();
    list->MultiSelect = true;
    list->UserClickRow(1, true);
    list->UserClickRow(-1);
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{1, 2}, {1, 1}, {2, 0}}));
    EXPECT_EQ(list->Selected(), -1);
}

TEST_F(HeadlessTest, RadioButtonsBesideEachOtherExcludeEachOther) {
    Form form(0);
    auto* a = Add<RadioButton>(&form);
    auto* b = Add<RadioButton>(&form);
    a->Checked = true;
    int clicks = 0;
    b->OnClick = [&](Control*) { ++clicks; };
    b->UserClick();
    EXPECT_FALSE(a->Checked);
    EXPECT_TRUE(b->Checked);
    b->UserClick();
    EXPECT_EQ(clicks, 2);
}

TEST_F(HeadlessTest, DisabledParentBlocksInputAndCoordinatesNest) {
    Form form(0);
    form.SetBounds(100, 50, 300, 200);
    auto* box = Add<GroupBox>(&form);
    box->SetBounds(10, 20, 100, 100);
    auto* check = Add<CheckBox>(box);
    check->SetBounds(5, 6, 50, 20);
    Point p = check->ClientToScreen({0, 0});
    EXPECT_EQ(p.X, 100 + 4 + 10 + 5);
    EXPECT_EQ(p.Y, 50 + 4 + 19 + 20 + 6);
    EXPECT_EQ(check->ScreenToClient(p).X, 0);
    box->SetEnabled(false);
    check->UserClick();
    EXPECT_FALSE(check->Checked);
    EXPECT_TRUE(check->Enabled());
}

TEST_F(HeadlessTest, PageControlGivesSheetsItsPageArea) {
    Form form(0);
    auto* pages = Add<PageControl>(&form);
    pages->SetBounds(0, 0, 220, 138);
    auto* sheet = new TabSheet;
    sheet->SetPageControl(pages);
    sheet->SetBounds(6, 0, 1, 1);
    EXPECT_EQ(sheet->Left(), 4);
    EXPECT_EQ(sheet->Top(), 24);
    EXPECT_EQ(sheet->Width(), 212);
    EXPECT_EQ(sheet->Height(), 110);
}

TEST_F(HeadlessTest, MenuItemsShowAmpersandsAndClickOnlyLeaves) {
    PopupMenu menu;
    auto* sub = menu.Items.Add(new MenuItem);
    sub->Caption = u"Sub";
    auto* leaf = sub->Add(new MenuItem);
    leaf->Caption = u"Fish && &Chips";
    EXPECT_EQ(leaf->ShownCaption(), u"Fish & Chips");
    int clicks = 0;
    sub->OnClick = leaf->OnClick = [&](MenuItem*) { ++clicks; };
    sub->UserClick();
    leaf->UserClick();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(leaf->MenuIndex(), 0);
    menu.Popup(3, 4);
    EXPECT_EQ(backend.LastPopup, &menu);
}

}  // namespace

namespace {

// Without a display the real backend refuses to open windows instead of ending the process.
TEST(FltkBackend, RefusesCleanlyWithoutADisplay) {
    test_support::ScopedEnvironment env;
    env.Unset("DISPLAY");
    EXPECT_THROW(gui::FltkBackend().OpenDisplay(), gui::Error);
    env.Set("DISPLAY", ":65000");  // nothing listens there
    EXPECT_THROW(gui::FltkBackend().OpenDisplay(), gui::Error);
    gui::SetBackend(nullptr);
    EXPECT_THROW(gui::Form form(0), gui::Error);
}

}  // namespace
