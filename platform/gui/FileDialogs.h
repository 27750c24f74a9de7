#pragma once
#include <functional>
#include <string>

#include "gui/Form.h"

// The file and folder dialogs, run modally on the host's thread. They are the window layer's own
// choosers (FileChooser.h), shown by the current backend: tests drive them on the headless backend
// like any other form, or put their own answers in place of the dialogs. Without a display they
// throw gui::Error.
namespace gui {

// What a file dialog's handlers may ask of it while it runs (its show and type-change events).
class FileDialogControls {
public:
    virtual ~FileDialogControls() = default;
    // The entry of the type box now selected, from 1 (1 when the dialog has no types).
    virtual int CurrentFilterIndex() const = 0;
    // The full native path the dialog now shows: its folder and the text of the file-name box.
    virtual std::u16string CurrentFileName() const = 0;
    // Hides the type box; its label stays.
    virtual void HideTypeBox() = 0;
    // Replaces the text of the file-name box.
    virtual void SetFileNameText(const std::u16string& text) = 0;
};

struct FileDialogOptions {
    bool Save = false;  // a save-as dialog, else an open dialog
    std::u16string Title;
    // Entries joined by "|": a label, "|" and a mask of patterns separated by ";" (such as
    // "Text Files (*.txt)|*.txt|All Files (*.*)|*.*").
    std::u16string Filter;
    int FilterIndex = 1;           // the entry shown first, from 1; after the run the entry last chosen
    std::u16string InitialDir;     // native; empty: the user's home folder
    std::u16string FileName;       // the name proposed; after a confirmed run the chosen file's full path
    bool OverwritePrompt = false;  // a save dialog asks before a file is replaced
    bool FileMustExist = false;    // an open dialog takes only an existing file
    WindowHandle Owner = 0;        // the window the dialog belongs to
    // Raised once the dialog is shown, and (save dialogs) when the user picks another type.
    std::function<void(FileDialogControls&)> OnShow;
    std::function<void(FileDialogControls&)> OnTypeChange;
};

// Runs the file dialog; true when the user confirmed it. Throws gui::Error when none can be shown.
bool RunFileDialog(FileDialogOptions& options);
// Runs the folder browser with the caption above the folder list and in its title bar ("Select a
// Folder..." there when the caption is empty), starting at `folder` when it names
// an existing folder; true with `folder` the chosen folder's full native path when the user confirmed
// it. Throws gui::Error when none can be shown.
bool RunFolderDialog(const std::u16string& caption, std::u16string& folder, WindowHandle owner = 0);

// Replaces the two dialogs (null restores the window layer's). For tests.
using FileDialogRunner = std::function<bool(FileDialogOptions&)>;
using FolderDialogRunner = std::function<bool(const std::u16string& caption, std::u16string& folder)>;
void SetFileDialogRunners(FileDialogRunner fileRunner, FolderDialogRunner folderRunner);

}  // namespace gui
