#pragma once
#include <string>
#include <vector>

#include "gui/Controls.h"
#include "gui/FileDialogs.h"
#include "gui/Form.h"

namespace gui {

enum class FileChooserKind { Open, Save, Folder };

// The file and folder chooser: a form with the folder shown (an editable path field), the list of its
// sub-folders and (file kinds) of its files that match the selected type, a file-name box and a type
// box. Double-clicking a folder enters it ("..", the first row below the root, goes up). Open takes
// only an existing file (with FileMustExist), Save only a name in an existing folder and asks (a
// second press of Save, with OverwritePrompt) before an existing file is replaced; Folder answers
// the selected folder, else the folder shown. Problems are shown in the message line (a folder that
// cannot be read among them); nothing is chosen until they are gone. Hidden entries (a name starting
// with ".") are not listed; no more than ListingBound entries of one folder are read, hidden ones
// included, and a list cut there ends with a row that says so. The controls sit in reading order, which is
// also the order of the Tab key. Paths are native. Host's thread only.
class FileChooser : public Form, public FileDialogControls {
public:
    // Throws gui::Error without a display.
    FileChooser(FileChooserKind kind, WindowHandle owner);
    FileChooserKind Kind() const { return kind_; }

    // A filter in the form of FileDialogOptions::Filter, and the entry selected first (from 1).
    void SetFilter(const std::u16string& filter, int filterIndex);
    // Shows `folder` when it is an existing folder, else leaves the folder as it is; answers which.
    bool ShowFolder(const std::u16string& folder);
    const std::u16string& Folder() const { return folder_; }
    // The caption above the list (the folder kind's prompt), wrapped to the chooser's width; the
    // chooser grows by the lines it needs.
    void SetPrompt(const std::u16string& prompt);

    // One row of the list: a folder (shown with "/" after its name, ".." for the parent), a file, or
    // the note closing a listing that was cut short (its name the note's text; never chosen).
    struct Entry {
        std::u16string Name;
        bool IsFolder = false;
        bool IsNote = false;
    };
    const std::vector<Entry>& Entries() const { return entries_; }
    // The row of the entry with this name (-1 when none).
    int RowOf(const std::u16string& name) const;

    // FileDialogControls.
    int CurrentFilterIndex() const override;
    std::u16string CurrentFileName() const override;
    void HideTypeBox() override;
    void SetFileNameText(const std::u16string& text) override;

    // Raised when the user picks another type (after the list follows it).
    std::function<void(FileDialogControls&)> OnTypeChange;
    bool OverwritePrompt = false;
    // An open chooser takes only an existing file.
    bool FileMustExist = true;
    // The most entries of one folder read (hidden and unmatched ones included); the rest are left
    // out, and the list ends with a row that says so. Applies from the next folder shown.
    std::size_t ListingBound = 250000;

    // After a confirmed run: the chosen file's or folder's full path.
    std::u16string Chosen;

    // The controls, for the backends and the tests.
    Label* PromptLabel;
    Label* PathLabel;
    Edit* PathBox;
    ListView* List;
    Label* MessageLine;
    Label* NameLabel;
    Edit* NameBox;
    Label* TypeLabel;
    ComboBox* TypeBox;
    Button* OkButton;
    Button* CancelButton;

private:
    // The height the prompt takes above the path field at a client width (0 without a prompt).
    int PromptHeight(int clientWidth);
    void Arrange();
    void Refresh();
    void Confirm();
    void OpenRow(int row);
    void RowChanged(int row);
    bool Matches(const std::u16string& name) const;

    FileChooserKind kind_;
    std::u16string folder_;
    std::vector<Entry> entries_;
    std::vector<std::u16string> masks_;  // one per type-box entry
    std::u16string pendingReplace_;      // the file a second press of Save replaces
};

}  // namespace gui
