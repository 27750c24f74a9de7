// The configuration dialog's events, saving and modal run.

#include "windows/clsNewCfgDlg.h"

#include "files/DebugLog.h"
#include "files/PrefDefaults.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "gui/Controls.h"
#include "host/HostGlobals.h"
#include "message/EmailAddress.h"
#include "message/HeaderText.h"
#include "text/DateTime.h"
#include "text/SystemTexts.h"
#include "windows/DialogServices.h"
#include "windows/clsDynamicWindow.h"

namespace {

const char16_t* const kLevelNames[] = {u"None", u"Error", u"Warning", u"Result", u"Info", u"Full"};
const char16_t* const kAuthWritten[] = {u"None", u"Plain", u"Login", u"CRAM-MD5", u"Auto"};
const char16_t* const kTLSWritten[] = {u"None", u"AfterConnect", u"BeforeConnect"};

// Each setting the dialog shows, with the controls that show it.
struct stcSettingControls {
    const char16_t* Key;
    int IDs[2];
};
const stcSettingControls kSettingControls[] = {
    {PrefKey::Host, {308, 0}},      {PrefKey::From, {316, 309}},      {PrefKey::AuthType, {310, 0}},
    {PrefKey::Username, {312, 0}},  {PrefKey::Password, {314, 0}},    {PrefKey::TLSType, {317, 0}},
    {PrefKey::TLSCAFile, {320, 0}}, {PrefKey::TLSNoVerify, {319, 0}}, {PrefKey::CharSet, {315, 0}},
    {PrefKey::Port, {318, 0}},      {PrefKey::AddHelp, {304, 0}},
};

// The written word for a popup index; the first word for an index outside the table.
template <size_t N>
UniString WordFor(int index, const char16_t* const (&words)[N]) {
    return UniString(index > 0 && index < static_cast<int>(N) ? words[index] : words[0]);
}

// Why OK could not save; a save given up on after its files began to change says that it may or may
// not have been saved, never that it was not.
void ShowSaveFailure(const UniString& failure) {
    if (gPrefs.LastSaveUncertain()) {
        ShowDialogMessage(UniString(u"The settings may or may not have been saved: ") + failure, dbsOK);
        return;
    }
    ShowDialogMessage(UniString(u"The settings could not be saved: ") + failure, dbsOK);
}

}  // namespace

clsNewCfgDlg::~clsNewCfgDlg() {
    delete Window;
    Window = nullptr;
}

void clsNewCfgDlg::OnButton(int id, bool& closeWindow) {
    if (Window == nullptr || id != 200) return;
    closeWindow = false;
    UniString address = Window->GetObjectText(309);
    UniString message;
    if (IsFixed(309)) {
        // The sender is the administrator's, which this user cannot change: it is not checked here.
        Window->CollectValues(Window->Layout.Root);
        const UniString failure = SaveThePrefs();
        if (failure.Length > 0) {
            ShowSaveFailure(failure);
            return;
        }
        OKPressed = true;
        closeWindow = true;
        return;
    }
    if (address.Length == 0) {
        message = UniString(u"You must specify a From Email Address.");
    } else {
        UniString valid;
        CleanOneEmailAddress(address, &valid, nullptr);
        // The edit holds the address alone: the name has its own edit, and a name or comment here
        // would end up inside the angle brackets of the saved sender.
        UniString name, angle, rest;
        if (valid.Length > 0) SplitEmailAddress(valid, &name, &angle, &rest);
        const UniString bare = WithoutAngleBrackets(angle);
        if (bare.Length > 0 && name.Trim().Length == 0 && rest.Trim().Length == 0) {
            Window->SetObjectText(309, bare);
            // Saved before the window closes: a save that fails leaves the dialog open with what the
            // user entered, and says why.
            Window->CollectValues(Window->Layout.Root);
            const UniString failure = SaveThePrefs();
            if (failure.Length > 0) {
                ShowSaveFailure(failure);
                return;
            }
            OKPressed = true;
            closeWindow = true;
            return;
        }
        message = UniString(u"The From Email Address appears to be invalid.");
    }
    ShowDialogMessage(message, dbsOK);
    Window->SetObjectValue(101, 1);
    Window->FocusObject(309);
}

void clsNewCfgDlg::OnRadioGroup(int id) {
    (void)id;
}

void clsNewCfgDlg::OnComboBox(int id) {
    if (Window == nullptr) return;
    clsDWLayoutObject* object = clsDWLayout::FindObjectByID(Window->Layout.Root, id);
    if (object == nullptr) return;
    if (id == 305) {
        int level = object->Value;
        if (level == gDebugLevel.load() || level < dlNone || level > dlFull) return;
        TDateTime now = 0;
        DateTimeNow(&now);
        UniString stamp(DateTimeText(&now));
        if (level == dlNone) {
            WriteDebugLog(dlError, UniString(u"File DateTime Stamp: ") + stamp);
            WriteDebugLog(dlError, u"Debug Level Set to \"None\"");
            gDebugLevel.store(dlNone);
        } else {
            gDebugLevel.store(level);
            WriteDebugLog(dlError, UniString(u"Debug Level Set to \"") + UniString(kLevelNames[level]) +
                                       UniString(u"\""));
            WriteDebugLog(dlError, UniString(u"*** Dovrane v.") + UniString(ConfigDialogText::Version));
            WriteDebugLog(dlError, UniString(u"*** ") + UniString(GetOSVersionText()));
            WriteDebugLog(dlError, UniString(u"*** FileMaker Version: ") + gHostVersion);
            WriteDebugLog(dlError, UniString(u"*** File DateTime Stamp: ") + stamp);
        }
        Window->SetObjectText(306, GetDebugLogPath());
    } else if (id == 310) {
        for (int target : {311, 312, 313, 314}) {
            // A preset credential stays read-only.
            if (IsFixed(target) || (target == 311 && IsFixed(312)) || (target == 313 && IsFixed(314)))
                continue;
            if (object->Value == 0)
                Window->DisableObject(target);
            else
                Window->EnableObject(target);
        }
    }
}

UniString clsNewCfgDlg::SaveThePrefs() {
    clsFuncDebug debug(u"clsNewCfgDlg::SaveThePrefs", dlFull);
    if (Window == nullptr) return UniString();
    clsDWLayoutObject& root = Window->Layout.Root;
    auto text = [&root](int id, UniString* out) {
        clsDWLayoutObject* object = clsDWLayout::FindObjectByID(root, id);
        if (object != nullptr) *out = object->GetText();
        return object != nullptr;
    };
    auto value = [&root](int id, int* out) {
        clsDWLayoutObject* object = clsDWLayout::FindObjectByID(root, id);
        if (object != nullptr) *out = object->Value;
        return object != nullptr;
    };
    UniString s;
    int v = 0;
    // Only what the user changed is written: a setting shown as the store answered it stays where
    // it is (another layer's value is never copied into the user's, nor written back to the other).
    auto changed = [this](int id) { return Changed(id) && !IsFixed(id); };

    debug.Log(dlInfo, u"Grabbing 'Basics' Tab Settings");
    if (changed(308) && text(308, &s)) gPrefs.SetText(UniString(PrefKey::Host), s);
    if (changed(316) || changed(309)) {
        UniString name, address;
        text(316, &name);
        text(309, &address);
        UniString from;
        // Quotes and backslashes in the name are escaped, so the name reads back as typed.
        if (name.Length > 0) from = UniString(u"\"") + EscapeChars(name, u"\"\\") + UniString(u"\"");
        if (address.Length > 0) {
            if (from.Length > 0) from += UniString(u" ");
            from += UniString(u"<") + address + UniString(u">");
        }
        gPrefs.SetText(UniString(PrefKey::From), from);
    }

    debug.Log(dlInfo, u"Grabbing 'Authentication' Tab Settings");
    if (changed(310) && value(310, &v))
        gPrefs.SetText(UniString(PrefKey::AuthType), WordFor(v, kAuthWritten));
    if (changed(312) && text(312, &s)) gPrefs.SetText(UniString(PrefKey::Username), s);
    if (changed(314) && text(314, &s)) gPrefs.SetText(UniString(PrefKey::Password), s);  // kept scrambled
    if (changed(317) && value(317, &v)) gPrefs.SetText(UniString(PrefKey::TLSType), WordFor(v, kTLSWritten));
    if (changed(320) && text(320, &s)) gPrefs.SetText(UniString(PrefKey::TLSCAFile), s);
    if (changed(319) && value(319, &v)) gPrefs.SetBoolean(UniString(PrefKey::TLSNoVerify), v != 0);

    debug.Log(dlInfo, u"Grabbing 'Advanced' Tab Settings");
    if (changed(315) && text(315, &s)) gPrefs.SetText(UniString(PrefKey::CharSet), s);
    if (changed(318) && text(318, &s)) gPrefs.SetInteger(UniString(PrefKey::Port), s.ToInt());
    if (changed(304) && value(304, &v)) gPrefs.SetBoolean(UniString(PrefKey::AddHelp), v != 0);

    debug.Log(dlInfo, u"Saving Prefs to HD");
    return gPrefs.SavePrefs();
}

void clsNewCfgDlg::MarkFixedSettings(clsDWLayoutObject& root) {
    Fixed.clear();
    for (const stcSettingControls& setting : kSettingControls) {
        const UniString why = gPrefs.WhyFixed(UniString(setting.Key));
        if (why.Length == 0) continue;
        for (int id : setting.IDs) {
            clsDWLayoutObject* object = id != 0 ? clsDWLayout::FindObjectByID(root, id) : nullptr;
            if (object == nullptr) continue;
            object->Enabled = false;
            object->SetHint(why);
            Fixed.push_back(id);
        }
    }
}

void clsNewCfgDlg::NoteShownValues() {
    Shown.clear();
    if (Window == nullptr) return;
    for (const stcSettingControls& setting : kSettingControls)
        for (int id : setting.IDs)
            if (id != 0) Shown.push_back(ShownNow(id));
}

clsNewCfgDlg::stcShown clsNewCfgDlg::ShownNow(int id) const {
    stcShown shown{id, UniString(), -1};
    gui::Control* control = Window != nullptr ? clsDynamicWindow::FindControl(Window, id) : nullptr;
    auto uni = [](const std::u16string& text) {
        return UniString(text.data(), static_cast<int>(text.size()));
    };
    if (auto* box = dynamic_cast<gui::CheckBox*>(control)) {
        shown.Value = box->Checked ? 1 : 0;
    } else if (auto* combo = dynamic_cast<gui::ComboBox*>(control)) {
        shown.Value = combo->ItemIndex();
        shown.Text = uni(combo->Text());
    } else if (auto* edit = dynamic_cast<gui::CustomEdit*>(control)) {
        shown.Text = uni(edit->Text());
    }
    return shown;
}

bool clsNewCfgDlg::Changed(int id) const {
    const stcShown now = ShownNow(id);
    for (const stcShown& shown : Shown)
        if (shown.ID == id) return !(shown.Text == now.Text) || shown.Value != now.Value;
    // A control not noted when the dialog opened (its window was built elsewhere): written as shown.
    return true;
}

bool clsNewCfgDlg::IsFixed(int id) const {
    for (int fixed : Fixed)
        if (fixed == id) return true;
    return false;
}

UniString ShowConfigDialog(clsNewCfgDlg* sink, UniString initialTab) {
    clsFuncDebug debug(u"ShowConfigDialog", dlFull);
    UniString result;
    if (gHostAppType > 2) {
        debug.Log(dlWarning, u"Er.. we are running under server or wpe or something..");
    } else {
        if (sink->Window == nullptr) result = CreateConfigDialog(sink, initialTab);
        if (sink->Window == nullptr) {
            debug.Log(dlWarning, u"CreateConfigDialog failed.");
        } else {
            sink->OKPressed = false;
            // OK saves before it closes the window.
            try {
                sink->Window->ShowModalAndCollect();
            } catch (...) {
                delete sink->Window;
                sink->Window = nullptr;
                throw;
            }
        }
    }
    delete sink->Window;
    sink->Window = nullptr;
    return result;
}
