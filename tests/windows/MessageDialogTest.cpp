// The program's message box, driven on the headless backend.
#include "WindowsTestSupport.h"
#include "windows/DWMessageDialog.h"
#include "windows/clsDynamicWindow.h"

namespace {

// Runs DWMessageDialog with a modal driver that stands in for the user. While the dialog is shown,
// the driver keeps the window's layout in `seen` and calls `act`; Run then returns the dialog's
// answer.
class MessageDialogTest : public HeadlessWindowsTest {
protected:
    // Runs the dialog; `act` sees the window while it is shown and does what the user does.
    int Run(int buttons, bool* flag, const std::function<void(clsDynamicWindow&)>& act,
            const char* message = "Hello", int width = 0, const char* checkCaption = "") {
        backend.ModalDriver = [&](gui::Form& form) {
            auto& window = dynamic_cast<clsDynamicWindow&>(form);
            seen = window.Layout;
            act(window);
            return false;
        };
        return DWMessageDialog(U(message), buttons, U("Title"), flag, U(checkCaption), width);
    }
    // Lists the IDs in the button row, object 102, in order. The const_cast is there because
    // FindObjectByID is reached through a const layout.
    static std::vector<int> RowIDs(const clsDWLayout& layout) {
        std::vector<int> ids;
        for (const auto& child :
             clsDWLayout::FindObjectByID(const_cast<clsDWLayoutObject&>(layout.Root), 102)->Children)
            ids.push_back(child.ID);
        return ids;
    }
    static void Press(clsDynamicWindow& window, int id) {
        static_cast<gui::Button*>(clsDynamicWindow::FindControl(&window, id))->UserClick();
    }
    clsDWLayout seen;
};

// Button set 0 shows only OK, between gaps 103 and 104. The dialog is resizable in neither
// direction.
TEST_F(MessageDialogTest, OkAloneSitsBetweenTwoGapsAndAnswersOne) {
    EXPECT_EQ(Run(0, nullptr, [](clsDynamicWindow& w) { Press(w, dmbOK); }), dmbOK);
    EXPECT_EQ(RowIDs(seen), (std::vector<int>{103, dmbOK, 104}));
    EXPECT_EQ(clsDWLayout::FindObjectByID(seen.Root, dmbOK)->Flags, 1 | 4);
    EXPECT_TRUE(seen.Title == U("Title"));
    EXPECT_FALSE(seen.ResizableH || seen.ResizableV);
}

// Set 4 is Yes and No. Escape answers No, and the check box, 90, joins the row ahead of gap 103.
// The box starts unchecked even though the flag is true, and the user's click sets the flag.
TEST_F(MessageDialogTest, EscapePressesTheCancelRoleAndTheCheckBoxIsReported) {
    bool flag = true;
    int answer = Run(4, &flag, [](clsDynamicWindow& w) {
        EXPECT_EQ(static_cast<gui::CheckBox*>(clsDynamicWindow::FindControl(&w, 90))->Checked, false);
        static_cast<gui::CheckBox*>(clsDynamicWindow::FindControl(&w, 90))->UserClick();
        w.UserKey(gui::vkEscape, 0, 27);
    });
    EXPECT_EQ(answer, dmbNo);
    EXPECT_TRUE(flag);
    EXPECT_EQ(RowIDs(seen), (std::vector<int>{90, 103, dmbYes, dmbNo}));
    EXPECT_TRUE(clsDWLayout::FindObjectByID(seen.Root, 90)->Text == U("Do not show this dialog again."));

    flag = true;  // the box starts unchecked whatever the flag holds; a close without a button answers 0
    EXPECT_EQ(Run(4, &flag, [](clsDynamicWindow& w) { w.UserClose(); }), dmbNone);
    EXPECT_FALSE(flag);
}

// With Yes, No and Cancel, the check box leaves the row and becomes the root's second child, and
// Return answers No. Set 6 answers Cancel to Escape and Yes to Return.
TEST_F(MessageDialogTest, ThreeButtonSetsPutTheCheckBoxAboveTheRow) {
    bool flag = false;
    EXPECT_EQ(
        Run(
            7, &flag, [](clsDynamicWindow& w) { w.UserKey(gui::vkReturn, 0, 13); }, "Save?", 0, "Always"),
        dmbNo);
    ASSERT_EQ(seen.Root.Children.size(), 3u);
    EXPECT_EQ(seen.Root.Children[1].ID, 90);
    EXPECT_TRUE(seen.Root.Children[1].Text == U("Always"));
    EXPECT_EQ(RowIDs(seen), (std::vector<int>{dmbYes, dmbNo, 103, dmbCancel}));
    EXPECT_EQ(Run(6, nullptr, [](clsDynamicWindow& w) { w.UserKey(gui::vkEscape, 0, 27); }), dmbCancel);
    EXPECT_EQ(Run(6, nullptr, [](clsDynamicWindow& w) { w.UserKey(gui::vkReturn, 0, 13); }), dmbYes);
}

// The message, object 101, is capped at 400 by default and at the width argument when one is
// given. It is not capped at all when the text contains its own line break.
TEST_F(MessageDialogTest, TheMessageWrapsAt400UnlessItBreaksItself) {
    struct Case {
        const char* message;
        int width, maxWidth;
    } cases[] = {{"one line", 0, 400}, {"one line", 600, 600}, {"two\rlines", 0, 0}};
    for (const Case& c : cases) {
        Run(
            0, nullptr, [](clsDynamicWindow& w) { Press(w, dmbOK); }, c.message, c.width);
        EXPECT_EQ(clsDWLayout::FindObjectByID(seen.Root, 101)->MaxWidth, c.maxWidth) << c.message;
    }
}

// A set outside the table falls back to the OK-only row.
TEST_F(MessageDialogTest, ASetOutsideTheTableIsShownAsOk) {
    EXPECT_EQ(Run(42, nullptr, [](clsDynamicWindow& w) { Press(w, dmbOK); }), dmbOK);
    EXPECT_EQ(RowIDs(seen), (std::vector<int>{103, dmbOK, 104}));
}

TEST_F(MessageDialogTest, AWindowThatCannotBeMadeAnswersZeroAndLeavesTheFlag) {
    // When the window cannot be opened, the dialog answers 0 without touching the flag.
    backend.FailOpen = true;
    bool flag = true;
    EXPECT_EQ(DWMessageDialog(U("x"), 4, U(""), &flag, U(""), 0), 0);
    EXPECT_TRUE(flag);
}

}  // namespace
