// The configuration dialog's events, saving and modal run.

#include "windows/clsNewCfgDlg.h"

#include "files/DebugLog.h"
#include "files/PrefDefaults.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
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

// The written word for a popup index; the first word for an index outside the table.
template <size_t N>
UniString WordFor(int index, const char16_t* const (&words)[N]) {
    return UniString(index > 0 && index < static_cast<int>(N) ? words[index] : words[0]);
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
                ShowDialogMessage(UniString(u"The settings could not be saved: ") + failure, dbsOK);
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

    debug.Log(dlInfo, u"Grabbing 'Basics' Tab Settings");
    if (text(308, &s)) gPrefs.SetText(UniString(PrefKey::Host), s);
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

    debug.Log(dlInfo, u"Grabbing 'Authentication' Tab Settings");
    if (value(310, &v)) gPrefs.SetText(UniString(PrefKey::AuthType), WordFor(v, kAuthWritten));
    if (text(312, &s)) gPrefs.SetText(UniString(PrefKey::Username), s);
    if (text(314, &s)) gPrefs.SetText(UniString(PrefKey::Password), s);  // kept scrambled by the store
    if (value(317, &v)) gPrefs.SetText(UniString(PrefKey::TLSType), WordFor(v, kTLSWritten));
    if (text(320, &s)) gPrefs.SetText(UniString(PrefKey::TLSCAFile), s);
    if (value(319, &v)) gPrefs.SetBoolean(UniString(PrefKey::TLSNoVerify), v != 0);

    debug.Log(dlInfo, u"Grabbing 'Advanced' Tab Settings");
    if (text(315, &s)) gPrefs.SetText(UniString(PrefKey::CharSet), s);
    if (text(318, &s)) gPrefs.SetInteger(UniString(PrefKey::Port), s.ToInt());
    if (value(304, &v)) gPrefs.SetBoolean(UniString(PrefKey::AddHelp), v != 0);

    debug.Log(dlInfo, u"Saving Prefs to HD");
    return gPrefs.SavePrefs();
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
            sink->Window->ShowModalAndCollect();
        }
    }
    delete sink->Window;
    sink->Window = nullptr;
    return result;
}
