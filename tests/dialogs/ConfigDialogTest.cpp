// The configuration dialog: what it shows of the preferences, the tab it opens on, the OK checks, the
// values it writes, the debug level it applies at once, and its hand-over to the host bridge.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "DialogsSandbox.h"
#include "files/PrefsFileIO.h"
#include "host/PluginRequests.h"
#include "windows/ConfigDialogHooks.h"
#include "windows/clsNewCfgDlg.h"
#include "message/EmailAddress.h"

namespace dialogs_test {
namespace {

// Each test queues its steps with Drive and then opens the real configuration dialog on a fresh
// sink, with the sandbox's message boxes, preference files and keyboard.
class ConfigDialogTest : public DialogTest {
protected:
    // The user types a new server and address on the first tab and clicks OK.
    static void TypeNewServerAndOK(clsDynamicWindow& w) {
        TypeInto(w, 308, u"new.example.org");
        TypeInto(w, 309, u"jo@example.org");
        Click(w, 200);
    }
    // Opens the dialog on `tab`, runs the steps and answers what ShowConfigDialog answered.
    std::string Show(const std::string& tab, std::vector<std::function<void(clsDynamicWindow&)>> steps) {
        Drive(std::move(steps));
        // The sink is created anew for each call, so no window or state carries over from an
        // earlier dialog.
        clsNewCfgDlg sink;
        // The answer is the tab text that ShowConfigDialog returns, as the OpensOnTheNamedTab
        // cases trace.
        return Utf8(ShowConfigDialog(&sink, U(tab)));
    }
    // Answers the position of the active page among the pages of control 101, or -1 when no page
    // is active.
    static int PageIndex(clsDynamicWindow& window) {
        gui::PageControl& pages = Control<gui::PageControl>(window, 101);
        std::vector<gui::TabSheet*> sheets = pages.Pages();
        auto it = std::find(sheets.begin(), sheets.end(), pages.ActivePage());
        return it == sheets.end() ? -1 : static_cast<int>(it - sheets.begin());
    }
    static void ChoosePage(clsDynamicWindow& window, int index) {
        // The page is chosen as the user would choose it, so the control's page-change handling
        // runs.
        Control<gui::PageControl>(window, 101).UserChoosePage(index);
    }
    std::string Pref(const char16_t* key) {
        return Utf8(gPrefs.GetText(UniString(key), UniString(u"<absent>")));
    }
};

// The From preference is read as the message reads it: a "<" inside the quoted name is name.
TEST_F(ConfigDialogTest, TheSenderIsSplitByTheMessagesReader) {
    // The whole quoted text, "<" included, becomes the name in 316; the outer angle address goes
    // to 309.
    gPrefs.SetText(U("From"), U("\"Sales <boss@example.org>\" <f1@example.test>"));
    bool checked = false;
    Show("", {[&](clsDynamicWindow& w) {
             EXPECT_EQ(EditText(w, 316), "Sales <boss@example.org>");
             EXPECT_EQ(EditText(w, 309), "f1@example.test");
             checked = true;
             Click(w, 201);
         }});
    EXPECT_TRUE(checked);
}

TEST_F(ConfigDialogTest, ShowsThePreferencesAndCancelWritesNothing) {
    gPrefs.SetText(U("Host"), U("smtp.example.org"));
    gPrefs.SetText(U("From"), U("\"Jo Doe\" <jo@example.org>"));
    // The surrounding spaces and lowercase still select entry 2, so the stored word is trimmed and
    // matched without case.
    gPrefs.SetText(U("AuthType"), U("  login "));
    gPrefs.SetText(U("Username"), U("jo"));
    gPrefs.SetText(U("Password"), U("s3cret!"));
    gPrefs.SetText(U("TLSType"), U("afterconnect"));
    gPrefs.SetText(U("TLSCAFile"), U("/etc/ssl/private-ca.pem"));
    // The text "1" is read as a checked box.
    gPrefs.SetText(U("TLSNoVerify"), U("1"));  // as Configure stores it
    gPrefs.SetText(U("CharSet"), U("utf-8"));
    gPrefs.SetInteger(U("Port"), 587);
    gPrefs.SetBoolean(U("AddHelp"), false);
    std::string before = AllFiles();
    bool checked = false;
    Show("", {[&](clsDynamicWindow& w) {
             EXPECT_EQ(Utf8(w.Layout.Title), "Dovrane - A FileMaker Pro Plug-in");
             EXPECT_EQ(EditText(w, 308), "smtp.example.org");
             EXPECT_EQ(EditText(w, 316), "Jo Doe");
             EXPECT_EQ(EditText(w, 309), "jo@example.org");
             EXPECT_EQ(Control<gui::ComboBox>(w, 310).ItemIndex(), 2);
             EXPECT_EQ(EditText(w, 312), "jo");
             EXPECT_EQ(EditText(w, 314), "s3cret!");
             EXPECT_NE(Control<gui::Edit>(w, 314).PasswordChar, 0);  // never shown in clear
             EXPECT_TRUE(Control<gui::Edit>(w, 314).Enabled());
             EXPECT_EQ(Control<gui::ComboBox>(w, 317).ItemIndex(), 1);
             EXPECT_EQ(EditText(w, 320), "/etc/ssl/private-ca.pem");
             EXPECT_TRUE(Control<gui::CheckBox>(w, 319).Checked);
             // A lowercase stored charset is shown in the list's uppercase spelling.
             EXPECT_EQ(Utf8(Control<gui::ComboBox>(w, 315).Text()), "UTF-8");
             EXPECT_EQ(Control<gui::ComboBox>(w, 315).Items().size(), 22u);
             EXPECT_EQ(EditText(w, 318), "587");
             EXPECT_FALSE(Control<gui::CheckBox>(w, 304).Checked);
             // Without Shift and Ctrl held, the Debug tab's controls are not built at all.
             EXPECT_EQ(clsDynamicWindow::FindControl(&w, 305), nullptr);  // no Debug tab
             EXPECT_EQ(PageIndex(w), 0);
             TypeInto(w, 308, u"changed.example.org");
             checked = true;
             Click(w, 201);
         }});
    EXPECT_TRUE(checked);
    EXPECT_EQ(Pref(u"Host"), "smtp.example.org");
    // Cancel writes nothing to disk, even after the edit typed at 548.
    EXPECT_EQ(AllFiles(), before);
}

TEST_F(ConfigDialogTest, DefaultsAndUnknownStoredWords) {
    struct Case {
        const char* authType;
        const char* charSet;
        int auth;
        const char* shownCharSet;
        int charSetIndex;
    } cases[] = {
        {nullptr, nullptr, 0, "", -1},
        {"LOGIN2", "X-UNKNOWN", 0, "ISO-8859-1", 0},
        {"cram-md5", "windows-1252", 3, "WINDOWS-1252", 10},
        {"Auto", "ISO-8859-15", 4, "ISO-8859-15", 7},
    };
    for (const Case& c : cases) {
        // Clearing the local layer makes each case start with nothing stored, so the defaults
        // checked at 580 apply to the first case.
        gPrefs.LocalLayer.Clear();
        if (c.authType) gPrefs.SetText(U("AuthType"), U(c.authType));
        if (c.charSet) gPrefs.SetText(U("CharSet"), U(c.charSet));
        Show("", {[&](clsDynamicWindow& w) {
                 EXPECT_EQ(Control<gui::ComboBox>(w, 310).ItemIndex(), c.auth) << c.authType;
                 for (int id : {311, 312, 313, 314})
                     EXPECT_EQ(clsDWLayout::FindObjectByID(w.Layout.Root, id)->Enabled, c.auth != 0) << id;
                 EXPECT_EQ(Control<gui::ComboBox>(w, 315).ItemIndex(), c.charSetIndex) << c.charSet;
                 EXPECT_EQ(Utf8(Control<gui::ComboBox>(w, 315).Text()), c.shownCharSet);
                 if (c.authType == nullptr) {
                     EXPECT_EQ(EditText(w, 308), "mail.yourserver.com");
                     EXPECT_EQ(EditText(w, 316), "Your Name");
                     EXPECT_EQ(EditText(w, 309), "yourname@yourserver.com");
                     EXPECT_EQ(EditText(w, 318), "25");
                     EXPECT_TRUE(Control<gui::CheckBox>(w, 304).Checked);
                     EXPECT_EQ(EditText(w, 320), "");
                     EXPECT_FALSE(Control<gui::CheckBox>(w, 319).Checked);
                 }
                 Click(w, 201);
             }});
    }
}

TEST_F(ConfigDialogTest, SplitsTheStoredSender) {
    struct Case {
        const char* from;
        const char* name;
        const char* address;
    } cases[] = {
        {"\"Jo Doe\" <jo@example.org>", "Jo Doe", "jo@example.org"},
        {"jo@example.org", "", "jo@example.org"},
        {"<jo@example.org>", "", "jo@example.org"},
        {"not an address", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        gPrefs.SetText(U("From"), U(c.from));
        Show("", {[&](clsDynamicWindow& w) {
                 EXPECT_EQ(EditText(w, 316), c.name) << c.from;
                 EXPECT_EQ(EditText(w, 309), c.address) << c.from;
                 Click(w, 201);
             }});
    }
}

// Without a key-state service the window layer's keyboard is asked: only Shift and Ctrl together
// add the Debug tab.
TEST_F(ConfigDialogTest, HeldShiftAndCtrlKeysAddTheDebugTab) {
    // With the key-state service cleared, the keys held in the backend decide whether the Debug
    // tab appears.
    gDialogServices.ShiftAndCtrlDown = nullptr;
    const std::set<int> none, shift{gui::vkShift}, ctrl{gui::vkControl}, both{gui::vkShift, gui::vkControl};
    for (const std::set<int>* held : {&none, &shift, &ctrl, &both}) {
        backend.HeldKeys = *held;
        bool debugTab = false;
        Show("", {[&](clsDynamicWindow& w) {
                 debugTab = clsDynamicWindow::FindControl(&w, 105) != nullptr;
                 Click(w, 201);
             }});
        // Of the four key sets, only the one holding both keys adds the tab.
        EXPECT_EQ(debugTab, held == &both) << held->size();
    }
}

TEST_F(ConfigDialogTest, OpensOnTheNamedTab) {
    struct Case {
        const char* tab;
        bool shiftCtrl;
        const char* answer;
        int page;
        bool debugTab;
    } cases[] = {
        {"", false, "", 0, false},
        {"   ", false, "   ", 0, false},
        {" about ", false, " about ", 3, false},
        {"Authentication", false, "Authentication", 1, false},
        {"ADVANCED", false, "ADVANCED", 2, false},
        {"dEbUg", false, "dEbUg", 4, true},
        {"Nonsense", false, "", 0, false},
        {"", true, "", 0, true},
    };
    for (const Case& c : cases) {
        // The last case shows that with the keys held the Debug tab is added even when no tab is
        // named.
        shiftAndCtrl = c.shiftCtrl;
        // Starting at -2 tells a step that never ran apart from PageIndex's -1.
        int page = -2;
        bool debugTab = false;
        std::string answer = Show(c.tab, {[&](clsDynamicWindow& w) {
                                      page = PageIndex(w);
                                      debugTab = clsDynamicWindow::FindControl(&w, 305) != nullptr;
                                      Click(w, 201);
                                  }});
        EXPECT_EQ(answer, c.answer) << "[" << c.tab << "]";
        EXPECT_EQ(page, c.page) << "[" << c.tab << "]";
        EXPECT_EQ(debugTab, c.debugTab) << "[" << c.tab << "]";
    }
}

TEST_F(ConfigDialogTest, OKRefusesAMissingOrInvalidSenderAndStaysOpen) {
    std::vector<std::string> steps;
    Show("Advanced", {
                         [&](clsDynamicWindow& w) {
                             // The From address is emptied on page 0 and OK is pressed from page
                             // 2. The refusal must bring page 0 back and focus the field.
                             ChoosePage(w, 0);
                             TypeInto(w, 309, u"");
                             ChoosePage(w, 2);
                             Click(w, 200);
                         },
                         [&](clsDynamicWindow& w) {
                             EXPECT_EQ(PageIndex(w), 0);
                             EXPECT_EQ(w.ActiveControl(), clsDynamicWindow::FindControl(&w, 309));
                             TypeInto(w, 309, u"not valid");
                             // The invalid address is sent from page 1. It too returns the dialog
                             // to page 0, which stays shown.
                             ChoosePage(w, 1);
                             Click(w, 200);
                         },
                         [&](clsDynamicWindow& w) {
                             EXPECT_EQ(PageIndex(w), 0);
                             EXPECT_TRUE(w.Showing());
                             Click(w, 201);
                         },
                     });
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Text, "You must specify a From Email Address.");
    EXPECT_EQ(messages[1].Text, "The From Email Address appears to be invalid.");
    // The first refusal box is raised with Buttons 0.
    EXPECT_EQ(messages[0].Buttons, 0);
    // No refused OK writes a From preference.
    EXPECT_EQ(Pref(u"From"), "<absent>");
}

// A save that fails (no folder can be written) is shown in a box; the dialog stays open with what was
// typed, and OK saves it once the folders can be written again.
TEST_F(ConfigDialogTest, AFailedSaveIsShownAndTheDialogStaysOpen) {
    gPrefs.SetText(U("Host"), U("old.example.org"));
    // The first save must succeed, so that the old host is on disk before the folders are blocked.
    ASSERT_EQ(Utf8(gPrefs.SavePrefs()), "");
    const std::filesystem::path root = std::filesystem::path(std::getenv("HOME")).parent_path();
    // Both preference folders are plain files for a while.
    const std::filesystem::path folders[] = {std::getenv("XDG_DATA_HOME"), root / "plugin"};
    // Blocking moves each folder aside and puts a plain file of the same name in its place, so
    // writes into it fail. Unblocking removes that file and moves the folder back.
    auto block = [&](bool blocked) {
        for (const auto& folder : folders) {
            std::filesystem::path aside = folder.string() + ".aside";
            if (blocked) {
                std::filesystem::rename(folder, aside);
                std::ofstream(folder) << "x";
            } else {
                std::filesystem::remove(folder);
                std::filesystem::rename(aside, folder);
            }
        }
    };
    block(true);
    Show("", {TypeNewServerAndOK,
              [&](clsDynamicWindow& w) {
                  EXPECT_TRUE(w.Showing());
                  EXPECT_EQ(EditText(w, 308), "new.example.org");
                  EXPECT_EQ(EditText(w, 309), "jo@example.org");
                  ASSERT_EQ(messages.size(), 1u);
                  // The box starts with the fixed prefix. A text longer than 40 characters shows
                  // that a reason follows it.
                  EXPECT_EQ(messages[0].Text.rfind("The settings could not be saved: ", 0), 0u) << messages[0].Text;
                  EXPECT_GT(messages[0].Text.size(), 40u);
                  block(false);
                  // The store still holds the old host, so the failed save left none of the typed
                  // values in it.
                  EXPECT_EQ(Pref(u"Host"), "old.example.org");
                  Click(w, 200);
              }});
    // The second OK, made after unblocking, saves without raising another box.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(Pref(u"Host"), "new.example.org");
    EXPECT_NE(AllFiles().find("new.example.org"), std::string::npos);
}

// The main preference file's rename, held until released, as a folder that stops answering holds it.
std::mutex gRenameGuard;
// These are shared with the save's thread: the flag releases the held rename, and the count
// records how many renames were held.
std::condition_variable gRenameChanged;
bool gRenameReleased = false;
int gRenamesHeld = 0;

// Acts only on a rename whose path ends with the main preference file's 13-character name. Every
// other file call returns at once.
void HoldMainFileRename(const char* call, const std::string& path) {
    if (std::string(call) != "rename" || path.size() < 13 || path.compare(path.size() - 13, 13, "Dovrane Prefs") != 0)
        return;
    std::unique_lock<std::mutex> hold(gRenameGuard);
    ++gRenamesHeld;
    // Waiting with the predicate also covers a release that happens before the wait starts.
    gRenameChanged.wait(hold, [] { return gRenameReleased; });
}

// OK while the folder holds the save at the main file's rename: the box says that the settings may
// or may not have been saved (never that they were not), and the dialog stays open with what was
// typed. Once the folder answers, the store reads what the files hold, and OK saves.
TEST_F(ConfigDialogTest, AStalledSaveSaysTheSettingsMayOrMayNotHaveBeenSaved) {
    gPrefs.SetText(U("Host"), U("old.example.org"));
    ASSERT_EQ(Utf8(gPrefs.SavePrefs()), "");
    // The store waits 300 ms for the folder here, so OK gives up on the held rename long before
    // the test releases it.
    gPrefs.FolderWaitOverrideMs = 300;
    gRenameReleased = false;
    // Both are reset because the globals outlive any single test.
    gRenamesHeld = 0;
    prefsio::gFileCallHook = &HoldMainFileRename;
    Show("", {TypeNewServerAndOK,
              [&](clsDynamicWindow& w) {
                  EXPECT_TRUE(w.Showing());
                  EXPECT_EQ(EditText(w, 308), "new.example.org");
                  ASSERT_EQ(messages.size(), 1u);
                  EXPECT_EQ(messages[0].Text.rfind("The settings may or may not have been saved: The preference "
                                                   "folder is not answering",
                                                   0),
                            0u)
                      << messages[0].Text;
                  {
                      std::lock_guard<std::mutex> hold(gRenameGuard);
                      // The save reached the main file's rename exactly once.
                      EXPECT_EQ(gRenamesHeld, 1);
                      // The flag is set under the lock and the waiter is notified after it, so the
                      // held call sees the release.
                      gRenameReleased = true;
                  }
                  gRenameChanged.notify_all();
                  // The save that was given up on puts the old file back once its calls return.
                  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                  // The given-up save is finished in the background. The test polls for up to 20
                  // seconds until the store reports no read error, which shows it reads the
                  // restored files again.
                  while (gPrefs.ReadError().Length > 0 && std::chrono::steady_clock::now() < end)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  prefsio::gFileCallHook = nullptr;
                  gPrefs.FolderWaitOverrideMs = 0;
                  EXPECT_EQ(Pref(u"Host"), "old.example.org");
                  Click(w, 200);
              }});
    // The hook and the wait are reset again here, because an ASSERT failing in the step would
    // leave the step before its own reset at 775.
    prefsio::gFileCallHook = nullptr;
    gPrefs.FolderWaitOverrideMs = 0;
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(Pref(u"Host"), "new.example.org");
    EXPECT_NE(AllFiles().find("new.example.org"), std::string::npos);
}

// What OK saves comes back in the two edits as typed, and the message reads the same sender from it;
// the From Email edit takes an address alone.
TEST_F(ConfigDialogTest, TheSavedSenderReadsBackAsTyped) {
    struct Case {
        const char16_t* name;
        const char16_t* address;
        const char* shown;  // the address the edit shows afterwards; empty: OK refuses it
    } cases[] = {
        {u"Jo Doe", u"jo@example.org", "jo@example.org"},
        {u"Jo \"JD\" Doe", u"jo@example.org", "jo@example.org"},
        {u"Back\\slash\\", u"<jo@example.org>", "jo@example.org"},
        {u"Doe, Jo (Sales) <boss@example.org>", u" jo@example.org ", "jo@example.org"},
        {u"J\u00fcrgen \u00c4rger", u"j@example.org", "j@example.org"},
        {u"", u"Pat <p@example.org>", ""},
        {u"", u"p@example.org (Pat)", ""},
        {u"", u"\"Pat\" <p@example.org>", ""},
    };
    for (const Case& c : cases) {
        std::string label = Utf8(UniString(c.name)) + " / " + Utf8(UniString(c.address));
        // Each case starts from the same stored sender, and the box list is cleared so the count
        // below belongs to this case alone.
        gPrefs.SetText(U("From"), U("<old@example.org>"));
        messages.clear();
        Show("", {[&](clsDynamicWindow& w) {
                      TypeInto(w, 316, c.name);
                      TypeInto(w, 309, c.address);
                      Click(w, 200);
                  },
                  [&](clsDynamicWindow& w) { Click(w, 201); }});
        // An empty shown value marks a case whose address field holds more than an address, so OK
        // refuses it.
        if (*c.shown == 0) {
            ASSERT_EQ(messages.size(), 1u) << label;
            EXPECT_EQ(messages[0].Text, "The From Email Address appears to be invalid.") << label;
            EXPECT_EQ(Pref(u"From"), "<old@example.org>") << label;
            continue;
        }
        EXPECT_TRUE(messages.empty()) << label;
        UniString from = gPrefs.GetText(U("From"), UniString());
        UniString valid, angle;
        // The saved From is read back through the message's own address parser, and its angle part
        // must be the typed address, trimmed.
        CleanOneEmailAddress(from, &valid, nullptr);
        SplitEmailAddress(valid, nullptr, &angle, nullptr);
        EXPECT_EQ(Utf8(angle), "<" + std::string(c.shown) + ">") << label << " saved as " << Utf8(from);
        Show("", {[&](clsDynamicWindow& w) {
                 // The name reads back exactly as typed, with its quotes, backslashes, comma,
                 // angle text and non-ASCII letters.
                 EXPECT_EQ(EditText(w, 316), Utf8(UniString(c.name))) << label << " saved as " << Utf8(from);
                 EXPECT_EQ(EditText(w, 309), c.shown) << label;
                 Click(w, 201);
             }});
    }
}

TEST_F(ConfigDialogTest, OKWritesTheSettingsWithThePasswordScrambled) {
    gPrefs.SetText(U("CharSet"), U(""));
    Show("", {[&](clsDynamicWindow& w) {
             TypeInto(w, 308, u"smtp.example.net");
             TypeInto(w, 316, u"");
             // The surrounding spaces are trimmed, and with no name the sender is stored in angle
             // form alone.
             TypeInto(w, 309, u"  sender@example.net ");
             ChoosePage(w, 1);
             Control<gui::ComboBox>(w, 310).UserChoose(3);
             TypeInto(w, 312, u"user1");
             TypeInto(w, 314, u"Pa55-word-xyz");
             Control<gui::ComboBox>(w, 317).UserChoose(2);
             TypeInto(w, 320, u"C:\\certs\\ca.pem");
             Control<gui::CheckBox>(w, 319).UserClick();
             ChoosePage(w, 2);
             // The leading digits are kept, so the port is stored as 2525.
             TypeInto(w, 318, u"2525abc");
             // AddHelp is checked by default, so this click stores false.
             Control<gui::CheckBox>(w, 304).UserClick();
             Click(w, 200);
         }});
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Pref(u"Host"), "smtp.example.net");
    EXPECT_EQ(Pref(u"From"), "<sender@example.net>");
    EXPECT_EQ(Pref(u"AuthType"), "CRAM-MD5");
    EXPECT_EQ(Pref(u"Username"), "user1");
    // The store hands back the plain password, while the file check at 866 shows the files never
    // hold it in clear.
    EXPECT_EQ(Pref(u"Password"), "Pa55-word-xyz");
    EXPECT_EQ(Pref(u"TLSType"), "BeforeConnect");
    EXPECT_EQ(Pref(u"TLSCAFile"), "C:\\certs\\ca.pem");
    EXPECT_TRUE(gPrefs.GetBoolean(U("TLSNoVerify"), false));
    // The charset was never chosen in this run, so the empty stored value stays as it was.
    EXPECT_EQ(Pref(u"CharSet"), "");
    EXPECT_EQ(gPrefs.GetInteger(U("Port"), 0), 2525);
    EXPECT_FALSE(gPrefs.GetBoolean(U("AddHelp"), true));
    std::string files = AllFiles();
    EXPECT_NE(files.find("smtp.example.net"), std::string::npos);  // saved
    EXPECT_EQ(files.find("Pa55-word-xyz"), std::string::npos);     // but never in clear

    // A name is quoted before the address; a port without digits is 0; a chosen charset is kept.
    Show("", {[&](clsDynamicWindow& w) {
             TypeInto(w, 316, u"Jo Doe");
             ChoosePage(w, 2);
             // Entry 21 is the last of the 22 charsets and is stored as "UTF-8". The port "none"
             // has no digits and is stored as 0.
             Control<gui::ComboBox>(w, 315).UserChoose(21);
             TypeInto(w, 318, u"none");
             Click(w, 200);
         }});
    EXPECT_EQ(Pref(u"From"), "\"Jo Doe\" <sender@example.net>");
    EXPECT_EQ(Pref(u"CharSet"), "UTF-8");
    EXPECT_EQ(gPrefs.GetInteger(U("Port"), -1), 0);
}

// OK writes only the settings the user changed: a default shown is not written, and a stored word
// the dialog cannot show stays as it is.
TEST_F(ConfigDialogTest, OKWritesOnlyWhatTheUserChanged) {
    gPrefs.SetText(U("From"), U("<jo@example.org>"));
    gPrefs.SetText(U("AuthType"), U("LOGIN2"));
    gPrefs.SetText(U("CharSet"), U("X-UNKNOWN"));
    Show("", {[&](clsDynamicWindow& w) {
             ChoosePage(w, 2);
             TypeInto(w, 318, u"587");
             Click(w, 200);
         }});
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(gPrefs.GetInteger(U("Port"), 0), 587);
    // The unknown stored words were shown as entry 0, but because the user did not change them
    // they are kept as stored.
    EXPECT_EQ(Pref(u"AuthType"), "LOGIN2");
    EXPECT_EQ(Pref(u"CharSet"), "X-UNKNOWN");
    EXPECT_EQ(Pref(u"From"), "<jo@example.org>");
    clsMultiVar::iterator at;
    // Keys the user never touched are absent from the system layer, so the defaults the dialog
    // showed were not written.
    for (const char16_t* key : {u"Host", u"Username", u"Password", u"TLSType", u"TLSNoVerify", u"AddHelp"})
        EXPECT_FALSE(gPrefs.SystemLayer.Find(UniString(key), &at)) << Utf8(UniString(key));
}

TEST_F(ConfigDialogTest, AuthenticationTypeEnablesTheCredentials) {
    Show("Authentication", {[&](clsDynamicWindow& w) {
             EXPECT_FALSE(Control<gui::Edit>(w, 314).Enabled());
             // Entry 1 enables the username and password fields, and entry 0 disables them again.
             Control<gui::ComboBox>(w, 310).UserChoose(1);
             for (int id : {312, 314}) EXPECT_TRUE(Control<gui::Edit>(w, id).Enabled()) << id;
             Control<gui::ComboBox>(w, 310).UserChoose(0);
             for (int id : {312, 314}) EXPECT_FALSE(Control<gui::Edit>(w, id).Enabled()) << id;
             Click(w, 201);
         }});
}

TEST_F(ConfigDialogTest, DebugLevelAppliesAtOnceAndSurvivesCancel) {
    gPrefs.GetText(U("Host"), U(""));  // the first look at the files sets the stored level
    // The log is opened at Full after that first look, so that look does not override the level
    // this test starts from.
    OpenLog(dlFull);
    std::string shownPath;
    Show("Debug", {[&](clsDynamicWindow& w) {
             EXPECT_EQ(Control<gui::ComboBox>(w, 305).ItemIndex(), dlFull);
             Control<gui::ComboBox>(w, 305).UserChoose(dlNone);
             shownPath = EditText(w, 306);
             Click(w, 201);
         }});
    // The chosen level takes effect as soon as it is picked, and Cancel does not undo it.
    EXPECT_EQ(gDebugLevel.load(), dlNone);
    std::string log = ReadFile(DebugLogFile());
    size_t stamp = log.find("File DateTime Stamp: ");
    size_t none = log.find("Debug Level Set to \"None\"");
    EXPECT_NE(stamp, std::string::npos);
    EXPECT_NE(none, std::string::npos);
    // The file's stamp line comes before the level change is logged.
    EXPECT_LT(stamp, none);
    // The Debug page shows the debug log's path.
    EXPECT_EQ(shownPath, Utf8(GetDebugLogPath()));

    Show("Debug", {[&](clsDynamicWindow& w) {
             Control<gui::ComboBox>(w, 305).UserChoose(dlInfo);
             Click(w, 201);
         }});
    EXPECT_EQ(gDebugLevel.load(), dlInfo);
    log = ReadFile(DebugLogFile());
    for (const char* line : {"Debug Level Set to \"Info\"", "*** Dovrane v.1.1.4",
                             "*** FileMaker Version: ", "*** File DateTime Stamp: "})
        EXPECT_NE(log.find(line, none), std::string::npos) << line;
}

TEST_F(ConfigDialogTest, NoWindowOnAServerOrWithoutADisplay) {
    // On a host of type 3 the dialog shows nothing: the step never runs, the answer is empty and
    // no box is raised.
    gHostAppType = 3;
    bool ran = false;
    EXPECT_EQ(Show("About", {[&](clsDynamicWindow&) { ran = true; }}), "");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(messages.empty());

    gHostAppType = 0;
    backend.FailOpen = true;
    clsNewCfgDlg sink;
    // When the window cannot be opened, the named tab is answered back as given, no window is kept
    // on the sink and one box reports the failure.
    EXPECT_EQ(Utf8(ShowConfigDialog(&sink, U("About"))), "About");
    EXPECT_EQ(sink.Window, nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, "Could not create configuration dialog!");
}

// On every page Tab visits the tabs, the page's usable fields and the buttons, in reading order.
TEST_F(ConfigDialogTest, TabOrderOfEveryPage) {
    auto everyPage = [&](clsDynamicWindow& w) {
        int pages = static_cast<int>(Control<gui::PageControl>(w, 101).Pages().size());
        for (int page = 0; page < pages; ++page) {
            SCOPED_TRACE(page);
            ChoosePage(w, page);
            // Each page's Tab round is checked for reading order. Only the first page's count is
            // fixed.
            std::vector<gui::Control*> round = ExpectTabRoundInReadingOrder(w);
            if (page == 0) {
                EXPECT_EQ(round.size(), 6u);  // tabs, host, name, address, OK, Cancel
            }
        }
    };
    Show("", {everyPage});
}

TEST_F(ConfigDialogTest, ThePreferencesCommandOpensItThroughTheHooks) {
    // The global hooks are saved so that the installed ones can be restored at the end of the
    // test.
    stcConfigDialogHooks saved = gConfigDialogHooks;
    InstallConfigDialogHooks();
    bool shown = false;
    Drive({[&](clsDynamicWindow& w) {
        shown = true;
        // While the dialog is shown, its window's sink is the global configuration dialog.
        EXPECT_EQ(w.Sink, gConfigDialog);
        TypeInto(w, 308, u"via.preferences.example");
        Click(w, 200);
    }});
    // The preferences command opens the dialog through the installed hooks, runs the queued step
    // and saves on OK.
    PluginAppPrefs();
    EXPECT_TRUE(shown);
    // The global dialog is cleared again once the dialog closes.
    EXPECT_EQ(gConfigDialog, nullptr);
    EXPECT_EQ(Pref(u"Host"), "via.preferences.example");
    gConfigDialogHooks = saved;
}

}  // namespace
}  // namespace dialogs_test
