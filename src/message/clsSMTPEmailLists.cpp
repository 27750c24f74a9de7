// Attachment and inline-image specs, the checks before a send, and the envelope.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/PrefDefaults.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/XFileStream.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "message/AttachmentSpec.h"
#include "message/CharsetConversion.h"
#include "message/EmailAddress.h"
#include "message/HeaderText.h"
#include "message/clsSMTPEmail.h"
#include "os/Volumes.h"

namespace {

// The buffer size of the one stream that CheckFiles reuses only to test that each file opens.
constexpr int kCheckBufferSize = 16384;

int CountOf(const UniStringList* list) {
    // A null list counts as no entries.
    return list == nullptr ? 0 : static_cast<int>(list->Items.size());
}

// Whether this process may not read the file (its mode or an access control list denies it).
bool ReadDenied(XFileSpec& file) {
    std::string native;
    // True only when the path converts to its native form, faccessat with AT_EACCESS (the
    // effective ids) fails, and errno is EACCES; a failed conversion or any other errno gives
    // false, so the caller falls back to its generic message.
    return os::Volumes::ToNative(XFSAccessPath(file, true).ToWideString().Units(), &native) &&
           ::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// The path of an attachment line (SplitAttachmentSpec); not trimmed.
UniString SpecPath(const UniString& line) {
    UniString path;
    // A null name pointer asks for the path alone.
    SplitAttachmentSpec(line, nullptr, &path);
    return path;
}

}  // namespace

void clsSMTPEmail::AddAttachment(const UniString& spec) {
    clsFuncDebug debug(u"clsSMTPEmail::AddAttachment");
    const UniString trimmed = spec.Trim();
    // A blank spec is ignored, and no list is created for it.
    if (trimmed.Length == 0) return;
    if (!Attachments) Attachments = std::make_unique<UniStringList>();
    Attachments->Add(trimmed);
    debug.Log(dlResult, UniString("Added Attachment: ") + trimmed);
    // Runs after every accepted spec, because the attachment list has changed.
    ClearAttachmentParts();
}

void clsSMTPEmail::AddAttachments(const UniStringList* specs) {
    clsFuncDebug debug(u"clsSMTPEmail::AddAttachments");
    // A blank list returns before the attachment list is created.
    if (IsBlankList(specs)) return;
    if (!Attachments) Attachments = std::make_unique<UniStringList>();
    bool added = false;
    for (const UniString& spec : specs->Items) {
        const UniString trimmed = spec.Trim();
        if (trimmed.Length == 0) continue;
        Attachments->Add(trimmed);
        debug.Log(dlResult, UniString("Addeed Attachment: ") + trimmed);
        added = true;
    }
    // Runs once, and only when at least one non-blank spec was added.
    if (added) ClearAttachmentParts();
}

void clsSMTPEmail::ClearAttachments() {
    clsFuncDebug debug(u"clsSMTP::ClearAttachments");
    if (Attachments) Attachments->Clear();
    // The pending named files go too, so CheckNamedFiles has nothing left to check for the cleared
    // list.
    NamedFiles.clear();
    ClearAttachmentParts();
}

int clsSMTPEmail::GetAttachmentCount() {
    auto prefs = gPrefs.GetList(UniString(PrefKey::Attachments));
    // Counts the message's own list plus the preference list; a blank preference list adds 0.
    // Example: 2 own and 3 preference specs give 5.
    return CountOf(Attachments.get()) + (IsBlankList(prefs.get()) ? 0 : CountOf(prefs.get()));
}

int clsSMTPEmail::GetHTMLImageCount() {
    auto prefs = gPrefs.GetList(UniString(PrefKey::HTMLImages));
    return CountOf(HTMLImages.get()) + (IsBlankList(prefs.get()) ? 0 : CountOf(prefs.get()));
}

// Checks the message's own specs first, then the preference list, and returns the first error
// text; empty when every file exists and opens.
UniString clsSMTPEmail::CheckFiles(UniStringList* own, const char16_t* prefKey, bool images) {
    const char* noStream = images ? "Error checking HTML Images: Could not create a File Stream."
                                  : "Error checking Attachments: Could not create a File Stream.";
    const char* missing = images ? "HTML Image does not exist: " : "Attachment does not exist: ";
    const char* tooLarge = images ? "HTML Image is too large to send (2 GiB or more): "
                                  : "Attachment is too large to send (2 GiB or more): ";
    const char* notRead = images ? "Could not read HTML Image: " : "Could not read Attachment: ";
    const char* lookFailed = images ? "Could not look at HTML Image: " : "Could not look at Attachment: ";
    const char* unreadable = images ? "Could not open HTML Image (maybe open in another program?): "
                                    : "Could not open Attachment (maybe open in another program?): ";
    const char* denied =
        images ? "Could not open HTML Image (access denied): " : "Could not open Attachment (access denied): ";
    std::unique_ptr<XFileStream> stream;
    try {
        stream = std::make_unique<XFileStream>(kCheckBufferSize);
    } catch (...) {
        // If the stream cannot be created, the error is returned before any file is looked at.
        return UniString(noStream);
    }
    auto check = [&](const UniString& spec) -> UniString {
        XFileSpec file;
        file.SetPath(SpecPath(spec));
        if (!file.XFileExists()) {
            // The file may well be there when the system could not look (any error but "not found").
            return file.LookUpFailed ? UniString(lookFailed) + file.GetErrorText()
                                     : UniString(missing) + file.GetPath(psWindows, true);
        }
        if (!stream->Open(file, omRead, UniString("XFSDataFork"))) {
            // A file too large to send, one the system could not look at, or one this process may
            // not read, is not said to be open in another program.
            const UniString reason = stream->GetErrorText();
            // The stream's error text is compared as a whole.
            if (reason == UniString(u"File is too large."))
                return UniString(tooLarge) + file.GetPath(psWindows, true);
            // A system error text, with "; WinError: " after its first character, is passed on in
            // parentheses.
            if (reason.Find(UniString(u"; WinError: ")) > 0)
                return UniString(notRead) + file.GetPath(psWindows, true) + UniString(u" (") + reason + UniString(u")");
            if (ReadDenied(file)) return UniString(denied) + file.GetPath(psWindows, true);
            return UniString(unreadable) + file.GetPath(psWindows, true);
        }
        // Closed so the next spec can reuse the same stream.
        stream->Close();
        return UniString();
    };
    if (own != nullptr) {
        for (const UniString& spec : own->Items) {
            UniString error = check(spec);
            if (error.Length > 0) return error;
        }
    }
    // A blank preference list counts as no list.
    auto prefs = gPrefs.GetList(UniString(prefKey));
    if (!IsBlankList(prefs.get())) {
        for (const UniString& spec : prefs->Items) {
            UniString error = check(spec);
            if (error.Length > 0) return error;
        }
    }
    return UniString();
}

UniString clsSMTPEmail::CheckNamedFiles() {
    std::size_t looked = 0;
    UniString error;
    // Works in list order and stops after the first error. The failing entry is counted too, so it
    // is removed with those before it. Example: of 3 entries the second fails, looked ends at 2,
    // and only the third is kept for a later call.
    for (; looked < NamedFiles.size() && error.Length == 0; ++looked) {
        const stcNamedFile& named = NamedFiles[looked];
        // An entry with a Write callback has its file produced now. The first attachment item
        // equal to its path is replaced by the text the callback gave back.
        if (named.Write) {
            UniString entry;
            error = named.Write(&entry);
            // A failed write, or no attachment list, leaves the items as they are.
            if (error.Length > 0 || !Attachments) continue;
            for (UniString& item : Attachments->Items) {
                if (!(item == named.Path)) continue;
                item = entry.Trim();
                ClearAttachmentParts();
                break;
            }
            continue;
        }
        XFileSpec file;
        file.SetPath(named.Path);
        if (file.XFileExists()) continue;
        if (file.LookUpFailed) {
            // Not "missing": the file may well be there. Never dropped for it.
            error = UniString(u"Could not look at Attachment: ") + file.GetErrorText();
        } else {
            // With WithFileError the system's error text follows the entry's own Missing text.
            error = named.WithFileError ? named.Missing + file.GetErrorText() : named.Missing;
        }
    }
    NamedFiles.erase(NamedFiles.begin(), NamedFiles.begin() + static_cast<std::ptrdiff_t>(looked));
    return error;
}

UniString clsSMTPEmail::CheckAttachments() {
    const UniString named = CheckNamedFiles();
    // Named files go first, so files written by their callbacks exist before CheckFiles opens
    // them.
    if (named.Length > 0) return named;
    return CheckFiles(Attachments.get(), PrefKey::Attachments, false);
}

UniString clsSMTPEmail::CheckHTMLImages() {
    return CheckFiles(HTMLImages.get(), PrefKey::HTMLImages, true);
}

UniString clsSMTPEmail::CleanSenders() {
    struct {
        UniString value;
        // A reference to the message's own field, so setting it stores the cleaned address there.
        UniString& own;
        const char16_t* error;
    } senders[] = {
        {GetFrom(), OwnFrom, u"The From Email Address you specified appears to be invalid: "},
        {GetReplyTo(), OwnReplyTo, u"The Reply-To Email Address you specified appears to be invalid: "},
    };
    for (auto& sender : senders) {
        // A blank sender is skipped and keeps its previous own value.
        if (sender.value.Trim().Length == 0) continue;
        UniString valid, invalid;
        CleanOneEmailAddress(sender.value, &valid, &invalid);
        // The first sender with no valid address stops the loop; the Reply-To check does not run
        // after a bad From.
        if (valid.Length == 0) return UniString(sender.error) + BlankControlChars(invalid);
        sender.own = valid;
    }
    return UniString();
}

UniString clsSMTPEmail::PrepareToSend() {
    // No command goes out for a message whose sender could be read as another address or command.
    UniString error = CleanSenders();
    // Each check runs only when every earlier one passed, so the first error found is the one
    // returned.
    if (error.Length == 0) error = CheckExtraHeaders();
    if (error.Length == 0) error = CheckAttachments();
    if (error.Length == 0) error = CheckHTMLImages();
    if (error.Length == 0) {
        // Only a message that passes every check is set back to not started with its generation
        // error cleared; a failure leaves both as they were.
        State = seNotStarted;
        GenerationError.Clear();
    }
    return error;
}

std::string clsSMTPEmail::GetEnvelopeFrom() {
    // No From gives an empty envelope sender.
    if (!HasFrom()) return std::string();
    return EnvelopeAddress(GetFrom());
}

std::string clsSMTPEmail::EnvelopeAddress(const UniString& address) {
    // The address is found among the characters, before any conversion, so that nothing a name
    // holds is taken for it; no line break of an address may reach the command it goes into.
    UniString angle;
    SplitEmailAddress(BlankControlChars(address), nullptr, &angle, nullptr);
    clsSMTPEmailPart converter;
    // The bare address taken from the angle brackets is converted to ISO-8859-1 bytes for the
    // command.
    return ConvertToCharSet(&converter, angle, UniString("ISO-8859-1"));
}

void clsSMTPEmail::GetEnvelopeRecipients(TStringList* out) {
    // A null output is ignored; otherwise it is emptied before it is filled.
    if (out == nullptr) return;
    out->clear();
    // Addresses go in To, CC, BCC order; blank lists are skipped and duplicates are kept.
    for (const UniStringList* list : {ToList.get(), CCList.get(), BCCList.get()}) {
        if (IsBlankList(list)) continue;
        for (const UniString& entry : list->Items) out->push_back(EnvelopeAddress(entry));
    }
}
