// The interactive side of XFileSpec: the table of well-known file types with the normaliser of type
// lists, and the file and folder choosers that make the location name what the user picked.

#include <algorithm>
#include <memory>
#include <string>

#include "files/NameEscapeText.h"
#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/clsFuncDebug.h"
#include "gui/Backend.h"
#include "gui/FileDialogs.h"
#include "gui/Form.h"
#include "os/SystemCodePage.h"
#include "os/Volumes.h"

namespace {

// One row of the file-type table: keywords separated by blanks, then the line the row produces.
struct stcFileType {
    // Blank-separated keywords, compared case-insensitively by LineForKeyword; a keyword listed in
    // two rows resolves to the earlier row.
    const char16_t* Keywords;
    // A complete type line, "description|extensions joined by /|type code", in the form
    // GenerateFileTypeList produces for entries given in full; the ALL row has an empty type code.
    const char16_t* Line;
};

const stcFileType kFileTypes[] = {
    {u"JPEG JPE JPG JFIF", u"JPEG Images|.jpg/.jpeg/.jpe/.jfif|JPEG"},
    {u"GIFF GIF", u"GIF Images|.gif|GIFf"},
    {u"PNGF PNG", u"PNG Images|.png|PNGf"},
    {u"BMPF BMP", u"BMP Images|.bmp|BMPf"},
    {u"EPS EPI EPSF EPSI", u"EPS Files|.eps/.epi/.epsi/.epsf|EPS "},
    {u"PICT PICTURE PCT", u"PICT Images|.pct/.pict/.pic|PICT"},
    {u"TIFF TIF", u"TIFF Images|.tif/.tiff|TIFF"},
    {u"8BPS PHOTOSHOP PSD", u"Photoshop Images|.psd|8BPS"},
    {u"FPIX FLASHPIX FPX", u"FlashPix Images|.fpx|FPix"},
    {u"QTIF QUICKTIME QUICKTIMEIMAGE QT QTIMAGE QIF", u"QuickTime Images|.qif/.qtif/.qt/.qti|qtif"},
    {u".SGI SGI SGIImage", u"SGI Images|.sgi|.SGI"},
    {u"TPIC TARGA TARGAIMAGE TGA", u"Targa Images|.tga/.tpic|TPIC"},
    {u"PNTG MACPAINT MAC", u"MacPaint Images|.mac|PNTG"},
    {u"PDF ACROBAT", u"Acrobat PDF Files|.pdf|PDF "},
    {u"PICS", u"PICS Images|.pics|PICS"},
    {u"3DMF 3DMETAFILE", u"3DMF Images|.3dmf/.3dm|3DMF"},
    {u"FLC FLI FLIC", u"FLIC Animations|.flc/.fli/.flic|FLC "},
    {u"SWFL SWF SHOCKWAVE", u"Shockwave Flash|.swf/.swfl|SWFL"},
    {u"QDGX QUICKDRAWGX", u"QuickDraw GX Pictures|.qdgx|qdgx"},
    {u"TXT TEXT", u"Text Files|.txt|TEXT"},
    {u"HTM HTML", u"HTML Files|.htm/.html|MOSS"},
    {u"ALL ANY", u"All Files|.*|"},
};

// The line of the first row that lists the keyword (any case); empty when none does.
UniString LineForKeyword(const UniString& keyword) {
    // Upper-casing once makes each comparison case-insensitive: "jpg" becomes "JPG" and matches
    // the JPEG row.
    UniString wanted = keyword.UpperCase();
    for (const stcFileType& row : kFileTypes) {
        UniStringList words;
        words.Split(UniString(row.Keywords), u' ', false, 0);
        for (const UniString& word : words.Items)
            if (word.UpperCase() == wanted) return UniString(row.Line);
    }
    // An empty line tells GenerateFileTypeList that the keyword is unknown, and it drops that
    // entry.
    return UniString();
}

std::u16string Wide(const UniString& text) {
    return text.ToWideString().Units();
}

UniString FromWide(const std::u16string& text) {
    // The length comes from size(), so the UniString takes exactly the string's units.
    return UniString(text.c_str(), static_cast<int>(text.size()));
}

// A location's Windows-style path as the chooser's native path, and back.
std::u16string NativeOf(const UniString& windowsPath) {
    std::string native;
    // An empty location, or one that no volume maps to native, gives an empty native path, so the
    // chooser opens without a start folder.
    if (windowsPath.Length == 0 || !os::Volumes::ToNative(Wide(windowsPath), &native))
        return std::u16string();
    return os::SystemCodePage::ToWide(native);
}

// The path that SetPath parses into the file chosen (XFSNativePathText); the native path itself when
// no volume holds it.
UniString WindowsOf(const std::u16string& nativePath) {
    UniString text;
    if (XFSNativePathText(os::SystemCodePage::FromWide(nativePath), &text)) return text;
    // Percent escapes let the chosen native text pass through SetPath as one name.
    return EncodeNameEscapes(FromWide(nativePath), os::NameEscapes::kPercent);
}

// The window a file or folder dialog belongs to: a tiny form without a frame in the middle of the
// screen, made before the dialog. Taking it down (on every path) frees the form and makes the window
// that was active before the dialog the active one again. Without a display the dialog goes on
// without an owner.
class DialogOwnerWindow {
public:
    // The previously active form is captured before the owner form is created and shown, because
    // the owner would otherwise become the active form.
    DialogOwnerWindow() : previous_(gui::ActiveForm()) {
        try {
            form_ = std::make_unique<gui::Form>(0);
            form_->Borderless = true;
            form_->SystemMenu = false;
            form_->Position = gui::FormPosition::ScreenCenter;
            form_->SetClientSize(5, 5);
            form_->Show();
        } catch (...) {
            // With no form, Handle returns 0 and the dialog runs without an owner.
            form_.reset();
        }
    }
    ~DialogOwnerWindow() {
        // The owner form is freed first, so the previous form is activated only after the owner is
        // gone.
        form_.reset();
        if (previous_ == nullptr) return;
        const auto& shown = gui::CurrentBackend().ShownForms;
        // The previous form is activated only if the backend still lists it as shown, since it may
        // have closed while the dialog was open.
        if (std::find(shown.begin(), shown.end(), previous_) != shown.end()) previous_->Activate();
    }
    DialogOwnerWindow(const DialogOwnerWindow&) = delete;
    DialogOwnerWindow& operator=(const DialogOwnerWindow&) = delete;
    gui::WindowHandle Handle() const { return form_ ? form_->Handle() : 0; }

private:
    gui::Form* previous_;
    std::unique_ptr<gui::Form> form_;
};

// The chooser's filter for the type lines, its start position (0-based among the filter's entries)
// and, for an open dialog, the two leading entries of every readable type and a separator.
void BuildFilter(const UniStringList& types, int requested, const UniString& currentExtension, bool open,
                 UniString* filter, int* position) {
    // A requested index below -1 becomes -1, meaning "choose by the current extension"; an index
    // past the end clamps to the last type; with no types pos ends up at 0.
    int n = static_cast<int>(types.Items.size());
    int pos = requested < -1 ? -1 : requested;
    if (pos >= n) pos = n - 1;
    UniString masks;
    filter->Clear();
    for (int i = 0; i < n; ++i) {
        const UniString& line = types.Items[i];
        UniString label(u"Unknown Type");
        UniString rest = line;
        int bar = line.FindChar(u'|');
        if (bar > 0) {
            // Positions are 1-based: for "JPEG Images|.jpg|JPEG" the bar is at 12, so the label is
            // characters 1 to 11.
            label = line.SubString(1, bar - 1);
            rest = line.SubString(bar + 1);
        }
        UniString extensions(u".*");
        int bar2 = rest.FindChar(u'|');
        if (bar2 > 0) extensions = rest.SubString(1, bar2 - 1);
        if (extensions.Length > 0 && extensions[extensions.Length] == u';')
            extensions = extensions.SubString(1, extensions.Length - 1);
        // The first type listing the current extension wins, because pos stops being -1. For
        // example, extensions ".jpg/.jpeg" and current ".jpeg": "/.jpg/.jpeg/" contains "/.jpeg/",
        // so pos becomes i.
        if (pos == -1 && currentExtension.Length > 0) {
            UniString all = UniString(u"/") + extensions + UniString(u"/");
            if (all.Find(UniString(u"/") + currentExtension + UniString(u"/"), false) > 0) pos = i;
        }
        // ".jpg/.jpeg" becomes the mask "*.jpg;*.jpeg".
        UniString mask = UniString(u"*") + extensions.ReplaceAll(UniString(u"/"), UniString(u";*"), false);
        if (filter->Length > 0) *filter += UniString(u"|");
        *filter += label + UniString(u" (") + mask + UniString(u")|") + mask;
        if (masks.Length > 0) masks += UniString(u";");
        masks += mask;
    }
    if (pos < 0) pos = 0;
    if (open) {
        *filter = UniString(u"All Readable Files|") + masks + UniString(u"|-||") + *filter;
        pos += 2;
    }
    *position = pos;
}

}  // namespace

// Each entry is either "description|extensions|code", "description|extensions" or a bare keyword;
// every kept entry is rewritten to the full three-field form, and unusable entries are erased in
// place.
void XFileSpec::GenerateFileTypeList(UniStringList* fileTypes) {
    clsFuncDebug debug(u"XFileSpec::GenerateFileTypeList", dlFull);
    if (fileTypes == nullptr) return;
    conUniStringList& items = fileTypes->Items;
    size_t i = 0;
    while (i < items.size()) {
        UniString entry = items[i].Trim();
        if (entry.Length == 0) {
            debug.Log(dlWarning, u"Removing Empty Type");
            // After an erase the next entry moves to index i, so the loop continues without
            // incrementing.
            items.erase(items.begin() + static_cast<long>(i));
            continue;
        }
        int bar = entry.FindChar(u'|');
        if (bar > 0) {
            UniString description = entry.SubString(1, bar - 1).Trim();
            UniString rest = entry.SubString(bar + 1);
            UniString extensions, typeCode;
            int bar2 = rest.FindChar(u'|');
            if (bar2 > 0) {
                extensions = rest.SubString(1, bar2 - 1).Trim();
                typeCode = rest.SubString(bar2 + 1).Trim();
            } else {
                extensions = rest.Trim();
                typeCode = extensions;
            }
            // When both fields are empty, as in "JPEG|", the description is used as a keyword
            // instead.
            if (extensions.Length > 0 || typeCode.Length > 0) {
                if (extensions.Length > 0) {
                    // Blanks, "*." prefixes and the separators "," ";" "\" are normalised, so
                    // "*.jpg; *.jpeg" becomes ".jpg/.jpeg".
                    extensions = extensions.ReplaceAll(UniString(u" "), UniString(), false)
                                     .ReplaceAll(UniString(u"*."), UniString(u"."), false)
                                     .ReplaceAll(UniString(u","), UniString(u"/"), false)
                                     .ReplaceAll(UniString(u";"), UniString(u"/"), false)
                                     .ReplaceAll(UniString(u"\\"), UniString(u"/"), false);
                }
                // The type code is always four characters: "TXT" is padded to "TXT " and "ABCDEF"
                // is cut to "ABCD".
                if (typeCode.Length == 0)
                    typeCode = UniString(u"????");
                else if (typeCode.Length != 4)
                    typeCode = (typeCode + UniString(u"    ")).SubString(1, 4);
                items[i] = description + UniString(u"|") + extensions + UniString(u"|") + typeCode;
                ++i;
                continue;
            }
            entry = description;
        }
        UniString line = LineForKeyword(entry);
        if (line.Length == 0) {
            debug.Log(dlWarning,
                      UniString(u"Unknown File Type: ") + entry.UpperCase() + UniString(u"; discarding"));
            items.erase(items.begin() + static_cast<long>(i));
            continue;
        }
        items[i] = line;
        ++i;
    }
}

// Kind 0 is an open dialog and kind 1 a save dialog; any other kind only sets ErrorText. The
// result is true only when the user confirms.
bool XFileSpec::SelectFileNameDlg(int kind, UniStringList* fileTypes, int* filterIndex, bool hideFileTypes,
                                  UniString prompt) {
    clsFuncDebug debug(u"XFileSpec::SelectFileNameDlg", dlFull);
    // The error is cleared first, so a message left by an earlier call is not logged as this
    // call's error.
    ErrorText.Clear();
    DialogOwnerWindow owner;
    bool isFolder = false, isFile = false;
    bool valid = IsValid(&isFolder, &isFile, false, false);
    // The kind and the hide flag are stored on the object for the OnDialogShow and
    // OnDialogTypeChange callbacks, which run while the dialog is open.
    DialogKind = kind;
    DialogHideTypes = hideFileTypes;
    UniString filter;
    int position = 0;
    bool confirmed = false;
    bool hasTypes = fileTypes != nullptr && !fileTypes->Items.empty();

    if (hasTypes) {
        UniString extension;
        if (valid && !isFolder) extension = GetFileExtension(GetFileOrDirName(psWindows));
        BuildFilter(*fileTypes, filterIndex != nullptr ? *filterIndex : -1, extension, kind == 0, &filter,
                    &position);
        // The caller's list is held only for the duration of the dialog and is reset to null
        // below.
        DialogTypes = fileTypes;
    }
    // Failing this check means a save dialog with no types is refused unless the type box is
    // hidden; an unknown kind is reported only when this check passes.
    if (!hasTypes && kind == 1 && !hideFileTypes) {
        ErrorText = UniString(u"You must specify at least one File Type for 'Save As' dialogs.");
    } else if (kind != 0 && kind != 1) {
        ErrorText = UniString(u"Unknown Dialog Type.");
    } else {
        debug.Log(dlInfo, kind == 0 ? u"Creating GetFile Dialog" : u"Creating SaveFile Dialog");
        gui::FileDialogOptions options;
        options.Save = kind == 1;
        options.Title =
            Wide(prompt.Length > 0 ? prompt : UniString(kind == 0 ? u"Select a File..." : u"Save As..."));
        options.Filter = Wide(filter);
        // The dialog's index is 1-based; a hidden type box selects the first entry, which for an
        // open dialog is the combined readable-files entry.
        options.FilterIndex = hideFileTypes ? 1 : position + 1;
        options.OverwritePrompt = kind == 1;
        options.FileMustExist = kind == 0;
        options.Owner = owner.Handle();
        options.OnShow = [this](gui::FileDialogControls& dialog) { OnDialogShow(&dialog); };
        if (kind == 1)
            options.OnTypeChange = [this](gui::FileDialogControls& dialog) { OnDialogTypeChange(&dialog); };
        if (valid) options.InitialDir = NativeOf(XFSAccessPath(*this, isFolder));
        // The name is prefilled for an open dialog only when the location is an existing file, and
        // for a save dialog whenever it is not a folder.
        if ((kind == 0 && isFile) || (kind == 1 && !isFolder))
            options.FileName = Wide(GetFileOrDirName(psInternal));
        bool ran = false;
        try {
            // If creating the dialog throws, ran stays false, so the location and *filterIndex are
            // left untouched.
            confirmed = gui::RunFileDialog(options);
            ran = true;
        } catch (...) {
            ErrorText = UniString(kind == 0 ? u"Could not create Open File Dialog."
                                            : u"Could not create Save File Dialog.");
        }
        if (ran) {
            if (confirmed) {
                // Clear runs before SetPath, so nothing of the old location survives into the
                // chosen one.
                Clear();
                SetPath(WindowsOf(options.FileName));
            } else {
                ErrorText = UniString(u"Dialog Canceled.");
            }
            // The value written back is 0-based among the dialog's entries, and it is written even
            // when the dialog is cancelled.
            if (filterIndex != nullptr) *filterIndex = options.FilterIndex - 1;
        }
    }

    // Resetting this means later callbacks can never reach the caller's list.
    DialogTypes = nullptr;
    if (ErrorText.Length > 0)
        debug.Log(dlError, ErrorText);
    else
        debug.Log(dlResult, GetPath(psInternal, true));
    return confirmed;
}

bool XFileSpec::SelectDirNameDlg(UniString prompt) {
    clsFuncDebug debug(u"XFileSpec::SelectDirNameDlg", dlFull);
    DialogOwnerWindow owner;
    std::u16string folder;
    // The start folder is set only for a valid location; otherwise the dialog opens at its default
    // folder.
    if (IsValid(nullptr, nullptr, false, false)) folder = NativeOf(XFSAccessPath(*this, true));
    bool confirmed = false;
    try {
        confirmed = gui::RunFolderDialog(Wide(prompt), folder, owner.Handle());
    } catch (...) {
        // A chooser that throws is treated like a cancel: the location stays unchanged and the
        // call returns false.
        confirmed = false;
    }
    if (confirmed) {
        Clear();
        // folder holds the chosen path after a confirmed dialog.
        SetPath(WindowsOf(folder));
    }
    if (ErrorText.Length > 0)
        debug.Log(dlError, ErrorText);
    else
        debug.Log(dlResult, confirmed ? GetPath(psInternal, true) : UniString(u"A Dir was not Chosen"));
    return confirmed;
}

void XFileSpec::OnDialogShow(gui::FileDialogControls* sender) {
    if (DialogHideTypes && sender != nullptr) sender->HideTypeBox();
}

void XFileSpec::OnDialogTypeChange(gui::FileDialogControls* sender) {
    // Only save dialogs rewrite the typed name when the type changes.
    if (DialogKind != 1 || sender == nullptr) return;
    // The chosen type's extensions: a save dialog has no leading entries, so the entry is the
    // position in the type list.
    UniString extensions;
    // The 1-based dialog index minus one is the position in the type list, because save filters
    // have no leading entries.
    int entry = sender->CurrentFilterIndex() - 1;
    if (DialogTypes != nullptr && entry >= 0 && entry < static_cast<int>(DialogTypes->Items.size())) {
        UniString line = DialogTypes->Items[entry];
        int bar = line.FindChar(u'|');
        if (bar > 0) line = line.SubString(bar + 1);
        int bar2 = line.FindChar(u'|');
        if (bar2 > 0) extensions = line.SubString(1, bar2 - 1);
    }
    // A type without extensions gives the name none to take: the name stays as typed.
    if (extensions.Length == 0 || extensions == UniString(u".*")) return;
    // The name: the part of the dialog's path after its last separator.
    std::u16string path = sender->CurrentFileName();
    // The dialog's path is native, so its separator is '/'.
    std::size_t slash = path.rfind(u'/');
    UniString name = FromWide(slash == std::u16string::npos ? path : path.substr(slash + 1));
    UniString extension = GetFileExtension(name);
    UniString all = UniString(u"/") + extensions + UniString(u"/");
    // A name whose extension is already one of the chosen type's extensions is kept as typed.
    if (all.Find(UniString(u"/") + extension + UniString(u"/"), true) > 0) return;
    int firstSlash = extensions.FindChar(u'/');
    // The first listed extension is used: ".jpg/.jpeg" gives ".jpg", so "photo.png" becomes
    // "photo.jpg" and "photo" becomes "photo.jpg".
    UniString newExtension = firstSlash > 0 ? extensions.SubString(1, firstSlash - 1) : extensions;
    if (extension.Length > 0) name = name.SubString(1, name.Length - extension.Length);
    sender->SetFileNameText(Wide(name + newExtension));
}
