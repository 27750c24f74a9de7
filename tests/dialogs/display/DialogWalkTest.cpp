// A walk over every box and chooser the compose and configuration dialogs open, on a private Xvfb
// display through the real toolkit: each is opened from its menu entry or button, first on a fresh
// dialog and then again after each pop-up menu of the dialog has been opened and closed, and answered
// once by keys, once by mouse and once by the window manager's close; on the fresh dialog each box is
// first minimized (and, under a window manager, sent off by a desktop switch) or hidden together with
// the dialog, and must come back still up. The walks run without a window manager and again under
// openbox; the dialog itself is minimized with a letter typed, which must still be there once it is
// restored. Every wait polls for the state it needs. While it is up, a box must be
// the topmost window, marked transient for the dialog and modal, and hold the keyboard focus; once it
// is answered, the focus is back on the dialog's focused control. A watchdog bounds the whole walk: a
// box that never answers would keep the host in its modal loop for ever, so the watchdog ends the
// program with the walk's log.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "gui/FileChooser.h"
#include "gui/Timer.h"
#include "message/clsSMTPEmail.h"
#include "os/SystemCodePage.h"
#include "windows/DWMessageDialog.h"
#include "windows/clsControlTag.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsNewCfgDlg.h"
#include "windows/clsSimpleEmailDialogHelper.h"

// Last: Xlib's macros must not reach the other headers.
#include "DialogDisplayTest.h"

namespace {

Window WindowOf(const gui::Form& form) {
    return XvfbDisplay::WindowOf(form);
}

// The topmost mapped child of the root (a window of ours, or the window manager's frame around one) that
// covers a screen point.
Window TopWindowAt(gui::Point p) {
    Window found = 0;
    for (const auto& [window, a] : XvfbDisplay::MappedTopWindows())
        if (p.X >= a.x && p.X < a.x + a.width && p.Y >= a.y && p.Y < a.y + a.height) found = window;
    return found;
}

bool MarkedModal(Window window) {
    Atom state = XInternAtom(XvfbDisplay::display, "_NET_WM_STATE", False);
    Atom modal = XInternAtom(XvfbDisplay::display, "_NET_WM_STATE_MODAL", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(XvfbDisplay::display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == modal;
    }
    if (data) XFree(data);
    return found;
}

void ClickAt(gui::Point p, unsigned button) {
    XvfbDisplay::MoveTo(p);
    XTestFakeButtonEvent(XvfbDisplay::display, button, True, 0);
    XTestFakeButtonEvent(XvfbDisplay::display, button, False, 0);
    XFlush(XvfbDisplay::display);
}

gui::Point CentreOf(gui::Control& control) {
    return control.Parent()->ClientToScreen(
        {control.Left() + control.Width() / 2, control.Top() + control.Height() / 2});
}

std::string TextOf(gui::Control* control) {
    auto* edit = dynamic_cast<gui::CustomEdit*>(control);
    return edit ? os::SystemCodePage::FromWide(edit->Text()) : std::string("?");
}

// How a box is answered (and how what opens it is chosen: by keys for Keys, else by mouse).
enum class Answer { Keys, Mouse, Close };

// What the window manager does to a box before it is answered: nothing; the box minimized and restored
// (and, with a window manager, taken away by a switch to another desktop and back); the dialog beneath it
// minimized, which hides the box along with it, and restored alone.
enum class Hide { Nothing, Box, WithDialog };

std::string NameOf(Answer how) {
    return how == Answer::Keys ? " by keys" : how == Answer::Mouse ? " by mouse" : " by the window manager's close";
}

// The window manager's close of a window: WM_DELETE_WINDOW sent to it.
void SendClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(XvfbDisplay::display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(XvfbDisplay::display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(XvfbDisplay::display, window, False, NoEventMask, &event);
    XFlush(XvfbDisplay::display);
}

// The walk over one dialog: steps built up front and played by ScriptedSteps while the dialog runs.
class Walk {
public:
    // `name` starts the names of the screenshots.
    Walk(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}

    clsDynamicWindow* Dialog() const { return dialog_; }
    gui::Control* Control(int id) const { return dialog_ ? clsDynamicWindow::FindControl(dialog_, id) : nullptr; }

    // Waits for the dialog to be shown and drawn.
    void Start() {
        steps_.Then(
            "dialog shown",
            [this] {
                dialog_ = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                return dialog_ && XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*dialog_), name_ + "-walk.ppm") > 3;
            },
            [] {});
    }

    // A pop-up menu opened by a click of `button` on the centre of the control `id`, then closed: with
    // Escape when pick is 0, else by picking its entry `pick` (1 the first; separators are no entries,
    // and draw no label), with Down and Return when byKeys, else with a click on its label. Unless the
    // entry opens a box, the walk goes on once the menu's window is gone. The toolkit runs a menu in a
    // loop of its own (it holds the pointer and the keyboard while it is open): that loop, not a window
    // on the screen, says whether the menu is open, as a field's hint is a window without a frame too.
    void PopupMenu(const std::string& name, int id, unsigned button, int pick = 0, bool byKeys = false,
                   bool opensBox = false) {
        auto windows = std::make_shared<std::vector<Window>>();
        auto at = std::make_shared<gui::Point>();
        int drawn = pick;
        // The pointer goes there first, and the click waits until no window of ours lies over the point:
        // a hint shown over the control (the one of the field above, say) would take the click, and
        // goes once the toolkit has seen the pointer leave that field.
        steps_.Then(name + ": pointer on the control", [] { return true; },
                    [this, windows, at, id] {
                        windows->clear();
                        for (const auto& [window, a] : XvfbDisplay::MappedTopWindows()) windows->push_back(window);
                        gui::CurrentBackend().DrawnMenuLabels.clear();
                        *at = CentreOf(*Control(id));
                        XvfbDisplay::MoveTo(*at);
                    });
        // Once the server has taken the click, the toolkit reads it on its next pass.
        auto click = [at, button] {
            ClickAt(*at, button);
            XSync(XvfbDisplay::display, False);
        };
        steps_.Then(
            name + ": open",
            [at] {
                for (const auto& [window, a] : XvfbDisplay::MappedTopWindows())
                    if (a.override_redirect && at->X >= a.x && at->X < a.x + a.width && at->Y >= a.y &&
                        at->Y < a.y + a.height)
                        return false;
                return true;
            },
            click);
        auto waited = std::make_shared<int>(0);
        steps_.Then(
            name + ": menu shown",
            [drawn, click, waited] {
                if (!Fl::grab()) {
                    // No menu runs: the click was lost (it reached the window before the server had
                    // given it back, or the window manager held the pointer). It is made again, only
                    // while no menu is open (a click into an open menu would pick an entry).
                    if (++*waited % 60 == 0) click();
                    return false;
                }
                auto& labels = gui::CurrentBackend().DrawnMenuLabels;
                if (labels.empty() || static_cast<int>(labels.size()) < drawn) return false;
                gui::Rect r = labels[std::max(drawn, 1) - 1].Bounds;
                return XvfbDisplay::InkWidth({r.Left, r.Top + 2, r.Right, r.Bottom}) > 0;
            },
            [pick, byKeys, drawn] {
                if (pick == 0) return XvfbDisplay::Key(XK_Escape);
                if (byKeys) {
                    for (int i = 0; i < pick; ++i) XvfbDisplay::Key(XK_Down);
                    return XvfbDisplay::Key(XK_Return);
                }
                gui::Rect r = gui::CurrentBackend().DrawnMenuLabels[drawn - 1].Bounds;
                ClickAt({(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}, 1);
            });
        if (!opensBox)
            steps_.Then(
                name + ": menu closed",
                [windows] {
                    // The menu's loop has ended and its window is off the screen (a new window without a
                    // frame that holds the first label drawn; the hint of the field beneath the pointer
                    // may show meanwhile).
                    if (Fl::grab()) return false;
                    const auto& labels = gui::CurrentBackend().DrawnMenuLabels;
                    if (labels.empty()) return true;
                    const gui::Rect& r = labels.front().Bounds;
                    for (const auto& [window, a] : XvfbDisplay::MappedTopWindows())
                        if (a.override_redirect && std::find(windows->begin(), windows->end(), window) == windows->end() &&
                            r.Left >= a.x && r.Left < a.x + a.width && r.Top >= a.y && r.Top < a.y + a.height)
                            return false;
                    return true;
                },
                [this, name] { log_.push_back(name + ": closed"); });
    }

    // A box or chooser: `open` brings it up; it is answered by keys (`key`), by a click on the control
    // `button` (a box's button id; 0: a chooser's Cancel) or by the window manager's close. `after` runs
    // once it is gone and the dialog has the focus again, and answers what is wrong ("" when nothing).
    // `settled` (when given) is the state the dialog reaches once its handler has gone on after the box
    // (the field it focuses): the box is hidden, and timers run, before that handler goes on.
    void Box(const std::string& name, std::function<void()> open, Answer how, KeySym key, int button,
             std::function<std::string()> after = nullptr, Hide hide = Hide::Nothing,
             std::function<bool()> settled = nullptr) {
        auto box = std::make_shared<gui::Form*>(nullptr);
        auto problems = std::make_shared<std::string>();
        auto own = std::make_shared<Window>(0);
        std::string label = name + NameOf(how);
        ++boxes_;
        steps_.Then(label + ": open", [] { return true; }, open);
        steps_.Then(
            label + ": shown",
            [this, box] {
                gui::Form* active = gui::ActiveForm();
                if (!active || active == dialog_ || active->ClientWidth() < 20) return false;
                *box = active;
                // On the screen at its place, drawn, and the toolkit has heard that it has the keyboard.
                gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
                return WindowOf(*active) && focus && focus->GetForm() == active &&
                       XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*active), name_ + "-walk-box.ppm") > 3;
            },
            [box, own] { *own = WindowOf(**box); });
        if (hide != Hide::Nothing) Hidden(label, box, own, problems, hide);
        if (XvfbDisplay::manager) Burst(label, box, own);
        steps_.Then(
            label + ": answering", [] { return true; },
            [this, box, problems, how, key, button] {
                gui::Form& shown = **box;
                // The first box over its dialog, for a look by eye.
                if (shots_++ == 0) XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*dialog_), name_ + "-box-over-dialog.ppm");
                Window own = WindowOf(shown), parent = WindowOf(*dialog_), transientFor = 0;
                gui::Rect area = XvfbDisplay::ClientArea(shown);
                if (!own) {
                    *problems += " not on the screen;";
                } else {
                    if (TopWindowAt({(area.Left + area.Right) / 2, (area.Top + area.Bottom) / 2}) !=
                        XvfbDisplay::TopLevelOf(own))
                        *problems += " not on top;";
                    if (!XGetTransientForHint(XvfbDisplay::display, own, &transientFor) || transientFor != parent)
                        *problems += " not transient for the dialog;";
                    if (!MarkedModal(own)) *problems += " not marked modal;";
                }
                gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
                if (!focus || focus->GetForm() != &shown) *problems += " no focus;";
                if (how == Answer::Keys) return XvfbDisplay::Key(key);
                if (how == Answer::Close) return SendClose(own);
                auto* chooser = dynamic_cast<gui::FileChooser*>(&shown);
                gui::Control* target = chooser ? chooser->CancelButton
                                               : clsDynamicWindow::FindControl(&shown, button);
                if (target) XvfbDisplay::Click(*target);
            });
        steps_.Then(
            label + ": answered",
            [this, box, settled] {
                const auto& shown = gui::CurrentBackend().ShownForms;
                // The keys typed next go to the dialog once the server has given it the keyboard (a
                // window manager does that a moment after the box has gone, later on a busy machine) and
                // the toolkit has heard of it: its focus is then on the dialog's focused control.
                gui::Control* toolkit = gui::CurrentBackend().ToolkitFocus();
                return gui::ActiveForm() == dialog_ && std::find(shown.begin(), shown.end(), *box) == shown.end() &&
                       XvfbDisplay::KeyboardWindow() == WindowOf(*dialog_) && (!settled || settled()) && toolkit &&
                       toolkit == dialog_->ActiveControl();
            },
            [this, problems, label, after] {
                gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
                if (!focus || focus != dialog_->ActiveControl()) *problems += " focus not back;";
                if (after) *problems += after();
                log_.push_back(label + (problems->empty() ? ": ok" : ":" + *problems));
            });
    }

    // The window manager takes the box (or the dialog beneath it) off the screen and brings it back: the
    // box is still up when it is back, with the keyboard.
    void Hidden(const std::string& label, std::shared_ptr<gui::Form*> box, std::shared_ptr<Window> own,
                std::shared_ptr<std::string> problems, Hide hide) {
        auto shown = [box] {
            const auto& forms = gui::CurrentBackend().ShownForms;
            return std::find(forms.begin(), forms.end(), *box) != forms.end();
        };
        // Back on the screen with the keyboard, or gone (answered while it was hidden).
        auto back = [this, box, own, shown](Window also) {
            return [this, box, own, shown, also] {
                if (!shown()) return true;
                gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
                return XvfbDisplay::Viewable(*own) && (!also || XvfbDisplay::Viewable(also)) && focus &&
                       focus->GetForm() == *box;
            };
        };
        auto check = [this, label, problems, shown](const std::string& what) {
            return [this, label, problems, shown, what] {
                if (!shown()) *problems += " answered when " + what + ";";
                log_.push_back(label + ": " + what + " and back" + (shown() ? ": ok" : ": answered"));
            };
        };
        if (hide == Hide::WithDialog) {
            auto parent = std::make_shared<Window>(0);
            steps_.Then(label + ": dialog minimized", [] { return true; },
                        [this, own, parent] {
                            *parent = WindowOf(*dialog_);
                            Listen(*parent);
                            XvfbDisplay::Minimize(*parent);
                            // Without a window manager nothing hides the box with its dialog: the walk does.
                            if (!XvfbDisplay::manager) XvfbDisplay::Minimize(*own);
                        });
            steps_.Then(label + ": dialog off the screen", [parent] { return UnmapSeen(*parent); },
                        [parent] { XvfbDisplay::Restore(*parent); });
            steps_.Then(label + ": box back with the dialog", [back, parent] { return back(*parent)(); },
                        check("hidden with the dialog"));
            return;
        }
        // Restored as the user restores it (a window manager may have minimized the dialog with it).
        steps_.Then(label + ": minimized", [] { return true; }, [own] {
            Listen(*own);
            XvfbDisplay::Minimize(*own);
        });
        steps_.Then(label + ": off the screen", [own, shown] { return !shown() || UnmapSeen(*own); },
                    [own] { XvfbDisplay::Restore(*own); });
        steps_.Then(label + ": back", back(0), check("minimized"));
        if (!XvfbDisplay::manager) return;
        steps_.Then(label + ": on another desktop", [] { return true; }, [] { XvfbDisplay::SwitchDesktop(1); });
        steps_.Then(label + ": desktop switched",
                    [own, shown] { return !shown() || (XvfbDisplay::CurrentDesktop() == 1 && UnmapSeen(*own)); },
                    [] { XvfbDisplay::SwitchDesktop(0); });
        steps_.Then(label + ": desktop switched back", back(0), check("on another desktop"));
    }

    // Under a window manager: a burst of its actions on the box and the dialog beneath it, sent as fast as
    // they go (minimize, activate, raise, switches to another desktop and back), ending with the dialog
    // and then the box activated on the first desktop. The host lives through it (the window manager takes
    // windows away between the program's look and its requests), and the box is back with the keyboard.
    void Burst(const std::string& label, std::shared_ptr<gui::Form*> box, std::shared_ptr<Window> own) {
        auto shown = [box] {
            const auto& forms = gui::CurrentBackend().ShownForms;
            return std::find(forms.begin(), forms.end(), *box) != forms.end();
        };
        steps_.Then(label + ": burst of window-manager actions", [] { return true; }, [this, own] {
            const Window box = *own, parent = WindowOf(*dialog_);
            for (int i = 0; i < 3; ++i) {
                XvfbDisplay::Minimize(box);
                XvfbDisplay::Restore(box);
                XvfbDisplay::Raise(box);
                XvfbDisplay::Minimize(parent);
                XvfbDisplay::SwitchDesktop(1);
                XvfbDisplay::Restore(parent);
                XvfbDisplay::SwitchDesktop(0);
                XvfbDisplay::Raise(parent);
                XvfbDisplay::Restore(box);
            }
        });
        // The manager takes its requests in order: once it has answered a request for the frame extents
        // of a window of the walk's own, sent after the burst, the burst is behind it. (The request
        // changes nothing on the screen or the desktops; with a change of the number of desktops as the
        // marker, openbox crashed under load.)
        auto marker = std::make_shared<Window>(0);
        steps_.Then(label + ": burst marked", [] { return true; },
                    [marker] { *marker = XvfbDisplay::RequestFrameExtents(); });
        steps_.Then(label + ": burst taken", [marker] { return XvfbDisplay::FrameExtentsSet(*marker); },
                    [own, marker] {
                        XDestroyWindow(XvfbDisplay::display, *marker);
                        XvfbDisplay::SwitchDesktop(0);
                        XvfbDisplay::Restore(*own);
                    });
        steps_.Then(
            label + ": back after the burst",
            [this, box, own, shown] {
                if (!shown()) return true;
                gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
                // Where the window manager put it back, as the form has heard.
                return XvfbDisplay::CurrentDesktop() == 0 && XvfbDisplay::Viewable(*own) && focus &&
                       focus->GetForm() == *box && WindowOf(**box) == *own;
            },
            [this, label, shown] { log_.push_back(label + ": burst and back" + (shown() ? ": ok" : ": answered")); });
    }

    // The walk hears of every unmapping of the window from now on (on its own connection: a window that
    // comes back at once is not missed).
    static void Listen(Window window) {
        if (window == 0) return;  // not found (yet): nothing to hear of
        XSelectInput(XvfbDisplay::display, window, StructureNotifyMask);
        XSync(XvfbDisplay::display, False);
        UnmapSeen(window);
    }
    // The window was unmapped since the last look.
    static bool UnmapSeen(Window window) {
        XEvent event;
        bool seen = false;
        while (XCheckTypedWindowEvent(XvfbDisplay::display, window, UnmapNotify, &event)) seen = true;
        return seen;
    }

    // The dialog itself minimized with a letter typed into `field`: it stays up, and once restored the
    // letter is still there and the field has the keyboard again.
    void DialogHidden(int field) {
        auto own = std::make_shared<Window>(0);
        steps_.Then("field emptied before the dialog is minimized", [] { return true; }, [this, field] {
            dialog_->SetObjectText(field, UniString());
            dialog_->FocusObject(field);
        });
        steps_.Then("letter typed", [this, field] { return gui::CurrentBackend().ToolkitFocus() == Control(field); },
                    [] { XvfbDisplay::Key(XK_k); });
        steps_.Then("dialog minimized", [this, field] { return TextOf(Control(field)) == "k"; }, [this, own] {
            *own = WindowOf(*dialog_);
            Listen(*own);
            XvfbDisplay::Minimize(*own);
        });
        steps_.Then("dialog off the screen", [own] { return UnmapSeen(*own); },
                    [own] { XvfbDisplay::Restore(*own); });
        steps_.Then(
            "dialog restored",
            [this, own, field] {
                // Back once the server has given it the keyboard too (a window manager does that a moment
                // after it is on the screen again, later on a busy machine).
                return !dialog_->Showing() || (XvfbDisplay::Viewable(*own) && XvfbDisplay::KeyboardWindow() == *own &&
                                               gui::CurrentBackend().ToolkitFocus() == Control(field));
            },
            [this, field] {
                bool kept = dialog_->Showing() && TextOf(Control(field)) == "k";
                log_.push_back(std::string("dialog minimized and back") + (kept ? ": ok" : ": lost"));
                if (kept) XvfbDisplay::Key(XK_BackSpace);
            });
        steps_.Then("letter removed", [this, field] { return TextOf(Control(field)).empty(); }, [] {});
    }

    // The two boxes of the dialog's address check: `press` (Send, OK) with the address field empty, then
    // with a text that is no address. By keys, Return in the field presses it; by mouse, a click. Each
    // box answered, the field has the focus again: a letter typed lands there (the text that is no
    // address), and after the second box Backspace empties the field again.
    void AddressChecks(const std::string& prefix, Answer how, KeySym answerKey, int field, int press,
                       const std::string& button, const std::string& fieldName, Hide hide) {
        auto pressIt = [this, how, press] {
            if (how == Answer::Keys) return XvfbDisplay::Key(XK_Return);
            XvfbDisplay::Click(*Control(press));
        };
        auto focusedThen = [this, field, fieldName](KeySym key) {
            return [this, field, fieldName, key]() -> std::string {
                if (dialog_->ActiveControl() != Control(field))
                    return " " + fieldName + " not focused (" + std::to_string(GetControlTagID(dialog_->ActiveControl())) + ");";
                XvfbDisplay::Key(key);
                return "";
            };
        };
        Then(prefix + fieldName + " emptied", [] { return true; }, [this, field] {
            dialog_->SetObjectText(field, UniString());
            dialog_->FocusObject(field);
        });
        auto settled = [this, field] { return dialog_->ActiveControl() == Control(field); };
        Box(prefix + button + " without " + fieldName, pressIt, how, answerKey, dmbOK, focusedThen(XK_q), hide,
            settled);
        Then(prefix + "q typed into " + fieldName, [this, field] { return TextOf(Control(field)) == "q"; },
             [] {});
        Box(prefix + button + " with no address", pressIt, how, answerKey, dmbOK, focusedThen(XK_BackSpace), hide,
            settled);
        Then(prefix + fieldName + " emptied by Backspace", [this, field] { return TextOf(Control(field)).empty(); },
             [] {});
    }

    // A step of its own (typing into the dialog and waiting for the text to arrive).
    void Then(const std::string& name, std::function<bool()> ready, std::function<void()> act) {
        steps_.Then(name, std::move(ready), std::move(act));
    }

    // The pop-up menus opened and closed before a round (none for a fresh dialog), by the round's name.
    using Popups = std::vector<std::pair<std::string, std::function<void()>>>;
    // For each pop-up menu, and each way of answering: the menu opened and closed, then `boxes` adds
    // the boxes of the round (with the round's name and way; the key that answers by keys alternates
    // between Return and Space from round to round). In the first round (the fresh dialog) the window
    // manager hides each box before it is answered: the box itself when it is answered by keys or the
    // close, the dialog beneath it when by mouse.
    void Rounds(const Popups& popups,
                const std::function<void(const std::string&, Answer, KeySym, Hide)>& boxes) {
        int round = 0;
        for (const auto& [when, popup] : popups) {
            for (Answer how : {Answer::Keys, Answer::Mouse, Answer::Close}) {
                if (popup) popup();
                Hide hide = round < 3 ? (how == Answer::Mouse ? Hide::WithDialog : Hide::Box) : Hide::Nothing;
                boxes(when + ": ", how, round++ % 2 ? XK_space : XK_Return, hide);
            }
        }
    }

    // Plays the steps while `run` runs the dialog (its last step cancels the dialog), under the
    // watchdog; then every box of the plan must have answered with nothing wrong.
    void Run(const std::function<void()>& run) {
        {
            // Far above the walk's time on a busy machine: only a box that never answers reaches it.
            Watchdog watchdog(1200, log_);
            steps_.Start([this] {
                if (steps_.StoppedAt.empty()) {
                    // The walk's end: the dialog cancelled as the user does.
                    if (gui::Control* cancel = Control(201)) XvfbDisplay::Click(*cancel);
                    return;
                }
                // Stopped: the run is ended from inside (a box first), also when no window manager
                // answers any more and the windows are off the screen.
                if (stoppedLogged_++ == 0) log_.push_back("stopped at " + steps_.StoppedAt);
                // A pop-up menu runs a loop of its own, which only a key or click ends.
                if (stoppedLogged_ % 20 == 1) XvfbDisplay::Key(XK_Escape);
                if (gui::Form* active = gui::ActiveForm()) active->Close();
            });
            run();
            steps_.Stop();
        }
        size_t answered = 0;
        for (const std::string& line : log_) {
            std::printf("%s\n", line.c_str());
            EXPECT_EQ(line.find("stopped at"), std::string::npos) << line;
            const bool hidden = line.find(" and back") != std::string::npos;
            if (!hidden && line.find(" by ") == std::string::npos) continue;
            EXPECT_EQ(line.substr(line.size() - 4), ": ok") << line;
            if (hidden) continue;
            ++answered;
        }
        EXPECT_EQ(answered, boxes_);
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
    ScriptedSteps steps_;
    clsDynamicWindow* dialog_ = nullptr;
    int stoppedLogged_ = 0;
    int shots_ = 0;
    size_t boxes_ = 0;  // planned
};

// The walk over the compose dialog.
void WalkComposeDialog() {
    std::filesystem::path file = XvfbDisplay::sandbox / "report.pdf";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("report", out);
    std::fclose(out);
    std::string slot = "C:" + file.string();
    for (char& c : slot)
        if (c == '/') c = '\\';

    clsSMTPEmail message;
    message.AddAttachment(UniString(slot.c_str()));
    UniStringList addresses, mergeFields, containers;
    addresses.Add(UniString("Jo Doe <jo@example.org>"));
    addresses.Add(UniString("Al <al@example.org>"));
    mergeFields.Add(UniString("Name"));
    containers.Add(UniString("Photo"));

    std::vector<std::string> log;
    Walk walk(log, "compose");
    walk.Start();
    walk.DialogHidden(301);
    Walk::Popups popups = {
        {"fresh", nullptr},
        {"after the To menu", [&] { walk.PopupMenu("To menu closed with Escape", 205, 1); }},
        {"after a To entry", [&] { walk.PopupMenu("To menu, second address picked", 205, 1, 2); }},
        {"after the body's menu",
         [&] { walk.PopupMenu("body menu closed", 305, 3); }},
        {"after the subject's menu",
         [&] { walk.PopupMenu("subject menu closed", 301, 3); }},
        {"after the + menu", [&] { walk.PopupMenu("+ menu closed with Escape", 202, 1); }},
    };
    walk.Rounds(popups, [&](const std::string& prefix, Answer how, KeySym answerKey, Hide hide) {
        // The attachment menu: Clear asks (the slot is filled), Select File... opens the chooser, the
        // container field asks before it replaces the file. Each is answered No (Cancel).
        struct Entry {
            const char* name;
            int position;  // among the entries (1 the first); the labels are drawn in this order
            bool chooser;
        };
        for (Entry entry : {Entry{"Clear", 1, false}, Entry{"Select File...", 2, true}, Entry{"Photo", 3, false}}) {
            std::string name = prefix + "+ " + entry.name;
            walk.PopupMenu(name, 202, 1, entry.position, how == Answer::Keys, true);
            walk.Box(name, [] {}, how, entry.chooser ? XK_Escape : answerKey, entry.chooser ? 0 : dmbNo, nullptr,
                     hide);
        }
        walk.AddressChecks(prefix, how, answerKey, 306, 200, "Send", "To", hide);
    });
    walk.Run([&] { EXPECT_FALSE(RunSimpleEmailDialog(&message, &addresses, &mergeFields, &containers)); });
}

// The walk over the configuration dialog: OK with From Email empty and with a text that is no address,
// fresh and after the context menus of SMTP Host (closed with Escape) and From Email (an entry picked).
void WalkConfigurationDialog() {
    gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
    std::vector<std::string> log;
    Walk walk(log, "configuration");
    walk.Start();
    walk.DialogHidden(308);
    walk.Rounds(
        {
            {"fresh", nullptr},
            {"after the host's menu",
             [&] { walk.PopupMenu("host menu closed", 308, 3); }},
            {"after an entry of the From menu",
             [&] {
                 walk.PopupMenu("From menu, Select All picked", 309, 3, 6);
             }},
        },
        [&](const std::string& prefix, Answer how, KeySym answerKey, Hide hide) {
            walk.AddressChecks(prefix, how, answerKey, 309, 200, "OK", "From Email", hide);
        });
    clsNewCfgDlg sink;
    walk.Run([&] { ShowConfigDialog(&sink, UniString("Basics")); });
    EXPECT_FALSE(sink.OKPressed);
}

using DialogWalkTest = DialogDisplayTest;

TEST_F(DialogWalkTest, ComposeDialogEveryBoxAnswersKeysMouseAndClose) {
    WalkComposeDialog();
}

TEST_F(DialogWalkTest, ConfigurationDialogEveryBoxAnswersKeysMouseAndClose) {
    WalkConfigurationDialog();
}

// The same walks under a real window manager (openbox), which frames, places, focuses, minimizes and
// switches desktops itself.
class DialogWalkUnderWindowManagerTest : public DialogDisplayTest {
protected:
    static void SetUpTestSuite() {
        DialogDisplayTest::SetUpTestSuite();
        XvfbDisplay::StartWindowManager();
    }
    void SetUp() override {
        DialogDisplayTest::SetUp();
        if (!IsSkipped() && !XvfbDisplay::manager) GTEST_SKIP() << "openbox is not available";
    }
};

TEST_F(DialogWalkUnderWindowManagerTest, ComposeDialogEveryBoxAnswersKeysMouseAndClose) {
    WalkComposeDialog();
}

TEST_F(DialogWalkUnderWindowManagerTest, ConfigurationDialogEveryBoxAnswersKeysMouseAndClose) {
    WalkConfigurationDialog();
}

}  // namespace
