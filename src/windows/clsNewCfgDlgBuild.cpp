// Building the configuration dialog: the layout of its five tabs filled from the preferences, the
// window made from it.

#include "files/DebugLog.h"
#include "files/PrefDefaults.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "message/EmailAddress.h"
#include "message/HeaderText.h"
#include "windows/DialogServices.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsNewCfgDlg.h"

namespace {

// The captions and kAuthKeys are parallel: entry i of the popup stands for key i. Index 0 has an
// empty key, so a stored value that is empty or unknown lands on "None (off)".
const char16_t* const kAuthEntries[] = {u"None (off)", u"Plain", u"Login", u"CRAM-MD5", u"Auto"};
const char16_t* const kAuthKeys[] = {u"", u"PLAIN", u"LOGIN", u"CRAM-MD5", u"AUTO"};
// Parallel to kTLSKeys in the same way: the popup index is the key index, and index 0 means no
// TLS.
const char16_t* const kTLSEntries[] = {u"None (off)", u"After Connect (StartTLS)",
                                       u"Before Connect (Alt. Port)"};
const char16_t* const kTLSKeys[] = {u"", u"AFTERCONNECT", u"BEFORECONNECT"};
// The entries of the character set popup. The stored preference chooses one of them by IndexOf on
// this list.
const char16_t* const kCharSets[] = {
    u"ISO-8859-1",   u"ISO-8859-2",   u"ISO-8859-3",     u"ISO-8859-4",   u"ISO-8859-5",   u"ISO-8859-6",
    u"ISO-8859-9",   u"ISO-8859-15",  u"WINDOWS-1250",   u"WINDOWS-1251", u"WINDOWS-1252", u"WINDOWS-1253",
    u"WINDOWS-1254", u"WINDOWS-1255", u"WINDOWS-1256",   u"WINDOWS-1257", u"BIG5",         u"GB2312",
    u"ISO-2022-JP",  u"KOI8-A",       u"KS_C_5601-1987", u"UTF-8"};
// The popup index is set straight from gDebugLevel, so entry i stands for level i; the order must
// follow the levels.
const char16_t* const kDebugLevels[] = {u"None (Off)", u"Error", u"Warning", u"Result", u"Info", u"Full"};

constexpr char16_t kNotice[] = u"Dovrane is provided as is, without warranty of any kind.";

// The index of the stored word among the keys (trimmed, ASCII upper case); 0 when none matches.
template <size_t N>
int IndexOfKey(const UniString& stored, const char16_t* const (&keys)[N]) {
    // Example: a stored " login " becomes "LOGIN", which matches kAuthKeys[2], so the function
    // answers 2.
    UniString key = stored.Trim().UpperCase();
    // The search starts at 1 because index 0 is only the fallback; its empty key is never
    // compared.
    for (size_t i = 1; i < N; ++i)
        if (key == UniString(keys[i])) return static_cast<int>(i);
    return 0;
}

// A name as the edit shows it: a name in double quotes loses them and its backslash pairs are undone,
// as the message reads it, so that the name saved with them escaped reads back as typed; otherwise
// one leading or one trailing double quote is removed. Trimmed before and after.
UniString ShownName(UniString text) {
    text = text.Trim();
    // Example: "Doe, John" in quotes comes back as Doe, John without the quotes.
    if (UniString inner; Unquote(text, &inner)) return inner.Trim();
    // Positions count from 1, so text[1] is the first character. A lone " becomes empty here, and
    // the next check then sees length 0 and does nothing.
    if (text.Length > 0 && text[1] == u'"') text = text.SubString(2);
    if (text.Length > 0 && text[text.Length] == u'"') text = text.SubString(1, text.Length - 1);
    return text.Trim();
}

// The From preference as the display name and the address the two edits show.
void SplitFrom(const UniString& from, UniString* name, UniString* address) {
    name->Clear();
    address->Clear();
    UniString valid;
    // When the preference does not pass the address check, valid stays empty and both edits start
    // empty.
    CleanOneEmailAddress(from, &valid, nullptr);
    if (valid.Length == 0) return;
    // Read by the same reader as the message, so that a "<" in a quoted name is name.
    UniString before, angle, after;
    // The address is split into the text before its angle part, the angle part itself, and the
    // text after it.
    SplitEmailAddress(valid, &before, &angle, &after);
    *name = ShownName(before);
    UniString tail = ShownName(after);
    // Name text found on both sides of the angle part is joined with one space. When only one side
    // has text, that side is the name.
    if (tail.Length > 0) *name = name->Length > 0 ? *name + UniString(u" ") + tail : tail;
    *address = WithoutAngleBrackets(angle);
}

// Builds the dialog's description; ids of objects the code does not address come from `next`.
class ConfigLayoutBuilder {
public:
    // The key is compared as given; CreateConfigDialog passes it trimmed and in upper case.
    explicit ConfigLayoutBuilder(const UniString& key) : key_(key) {}

    // Fills the layout; answers the selected tab (1 Basics .. 5 Debug, 0 none).
    int Build(clsDWLayout& layout) {
        clsDWLayoutObject root;
        root.MakeRoot(100, UniString(), 0, false);
        clsDWLayoutObject& tabs = root.AddTabControl(101, 0, 0);
        BuildBasics(tabs);
        BuildAuthentication(tabs);
        BuildAdvanced(tabs);
        BuildAbout(tabs);
        // Because tabCounter_ counts the sheets in build order, the Debug tab is always the fifth.
        // It appears only for the key DEBUG or when Shift and Ctrl are held.
        if (key_ == UniString(u"DEBUG") || DialogShiftAndCtrlDown()) BuildDebug(tabs);
        // A key that names no tab, such as "FOO", leaves selected_ at 0, and the tab control gets
        // the value 0.
        tabs.SetValue(selected_);

        // Objects that no code looks up take their ids from next_. Objects the dialog reads or
        // answers use the fixed ids 100 to 320.
        clsDWLayoutObject& buttons = root.AddHorizontalGroup(next_++, UniString(), 0, false);
        buttons.AddGap(next_++);
        buttons.AddButton(200, UniString(u"OK"), 0, 0, true, false, true);
        buttons.AddButton(201, UniString(u"Cancel"), 0, 0, false, true, true);

        // The root is moved into the layout, so it is not used again after this line.
        layout.Root = std::move(root);
        layout.SetTitle(UniString(u"Dovrane - A FileMaker Pro Plug-in"));
        layout.ResizableH = layout.ResizableV = layout.DragFullWindows = true;
        return selected_;
    }

private:
    clsDWLayoutObject& Sheet(clsDWLayoutObject& tabs, int id, const char16_t* caption, const char16_t* key,
                             const char16_t* heading) {
        ++tabCounter_;
        // Example: the key "ADVANCED" matches on the third Sheet call, so selected_ becomes 3. An
        // empty key selects the first tab, Basics.
        if (key_ == UniString(key) || (tabCounter_ == 1 && key_.Length == 0)) selected_ = tabCounter_;
        clsDWLayoutObject& sheet = tabs.AddTabSheet(id, UniString(caption), true, 0, 0);
        // A null heading (the About and Debug tabs) adds no label, so no id is drawn from next_.
        if (heading != nullptr) sheet.AddLabel(next_++, UniString(heading), 0, 0, 0, 0);
        return sheet;
    }
    clsDWLayoutObject& Row(clsDWLayoutObject& sheet, const char16_t* label, int labelID = -1) {
        clsDWLayoutObject& row = sheet.AddHorizontalGroup(next_++, UniString(), 0, false);
        // The Username and Password rows pass 311 and 313 so that their labels have fixed ids.
        // Every other label takes an id from next_.
        row.AddLabel(labelID >= 0 ? labelID : next_++, UniString(label), 100, 0, 0, 0);
        return row;
    }
    static clsDWLayoutObject& Edit(clsDWLayoutObject& row, int id, const UniString& text,
                                   const char16_t* hint, bool password = false) {
        clsDWLayoutObject& edit = row.AddEdit(id, text, 300, 0, password, false, false, true);
        edit.SetHint(UniString(hint));
        return edit;
    }
    static clsDWLayoutObject& CheckBox(clsDWLayoutObject& sheet, int id, const char16_t* caption,
                                       bool checked, const char16_t* hint) {
        clsDWLayoutObject& box = sheet.AddCheckBox(id, UniString(caption), 0, 0, checked);
        box.SetHint(UniString(hint));
        return box;
    }
    template <size_t N>
    static clsDWLayoutObject& Popup(clsDWLayoutObject& row, int id, int minWidth,
                                    const char16_t* const (&entries)[N], int value, const char16_t* hint) {
        clsDWLayoutObject& popup = row.AddPopup(id, UniString(), minWidth, false, false);
        // The items are added in array order, so value is an index into entries.
        for (const char16_t* entry : entries) popup.AddItem(UniString(entry));
        popup.SetValue(value);
        popup.SetHint(UniString(hint));
        return popup;
    }

    void BuildBasics(clsDWLayoutObject& tabs) {
        clsDWLayoutObject& sheet = Sheet(tabs, 102, u"Basics", u"BASICS", u"Basic Settings");
        Edit(Row(sheet, u"SMTP Host"), 308,
             gPrefs.GetText(UniString(PrefKey::Host), UniString(PrefDefault::Host)),
             u"The Domain Name or IP Address of the SMTP Mail Server.");
        UniString name, address;
        // The single From preference feeds two edits: the name goes into 316 and the bare address
        // into 309.
        SplitFrom(gPrefs.GetText(UniString(PrefKey::From), UniString(PrefDefault::From)), &name, &address);
        Edit(Row(sheet, u"From Name"), 316, name, u"The Name used to indicate who the email is From.");
        Edit(Row(sheet, u"From Email"), 309, address, u"The Email Address used to send the email From.");
    }

    void BuildAuthentication(clsDWLayoutObject& tabs) {
        // The auth index is read before the rows are added, because it decides whether the
        // Username and Password rows start disabled.
        int auth = IndexOfKey(gPrefs.GetText(UniString(PrefKey::AuthType), UniString(PrefDefault::AuthType)),
                              kAuthKeys);
        clsDWLayoutObject& sheet =
            Sheet(tabs, 106, u"Authentication", u"AUTHENTICATION", u"Authentication Settings");
        Popup(Row(sheet, u"Type"), 310, 300, kAuthEntries, auth,
              u"The type of Authentication your mail server requires.");
        // Each row is finished before the next is appended: appending to the sheet may move the rows.
        clsDWLayoutObject& userRow = Row(sheet, u"Username", 311);
        Edit(userRow, 312, gPrefs.GetText(UniString(PrefKey::Username), UniString(PrefDefault::Username)),
             u"The Username used to log in to the mail server when sending email.");
        // With no authentication chosen, every child of the row, both the label and the edit,
        // starts disabled.
        if (auth == 0)
            for (clsDWLayoutObject& child : userRow.Children) child.Enabled = false;
        clsDWLayoutObject& passwordRow = Row(sheet, u"Password", 313);
        Edit(passwordRow, 314, gPrefs.GetText(UniString(PrefKey::Password), UniString(PrefDefault::Password)),
             u"The Password used to log in to the mail server when sending email.", true);
        if (auth == 0)
            for (clsDWLayoutObject& child : passwordRow.Children) child.Enabled = false;
        int tls = IndexOfKey(gPrefs.GetText(UniString(PrefKey::TLSType), UniString(PrefDefault::TLSType)),
                             kTLSKeys);
        // The TLS popup is narrower than the auth popup, with a minimum width of 200 instead of
        // 300.
        Popup(Row(sheet, u"TLS/SSL Type"), 317, 200, kTLSEntries, tls,
              u"The type of Secure Connection your mail server requires.");
        Edit(Row(sheet, u"CA File"), 320,
             gPrefs.GetText(UniString(PrefKey::TLSCAFile), UniString(PrefDefault::TLSCAFile)),
             u"A file of CA certificates (PEM) that vouch for your mail server's certificate, besides the "
             u"ones this system trusts.");
        CheckBox(sheet, 319, u"Accept the server's certificate without verification",
                 gPrefs.GetBoolean(UniString(PrefKey::TLSNoVerify), PrefDefault::TLSNoVerify),
                 u"If Checked, the connection is encrypted but the server is not checked: anyone between you "
                 u"and your mail server could read your mail and password.");
    }

    void BuildAdvanced(clsDWLayoutObject& tabs) {
        clsDWLayoutObject& sheet = Sheet(tabs, 103, u"Advanced", u"ADVANCED", u"Advanced Settings");
        clsDWLayoutObject& charsetRow = Row(sheet, u"Email Character Set: ");
        clsDWLayoutObject& charsets = charsetRow.AddPopup(315, UniString(), 300, false, false);
        UniStringList entries;
        for (const char16_t* entry : kCharSets) entries.Add(UniString(entry));
        // The whole list is handed over in one call, and the same list is searched below. This
        // keeps the item order and the index in step.
        charsets.SetItems(&entries);
        UniString charset = gPrefs.GetText(UniString(PrefKey::CharSet), UniString(PrefDefault::CharSet));
        // An empty preference leaves the popup's value as it is; it does not search for it.
        if (charset.Length > 0) charsets.SetValue(entries.IndexOf(charset, false));
        sheet.AddSeparator(next_++, 0);
        Edit(Row(sheet, u"Port"), 318,
             UniString(gPrefs.GetInteger(UniString(PrefKey::Port), PrefDefault::Port)),
             u"The TCP/IP Port to connect to your mail server.");
        sheet.AddSeparator(next_++, 0);
        CheckBox(sheet, 304, u"Add Help Comments to External Functions",
                 gPrefs.GetBoolean(UniString(PrefKey::AddHelp), PrefDefault::AddHelp),
                 u"If Checked, Function specific Help will be added to Calculations when inserting the "
                 u"Plug-in's Functions.");
    }

    void BuildAbout(clsDWLayoutObject& tabs) {
        clsDWLayoutObject& sheet = Sheet(tabs, 104, u"About", u"ABOUT", nullptr);
        // The row holds a gap, then a column of centred labels, then a gap and the logo. The gaps
        // around the labels keep them centred beside the image.
        clsDWLayoutObject& row = sheet.AddHorizontalGroup(next_++, UniString(), 0, false);
        row.AddGap(next_++);
        clsDWLayoutObject& texts = row.AddVerticalGroup(next_++, UniString(), 0, false);
        texts.AddGap(next_++);
        texts
            .AddLabel(next_++, UniString(u"Dovrane - An easy to use Email Plug-in for FileMaker Pro."), 0, 0,
                      225, 0)
            .Flags = dwfLabelCentred | dwfLabelStretchH;
        texts.AddLabel(next_++, UniString(u"Version ") + UniString(ConfigDialogText::Version), 0, 0, 0, 0)
            .Flags = dwfLabelCentred | dwfLabelStretchH;
        texts.AddGap(next_++);
        row.AddGap(next_++);
        clsDWLayoutObject& logo = row.AddImage(next_++, 0, 0, 0, 0, 0);
        logo.Flags = dwfImageOwnSize;
        logo.SetText(UniString(u"ID_LOGO"));
        sheet.AddGap(next_++);
        clsDWLayoutObject& visit = sheet.AddHorizontalGroup(next_++, UniString(), 0, false);
        visit.AddLabel(next_++, UniString(u"Visit us at:"), 0, 0, 0, 0);
        // The link label has the fixed id 303, unlike the other labels on this tab.
        clsDWLayoutObject& link = visit.AddLabel(303, UniString(ConfigDialogText::WebPage), 0, 0, 0, 0);
        link.Flags = dwfLabelLink;
        link.SetHint(UniString(u"Click to open in your Web Browser."));
        sheet.AddLabel(next_++, UniString(kNotice), 0, 0, 0, 0);
    }

    void BuildDebug(clsDWLayoutObject& tabs) {
        clsDWLayoutObject& sheet = Sheet(tabs, 105, u"Debug", u"DEBUG", nullptr);
        clsDWLayoutObject& row = Row(sheet, u"Debug Level:");
        clsDWLayoutObject& levels = row.AddPopup(305, UniString(u"DebugLevel"), 300, false, false);
        for (const char16_t* entry : kDebugLevels) levels.AddItem(UniString(entry));
        levels.SetValue(gDebugLevel.load());
        levels.SetHint(UniString(u"Set the Debug Level for the Plug-in."));
        // The edit is added straight to the sheet and not to a Row, so it has no caption label.
        sheet.AddEdit(306, GetDebugLogPath(), 300, 0, false, false, false, true)
            .SetHint(UniString(u"This is the location of the Debug Log Text File on your Hard Drive."));
    }

    UniString key_;
    // Starting at 700 keeps the generated ids clear of the fixed ids 100 to 320 used above.
    int next_ = 700;
    int tabCounter_ = 0;
    int selected_ = 0;
};

}  // namespace

UniString CreateConfigDialog(clsNewCfgDlg* sink, UniString initialTab) {
    clsFuncDebug debug(u"CreateConfigDialog", dlFull);
    clsDWLayout layout;
    int selected = 0;
    bool built = true;
    try {
        // A failure while building only clears built. The window is still made, so that the
        // failure can be reported below.
        selected = ConfigLayoutBuilder(initialTab.Trim().UpperCase()).Build(layout);
    } catch (...) {
        built = false;
    }

    // Window is cleared first, so it holds no stale pointer if the allocation throws.
    sink->Window = nullptr;
    try {
        sink->Window = new clsDynamicWindow(DialogOwnerWindow());
    } catch (...) {
        sink->Window = nullptr;
    }
    if (sink->Window == nullptr) {
        ShowDialogMessage(UniString(u"Could not create configuration dialog!"), dbsOK);
        // The same tab answer as at the end, so the caller sees no difference between this failure
        // and success.
        return selected > 0 ? initialTab : UniString();
    }
    sink->Window->WindowKind = dwwDialog;
    sink->Window->Sink = sink;
    try {
        // MarkFixedSettings works on layout.Root before SetLayout, and only when the build
        // succeeded.
        if (built) sink->MarkFixedSettings(layout.Root);
        // The && skips SetLayout when an earlier step already failed.
        built = built && sink->Window->SetLayout(layout, 0, 0, 0, 0);
        // What OK compares with, to write only what the user changed.
        if (built) sink->NoteShownValues();
    } catch (...) {
        built = false;
    }
    // On any failure the window is deleted and Window is left null, so the sink holds no
    // half-built dialog.
    if (!built) {
        ShowDialogMessage(UniString(u"Could not build configuration dialog!"), dbsOK);
        delete sink->Window;
        sink->Window = nullptr;
    }
    // Example: initialTab " advanced " selects tab 3, and the function answers " advanced " as it
    // was passed, untrimmed. A tab of "FOO" answers an empty string.
    return selected > 0 ? initialTab : UniString();
}
