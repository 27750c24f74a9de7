#pragma once
// A private Xvfb server for the tests of real windows, and the user's hands on it (XTest).
// Include after every other header: Xlib's macros (None, Bool, Status) break many headers.
#include <gtest/gtest.h>

#include "support/ScopedEnvironment.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui/Backend.h"
#include "gui/Control.h"
#include "gui/Form.h"
#include "gui/Timer.h"

class XvfbDisplay {
public:
    // Starts Xvfb on a free display number with HOME and XDG_* in a sandbox, and points DISPLAY at
    // it until Stop. False (and nothing running) when Xvfb is missing or does not start.
    static bool Start() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        sandbox = std::filesystem::temp_directory_path() / ("dovrane-display-" + std::to_string(getpid()));
        std::filesystem::create_directories(sandbox);
        environment.Set("HOME", sandbox);
        environment.Set("XDG_CONFIG_HOME", sandbox);
        environment.Set("XDG_DATA_HOME", sandbox);
        UseOwnFonts();
        return StartServer();
    }
    // The fonts the tests draw with, and only those (whatever else the machine has installed): DejaVu
    // for Latin text, Noto Sans CJK for Korean, Japanese and Chinese. No font of the set holds the
    // private-use characters. The set is read once per process, when text is first drawn.
    static void UseOwnFonts() {
        const std::filesystem::path fonts = sandbox / "fonts";
        std::filesystem::create_directories(fonts);
        std::error_code ignored;
        for (const char* folder : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/opentype/noto"})
            for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("DejaVu", 0) == 0 || name.rfind("NotoSansCJK-", 0) == 0)
                    std::filesystem::create_symlink(entry.path(), fonts / name, ignored);
            }
        std::ofstream conf(sandbox / "fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
             << "<dir>" << fonts.string() << "</dir>\n<cachedir>" << (sandbox / "fontconfig").string()
             << "</cachedir>\n<rescan><int>0</int></rescan>\n";
        for (const auto& [generic, family] : {std::pair<const char*, const char*>{"sans", "DejaVu Sans"},
                                              {"sans-serif", "DejaVu Sans"},
                                              {"serif", "DejaVu Serif"},
                                              {"mono", "DejaVu Sans Mono"},
                                              {"monospace", "DejaVu Sans Mono"}})
            conf << "<alias binding=\"same\"><family>" << generic << "</family><prefer><family>" << family
                 << "</family><family>Noto Sans CJK JP</family></prefer></alias>\n";
        conf << "</fontconfig>\n";
        conf.close();
        environment.Set("FONTCONFIG_FILE", sandbox / "fonts.conf");
    }
    // The display's server goes away (with every connection to it, the program's own windows' too) and
    // a new one starts on a free display number, which DISPLAY names from then on. False when it does not
    // start.
    static bool RestartServer() {
        StopServer();
        return StartServer();
    }
    // The display's server goes away (with every connection to it); none runs until StartServer.
    static void StopServer() {
        if (display) XCloseDisplay(display);
        display = nullptr;
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        server = 0;
    }
    // Starts the server itself and opens the tests' own connection to it: with the screens `screens` (Xvfb's
    // "-screen" arguments), on the screen `screen` of them, which DISPLAY names.
    static bool StartServer(const std::vector<std::string>& screens = {"-screen", "0", "1024x768x24"},
                            int screen = 0) {
        // The server picks a free display number itself and writes it down the pipe once it listens:
        // test programs started at the same moment never share a server.
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        std::string fd = std::to_string(pipeFds[1]);
        std::vector<const char*> argv = {"/usr/bin/Xvfb", "-displayfd", fd.c_str()};
        for (const std::string& argument : screens) argv.push_back(argument.c_str());
        for (const char* argument : {"-nolisten", "tcp"}) argv.push_back(argument);
        argv.push_back(nullptr);
        // The server dies with the test program, even when the program crashes.
        server = fork();
        if (server < 0) {
            close(pipeFds[0]);
            close(pipeFds[1]);
            return false;
        }
        if (server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(pipeFds[0]);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execv(argv[0], const_cast<char**>(argv.data()));
            _exit(127);
        }
        close(pipeFds[1]);
        // The number, a line; the pipe ends early when the server does not start, and a server that
        // has said nothing in 30 seconds is given up.
        std::string number;
        char ch = 0;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd ready{pipeFds[0], POLLIN, 0};
            if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) break;
            if (read(pipeFds[0], &ch, 1) != 1 || ch == '\n') break;
            number += ch;
        }
        close(pipeFds[0]);
        if (ch == '\n' && !number.empty()) {
            std::string name = ":" + number + (screen ? "." + std::to_string(screen) : "");
            display = XOpenDisplay(name.c_str());
            if (display) environment.Set("DISPLAY", name);
        }
        if (!display) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
            server = 0;
        }
        return display != nullptr;
    }
    // Starts the window manager (openbox) on the display and waits until it manages windows. False
    // (and nothing running) when it is not installed or does not come up within 30 seconds.
    static bool StartWindowManager() {
        if (!display || access("/usr/bin/openbox", X_OK) != 0) return false;
        // Its own settings, with no pop-up on a desktop switch (it would lie over the windows for a
        // while) and no animation.
        std::string config = (sandbox / "openbox-rc.xml").string();
        {
            std::ifstream in("/etc/xdg/openbox/rc.xml");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto replace = [&text](const std::string& from, const std::string& to) {
                if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
            };
            replace("<popupTime>875</popupTime>", "<popupTime>0</popupTime>");
            replace("<animateIconify>yes</animateIconify>", "<animateIconify>no</animateIconify>");
            std::ofstream(config) << text;
        }
        // What it says (warnings, the message of an abort) goes to a file in the sandbox: a walk that
        // loses it prints it (ManagerGone).
        return StartWindowManager({"/usr/bin/openbox", "--sm-disable", "--config-file", config});
    }
    // Starts another window manager (its program and arguments) the same way. False when the program is
    // not installed or does not manage windows within 30 seconds.
    static bool StartWindowManager(const std::vector<std::string>& command) {
        if (!display || manager > 0 || command.empty() || access(command[0].c_str(), X_OK) != 0) return false;
        managerLog = sandbox / (std::filesystem::path(command[0]).filename().string() + ".log");
        managerStatus = -1;
        manager = Spawn(command, managerLog);
        if (manager <= 0) return manager = 0, false;
        // It manages windows once a window mapped now is framed by it and shown.
        Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(display, probe);
        XFlush(display);
        auto framed = [probe] {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, probe, &root, &parent, &children, &count)) return false;
            if (children) XFree(children);
            return parent != root && Viewable(probe);
        };
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!WindowManagerRuns() || !framed()) {
            const bool ended = !ManagerGone().empty();
            const bool late = !ended && std::chrono::steady_clock::now() >= end;
            if (late || ended) {
                XDestroyWindow(display, probe);
                if (late) {
                    kill(manager, SIGKILL);
                    waitpid(manager, nullptr, 0);
                }
                // Why, for the test's failure.
                std::fprintf(stderr, "%s did not come up: %s\n", command[0].c_str(),
                             late ? ("not managing windows after 30 s; its stderr:\n" + ManagerSaid()).c_str()
                                  : ManagerGone().c_str());
                manager = 0;
                managerStatus = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XDestroyWindow(display, probe);
        XSync(display, False);
        return true;
    }
    // Ends the window manager that was started (its frames go with it) and waits until it has gone; the
    // work area it published goes too, so that the next one's is not mistaken for it.
    static void StopWindowManager() {
        // Asked to end, then made to (fluxbox may wait for ever on its way out).
        if (manager > 0 && managerStatus < 0) {
            kill(manager, SIGTERM);
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(manager, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= end) {
                    kill(manager, SIGKILL);
                    waitpid(manager, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        manager = 0;
        managerStatus = -1;
        if (!display) return;
        XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False));
        XSync(display, False);
    }
    // Stops the window manager (SIGSTOP, as one that hangs) at a moment it holds no grab of the server.
    // Stopped inside a grab (fluxbox grabs the server while it frames a window), it would stop every
    // other client with it, the test and the plug-in alike, as it would any desktop. The server is asked
    // a question on a connection of its own: when no answer comes within a second (a grab, or a server
    // that is busy), the manager is let go until the answer comes and stopped again. The server's answer
    // says the manager held no grab then; a grab it had sent and the server had not yet taken would
    // still be taken (not seen with fluxbox, whose requests before a grab are few). False when the
    // manager cannot be stopped (ManagerGone says why when it ended).
    static bool StopWindowManagerOutsideAGrab() {
        if (!display || manager <= 0 || managerStatus >= 0) return false;
        Display* other = XOpenDisplay(DisplayString(display));
        if (!other) return false;
        bool stopped = false;
        for (int attempt = 0; attempt < 100 && !stopped; ++attempt) {
            int status = 0;
            if (kill(manager, SIGSTOP) != 0 || waitpid(manager, &status, WUNTRACED) != manager) break;
            if (!WIFSTOPPED(status)) {
                managerStatus = status;
                break;
            }
            std::mutex lock;
            std::condition_variable changed;
            bool answered = false;
            std::thread ask([&] {
                XSync(other, False);
                std::lock_guard<std::mutex> hold(lock);
                answered = true;
                changed.notify_all();
            });
            {
                std::unique_lock<std::mutex> hold(lock);
                stopped = changed.wait_for(hold, std::chrono::seconds(1), [&] { return answered; });
            }
            if (!stopped) {
                std::printf("No answer from the server within a second of stopping the window manager (its "
                            "grab, or a busy server): let go and stopped again\n");
                kill(manager, SIGCONT);
            }
            ask.join();
        }
        XCloseDisplay(other);
        return stopped;
    }
    // Runs a program on the display (a panel, a window manager) that dies with the test program, its
    // stdout dropped and its stderr in `log`; its process id, or 0 when it cannot be started.
    static pid_t Spawn(const std::vector<std::string>& command, const std::filesystem::path& log) {
        std::vector<const char*> argv;
        for (const std::string& argument : command) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        pid_t child = fork();
        if (child < 0) return 0;
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int devnull = open("/dev/null", O_RDWR);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(devnull, 1);
            dup2(out >= 0 ? out : devnull, 2);
            execv(argv[0], const_cast<char**>(argv.data()));
            _exit(127);
        }
        return child;
    }
    // The window manager that was started has ended: its exit status and what it wrote to stderr, for a
    // test's failure message; "" while it runs (or when none was started).
    static std::string ManagerGone() {
        if (manager > 0 && managerStatus < 0) {
            int status = 0;
            if (waitpid(manager, &status, WNOHANG) != manager) return "";
            managerStatus = status;
        }
        if (managerStatus < 0) return "";
        std::string how = WIFSIGNALED(managerStatus)
                              ? "killed by signal " + std::to_string(WTERMSIG(managerStatus)) + " (" +
                                    strsignal(WTERMSIG(managerStatus)) + ")"
                              : "exited with status " + std::to_string(WEXITSTATUS(managerStatus));
        return "the window manager " + how + "; its stderr:\n" + ManagerSaid();
    }
    // What the window manager has written to stderr so far.
    static std::string ManagerSaid() {
        std::ifstream in(managerLog);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Asks the window manager for the frame it would give a new, unmapped window of the tests' own (the
    // request a client makes before it maps a window) and answers that window. The manager answers with
    // _NET_FRAME_EXTENTS on it (FrameExtentsSet) once it has taken every request sent before: a marker
    // behind a burst of requests that changes nothing on the screen. XDestroyWindow it once answered.
    static Window RequestFrameExtents() {
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
        event.xclient.format = 32;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
                   &event);
        XFlush(display);
        return window;
    }
    static bool FrameExtentsSet(Window window) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool set = XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                                      XA_CARDINAL, &actual, &format, &count, &after, &data) == Success &&
                   data && format == 32 && count == 4;
        if (data) XFree(data);
        return set;
    }
    // A window manager has said that it runs (its check window on the root exists).
    static bool WindowManagerRuns() {
        Window check = 0;
        if (!RootWindowProperty("_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check)) return false;
        // One left behind by a manager that has ended is gone.
        bool runs = false;
        IgnoringGoneWindows([&] {
            XWindowAttributes attributes;
            runs = check != 0 && XGetWindowAttributes(display, check, &attributes);
        });
        return runs;
    }
    // What the window manager leaves to windows on the current desktop (_NET_WORKAREA's first rectangle);
    // empty when it says nothing.
    static gui::Rect WorkArea() {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        gui::Rect area{};
        if (XGetWindowProperty(display, DefaultRootWindow(display),
                               XInternAtom(display, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                               &actual, &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 4) {
            auto* r = reinterpret_cast<long*>(data);
            area = {static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[0] + r[2]),
                    static_cast<int>(r[1] + r[3])};
        }
        if (data) XFree(data);
        return area;
    }
    // A 32-bit property of the root window (the first value); false when it is not there.
    static bool RootWindowProperty(const char* name, Atom type, unsigned long* value) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1,
                                        False, type, &actual, &format, &count, &after, &data) == Success &&
                     data && format == 32 && count == 1;
        if (found) *value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return found;
    }
    // Asks the window manager, as a pager does, to make the desktop `index` the current one.
    static void SwitchDesktop(long index) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = DefaultRootWindow(display);
        event.xclient.message_type = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = index;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
                   &event);
        XFlush(display);
    }
    // The number of desktops the window manager keeps, and the request (as a pager makes) for another.
    static long Desktops() {
        unsigned long count = 0;
        return RootWindowProperty("_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL, &count) ? static_cast<long>(count) : -1;
    }
    static void SetDesktops(long count) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = DefaultRootWindow(display);
        event.xclient.message_type = XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = count;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
                   &event);
        XFlush(display);
    }
    static long CurrentDesktop() {
        unsigned long index = 0;
        return RootWindowProperty("_NET_CURRENT_DESKTOP", XA_CARDINAL, &index) ? static_cast<long>(index) : -1;
    }
    // Takes a window of ours off the screen as a window manager does: minimized through the manager when
    // one runs, else unmapped.
    static void Minimize(Window window) {
        if (window == 0) return;  // not on the screen (yet, or any more): nothing to act on
        if (manager > 0)
            XIconifyWindow(display, window, DefaultScreen(display));
        else
            XUnmapWindow(display, window);
        XFlush(display);
    }
    // Brings it back: through the manager (activated, as a task bar does) when one runs, else mapped.
    static void Restore(Window window) {
        if (window == 0) return;  // not on the screen (yet, or any more): nothing to act on
        if (manager > 0) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // from a pager
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
                       &event);
        } else {
            XMapWindow(display, window);
        }
        XFlush(display);
    }
    // Raises a window to the top: through the manager (a restack request, as a pager makes) when one runs.
    static void Raise(Window window) {
        if (window == 0) return;  // not on the screen (yet, or any more): nothing to act on
        if (manager > 0) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display, "_NET_RESTACK_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // from a pager
            event.xclient.data.l[1] = 0;  // no sibling
            event.xclient.data.l[2] = Above;
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
                       &event);
        } else {
            XRaiseWindow(display, window);
        }
        XFlush(display);
    }
    // The mapped top-level windows (children of the root), bottom to top, with their places and sizes.
    static std::vector<std::pair<Window, XWindowAttributes>> MappedTopWindows() {
        std::vector<std::pair<Window, XWindowAttributes>> mapped;
        IgnoringGoneWindows([&] {
            Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, root, &root, &parent, &children, &count)) return;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                    mapped.emplace_back(children[i], a);
            }
            if (children) XFree(children);
        });
        return mapped;
    }
    // The window the server gives the keyboard to now (0 when none).
    static Window KeyboardWindow() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus;
    }
    static bool Viewable(Window window) {
        XWindowAttributes attributes;
        bool viewable = false;
        IgnoringGoneWindows([&] {
            viewable = window && XGetWindowAttributes(display, window, &attributes) &&
                       attributes.map_state == IsViewable;
        });
        return viewable;
    }
    // Runs `look` over windows that may go away meanwhile (the window manager's, a closing menu's): an
    // error about a window that is gone makes a call fail instead of ending the program.
    static void IgnoringGoneWindows(const std::function<void()>& look) {
        XSync(display, False);
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
            if (error->error_code != BadWindow && error->error_code != BadDrawable)
                std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
            return 0;
        });
        look();
        XSync(display, False);
        XSetErrorHandler(previous);
    }

    // The X window of a shown form: the viewable window whose place on the screen and size are the form's
    // client area and that takes the window manager's protocols (a frame of the manager does not). 0 when
    // there is none (not yet, or no longer, on the screen).
    static Window WindowOf(const gui::Form& form) {
        gui::Rect area = ClientArea(form);
        Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        Window found = 0;
        std::function<void(Window)> visit = [&](Window parent) {
            Window root = 0, up = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a;
                if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
                int x = 0, y = 0;
                Window child = 0;
                XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
                int n = 0;
                Atom* atoms = XListProperties(display, children[i], &n);
                bool takesProtocols = atoms && std::find(atoms, atoms + n, protocols) != atoms + n;
                if (atoms) XFree(atoms);
                if (takesProtocols && x == area.Left && y == area.Top && a.width == area.Right - area.Left &&
                    a.height == area.Bottom - area.Top)
                    found = children[i];
                else if (!takesProtocols)
                    visit(children[i]);
            }
            if (children) XFree(children);
        };
        IgnoringGoneWindows([&] { visit(DefaultRootWindow(display)); });
        return found;
    }
    // The child of the root that holds a window (the window itself, or the manager's frame around it).
    static Window TopLevelOf(Window window) {
        Window root = DefaultRootWindow(display), found = 0;
        IgnoringGoneWindows([&] {
            while (window && !found) {
                Window r = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (!XQueryTree(display, window, &r, &parent, &children, &count)) return;
                if (children) XFree(children);
                if (parent == root) found = window;
                window = parent;
            }
        });
        return found;
    }

    // Puts the pointer and the keyboard back where a new server has them: the pointer in the middle of
    // the screen, and the keyboard following the pointer (a window manager that runs hands it on itself).
    // A test before this one in the process left the pointer where it last clicked, and the keyboard it
    // gave to a window went back to the root with that window: keys typed into a new window before the
    // server has given it the keyboard would reach what lies under the pointer, not what they reach in a
    // process of their own.
    static void ResetInput() {
        if (!display) return;
        const int screen = DefaultScreen(display);
        XTestFakeMotionEvent(display, screen, DisplayWidth(display, screen) / 2,
                             DisplayHeight(display, screen) / 2, 0);
        if (manager == 0) XSetInputFocus(display, PointerRoot, RevertToNone, CurrentTime);
        XSync(display, False);
    }

    static void Stop() {
        if (manager > 0 && managerStatus < 0) {
            kill(manager, SIGTERM);
            waitpid(manager, nullptr, 0);
        }
        manager = 0;
        managerStatus = -1;
        if (display) XCloseDisplay(display);
        display = nullptr;
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        server = 0;
        if (!sandbox.empty()) std::filesystem::remove_all(sandbox);
        environment.Restore();
    }

    // Runs the event loop until `done` or 30 seconds have passed (a loaded machine may take that
    // long to map and draw a window).
    static bool PumpUntil(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            gui::CurrentBackend().ProcessEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    static void MoveTo(gui::Point p) {
        XTestFakeMotionEvent(display, DefaultScreen(display), p.X, p.Y, 0);
        XFlush(display);
    }
    static void Click(gui::Control& control) {
        MoveTo(control.Parent()->ClientToScreen(
            {control.Left() + control.Width() / 2, control.Top() + control.Height() / 2}));
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
    }
    // Presses (down true) or releases the first mouse button where the pointer is.
    static void Button(bool down) {
        XTestFakeButtonEvent(display, 1, down ? True : False, 0);
        XFlush(display);
    }
    static void Key(KeySym sym) {
        KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
    }
    // A key pressed while `modifier` (XK_Shift_L, XK_Control_L) is held down.
    static void KeyWith(KeySym modifier, KeySym sym) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, 0);
        Key(sym);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), False, 0);
        XFlush(display);
    }
    // Presses (down true) or releases a key and waits until the server has taken it, so that the
    // keyboard's state already shows it.
    static void HoldKey(KeySym sym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, 0);
        XSync(display, False);
    }
    // The width of what is drawn in a screen rectangle: the horizontal extent of the pixels whose
    // colour is not the rectangle's most common one (its background); 0 when there are none.
    static int InkWidth(gui::Rect r) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), r.Left, r.Top, r.Right - r.Left,
                                  r.Bottom - r.Top, AllPlanes, ZPixmap);
        if (!image) return 0;
        std::map<unsigned long, int> counts;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) ++counts[XGetPixel(image, x, y)];
        unsigned long background = 0;
        int most = -1;
        for (const auto& [colour, count] : counts)
            if (count > most) most = count, background = colour;
        int left = image->width, right = -1;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                if (XGetPixel(image, x, y) != background)
                    left = std::min(left, x), right = std::max(right, x);
        XDestroyImage(image);
        return right < left ? 0 : right - left + 1;
    }
    // The screen's pixels in a rectangle, row by row (empty when they cannot be read).
    static std::vector<unsigned long> Pixels(gui::Rect r) {
        std::vector<unsigned long> pixels;
        XImage* image = XGetImage(display, DefaultRootWindow(display), r.Left, r.Top, r.Right - r.Left,
                                  r.Bottom - r.Top, AllPlanes, ZPixmap);
        if (!image) return pixels;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) pixels.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
        return pixels;
    }
    // The screen rectangle of a form's client area, for Screenshot and ShotOnceDrawn.
    static gui::Rect ClientArea(const gui::Form& form) {
        gui::Point origin = form.ClientToScreen({0, 0});
        return {origin.X, origin.Y, origin.X + form.ClientWidth(), origin.Y + form.ClientHeight()};
    }
    // Reads the screen's pixels in a rectangle, writes them to a PPM file next to the test program
    // (in the build tree) and answers the number of distinct colours.
    static int Screenshot(gui::Rect r, const std::string& file) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), r.Left, r.Top, r.Right - r.Left,
                                  r.Bottom - r.Top, AllPlanes, ZPixmap);
        if (!image) return 0;
        std::set<unsigned long> colours;
        std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        std::FILE* out = std::fopen((folder / file).c_str(), "wb");
        if (out) std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                colours.insert(pixel);
                unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                        static_cast<unsigned char>(pixel >> 8),
                                        static_cast<unsigned char>(pixel)};
                if (out) std::fwrite(rgb, 1, 3, out);
            }
        }
        if (out) std::fclose(out);
        XDestroyImage(image);
        return static_cast<int>(colours.size());
    }

    // For a timer's call-back inside a modal run: takes the screenshot (as Screenshot) and answers
    // true once it shows more than minColours colours, the window being drawn; false while it is
    // still blank and *tries is below 100, so that the call-back returns and tries again on its next
    // tick. *colours gets the count of the last screenshot.
    static bool ShotOnceDrawn(gui::Rect r, const std::string& file, int minColours, int* tries, int* colours) {
        *colours = Screenshot(r, file);
        return *colours > minColours || ++*tries >= 100;
    }

    static inline Display* display = nullptr;
    static inline pid_t server = 0;
    static inline pid_t manager = 0;  // the window manager, when one was started
    static inline int managerStatus = -1;  // its wait status once it has ended (ManagerGone)
    static inline std::filesystem::path managerLog;  // its stderr
    static inline std::filesystem::path sandbox;
    static inline test_support::ScopedEnvironment environment;  // what Start changed
};

// The user's steps while a modal run goes on, played by a timer: each step waits until its condition
// holds (the step before has shown in the model or the toolkit), then acts; after the last step, `done`
// runs on every tick until the run ends. A step that waits half a minute is given up: StoppedAt names
// it and `done` runs from then on, so that the run ends and the test's expectations say what failed.
class ScriptedSteps {
public:
    // `retry`: the act is repeated every second while the condition fails (a click or key that
    // reaches a window the server has not yet shown is lost).
    ScriptedSteps& Then(std::string name, std::function<bool()> ready, std::function<void()> act,
                        bool retry = false) {
        steps_.push_back({std::move(name), std::move(ready), std::move(act), retry});
        return *this;
    }
    void Start(std::function<void()> done) {
        done_ = std::move(done);
        timer_.Interval = 50;
        timer_.OnTimer = [this](gui::Timer*) { Tick(); };
        timer_.SetEnabled(true);
    }
    void Stop() { timer_.SetEnabled(false); }
    std::string StoppedAt;

private:
    struct Step {
        std::string name;
        std::function<bool()> ready;
        std::function<void()> act;
        bool retry;
    };
    void Tick() {
        if (next_ >= steps_.size() || !StoppedAt.empty()) return done_();
        Step& step = steps_[next_];
        if (!step.ready()) {
            ++waited_;
            // A window manager that has ended answers nothing more: the walk stops at once and says why.
            if (std::string gone = XvfbDisplay::ManagerGone(); !gone.empty()) {
                StoppedAt = step.name + ": " + gone;
            } else if (waited_ >= 600) {
                StoppedAt = step.name;
                if (XvfbDisplay::manager > 0) StoppedAt += "; the window manager's stderr:\n" + XvfbDisplay::ManagerSaid();
            }
            // The act of the step before is repeated for a step that asked for it.
            if (next_ > 0 && steps_[next_ - 1].retry && waited_ % 20 == 0) steps_[next_ - 1].act();
            return;
        }
        waited_ = 0;
        ++next_;
        // DOVRANE_TRACE_STEPS set: each step is named as it acts (where a long walk stands).
        if (std::getenv("DOVRANE_TRACE_STEPS")) std::fprintf(stderr, "step: %s\n", step.name.c_str());
        step.act();
    }
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int waited_ = 0;
    std::function<void()> done_;
    gui::Timer timer_;
};

// A bound on a test that drives a modal run: a window that never answers keeps the host in its modal
// loop for ever, so when the run has not ended within the bound the watchdog prints the log of what the
// test did and ends the program (the test fails). The run ends with the watchdog's destruction.
class Watchdog {
public:
    explicit Watchdog(int seconds, const std::vector<std::string>& log)
        : thread_([this, seconds, &log] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) return;
              std::fprintf(stderr, "The run did not end within %d seconds; the host hung after:\n", seconds);
              for (const std::string& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
              std::fflush(stderr);
              _exit(1);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// The fixture of the tests of real windows: the display runs for the whole suite; each test is
// skipped without it, and starts on the real backend with the pointer and the keyboard as a new server
// has them.
class XvfbDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XvfbDisplay::Start(); }
    static void TearDownTestSuite() { XvfbDisplay::Stop(); }
    void SetUp() override {
        if (!XvfbDisplay::display) GTEST_SKIP() << "Xvfb is not available";
        gui::SetBackend(nullptr);
        XvfbDisplay::ResetInput();
    }
};
