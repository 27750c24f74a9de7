// Real FLTK windows on a private Xvfb display: the user's clicks and keys, sent through XTest, reach
// the model as User... operations, and the window shows what the model holds.
#include <gtest/gtest.h>

#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"
#include "gui/Timer.h"

// Last: Xlib's macros must not reach the other headers.
#include "XvfbDisplay.h"

namespace {

class RealWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XvfbDisplay::Start(); }
    static void TearDownTestSuite() { XvfbDisplay::Stop(); }
    void SetUp() override {
        if (!XvfbDisplay::display) GTEST_SKIP() << "Xvfb is not available";
        gui::SetBackend(nullptr);
    }
};

TEST_F(RealWindowTest, ClicksAndTypingReachTheModel) {
    gui::Form form(0);
    form.SetCaption(u"Real window");
    form.Position = gui::FormPosition::ScreenCenter;
    form.SetClientSize(300, 120);
    auto* button = new gui::Button;
    button->SetParent(&form);
    button->SetCaption(u"Press");
    button->SetBounds(10, 10, 100, 24);
    int clicks = 0;
    button->OnClick = [&](gui::Control*) { ++clicks; };
    auto* edit = new gui::Edit;
    edit->SetParent(&form);
    edit->SetBounds(10, 50, 200, 22);
    auto* other = new gui::Edit;
    other->SetParent(&form);
    other->SetBounds(10, 80, 200, 22);
    int exits = 0;
    edit->OnExit = [&](gui::Control*) { ++exits; };
    form.Show();
    gui::Point origin = form.ClientToScreen({0, 0});
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] {
        return XvfbDisplay::Screenshot({origin.X, origin.Y, origin.X + 300, origin.Y + 120},
                                       "real-window-before.ppm") > 2;
    }));

    XvfbDisplay::Click(*button);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return clicks == 1; }));
    XvfbDisplay::Click(*edit);
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return form.ActiveControl() == edit; }));
    XvfbDisplay::Key(XK_h);
    XvfbDisplay::Key(XK_i);
    XvfbDisplay::Key(XK_x);
    XvfbDisplay::Key(XK_BackSpace);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return edit->Text() == u"hi"; }));
    XvfbDisplay::Click(*other);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return exits == 1; }));
    // The edit's area now shows text.
    EXPECT_GT(XvfbDisplay::Screenshot({origin.X + 10, origin.Y + 50, origin.X + 210, origin.Y + 72},
                                      "real-window-after.ppm"),
              2);
}

TEST_F(RealWindowTest, EscapeEndsAModalRunThroughTheCancelButton) {
    gui::Form form(0);
    form.Position = gui::FormPosition::ScreenCenter;
    form.SetClientSize(200, 80);
    auto* cancel = new gui::Button;
    cancel->SetParent(&form);
    cancel->SetCaption(u"Cancel");
    cancel->Cancel = true;
    cancel->SetBounds(50, 30, 100, 24);
    cancel->OnClick = [&](gui::Control*) { form.ModalResult = 7; };
    gui::Timer timer;
    timer.Interval = 300;
    timer.OnTimer = [&](gui::Timer* t) {
        t->SetEnabled(false);
        XvfbDisplay::MoveTo(form.ClientToScreen({100, 40}));
        XvfbDisplay::Key(XK_Escape);
    };
    timer.SetEnabled(true);
    EXPECT_EQ(form.ShowModal(), 7);
    EXPECT_FALSE(form.Showing());
}

}  // namespace
