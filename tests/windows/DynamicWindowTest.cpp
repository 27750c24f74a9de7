// Dynamic windows on the headless backend: installing a layout, placement, the modal run and the
// close paths, the window-wide keys and the frame overlay.
#include "RecordingSink.h"
#include "WindowsTestSupport.h"
#include "windows/clsDynamicWindow.h"

namespace {

// Each test builds its own window from Dialog on the headless backend, whose screen the
// expectations treat as 1024 by 768.
class DynamicWindowTest : public HeadlessWindowsTest {
protected:
    // A dialog with an edit (1), an OK button that closes (2) and a button that does not (3).
    static clsDWLayout Dialog(bool resizableH = false, bool resizableV = false) {
        clsDWLayout layout;
        layout.SetTitle(U("Title"));
        layout.ResizableH = resizableH;
        layout.ResizableV = resizableV;
        layout.Root.MakeRoot(100, U(""), 0, false);
        layout.Root.AddEdit(1, U("text"), 0, 0, false, false, false, false);
        // ID 200 is the button row; the frame overlay test expects that row's frame to be labelled
        // with this ID.
        clsDWLayoutObject& row = layout.Root.AddHorizontalGroup(200, U(""), 0, false);
        row.AddButton(2, U("OK"), 0, 0, true, false, true);
        row.AddButton(3, U("Stay"), 0, 0, false, true, false);
        return layout;
    }
    RecordingSink sink;
};

TEST_F(DynamicWindowTest, WithoutADisplayCreationThrows) {
    // When the backend cannot open, the constructor throws gui::Error and no window is left.
    backend.FailOpen = true;
    EXPECT_THROW(clsDynamicWindow window(0), gui::Error);
}

TEST_F(DynamicWindowTest, SetLayoutSizesBuildsAndCentresDialogs) {
    clsDynamicWindow window(0);
    window.WindowKind = dwwDialog;
    // SetLayout gives the window the layout's computed client size and its title. Show then
    // centres the dialog, for example left = (1024 - width) / 2.
    ASSERT_TRUE(window.SetLayout(Dialog(), 0, 0, 0, 0));
    EXPECT_EQ(window.ClientWidth(), window.Layout.ClientWidth);
    EXPECT_EQ(window.ClientHeight(), window.Layout.ClientHeight);
    EXPECT_TRUE(window.Caption() == u"Title");
    EXPECT_TRUE(window.Sizeable);
    EXPECT_FALSE(window.SystemMenu);
    ASSERT_NE(clsDynamicWindow::FindControl(&window, 3), nullptr);
    window.Show();
    EXPECT_EQ(window.Left(), (1024 - window.Width()) / 2);
    EXPECT_EQ(window.Top(), (768 - window.Height()) / 2);
}

TEST_F(DynamicWindowTest, AWantedSizeOnlyEnlargesAndRelaysOut) {
    clsDynamicWindow window(0);
    // The last two arguments are a wanted width and height. Only the height, 500, exceeds the
    // natural size, so only the height grows. The root's OverrideHeight becomes the client height
    // minus 28 for a new layout pass, and the window keeps its designed position.
    window.SetLayout(Dialog(true, true), 0, 0, 0, 500);
    int naturalWidth = window.Layout.ClientWidth + 8;
    EXPECT_EQ(window.Width(), naturalWidth);
    EXPECT_EQ(window.Height(), 500);
    EXPECT_EQ(window.Layout.Root.OverrideHeight, window.ClientHeight() - 28);
    EXPECT_EQ(window.Position, gui::FormPosition::Designed);

    clsDynamicWindow small(0);
    // A wanted size below the natural one changes nothing: the width stays natural and no override
    // is set.
    small.SetLayout(Dialog(), 0, 0, 100, 100);
    EXPECT_EQ(small.Width(), naturalWidth);
    EXPECT_EQ(small.Layout.Root.OverrideHeight, 0);
}

TEST_F(DynamicWindowTest, MoveToCentresAndKeepsTheWindowOnScreen) {
    clsDynamicWindow window(0);
    window.SetLayout(Dialog(), 0, 0, 0, 0);
    // A left of -1 centres horizontally, at 512 minus half the width. A position past the screen
    // is pulled back so the right and bottom edges meet 1024 and 768.
    window.MoveTo(-1, 40);
    EXPECT_EQ(window.Left(), 512 - window.Width() / 2);
    EXPECT_EQ(window.Top(), 40);
    window.MoveTo(5000, 5000);
    EXPECT_EQ(window.Left() + window.Width(), 1024);
    EXPECT_EQ(window.Top() + window.Height(), 768);
    int left, height;
    // Null outputs are skipped.
    window.GetBounds(&left, nullptr, nullptr, &height);
    EXPECT_EQ(left, window.Left());
    EXPECT_EQ(height, window.Height());
}

TEST_F(DynamicWindowTest, TrackingLimitsFollowTheResizableDirections) {
    clsDynamicWindow fixed(0);
    fixed.SetLayout(Dialog(), 0, 0, 0, 0);
    gui::TrackLimits limits;
    // A window that cannot be resized in either direction supplies no tracking limits.
    EXPECT_FALSE(fixed.WMGetMinMaxInfo(limits));

    clsDynamicWindow window(0);
    window.SetLayout(Dialog(true, false), 0, 0, 0, 0);
    ASSERT_TRUE(window.WMGetMinMaxInfo(limits));
    // Horizontal resizing allows widths from the natural one up to 3000 and fixes the height at
    // the client height plus 8 plus 19.
    EXPECT_EQ(limits.MinWidth, window.Layout.ClientWidth + 8);
    EXPECT_EQ(limits.MaxWidth, 3000);
    EXPECT_EQ(limits.MinHeight, window.Layout.ClientHeight + 8 + 19);
    EXPECT_EQ(limits.MaxHeight, limits.MinHeight);
    // The user drags it wider: the stretching edit follows.
    window.PrepareToShow();
    // Dragging 50 larger in both directions only widens the window, and the edit stretches by the
    // same 50.
    window.UserResize(window.Width() + 50, window.Height() + 50);
    EXPECT_EQ(window.Height(), limits.MinHeight);
    auto* edit = clsDynamicWindow::FindControl(&window, 1);
    EXPECT_EQ(edit->Width(), window.Layout.Root.Children[0].Width + 50);
    // The grip is the bottom-right square of the client area.
    gui::Point corner = window.ClientToScreen({window.ClientWidth() - 2, window.ClientHeight() - 2});
    // The bottom-right client corner and a point near the top-left give different hit-test codes.
    EXPECT_EQ(window.WMNCHitTest(corner), 17);
    EXPECT_EQ(window.WMNCHitTest(window.ClientToScreen({2, 2})), 1);
}

TEST_F(DynamicWindowTest, ButtonsCloseAsTheirFlagAndTheSinkSay) {
    clsDynamicWindow window(0);
    window.WindowKind = dwwDialog;
    window.Sink = &sink;
    window.SetLayout(Dialog(), 0, 0, 0, 0);
    auto* ok = static_cast<gui::Button*>(clsDynamicWindow::FindControl(&window, 2));
    auto* stay = static_cast<gui::Button*>(clsDynamicWindow::FindControl(&window, 3));
    int pass = 0;
    // OK has the closing flag, but the sink's answer keeps the dialog open. Stay has no closing
    // flag, but the sink's answer closes it. The driver therefore runs only twice, and the sink
    // saw show before either button.
    backend.ModalDriver = [&](gui::Form&) {
        ++pass;
        if (pass == 1) {
            sink.CloseAnswer = false;  // OK closes by its flag, the sink keeps the dialog open
            ok->UserClick();
        } else if (pass == 2) {
            sink.CloseAnswer = true;  // "Stay" does not close by itself, the sink closes it
            stay->UserClick();
        }
        return pass < 3;
    };
    window.ShowModalAndCollect();
    EXPECT_EQ(sink.Log, (std::vector<std::string>{"show", "button 2", "button 3"}));
    EXPECT_EQ(pass, 2);
    EXPECT_FALSE(window.InModalRun);
}

TEST_F(DynamicWindowTest, UserClosesAskTheSinkProgramClosesDoNot) {
    clsDynamicWindow window(0);
    window.WindowKind = dwwDialog;
    window.Sink = &sink;
    window.SetLayout(Dialog(), 0, 0, 0, 0);
    sink.MayClose = false;
    int pass = 0;
    // A user close asks the sink, which refuses. CloseWindow called from code ends the run without
    // asking and leaves mrOK.
    backend.ModalDriver = [&](gui::Form& form) {
        ++pass;
        if (pass == 1) form.UserClose();  // refused
        if (pass == 2) window.CloseWindow();
        return true;
    };
    window.ShowModalAndCollect();
    EXPECT_EQ(pass, 2);
    EXPECT_EQ(sink.Count("close query"), 1);
    EXPECT_EQ(window.ModalResult, gui::mrOK);
    // Outside a run CloseWindow and a modeless window's modal run do nothing.
    window.PrepareToShow();
    window.CloseWindow();
    EXPECT_FALSE(window.CloseRequested);
    window.WindowKind = dwwModeless;
    window.ShowModalAndCollect();
    EXPECT_EQ(pass, 2);
}

TEST_F(DynamicWindowTest, CtrlASelectsAllInEditsAndNothingElse) {
    clsDynamicWindow window(0);
    window.SetLayout(Dialog(), 0, 0, 0, 0);
    auto* edit = static_cast<gui::Edit*>(clsDynamicWindow::FindControl(&window, 1));
    edit->UserFocus();
    edit->SetSelection(1, 0);
    // With Shift added the shortcut does nothing; Ctrl alone selects all four characters without
    // changing the text.
    window.UserKey('A', gui::ssCtrl | gui::ssShift, 1);
    EXPECT_EQ(edit->SelLength(), 0);
    window.UserKey('A', gui::ssCtrl, 1);
    EXPECT_EQ(edit->SelLength(), 4);
    EXPECT_TRUE(edit->Text() == u"text");
}

TEST_F(DynamicWindowTest, DragSettingIsChangedWhileAResizableWindowLives) {
    // A resizable window whose layout turns DragFullWindows off switches the backend setting off
    // while it lives. The setting is restored when the window is destroyed at the end of the
    // block.
    backend.DragFullWindows = true;
    {
        clsDWLayout layout = Dialog(true, false);
        layout.DragFullWindows = false;
        clsDynamicWindow window(0);
        window.SetLayout(layout, 0, 0, 0, 0);
        EXPECT_FALSE(backend.DragFullWindows);
    }
    EXPECT_TRUE(backend.DragFullWindows);
}

TEST_F(DynamicWindowTest, FrameOverlayIsDrawnWhenTheTimerFiresAfterAPaint) {
    clsDWLayout layout = Dialog();
    layout.FrameOverlay = true;
    clsDynamicWindow window(0);
    window.SetLayout(layout, 0, 0, 0, 0);
    // Painting arms the overlay timer. Firing it draws one frame per group, the root and row 200,
    // with the first frame starting at client point 14, and then disables the timer.
    window.Repaint();
    ASSERT_TRUE(window.OverlayTimer->Enabled());
    window.OverlayTimer->Fire();
    EXPECT_FALSE(window.OverlayTimer->Enabled());
    ASSERT_EQ(backend.LastScreenFrames.size(), 2u);  // the root and the button row
    EXPECT_EQ(backend.LastScreenFrames[0].Colour, 0xFF00FFu);
    EXPECT_TRUE(backend.LastScreenFrames[1].Label == u"200");
    EXPECT_EQ(backend.LastScreenFrames[0].Bounds.Left, window.ClientToScreen({14, 14}).X);
}

}  // namespace
