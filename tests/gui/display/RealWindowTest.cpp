// Real FLTK windows on a private Xvfb display: the user's clicks and keys, sent through XTest, reach
// the model as User... operations, and the window shows what the model holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"
#include "gui/Timer.h"

// After everything else: Xlib's macros (None, Bool, Status) would break the other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <set>

extern char** environ;

namespace {

class RealWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        sandbox = std::filesystem::temp_directory_path() / ("dovrane-gui-display-" + std::to_string(getpid()));
        std::filesystem::create_directories(sandbox);
        setenv("HOME", sandbox.c_str(), 1);
        setenv("XDG_CONFIG_HOME", sandbox.c_str(), 1);
        setenv("XDG_DATA_HOME", sandbox.c_str(), 1);
        for (int n = 90 + getpid() % 50; n < 400 && !display; ++n) {
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
            std::string name = ":" + std::to_string(n);
            const char* argv[] = {"/usr/bin/Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
            if (posix_spawn(&server, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
            for (int i = 0; i < 100 && !display; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                display = XOpenDisplay(name.c_str());
                int status = 0;
                if (!display && waitpid(server, &status, WNOHANG) == server) break;  // taken meanwhile: next number
            }
            if (display) setenv("DISPLAY", name.c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        if (display) XCloseDisplay(display);
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        if (!sandbox.empty()) std::filesystem::remove_all(sandbox);
    }
    void SetUp() override {
        if (!display) GTEST_SKIP() << "Xvfb is not available";
        gui::SetBackend(nullptr);
    }

    // Runs the event loop until `done` or two seconds have passed.
    static bool PumpUntil(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            gui::CurrentBackend().ProcessEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    static void Click(gui::Control& control) {
        gui::Point p = control.Parent()->ClientToScreen({control.Left() + control.Width() / 2,
                                                        control.Top() + control.Height() / 2});
        XTestFakeMotionEvent(display, 0, p.X, p.Y, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
    }
    static void Key(KeySym sym) {
        KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
    }
    // Reads the screen's pixels in a rectangle and writes them to a PPM file for inspection;
    // answers the number of distinct colours.
    static int Screenshot(gui::Rect r, const std::string& file) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), r.Left, r.Top, r.Right - r.Left,
                                  r.Bottom - r.Top, AllPlanes, ZPixmap);
        if (!image) return 0;
        std::set<unsigned long> colours;
        // Kept next to the test program, in the build tree.
        std::FILE* out = std::fopen((std::filesystem::current_path() / file).c_str(), "wb");
        if (out) std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                colours.insert(pixel);
                unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                        static_cast<unsigned char>(pixel)};
                if (out) std::fwrite(rgb, 1, 3, out);
            }
        }
        if (out) std::fclose(out);
        XDestroyImage(image);
        return static_cast<int>(colours.size());
    }

    static inline Display* display = nullptr;
    static inline pid_t server = 0;
    static inline std::filesystem::path sandbox;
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
    ASSERT_TRUE(PumpUntil([&] {
        return Screenshot({origin.X, origin.Y, origin.X + 300, origin.Y + 120}, "real-window-before.ppm") > 2;
    }));

    Click(*button);
    EXPECT_TRUE(PumpUntil([&] { return clicks == 1; }));
    Click(*edit);
    ASSERT_TRUE(PumpUntil([&] { return form.ActiveControl() == edit; }));
    Key(XK_h);
    Key(XK_i);
    Key(XK_x);
    Key(XK_BackSpace);
    EXPECT_TRUE(PumpUntil([&] { return edit->Text() == u"hi"; }));
    Click(*other);
    EXPECT_TRUE(PumpUntil([&] { return exits == 1; }));
    // The model's text is what the window shows: the edit's area changed.
    EXPECT_GT(Screenshot({origin.X + 10, origin.Y + 50, origin.X + 210, origin.Y + 72}, "real-window-after.ppm"), 2);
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
        gui::Point p = form.ClientToScreen({100, 40});
        XTestFakeMotionEvent(display, 0, p.X, p.Y, 0);
        Key(XK_Escape);
    };
    timer.SetEnabled(true);
    EXPECT_EQ(form.ShowModal(), 7);
    EXPECT_FALSE(form.Showing());
}

}  // namespace
