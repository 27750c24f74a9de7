#pragma once
#include <vector>

#include "text/UniString.h"
#include "windows/clsDWEvents.h"

class clsDynamicWindow;
class clsDWLayoutObject;

// The configuration dialog's event sink: the tabbed window that shows the SMTP settings and the other
// user preferences, refuses OK without a valid From address, applies a new debug level at once and
// writes the settings the user changed to the preference store when OK closes it (a setting shown as
// the store answered it is not written, so that OK never writes another layer's value back). A
// setting the administrator presets where this user may not write is shown read-only, its hint
// saying why. One sink serves one opening:
// its caller creates it, keeps it in gConfigDialog, passes it to ShowConfigDialog and deletes it.
// Host's thread only.
class clsNewCfgDlg : public clsDWEvents {
public:
    // Set by OK once its checks pass; cleared before each modal run.
    bool OKPressed = false;
    // The built window, owned; null when there is none.
    clsDynamicWindow* Window = nullptr;
    // One setting's control as the dialog showed it when it opened.
    struct stcShown {
        int ID;
        UniString Text;
        int Value;
    };
    // The settings' controls as shown when the dialog opened.
    std::vector<stcShown> Shown;
    // The controls of settings this user cannot change (shown read-only).
    std::vector<int> Fixed;

    clsNewCfgDlg() = default;
    clsNewCfgDlg(const clsNewCfgDlg&) = delete;
    clsNewCfgDlg& operator=(const clsNewCfgDlg&) = delete;
    // Deletes the window when there is one.
    ~clsNewCfgDlg() override;

    // OK (200): checks the From address; with none it shows "You must specify a From Email
    // Address.", with an invalid one "The From Email Address appears to be invalid.", and in both
    // cases switches to the first tab and focuses the address. With a valid one it saves the
    // settings and closes; a failed save is shown in a box and the dialog stays open with what was
    // entered. Other buttons close as preset.
    void OnButton(int id, bool& closeWindow) override;
    void OnRadioGroup(int id) override;
    // Debug level (305): applies and logs the new level at once. Authentication type (310): enables
    // the user name and password only for a type other than none.
    void OnComboBox(int id) override;
    // Writes the collected values of the controls whose settings the user changed to the preferences
    // and saves them, all or none; logs no value. Answers the save's error (empty when saved).
    UniString SaveThePrefs();
    // Marks the controls of settings this user cannot change read-only, with the reason as their
    // hint, in the dialog's layout before the window is made from it.
    void MarkFixedSettings(clsDWLayoutObject& root);
    // Notes the settings' controls as the built window shows them.
    void NoteShownValues();
    // What the setting's control shows now (its text, its item or check state).
    stcShown ShownNow(int id) const;
    // Whether the control shows another value than when the dialog opened.
    bool Changed(int id) const;
    // Whether the control belongs to a setting this user cannot change.
    bool IsFixed(int id) const;
};

// gConfigDialog, the sink of the configuration dialog in use, is kept by the host bridge with the
// preferences command (host/PluginRequests.h).

// Builds the dialog's window into sink->Window, opened on the tab initialTab names (Basics,
// Authentication, Advanced, About or Debug, trimmed, in any case; the Debug tab also exists while
// Shift and Ctrl are held down). Answers initialTab as given when it selected a tab (an empty or
// blank name selects the first tab), else the empty text. Failures are shown with the message box
// ("Could not create configuration dialog!", "Could not build configuration dialog!") and leave
// sink->Window null.
UniString CreateConfigDialog(clsNewCfgDlg* sink, UniString initialTab);

// Builds the dialog when the sink has no window, runs it modally (OK saves the preferences before it
// closes) and frees the window. Answers what CreateConfigDialog answered (empty when the window
// was built elsewhere, when building failed, and on a server host, where nothing is shown).
UniString ShowConfigDialog(clsNewCfgDlg* sink, UniString initialTab);

// The dialog's preference texts, shared with the tests.
namespace ConfigDialogText {
// The address of the product's web page shown on the About tab.
inline constexpr char16_t WebPage[] = u"https://www.dovrane.example/";
inline constexpr char16_t Version[] = u"1.1.4";
}  // namespace ConfigDialogText
