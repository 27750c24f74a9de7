#pragma once
#include <functional>
#include <string>

// The system's file and folder choosers, run modally on the host's thread. Without a display
// (the headless backend, or no X server) they throw gui::Error; tests put their own answers in place
// of the dialogs.
namespace gui {

struct FileDialogOptions {
    bool Save = false;  // a save-as dialog, else an open dialog
    std::u16string Title;
    // Entries joined by "|": a label, "|" and a mask of patterns separated by ";" (such as
    // "Text Files (*.txt)|*.txt|All Files (*.*)|*.*").
    std::u16string Filter;
    int FilterIndex = 1;           // the entry shown first, from 1; after the run the entry last chosen
    std::u16string InitialDir;     // empty: the system's default folder
    std::u16string FileName;       // the name proposed; after a confirmed run the chosen file's full path
    bool HideTypes = false;        // the type box is not offered
    bool OverwritePrompt = false;  // a save dialog asks before a file is replaced
    bool FileMustExist = false;
};

// Runs the file dialog; true when the user confirmed it. Throws gui::Error when none can be shown.
bool RunFileDialog(FileDialogOptions& options);
// Runs the folder browser with the caption above the tree, starting at `folder` when it is not empty;
// true with `folder` the chosen folder's full path when the user confirmed it. Throws gui::Error when
// none can be shown.
bool RunFolderDialog(const std::u16string& caption, std::u16string& folder);

// Replaces the two dialogs (null restores the system's). For tests.
using FileDialogRunner = std::function<bool(FileDialogOptions&)>;
using FolderDialogRunner = std::function<bool(const std::u16string& caption, std::u16string& folder)>;
void SetFileDialogRunners(FileDialogRunner fileRunner, FolderDialogRunner folderRunner);

}  // namespace gui
