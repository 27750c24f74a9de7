/*
 * Builds a modal open, save or folder chooser out of model controls and decides what it answers.
 * The constructor creates and wires the controls, lays them out and shows a start folder.
 * ShowFolder sets folder_ and the path field, then Refresh reads the folder into entries_; the
 * list never holds names itself but asks for each row's caption through OnData, indexing entries_.
 * Confirm checks the path field, then the name box, against the file system and only then sets
 * Chosen and ModalResult. masks_ runs parallel to the type box's items, and pendingReplace_
 * carries one Save press over to the next.
 */
#include "gui/FileChooser.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "gui/Backend.h"
#include "os/SystemCodePage.h"

namespace gui {

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 520, kHeight = 400, kMargin = 8, kRow = 24, kLabelWidth = 90, kButtonWidth = 80;
// The least client size the user may size the chooser to.
constexpr int kMinWidth = 360, kMinHeight = 260;
const char16_t kPartialRow[] = u"(more entries than can be listed: type the name)";
const char16_t kPartialMessage[] = u"The folder holds more entries than can be listed; type the name.";

// Every path goes through the system code page conversion in both directions; Refresh relies on a
// round trip giving back the same bytes.
std::string Utf8(const std::u16string& text) {
    return os::SystemCodePage::FromWide(text);
}

std::u16string Utf16(const std::string& text) {
    return os::SystemCodePage::ToWide(text);
}

// An absolute path without "." and ".." elements and without a closing "/" (but the root's).
std::u16string Normal(const std::u16string& path) {
    // Example: "/a/./b/../c/" is normalized to "/a/c/", and the loop trims it to "/a/c"; "/" stays
    // "/" because of the size check.
    std::string normal = fs::path(Utf8(path)).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return Utf16(normal);
}

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
    // A name starting with "/" replaces the folder. Otherwise Join("/home", "x/../y.txt") gives
    // "/home/y.txt", and Join("/", "etc") gives "/etc", not "//etc".
    if (!name.empty() && name[0] == u'/') return Normal(name);
    return Normal(folder == u"/" ? folder + name : folder + u"/" + name);
}

bool IsFolder(const std::u16string& path) {
    std::error_code error;
    // With the error_code overload, a missing or unreadable path answers false instead of
    // throwing.
    return fs::is_directory(fs::path(Utf8(path)), error);
}

bool IsFile(const std::u16string& path) {
    std::error_code error;
    fs::file_status status = fs::status(fs::path(Utf8(path)), error);
    // fs::status follows symbolic links, and anything that exists and is not a directory counts as
    // a file.
    return !error && fs::exists(status) && !fs::is_directory(status);
}

std::u16string ParentOf(const std::u16string& path) {
    std::size_t slash = path.rfind(u'/');
    // "/a/b" gives "/a"; both "/a" (slash at 0) and a path with no slash give "/".
    if (slash == std::u16string::npos || slash == 0) return u"/";
    return path.substr(0, slash);
}

// Only ASCII letters are folded; this serves solely as the first sort key in Refresh.
std::u16string Lower(std::u16string text) {
    for (char16_t& unit : text)
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
    return text;
}

// The user's home folder, else the working folder, else the root.
std::u16string DefaultFolder() {
    const char* home = std::getenv("HOME");
    // HOME is used only when it is absolute and names an existing folder.
    if (home != nullptr && *home == '/' && IsFolder(Utf16(home))) return Normal(Utf16(home));
    std::error_code error;
    fs::path current = fs::current_path(error);
    return error ? std::u16string(u"/") : Normal(Utf16(current.string()));
}

template <class T>
T* Add(Form& form, const std::u16string& caption = std::u16string()) {
    // Each control is created with new and handed to SetParent; the chooser keeps raw pointers to
    // them.
    T* control = new T;
    control->SetCaption(caption);
    control->SetParent(&form);
    return control;
}

}  // namespace

FileChooser::FileChooser(FileChooserKind kind, WindowHandle owner) : Form(owner), kind_(kind) {
    Sizeable = true;
    Position = FormPosition::ScreenCenter;
    SetClientSize(kWidth, kHeight);
    // Only the folder kind shows the prompt; it hides the name and type rows, and its list holds
    // folders only.
    bool files = kind != FileChooserKind::Folder;
    PromptLabel = Add<Label>(*this);
    PromptLabel->AutoSize = false;
    PromptLabel->WordWrap = true;
    PromptLabel->SetVisible(!files);
    PathLabel = Add<Label>(*this, u"Look in:");
    PathBox = Add<Edit>(*this);
    List = Add<ListView>(*this);
    MessageLine = Add<Label>(*this);
    NameLabel = Add<Label>(*this, u"File name:");
    NameBox = Add<Edit>(*this);
    TypeLabel = Add<Label>(*this, u"Files of type:");
    TypeBox = Add<ComboBox>(*this);
    TypeBox->Style = ComboStyle::DropDownList;
    for (Control* control : std::initializer_list<Control*>{NameLabel, NameBox, TypeLabel, TypeBox})
        control->SetVisible(files);
    OkButton = Add<Button>(*this, kind == FileChooserKind::Open   ? u"Open"
                                  : kind == FileChooserKind::Save ? u"Save"
                                                                  : u"OK");
    OkButton->Default = true;
    CancelButton = Add<Button>(*this, u"Cancel");
    CancelButton->Cancel = true;

    // The row guard keeps a row the list asks for beyond entries_ from being read. Folders get a
    // trailing "/", except "..".
    List->OnData = [this](Control*, int row, std::u16string& caption) {
        if (row < 0 || row >= static_cast<int>(entries_.size())) return;
        const Entry& entry = entries_[row];
        caption = entry.IsFolder && entry.Name != u".." ? entry.Name + u"/" : entry.Name;
    };
    List->OnChange = [this](Control*, int row) { RowChanged(row); };
    List->OnDblClick = [this](Control*) { OpenRow(List->Selected()); };
    // The type box is re-listed first so the new mask is applied before the program hears of the
    // change.
    TypeBox->OnChange = [this](Control*) {
        Refresh();
        if (OnTypeChange) OnTypeChange(*this);
    };
    OkButton->OnClick = [this](Control*) { Confirm(); };
    CancelButton->OnClick = [this](Control*) { ModalResult = mrCancel; };
    OnResize = [this](Control*) { Arrange(); };
    // The minimum window size is the minimum client size plus the frame, plus the prompt's height
    // at the minimum width, so a long prompt cannot squeeze the list away.
    OnGetTrackLimits = [this](TrackLimits& limits) {
        limits.MinWidth = kMinWidth + Width() - ClientWidth();
        limits.MinHeight = kMinHeight + PromptHeight(kMinWidth) + Height() - ClientHeight();
        return true;
    };

    // Arrange must run before the first listing so that the controls have bounds.
    Arrange();
    ShowFolder(DefaultFolder());
}

int FileChooser::PromptHeight(int clientWidth) {
    if (!PromptLabel->Visible()) return 0;
    TextExtent extent = GetBackend().Measurer().Measure(PromptLabel->Caption(), clientWidth - 2 * kMargin);
    // The prompt is measured within the side margins and takes at least 18 pixels plus a 4-pixel
    // gap; a measured height of 15 gives 22.
    return std::max(18, extent.Height) + 4;
}

// Top to bottom: the prompt (folder kind), the path field, the list, the message line, the name and
// type rows (file kinds) and the buttons at the bottom right; the list takes what the size leaves.
void FileChooser::Arrange() {
    // Example, a file kind at 520x400 with no prompt: path row at 8, list from 36 to 286 (height
    // 250), message line at 288, name row at 308, type row at 336, buttons at 364.
    int w = ClientWidth(), h = ClientHeight();
    int top = kMargin;
    if (int promptHeight = PromptHeight(w); promptHeight > 0) {
        PromptLabel->SetBounds(kMargin, top, w - 2 * kMargin, promptHeight - 4);
        top += promptHeight;
    }
    int fieldLeft = kMargin + kLabelWidth, fieldWidth = w - kMargin - fieldLeft;
    PathLabel->SetBounds(kMargin, top + 4, kLabelWidth, 18);
    PathBox->SetBounds(fieldLeft, top, fieldWidth, 22);
    top += kRow + 4;
    bool files = kind_ != FileChooserKind::Folder;
    int buttonRow = h - kMargin - kRow;
    int fieldRows = files ? 2 : 0;
    // The 22 pixels reserved here are the message line's row.
    int listBottom = buttonRow - 4 - fieldRows * (kRow + 4) - 22;
    List->SetBounds(kMargin, top, w - 2 * kMargin, std::max(40, listBottom - top));
    // When the window is too short, the list keeps 40 pixels and the rows below are pushed down
    // from it.
    listBottom = std::max(listBottom, top + 40);
    MessageLine->SetBounds(kMargin, listBottom + 2, w - 2 * kMargin, 18);
    int row1 = listBottom + 22, row2 = row1 + kRow + 4;
    NameLabel->SetBounds(kMargin, row1 + 4, kLabelWidth, 18);
    NameBox->SetBounds(fieldLeft, row1, fieldWidth, 22);
    TypeLabel->SetBounds(kMargin, row2 + 4, kLabelWidth, 18);
    TypeBox->SetBounds(fieldLeft, row2, fieldWidth, 22);
    // The folder kind puts its buttons where the hidden name row would be.
    buttonRow = files ? row2 + kRow + 4 : row1;
    int cancelLeft = w - kMargin - kButtonWidth;
    OkButton->SetBounds(cancelLeft - kMargin - kButtonWidth, buttonRow, kButtonWidth, kRow);
    CancelButton->SetBounds(cancelLeft, buttonRow, kButtonWidth, kRow);
}

void FileChooser::SetPrompt(const std::u16string& prompt) {
    // The height is measured before and after the caption change, so grow can also be negative and
    // shrink the window.
    int before = PromptHeight(ClientWidth());
    PromptLabel->SetCaption(prompt);
    // The window grows by the lines the prompt needs, as far as the screen allows.
    int grow = PromptHeight(ClientWidth()) - before;
    if (grow != 0) {
        int frame = Height() - ClientHeight();
        // The client height is capped at the screen height minus the frame and never goes below
        // kMinHeight.
        int height = std::min(ClientHeight() + grow, GetBackend().ScreenHeight() - frame);
        SetClientSize(ClientWidth(), std::max(height, kMinHeight));
    }
    Arrange();
}

void FileChooser::SetFilter(const std::u16string& filter, int filterIndex) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    // The text is split at each "|". "Text|*.txt|All|*.*" gives 4 parts and so 2 entries; an odd
    // trailing description gets an empty mask, which matches everything. An empty filter gives no
    // entries.
    while (!filter.empty()) {
        std::size_t bar = filter.find(u'|', start);
        parts.push_back(
            filter.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
        if (bar == std::u16string::npos) break;
        start = bar + 1;
    }
    TypeBox->ClearItems();
    masks_.clear();
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        TypeBox->AddItem(parts[i]);
        masks_.push_back(i + 1 < parts.size() ? parts[i + 1] : std::u16string());
    }
    if (!masks_.empty())
        TypeBox->SetItemIndex(std::clamp(filterIndex, 1, static_cast<int>(masks_.size())) - 1);
    Refresh();
}

bool FileChooser::ShowFolder(const std::u16string& folder) {
    // A relative, empty or missing folder leaves everything unchanged.
    if (folder.empty() || folder[0] != u'/' || !IsFolder(folder)) return false;
    folder_ = Normal(folder);
    PathBox->SetText(folder_);
    Refresh();
    return true;
}

int FileChooser::RowOf(const std::u16string& name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Name == name && !entries_[i].IsNote) return static_cast<int>(i);
    return -1;
}

bool FileChooser::Matches(const std::u16string& name) const {
    int index = TypeBox->ItemIndex();
    // With no type selected, or no mask for it, every file matches.
    if (index < 0 || index >= static_cast<int>(masks_.size())) return true;
    const std::u16string& mask = masks_[index];
    if (mask.empty()) return true;
    std::size_t start = 0;
    while (start <= mask.size()) {
        std::size_t semicolon = mask.find(u';', start);
        std::u16string pattern =
            mask.substr(start, semicolon == std::u16string::npos ? std::u16string::npos : semicolon - start);
        while (!pattern.empty() && pattern.front() == u' ') pattern.erase(0, 1);
        while (!pattern.empty() && pattern.back() == u' ') pattern.pop_back();
        // "*.*" is every file, with or without a dot.
        if (pattern == u"*.*" || pattern == u"*") return true;
        // The mask is split at ";" and the patterns are trimmed of blanks. FNM_CASEFOLD makes
        // "*.txt; *.md" match "Notes.TXT". Empty patterns, as in ";;" or after a trailing ";", are
        // skipped.
        if (!pattern.empty() && fnmatch(Utf8(pattern).c_str(), Utf8(name).c_str(), FNM_CASEFOLD) == 0)
            return true;
        if (semicolon == std::u16string::npos) break;
        start = semicolon + 1;
    }
    return false;
}

void FileChooser::Refresh() {
    // Names are read first and sorted once, by their lower-case form and then as they are.
    struct Read {
        std::u16string key;
        Entry entry;
    };
    std::vector<Read> folders, files;
    std::error_code error;
    fs::directory_iterator it(fs::path(Utf8(folder_)), error);
    bool partial = false;
    // Hidden and unmatched entries count too: a folder of millions is never read to its end.
    std::size_t seen = 0;
    // The iterator's error_code form stops the loop on failure; entries read before that are still
    // listed, under the cannot-be-read message.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        // seen is counted before the hidden and mask checks, so the bound limits reading, not
        // listing; the note is added only when an entry beyond the bound exists.
        if (seen++ >= ListingBound) {
            partial = true;
            break;
        }
        const std::string raw = it->path().filename().string();
        std::u16string name = Utf16(raw);
        if (name.empty() || name[0] == u'.') continue;  // hidden
        // A name whose bytes do not survive the conversion round trip is left out.
        if (Utf8(name) != raw) continue;  // not UTF-8: no text could name it again
        std::error_code kindError;
        // Folders are listed whatever the mask. A kind check that fails leaves the entry to the
        // file branch.
        if (it->is_directory(kindError))
            folders.push_back({Lower(name), {name, true}});
        else if (kind_ != FileChooserKind::Folder && Matches(name))
            files.push_back({Lower(name), {name, false}});
    }
    MessageLine->SetCaption(error ? u"The folder cannot be read." : partial ? kPartialMessage : u"");
    auto byName = [](const Read& a, const Read& b) {
        // Sorting is case-insensitive, with exact code units breaking ties: "a", "b", "B" sort as
        // "a", "B", "b".
        return a.key != b.key ? a.key < b.key : a.entry.Name < b.entry.Name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    entries_.clear();
    // The extra 2 slots are for ".." and the note row.
    entries_.reserve(folders.size() + files.size() + 2);
    if (folder_ != u"/") entries_.push_back({u"..", true});
    for (Read& read : folders) entries_.push_back(std::move(read.entry));
    for (Read& read : files) entries_.push_back(std::move(read.entry));
    if (partial) entries_.push_back({kPartialRow, false, true});
    // The selection is cleared before the new row count, as old row numbers named entries of the
    // previous listing.
    List->ClearSelection();
    List->SetRowCount(static_cast<int>(entries_.size()));
    List->Changed();
}

void FileChooser::RowChanged(int row) {
    // Only a row that became selected counts; deselections and the note do nothing, and folder
    // rows leave the name box alone.
    if (row < 0 || row >= static_cast<int>(entries_.size()) || !List->IsSelected(row)) return;
    if (entries_[row].IsNote) return;
    if (!entries_[row].IsFolder && kind_ != FileChooserKind::Folder) NameBox->SetText(entries_[row].Name);
}

void FileChooser::OpenRow(int row) {
    if (row < 0 || row >= static_cast<int>(entries_.size())) return;
    const Entry& entry = entries_[row];
    if (entry.IsNote) return;
    // Double-clicking a file puts its name in the box and confirms it as OK would; a folder that
    // has vanished just stays unopened.
    if (!entry.IsFolder) {
        NameBox->SetText(entry.Name);
        Confirm();
        return;
    }
    MessageLine->SetCaption(std::u16string());
    ShowFolder(entry.Name == u".." ? ParentOf(folder_) : Join(folder_, entry.Name));
}

void FileChooser::Confirm() {
    MessageLine->SetCaption(std::u16string());
    // A folder typed into the path field is shown first.
    if (PathBox->Text() != folder_) {
        if (!ShowFolder(Join(folder_, PathBox->Text()))) {
            MessageLine->SetCaption(u"The folder does not exist.");
            PathBox->SetText(folder_);
        }
        return;
    }
    if (kind_ == FileChooserKind::Folder) {
        int row = List->Selected();
        // Only folders are listed in this kind, so any selected row other than ".." or the note is
        // a sub-folder.
        bool sub = row >= 0 && row < static_cast<int>(entries_.size()) && entries_[row].Name != u".." &&
                   !entries_[row].IsNote;
        Chosen = sub ? Join(folder_, entries_[row].Name) : folder_;
        ModalResult = mrOK;
        return;
    }
    const std::u16string& name = NameBox->Text();
    if (name.empty()) return;
    std::u16string path = Join(folder_, name);
    // A name that names a folder enters it and clears the box instead of choosing it.
    if (IsFolder(path)) {
        ShowFolder(path);
        NameBox->SetText(std::u16string());
        return;
    }
    // For example, "missing/x.txt" is refused here when "missing" does not exist.
    if (!IsFolder(ParentOf(path))) {
        MessageLine->SetCaption(u"The folder does not exist.");
        return;
    }
    if (kind_ == FileChooserKind::Open && FileMustExist && !IsFile(path)) {
        MessageLine->SetCaption(u"The file does not exist.");
        return;
    }
    // The first press records the path and warns; a second press with the same path passes.
    // Choosing another existing file asks again.
    if (kind_ == FileChooserKind::Save && OverwritePrompt && IsFile(path) && pendingReplace_ != path) {
        pendingReplace_ = path;
        MessageLine->SetCaption(path.substr(path.rfind(u'/') + 1) +
                                u" already exists. Choose Save again to replace it.");
        return;
    }
    Chosen = path;
    ModalResult = mrOK;
}

int FileChooser::CurrentFilterIndex() const {
    // Counts from 1; with nothing selected it reports 1.
    return TypeBox->ItemIndex() < 0 ? 1 : TypeBox->ItemIndex() + 1;
}

std::u16string FileChooser::CurrentFileName() const {
    // With no name typed the path ends in its folder's separator: the name is empty.
    if (NameBox->Text().empty()) return folder_ == u"/" ? folder_ : folder_ + u"/";
    return Join(folder_, NameBox->Text());
}

void FileChooser::HideTypeBox() {
    TypeBox->SetVisible(false);
}

void FileChooser::SetFileNameText(const std::u16string& text) {
    NameBox->SetText(text);
    // A name the program sets must again be confirmed twice before it replaces an existing file.
    pendingReplace_.clear();
}

}  // namespace gui
