#include "gui/FileDialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>

#include <string>
#include <vector>

#include "gui/Backend.h"
#include "os/SystemCodePage.h"

namespace gui {

namespace {

FileDialogRunner gFileRunner;
FolderDialogRunner gFolderRunner;

std::string Utf8(const std::u16string& text) {
    return os::SystemCodePage::FromWide(text);
}

std::u16string Utf16(const char* text) {
    return text == nullptr ? std::u16string() : os::SystemCodePage::ToWide(std::string(text));
}

// "Label|*.a;*.b|..." in the chooser's form: one "Label\t{*.a,*.b}" line per entry.
std::string ChooserFilter(const std::u16string& filter) {
    std::vector<std::string> parts;
    std::string text = Utf8(filter);
    size_t start = 0;
    while (!text.empty()) {
        size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); i += 2) {
        std::string label = parts[i];
        std::string pattern = i + 1 < parts.size() ? parts[i + 1] : std::string();
        for (char& c : label)
            if (c == '\t' || c == '\n') c = ' ';
        if (pattern.empty()) pattern.assign(1, '*');
        if (pattern.find(';') != std::string::npos) {
            for (char& c : pattern)
                if (c == ';') c = ',';
            pattern.insert(pattern.begin(), '{');
            pattern.push_back('}');
        }
        out.append(label).append(1, '\t').append(pattern).append(1, '\n');
    }
    return out;
}

bool RunSystemFileDialog(FileDialogOptions& options) {
    CurrentBackend().OpenDisplay();
    if (std::string(CurrentBackend().Name()) == "headless") throw Error("no file dialog without a display");
    Fl_Native_File_Chooser chooser(options.Save ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE
                                                : Fl_Native_File_Chooser::BROWSE_FILE);
    std::string title = Utf8(options.Title), filter = ChooserFilter(options.Filter);
    std::string folder = Utf8(options.InitialDir), name = Utf8(options.FileName);
    chooser.title(title.c_str());
    if (!filter.empty() && !options.HideTypes) {
        chooser.filter(filter.c_str());
        chooser.filter_value(options.FilterIndex > 0 ? options.FilterIndex - 1 : 0);
    }
    if (!folder.empty()) chooser.directory(folder.c_str());
    if (!name.empty()) chooser.preset_file(name.c_str());
    chooser.options(options.OverwritePrompt ? Fl_Native_File_Chooser::SAVEAS_CONFIRM
                                            : Fl_Native_File_Chooser::NO_OPTIONS);
    int answer = chooser.show();
    if (answer < 0) throw Error(chooser.errmsg() ? chooser.errmsg() : "file dialog failed");
    if (!filter.empty() && !options.HideTypes) options.FilterIndex = chooser.filter_value() + 1;
    if (answer != 0) return false;
    options.FileName = Utf16(chooser.filename());
    return true;
}

bool RunSystemFolderDialog(const std::u16string& caption, std::u16string& folder) {
    CurrentBackend().OpenDisplay();
    if (std::string(CurrentBackend().Name()) == "headless") throw Error("no folder dialog without a display");
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_DIRECTORY);
    std::string title = Utf8(caption), start = Utf8(folder);
    chooser.title(title.c_str());
    if (!start.empty()) chooser.directory(start.c_str());
    int answer = chooser.show();
    if (answer < 0) throw Error(chooser.errmsg() ? chooser.errmsg() : "folder dialog failed");
    if (answer != 0) return false;
    folder = Utf16(chooser.filename());
    return true;
}

}  // namespace

bool RunFileDialog(FileDialogOptions& options) {
    return gFileRunner ? gFileRunner(options) : RunSystemFileDialog(options);
}

bool RunFolderDialog(const std::u16string& caption, std::u16string& folder) {
    return gFolderRunner ? gFolderRunner(caption, folder) : RunSystemFolderDialog(caption, folder);
}

void SetFileDialogRunners(FileDialogRunner fileRunner, FolderDialogRunner folderRunner) {
    gFileRunner = std::move(fileRunner);
    gFolderRunner = std::move(folderRunner);
}

}  // namespace gui
