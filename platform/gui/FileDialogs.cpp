/*
 * Runs the file and folder dialogs through the window layer's FileChooser, or through replacement
 * runners a test installs with SetFileDialogRunners, which then answer in its place. The file
 * dialog copies the options into a chooser, shows it modally, and writes back the type index on
 * every run and the chosen path only on confirm.
 */
#include "gui/FileDialogs.h"

#include <memory>

#include "gui/FileChooser.h"

namespace gui {

namespace {

// An empty function means no replacement is installed, so the chooser runs.
FileDialogRunner gFileRunner;
FolderDialogRunner gFolderRunner;

std::u16string FolderOf(const std::u16string& path) {
    std::size_t slash = path.rfind(u'/');
    // "/a/b.txt" gives "/a", "/b.txt" gives "/", and "b.txt" (no slash) gives an empty string.
    return slash == std::u16string::npos ? std::u16string() : slash == 0 ? u"/" : path.substr(0, slash);
}

bool RunChooserFileDialog(FileDialogOptions& options) {
    FileChooser chooser(options.Save ? FileChooserKind::Save : FileChooserKind::Open, options.Owner);
    chooser.SetCaption(options.Title);
    chooser.OverwritePrompt = options.OverwritePrompt;
    chooser.FileMustExist = options.FileMustExist;
    chooser.ShowFolder(options.InitialDir);
    // A proposed name with a folder starts in that folder.
    std::u16string name = options.FileName;
    // "/home/u/a.txt" opens "/home/u" with "a.txt" in the name box.
    if (!name.empty() && name[0] == u'/') {
        chooser.ShowFolder(FolderOf(name));
        name = name.substr(name.rfind(u'/') + 1);
    }
    chooser.SetFilter(options.Filter, options.FilterIndex);
    chooser.NameBox->SetText(name);
    // The handler receives the chooser itself as its FileDialogControls.
    if (options.OnShow) chooser.OnShow = [&options, &chooser](Control*) { options.OnShow(chooser); };
    if (options.Save && options.OnTypeChange) chooser.OnTypeChange = options.OnTypeChange;
    bool confirmed = chooser.ShowModal() == mrOK;
    // Written back even when cancelled.
    options.FilterIndex = chooser.CurrentFilterIndex();
    if (confirmed) options.FileName = chooser.Chosen;
    return confirmed;
}

bool RunChooserFolderDialog(const std::u16string& caption, std::u16string& folder, WindowHandle owner) {
    FileChooser chooser(FileChooserKind::Folder, owner);
    chooser.SetCaption(caption.empty() ? u"Select a Folder..." : caption);
    chooser.SetPrompt(caption);
    chooser.ShowFolder(folder);
    if (chooser.ShowModal() != mrOK) return false;
    folder = chooser.Chosen;
    return true;
}

}  // namespace

bool RunFileDialog(FileDialogOptions& options) {
    return gFileRunner ? gFileRunner(options) : RunChooserFileDialog(options);
}

bool RunFolderDialog(const std::u16string& caption, std::u16string& folder, WindowHandle owner) {
    // A replacement folder runner is not given the owner.
    return gFolderRunner ? gFolderRunner(caption, folder) : RunChooserFolderDialog(caption, folder, owner);
}

void SetFileDialogRunners(FileDialogRunner fileRunner, FolderDialogRunner folderRunner) {
    gFileRunner = std::move(fileRunner);
    gFolderRunner = std::move(folderRunner);
}

}  // namespace gui
