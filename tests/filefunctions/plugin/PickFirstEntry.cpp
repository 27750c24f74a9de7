// Built only into the test copy of the plug-in file: the windows are in-memory ones, and a scripted
// user answers every file or folder dialog by picking the first file of its list (the first folder
// in a folder dialog) and confirming; a dialog whose list holds none is cancelled. So the script sees
// what a chosen file and folder come back as.

#include "gui/Backend.h"
#include "gui/FileChooser.h"

namespace {

bool PickFirstEntry(gui::Form& form) {
    auto* chooser = dynamic_cast<gui::FileChooser*>(&form);
    if (chooser == nullptr || chooser->ModalResult != gui::mrNone) return false;
    bool folders = chooser->Kind() == gui::FileChooserKind::Folder;
    const auto& entries = chooser->Entries();
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        if (entries[row].Name == u".." || entries[row].IsFolder != folders) continue;
        chooser->List->UserClickRow(row);
        chooser->OkButton->UserClick();
        return true;
    }
    return false;
}

__attribute__((constructor)) void UseScriptedUser() {
    static gui::HeadlessBackend* backend = new gui::HeadlessBackend;
    backend->ModalDriver = &PickFirstEntry;
    gui::SetBackend(backend);
}

}  // namespace
