// The compose dialog: its layout built from the message, the modal run, and the write-back on Send.

#include "windows/clsSimpleEmailDialogHelper.h"

#include <algorithm>
#include <memory>

#include "files/PrefDefaults.h"
#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "message/AttachmentSpec.h"
#include "message/EmailAddress.h"
#include "message/clsSMTPEmail.h"
#include "windows/DialogServices.h"
#include "windows/clsDynamicWindow.h"

namespace {

// Eleven characters. It is put before a container name to mark a slot as a container field.
constexpr char16_t kContainerPrefix[] = u"Container: ";

bool IsContainerSlot(const UniString& value) {
    // Only the first ten characters are compared, ignoring case, so "container:Photo" also counts;
    // the space is not required.
    return value.UpperCase().SubString(1, 10) == UniString(u"CONTAINER:");
}

// What an attachment edit shows for a slot value.
UniString SlotDisplay(const UniString& value) {
    // A file slot shows only its file name. A container slot shows its whole value, prefix
    // included.
    return IsContainerSlot(value) ? value : GetFileNameFromPath(value);
}

// The chosen text of a menu entry: its value, or its caption when the value is empty.
UniString Chosen(const UniString& caption, const UniString& value) {
    // For an entry with a value after its semicolon, such as "Current Date;//", the value is used.
    // An entry without one falls back to its caption.
    return value.Length > 0 ? value : caption;
}

UniStringList* EnsureList(std::unique_ptr<UniStringList>& list) {
    // This is a nothrow allocation: when it fails, the function answers null and the callers skip
    // adding anything.
    if (!list) list.reset(new (std::nothrow) UniStringList);
    return list.get();
}

// Slot k has edit kAttachmentEdits[k] and a "+" button 202+k. OnMenuItem turns a menu id back into
// a slot with menuID - 202.
constexpr int kAttachmentEdits[3] = {302, 303, 304};

// Builds the dialog's description.
void BuildLayout(clsDWLayout& layout, clsSMTPEmail* message, UniStringList* addresses,
                 const UniStringList* mergeMenu, const UniStringList* attachmentMenu,
                 const UniString (&slots)[3]) {
    clsDWLayoutObject root;
    root.MakeRoot(700, UniString(), 0, false);

    clsDWLayoutObject& toRow = root.AddHorizontalGroup(701, UniString(), 0, false);
    clsDWLayoutObject& toButton = toRow.AddButton(205, UniString(u"To:"), 120, 0, false, false, false);
    if (addresses != nullptr) toButton.SetMenuEntries(*addresses);
    // The To edit is filled only when exactly one address is given. With several, the user picks
    // one from the "To:" menu.
    UniString to = addresses != nullptr && addresses->Items.size() == 1 ? addresses->Items[0] : UniString();
    toRow.AddEdit(306, to, 400, 0, false, false, false, true);
    root.AddFixedSpace(702, 1, 12, 1, 12);

    clsDWLayoutObject& fromRow = root.AddHorizontalGroup(703, UniString(), 0, false);
    fromRow.AddLabel(704, UniString(u"From:"), 120, 0, 0, 0).Flags = dwfLabelCentred;
    fromRow.AddEdit(300, message->GetFrom(), 400, 0, false, true, false, true);
    root.AddFixedSpace(705, 1, 12, 1, 12);

    clsDWLayoutObject& subjectRow = root.AddHorizontalGroup(706, UniString(), 0, false);
    subjectRow.AddLabel(707, UniString(u"Subject:"), 120, 0, 0, 0).Flags = dwfLabelCentred;
    clsDWLayoutObject& subject =
        subjectRow.AddEdit(301, message->GetSubject(), 400, 0, false, false, false, true);
    if (mergeMenu != nullptr) subject.SetMenuEntries(*mergeMenu);
    root.AddFixedSpace(708, 1, 12, 1, 12);

    clsDWLayoutObject& attachRow = root.AddHorizontalGroup(709, UniString(), 0, false);
    attachRow.AddLabel(710, UniString(u"Attachments:"), 120, 0, 0, 0).Flags = dwfLabelCentred;
    for (int k = 0; k < 3; ++k) {
        // Each edit shows the display form, while the slot keeps the full value. WriteBack reads
        // the slots, not these edits.
        attachRow.AddEdit(kAttachmentEdits[k], SlotDisplay(slots[k]), 100, 0, false, true, false, true);
        attachRow.AddFixedSpace(711 + k, 6, 1, 6, 1);
        clsDWLayoutObject& plus = attachRow.AddSmallButton(202 + k, UniString(u"+"), 0, 0);
        if (attachmentMenu != nullptr) plus.SetMenuEntries(*attachmentMenu);
    }
    root.AddFixedSpace(714, 1, 10, 1, 10);

    clsDWLayoutObject& body = root.AddEdit(305, UniString(), 300, 250, false, false, true, true);
    // The body is filled as a list of lines from TextBody, and WriteBack reads it back as lines.
    body.SetItems(message->TextBody.get());
    if (mergeMenu != nullptr) body.SetMenuEntries(*mergeMenu);
    root.AddFixedSpace(715, 1, 8, 1, 8);
    root.AddSeparator(716, 0);
    root.AddFixedSpace(717, 1, 8, 1, 8);

    clsDWLayoutObject& buttons = root.AddHorizontalGroup(718, UniString(), 0, false);
    buttons.AddGap(719);
    buttons.AddButton(200, UniString(u"Send"), 0, 0, true, false, false);
    buttons.AddButton(201, UniString(u"Cancel"), 0, 0, false, true, false);

    layout.Root = std::move(root);
    layout.SetTitle(UniString(u"Send Email..."));
    layout.ResizableH = layout.ResizableV = layout.DragFullWindows = true;
}

// Writes the dialog's values into the message after Send.
void WriteBack(clsSMTPEmail* message, clsDWLayout& layout, const UniString (&slots)[3]) {
    auto find = [&layout](int id) { return clsDWLayout::FindObjectByID(layout.Root, id); };
    // To is rebuilt with a single entry: the cleaned address that OnButton wrote into 306.
    if (message->ToList) message->ToList->Clear();
    if (clsDWLayoutObject* to = find(306)) {
        if (UniStringList* list = EnsureList(message->ToList)) list->Add(to->GetText());
    }
    message->OwnFrom.Clear();
    if (clsDWLayoutObject* from = find(300)) message->OwnFrom = from->GetText();
    message->OwnSubject.Clear();
    if (clsDWLayoutObject* subject = find(301)) message->OwnSubject = subject->GetText();

    if (message->Attachments) message->Attachments->Clear();
    // Empty slots are skipped, so the attachments close up. Example: slots "", "a.pdf", "" leave
    // one attachment.
    for (const UniString& slot : slots) {
        if (slot.Length == 0) continue;
        if (UniStringList* list = EnsureList(message->Attachments)) list->Add(slot);
    }
    if (message->TextBody) message->TextBody->Clear();

    // A preference header or footer is kept out of a message composed here.
    struct {
        std::unique_ptr<UniStringList>& own;
        const char16_t* key;
    } extras[] = {{message->TextHeader, PrefKey::TextHeader}, {message->TextFooter, PrefKey::TextFooter}};
    for (auto& extra : extras) {
        // When the preference defines a header or footer, the message's own list becomes the
        // single line "[[Skip]]". Otherwise, any list the message already has is only emptied.
        if (gPrefs.Exists(UniString(extra.key))) {
            if (UniStringList* list = EnsureList(extra.own)) {
                list->Clear();
                list->Add(UniString(u"[[Skip]]"));
            }
        } else if (extra.own) {
            extra.own->Clear();
        }
    }

    // TextBody was emptied above and is refilled here from the body edit's lines.
    if (clsDWLayoutObject* body = find(305)) {
        if (UniStringList* list = EnsureList(message->TextBody)) body->GetItems(list);
    }
}

}  // namespace

void clsSimpleEmailDialogHelper::OnButton(int id, bool& closeWindow) {
    // Cancel closes at once, with no checks.
    if (id == 201) {
        closeWindow = true;
        ClosingID = 201;
        return;
    }
    // Other buttons, or a click before the window is attached, do nothing.
    if (id != 200 || Window == nullptr) return;
    // Send keeps the dialog open unless both checks below pass.
    closeWindow = false;
    UniString to = Window->GetObjectText(306);
    if (to.Length == 0) {
        Window->FocusObject(306);
        ShowDialogMessage(UniString(u"You must specify who to send the email to ('To' field)."), dbsOK);
        return;
    }
    UniString valid;
    CleanOneEmailAddress(to, &valid, nullptr);
    if (valid.Length == 0) {
        Window->FocusObject(306);
        ShowDialogMessage(UniString(u"The To Email Address appears to be invalid."), dbsOK);
        return;
    }
    // WriteBack reads 306 after the dialog closes, so the normalized address written here is what
    // goes into the To list.
    Window->SetObjectText(306, valid);
    closeWindow = true;
    ClosingID = 200;
}

void clsSimpleEmailDialogHelper::OnMenuItem(int menuID, UniString caption, UniString value) {
    if (Window == nullptr) return;
    UniString chosen = Chosen(caption, value);
    switch (menuID) {
        case 205:
            // Choosing an address replaces the whole To text; it does not append to it.
            if (chosen.Length > 0) Window->SetObjectText(306, chosen);
            break;
        case 301:
        case 305:
            // A merge field is wrapped in << and >>. Example: the value "//" of Current Date
            // inserts "<<//>>".
            if (chosen.Length > 0)
                Window->InsertObjectText(menuID, UniString(u"<<") + chosen + UniString(u">>"));
            break;
        case 202:
        case 203:
        case 204:
            AttachmentMenuItem(menuID - 202, caption, value);
            break;
        default:
            break;
    }
}

void clsSimpleEmailDialogHelper::AttachmentMenuItem(int slot, const UniString& caption,
                                                    const UniString& value) {
    UniString& current = Slot[slot];
    int edit = kAttachmentEdits[slot];
    // The two fixed entries carry the value SimpDlg. Checking the value as well keeps a container
    // named "Clear" from being taken as the command.
    bool ours = value.UpperCase() == UniString(u"SIMPDLG");
    const UniString replaceQuestion(
        u"Are you sure you want to replace the current attachment with this new attachment?");

    if (ours && caption.UpperCase() == UniString(u"CLEAR")) {
        if (current.Length == 0) return;
        UniString question(u"Are you sure you want to remove the Attachment");
        // The question names what would be removed: the text after "Container:" for a container
        // slot, or the file name for a file slot.
        if (IsContainerSlot(current))
            question += UniString(u" from the Container:\r") + current.SubString(11);
        else
            question += UniString(u":\r") + GetFileNameFromPath(current);
        if (ShowDialogMessage(question, dbsYesNoDefaultNo) != dbYes) return;
        current.Clear();
        Window->SetObjectText(edit, UniString());
        return;
    }
    if (ours && caption.UpperCase() == UniString(u"SELECT FILE...")) {
        XFileSpec file;
        if (!file.SelectFileNameDlg(0, nullptr, nullptr, false, UniString())) return;
        // The replace question comes only after a file has been chosen, so cancelling the chooser
        // leaves the slot unchanged without asking.
        if (current.Length > 0 && ShowDialogMessage(replaceQuestion, dbsYesNoDefaultNo) != dbYes) return;
        // The entry names the file before its path (MakeAttachmentSpec).
        current = MakeAttachmentSpec(file.GetFileOrDirName(psNative), file.GetPath(psInternal, true));
        Window->SetObjectText(edit, SpecDisplayName(current));
        return;
    }
    // A container field.
    if (current.Length > 0 && ShowDialogMessage(replaceQuestion, dbsYesNoDefaultNo) != dbYes) return;
    UniString chosen = Chosen(caption, value);
    if (chosen.Length == 0) return;
    // Example: the container "Photo" makes the slot "Container: Photo", and the edit shows it
    // whole.
    current = UniString(kContainerPrefix) + chosen;
    Window->SetObjectText(edit, current);
}

bool RunSimpleEmailDialog(clsSMTPEmail* message, UniStringList* addresses, UniStringList* mergeFieldNames,
                          UniStringList* containerNames) {
    clsFuncDebug debug(u"RunSimpleEmailDialog", dlFull);
    if (message == nullptr) return false;

    // The menus.
    if (mergeFieldNames != nullptr) {
        // Every name gets the same prefix as the fixed entries added below. This rewrites the
        // caller's list in place.
        for (UniString& name : mergeFieldNames->Items) name = UniString(u"Insert Merge Field>") + name;
        for (const char16_t* entry :
             {u"Insert Merge Field>-", u"Insert Merge Field>Current Date;//",
              u"Insert Merge Field>Current Time;::", u"Insert Merge Field>Current User;||",
              u"Insert Merge Field>Current Record Number;@@"})
            mergeFieldNames->Add(UniString(entry));
    }
    UniStringList attachmentMenu;
    for (const char16_t* entry : {u"Clear;SimpDlg", u"-", u"Select File...;SimpDlg"})
        attachmentMenu.Add(UniString(entry));
    if (containerNames != nullptr) {
        attachmentMenu.Add(UniString(u"-"));
        // The container names follow a separator, after Clear and Select File.
        attachmentMenu.Append(containerNames);
    }

    clsSimpleEmailDialogHelper sink;
    for (int k = 0; k < 3; ++k) {
        // Only the first three attachments fill slots. Since WriteBack rebuilds the attachments
        // from the slots, any beyond the third are not kept after Send.
        if (message->Attachments && k < static_cast<int>(message->Attachments->Items.size()))
            sink.Slot[k] = message->Attachments->Items[k];
    }
    clsDWLayout layout;
    bool built = true;
    try {
        // The slots are passed so that the edits show them, and a build failure is reported only
        // after the window exists.
        BuildLayout(layout, message, addresses, mergeFieldNames, &attachmentMenu, sink.Slot);
    } catch (...) {
        built = false;
    }

    std::unique_ptr<clsDynamicWindow> window;
    try {
        window = std::make_unique<clsDynamicWindow>(DialogOwnerWindow());
    } catch (...) {
        window.reset();
    }
    if (!window) {
        ShowDialogMessage(UniString(u"Could not create Simple Email Dialog!"), dbsOK);
        return false;
    }
    // The sink and layout are attached only when the window is not already in a modal run.
    if (!window->InModalRun) {
        window->WindowKind = dwwDialog;
        window->Sink = &sink;
        try {
            built = built && window->SetLayout(layout, 0, 0, 0, 0);
        } catch (...) {
            built = false;
        }
    }
    if (!built) {
        ShowDialogMessage(UniString(u"Could not build Simple Email Dialog!"), dbsOK);
        return false;
    }
    // The sink gets the window only after the build succeeded. Until then OnButton and OnMenuItem
    // return at once.
    sink.Window = window.get();

    // Where the user left it last time: the size kept between the dialog's smallest and the work area of
    // the screen it opens on, less what the window manager's frame adds (where it was left; a smaller
    // one would cut Send and Cancel off), then the place, which keeps it there.
    int width =
        gPrefs.GetInteger(UniString(PrefKey::LastSimpleDialogWidth), PrefDefault::LastSimpleDialogWidth);
    int height =
        gPrefs.GetInteger(UniString(PrefKey::LastSimpleDialogHeight), PrefDefault::LastSimpleDialogHeight);
    int left = gPrefs.GetInteger(UniString(PrefKey::LastSimpleDialogLeft), PrefDefault::LastSimpleDialogLeft);
    int top = gPrefs.GetInteger(UniString(PrefKey::LastSimpleDialogTop), PrefDefault::LastSimpleDialogTop);
    // A zero width or height means no size was stored, so the default size is kept.
    if (width != 0 && height != 0) {
        gui::TrackLimits limits;
        if (window->WMGetMinMaxInfo(limits)) {
            // A negative position is clamped to 0 only to pick the screen whose work area applies.
            const gui::Rect area = window->GetBackend().WorkArea({std::max(left, 0), std::max(top, 0)});
            const gui::FrameExtents over = window->FrameOverhang();
            // Example: a stored width of 3000 on a work area 1920 wide with 8-pixel side frames
            // becomes min(3000, 1904) = 1904, and never less than MinWidth.
            width =
                std::max(limits.MinWidth, std::min(width, area.Right - area.Left - over.Left - over.Right));
            height =
                std::max(limits.MinHeight, std::min(height, area.Bottom - area.Top - over.Top - over.Bottom));
        }
        window->SetSize(width, height, false);
    }
    // The position is applied only when both values are non-zero, so a window left at x = 0 opens
    // wherever the system places it.
    if (left != 0 && top != 0) window->MoveTo(left, top);

    // Reset before the run, so that any close other than a passed Send counts as Cancel.
    sink.ClosingID = 201;
    window->ShowModalAndCollect();

    // The bounds are saved after every close, Cancel included.
    window->GetBounds(&left, &top, &width, &height);
    gPrefs.SetInteger(UniString(PrefKey::LastSimpleDialogLeft), left);
    gPrefs.SetInteger(UniString(PrefKey::LastSimpleDialogTop), top);
    gPrefs.SetInteger(UniString(PrefKey::LastSimpleDialogWidth), width);
    gPrefs.SetInteger(UniString(PrefKey::LastSimpleDialogHeight), height);
    gPrefs.SavePrefs();

    if (sink.ClosingID != 200) return false;
    // The values are read from the window's own layout, which holds what the user entered.
    WriteBack(message, window->Layout, sink.Slot);
    return true;
}
