// A host whose own windows use the same toolkit as the plug-in's: the plug-in shows its status window
// during a send, is shut down and unloaded, and the host's window goes on drawing and taking events.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <functional>
#include <string>

#include "hostsdk/CallBlock.h"
#include "hostsim/HostTestSupport.h"
#include "integration/PeerProcess.h"
#include "support/LazyLibrary.h"
#include "support/ScopedEnvironment.h"

// The toolkit's and Xlib's headers last: Xlib's macros break other headers.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include "gui/FltkBackendImpl.h"
#include "gui/display/XvfbDisplay.h"
// Xlib's record of how a connection converts the events it reads (its macros go last of all).
#include <X11/Xlibint.h>

namespace {

// The host's own window: counts the events the toolkit hands to it.
class HostWindow : public Fl_Window {
public:
    HostWindow() : Fl_Window(40, 40, 240, 120, "Host") {}
    int handle(int event) override {
        if (event == FL_PUSH) ++pushes;
        return Fl_Window::handle(event);
    }
    void draw() override {
        Fl_Window::draw();
        ++draws;
    }
    int pushes = 0;
    int draws = 0;
};

std::string Evaluate(const std::string& expression) {
    fmx::ExprEnvHolder environment = hostsim_test::CurrentEnvironment();
    fmx::DataHolder result;
    environment->Evaluate(*hostsim_test::MakeText(expression), *result);
    return hostsim_test::Utf8Of(result->GetAsText());
}

// The host's error handler: counts what it hears.
int gHostsRefusals = 0;
int HostsErrorHandler(Display*, XErrorEvent*) {
    ++gHostsRefusals;
    return 0;
}

bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        Fl::wait(0.05);
    }
    return done();
}

// Whether Xlib converts the events `display` reads that the plug-in watches with its own code (keys,
// selection answers) as it converts any other: no code of the plug-in's is reached when one is read.
bool XlibConvertsWatchedEvents(Display* display) {
    using Convert = Bool (*)(Display*, XEvent*, xEvent*);
    const Convert xlib = XESetWireToEvent(display, PropertyNotify, nullptr);
    XESetWireToEvent(display, PropertyNotify, xlib);
    bool all = true;
    for (int type : {KeyPress, KeyRelease, SelectionNotify}) {
        const Convert current = XESetWireToEvent(display, type, xlib);
        XESetWireToEvent(display, type, current);
        all = all && current == xlib;
    }
    return all;
}

// Loads the plug-in, starts it and sends one message through `port`: the send shows the plug-in's status
// window, and its event hook and label types go into the toolkit.
void LoadAndSend(int port, void*& handle, fmx::ExternCallProc& entry) {
    handle = dlopen(DOVRANE_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    entry = reinterpret_cast<fmx::ExternCallProc>(dlsym(handle, fmx::kEntryPointName));
    ASSERT_NE(entry, nullptr);
    fmx::CallBlock block{};
    block.apiVersion = 57;
    block.currentEnv = &hostsim::Host::CurrentEnvironment;
    block.whichCall = fmx::kFMXT_Init;
    entry(&block);
    ASSERT_EQ(block.result, 52);
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"Host", "127.0.0.1"},
                                     {"Port", std::to_string(port)},
                                     {"From", "pat@example.test"}})
        ASSERT_EQ(Evaluate("Dovrane_Configure(\"Set\"; \"" + key + "\"; \"" + value + "\")"),
                  "Preference Set.");
    ASSERT_EQ(Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"Subject\"; \"Body\")"),
              "Email Sent Successfully.");
    ASSERT_NE(Fl::event_dispatch(), nullptr) << "the status window did not come up";
}

// A host process on a private Xvfb server, with folders of its own and a mail sink.
class ToolkitAfterUnload : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbDisplay::Start()) GTEST_SKIP() << "no Xvfb";
        char pattern[] = "/tmp/dovrane-toolkit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* dir : {"/home/Desktop", "/data", "/run", "/tmp", "/mail"})
            std::filesystem::create_directories(root + dir);
        env.Set("HOME", root + "/home");
        env.Set("XDG_DATA_HOME", root + "/data");
        env.Set("XDG_RUNTIME_DIR", root + "/run");
        env.Set("TMPDIR", root + "/tmp");
    }
    void TearDown() override {
        env.Restore();
        if (root.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        XvfbDisplay::Stop();
    }
    std::string root;
    test_support::ScopedEnvironment env;
};

TEST_F(ToolkitAfterUnload, TheHostsWindowsKeepWorking) {
    {
        integration::PeerProcess server("../integration/mail_sink.py", {root + "/mail"});

        // The host's window is up before the plug-in comes.
        fl_open_display();
        auto* window = new HostWindow;
        auto* label = new Fl_Box(10, 10, 220, 40, "Host label");
        window->end();
        window->show();
        ASSERT_TRUE(PumpUntil([&] { return window->draws > 0; }));

        XSetErrorHandler(HostsErrorHandler);
        void* handle = nullptr;
        fmx::ExternCallProc entry = nullptr;
        ASSERT_NO_FATAL_FAILURE(LoadAndSend(server.Port(), handle, entry));
        fmx::CallBlock block{};
        block.apiVersion = 57;
        block.currentEnv = &hostsim::Host::CurrentEnvironment;
        // On the host's connection the toolkit's calls into Xlib are left as they are.
        void** setValues = gui::fltk::ToolkitImportEntry("XSetICValues");
        ASSERT_NE(setValues, nullptr);
        EXPECT_EQ(*setValues, reinterpret_cast<void*>(&XSetICValues));
        block.whichCall = fmx::kFMXT_Shutdown;
        entry(&block);
        EXPECT_EQ(Fl::event_dispatch(), nullptr) << "the plug-in's event hook is still in place";
        // The file itself stays mapped (a thread of its own ran in it); what it put into the toolkit is out.
        dlclose(handle);
        EXPECT_TRUE(XlibConvertsWatchedEvents(fl_display));
        // No error handler of the plug-in's is left in: the host's own refusal reaches the host's.
        EXPECT_EQ(XSetErrorHandler(HostsErrorHandler), HostsErrorHandler);
        const Window gone =
            XCreateSimpleWindow(fl_display, RootWindow(fl_display, fl_screen), 0, 0, 5, 5, 0, 0, 0);
        XDestroyWindow(fl_display, gone);
        XMapWindow(fl_display, gone);
        XSync(fl_display, False);
        EXPECT_EQ(gHostsRefusals, 1);

        // The host's loop goes on: its window redraws, a label of the type the plug-in had used draws
        // as a plain label, and a click reaches the host's window.
        label->labeltype(FL_FREE_LABELTYPE);
        const int draws = window->draws;
        window->redraw();
        EXPECT_TRUE(PumpUntil([&] { return window->draws > draws; }));
        XWarpPointer(XvfbDisplay::display, 0, DefaultRootWindow(XvfbDisplay::display), 0, 0, 0, 0,
                     window->x() + 120, window->y() + 90);
        XTestFakeButtonEvent(XvfbDisplay::display, 1, True, 0);
        XTestFakeButtonEvent(XvfbDisplay::display, 1, False, 0);
        XFlush(XvfbDisplay::display);
        EXPECT_TRUE(PumpUntil([&] { return window->pushes > 0; }));
        window->hide();
        delete window;
    }
}

// A host that links the toolkit but leaves the display to the plug-in, started, used and shut down
// several times: while the plug-in uses the toolkit on its own connection, the toolkit's setting of an
// input context's values passes the plug-in's guard; after each shutdown and unload the toolkit's entry
// holds again what it held before (Xlib's function, or the toolkit's own stub where the loader binds it
// lazily: nothing of the plug-in's is reached from it), and the host's own window works on the
// connection the plug-in left open.
TEST_F(ToolkitAfterUnload, AHostThatLeftTheDisplayToThePlugInGetsTheToolkitBackAfterEachShutdown) {
    integration::PeerProcess server("../integration/mail_sink.py", {root + "/mail"});
    void** setValues = gui::fltk::ToolkitImportEntry("XSetICValues");
    ASSERT_NE(setValues, nullptr);
    const auto xlib = reinterpret_cast<void*>(&XSetICValues);
    void* const found = *setValues;
    if (const char* lazy = std::getenv(test_support::kLazyToolkit)) {
        ASSERT_EQ(std::filesystem::path(test_support::ObjectHolding(reinterpret_cast<void*>(&fl_handle)))
                      .parent_path(),
                  lazy)
            << "the copy was not loaded";
        ASSERT_NE(found, xlib) << "the loader bound the copy's entry at load";
    } else {
        EXPECT_EQ(found, xlib);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        void* handle = nullptr;
        fmx::ExternCallProc entry = nullptr;
        ASSERT_NO_FATAL_FAILURE(LoadAndSend(server.Port(), handle, entry));
        EXPECT_NE(*setValues, found) << "the plug-in's connection is not guarded";
        EXPECT_NE(*setValues, xlib) << "the plug-in's connection is not guarded";
        // While it is loaded, the plug-in watches what its connection reads.
        ASSERT_NE(fl_display, nullptr);
        EXPECT_FALSE(XlibConvertsWatchedEvents(fl_display));
        fmx::CallBlock block{};
        block.apiVersion = 57;
        block.currentEnv = &hostsim::Host::CurrentEnvironment;
        block.whichCall = fmx::kFMXT_Shutdown;
        entry(&block);
        EXPECT_EQ(*setValues, found);
        dlclose(handle);
        EXPECT_EQ(*setValues, found);
        EXPECT_TRUE(XlibConvertsWatchedEvents(fl_display));
    }
    ASSERT_NE(fl_display, nullptr);
    auto* window = new HostWindow;
    window->end();
    window->show();
    EXPECT_TRUE(PumpUntil([&] { return window->draws > 0; }));
    window->hide();
    delete window;
}

// The same with a copy of the system's toolkit library that the loader binds lazily (a toolkit built
// so): the toolkit's entry, not bound yet when the plug-in first uses the toolkit, is guarded too, and
// given back unbound.
TEST_F(ToolkitAfterUnload, ALazilyBoundToolkitIsGuardedAndGivenBackAsItWas) {
    if (std::getenv(test_support::kLazyToolkit)) GTEST_SKIP() << "the run with the lazily bound copy";
    const std::string folder = root + "/lazy";
    ASSERT_EQ(test_support::WriteLazilyBoundCopy(
                  test_support::ObjectHolding(reinterpret_cast<void*>(&fl_handle)), folder),
              "");
    const test_support::RunAgain run = test_support::RunAgainWith(
        folder, "ToolkitAfterUnload.AHostThatLeftTheDisplayToThePlugInGetsTheToolkitBackAfterEachShutdown",
        test_support::kLazyToolkit, root + "/lazy-run.txt", 240000);
    if (run.Skipped()) GTEST_SKIP() << run.said;
    EXPECT_EQ(run.Failure(), "");
}

}  // namespace
