// The file and folder choosers: the server refusal, what the dialogs are asked for and how their
// answers become results. Most dialogs are stand-ins that record their call and answer as a test
// sets; the first test runs the location's own dialogs on the headless backend.

#include "filefunctions/FileChoosers.h"
#include "filefunctions/FileOperations.h"

#include <algorithm>

#include "FileFuncsTestSupport.h"
#include "filefunctions/FileChooserDialogs.h"
#include "files/XFileSpec.h"
#include "gui/Backend.h"
#include "gui/FileChooser.h"

namespace filefuncs_test {
namespace {

// Turns every forward slash into a backslash so a native sandbox path can be compared with the
// Windows-form answers. Unlike Win in the support header, it adds no "C:", so callers prepend it
// themselves.
std::string WindowsForm(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Describes the last dialog call in one line. SetUp clears it, so an empty value after a function
// has run shows that no dialog was asked for, as the server test checks.
std::string gCall;
std::string gChoice;  // the path the user picks; empty: the user cancels

// Records what the file dialog was asked for, then answers as gChoice says. An empty gChoice sets
// the location's error text and returns false; any other value points the location at that path
// and returns true.
bool FileDialog(XFileSpec* location, int kind, UniStringList* types, int* filterIndex, bool hideTypes,
                const UniString& prompt) {
    // The types are joined with "|". A null list leaves typeLines empty, so "types []" appears
    // both when no list is passed and when the list is empty.
    std::string typeLines;
    if (types != nullptr) {
        for (size_t i = 0; i < types->Items.size(); ++i) typeLines += (i ? "|" : "") + Utf8(types->Items[i]);
    }
    // A null filterIndex shows as -99, so the expected "index -1" proves the function passed an
    // index pointer holding -1. "hidden" appears only when hideTypes is set, and the start path is
    // shown in Windows form.
    gCall = "file kind " + std::to_string(kind) + " types [" + typeLines + "] index " +
            std::to_string(filterIndex ? *filterIndex : -99) + (hideTypes ? " hidden" : "") + " start [" +
            Utf8(location->GetPath(psWindows, true)) + "] prompt [" + Utf8(prompt) + "]";
    if (gChoice.empty()) {
        // This text is what a cancelled file chooser reports after "File_SelectFileWithDialog:" in
        // the expected answers.
        location->ErrorText = UniString(u"Dialog Canceled.");
        return false;
    }
    // The UTF-8 choice becomes the location's path. The native "/srv/in/a.txt" is read back as
    // "C:\srv\in\a.txt", as the test at 182 expects.
    location->SetPath(U(gChoice));
    return true;
}

// Same contract as FileDialog, but the tests show that a cancelled folder dialog reaches the
// caller as the empty text, not as this error text.
bool FolderDialog(XFileSpec* location, const UniString& prompt) {
    gCall = "folder start [" + Utf8(location->GetPath(psWindows, true)) + "] prompt [" + Utf8(prompt) + "]";
    if (gChoice.empty()) {
        location->ErrorText = UniString(u"A Dir was not Chosen");
        return false;
    }
    location->SetPath(U(gChoice));
    return true;
}

// Prefixing each type shows in the recorded call that the types went through GenerateFileTypeList
// before the dialog. For example, "PDF" is recorded as "filter:PDF".
void FilterLines(UniStringList* types) {
    for (UniString& item : types->Items) item = UniString(u"filter:") + item;
}

class FileChoosersTest : public FileFuncsTest {
protected:
    // Both globals are cleared per test, so a choice or call left over from an earlier test cannot
    // satisfy an expectation.
    void SetUp() override {
        FileFuncsTest::SetUp();
        gCall.clear();
        gChoice.clear();
    }
    void TearDown() override {
        // Reinstalls a default dialog table after each test, so the recording functions set by
        // UseStandIns do not carry into later tests.
        SetFileChooserDialogs(stcFileChooserDialogs());
        FileFuncsTest::TearDown();
    }
    // Tests that call this reach only the three recording functions, never the GUI backend's
    // choosers.
    static void UseStandIns() {
        stcFileChooserDialogs dialogs;
        dialogs.SelectFile = &FileDialog;
        dialogs.SelectFolder = &FolderDialog;
        dialogs.GenerateFileTypeList = &FilterLines;
        SetFileChooserDialogs(dialogs);
    }
};

// The location's own dialogs: a user picks a file of the type asked for, then a folder; a cancelled
// file dialog is an error, a cancelled folder dialog the empty text.
TEST_F(FileChoosersTest, TheLocationsDialogsAnswerWhatTheUserPicked) {
    MakeFile("notes.txt", "n");
    MakeFile("cat.gif", "g");
    MakeFolder("in");
    // The headless backend is installed globally here and removed again at 112, so later tests do
    // not see it.
    gui::HeadlessBackend backend;
    gui::SetBackend(&backend);
    std::vector<std::string> shown;
    // The user picks the first file of the list (the first folder in a folder dialog), or cancels.
    backend.ModalDriver = [&shown](gui::Form& form) {
        auto& chooser = dynamic_cast<gui::FileChooser&>(form);
        // A chooser that already has a modal result has been answered, so the driver leaves it
        // alone.
        if (chooser.ModalResult != gui::mrNone) return false;
        bool folders = chooser.Kind() == gui::FileChooserKind::Folder;
        for (int row = 0; row < chooser.List->RowCount(); ++row) {
            const gui::FileChooser::Entry& entry = chooser.Entries()[row];
            // Entry names are UTF-16; they are converted through UniString to UTF-8 for comparison
            // with the expected list.
            shown.push_back(Utf8(UniString(entry.Name.c_str(), static_cast<int>(entry.Name.size()))));
            if (entry.Name == u".." || entry.IsFolder != folders) continue;
            chooser.List->UserClickRow(row);
            chooser.OkButton->UserClick();
            return true;
        }
        return false;
    };
    // Path("") ends in a slash, so StartPath is the sandbox's files folder itself, and only "txt"
    // files are offered.
    clsMultiVar params = Params({{"StartPath", Path("")}, {"Prompt", "Pick"}, {"FileTypes", "txt"}});
    EXPECT_EQ(Shown(DoFileSelectFileWithDialog(&params)), "text: C:" + WindowsForm(Path("notes.txt")));
    // Because rows are recorded up to the pick, this list fixes both the row order and that no
    // other entry came before notes.txt.
    EXPECT_EQ(shown, (std::vector<std::string>{"..", "in", "notes.txt"}));
    // The folder answer is the Windows form of the native folder with a trailing backslash added.
    EXPECT_EQ(Shown(DoFileSelectFolderWithDialog(&params)), "text: C:" + WindowsForm(Path("in")) + "\\");

    // The "in" folder is empty, so the driver finds nothing to pick and both dialogs come back
    // unanswered. The file chooser then answers an error and the folder chooser the empty text.
    clsMultiVar inside = Params({{"StartPath", Path("in")}});
    EXPECT_EQ(Shown(DoFileSelectFileWithDialog(&inside)),
              "text: ERROR: File_SelectFileWithDialog: Dialog Canceled.");
    EXPECT_EQ(Shown(DoFileSelectFolderWithDialog(&inside)), "text: ");
    gui::SetBackend(nullptr);
}

// The answer for a picked file or folder whose name holds "%", an escape's text or a backslash names
// that entry: given back to File_Delete it deletes the file picked and none whose name the escapes
// would decode to.
TEST_F(FileChoosersTest, APickedNameGivenBackReachesThatEntry) {
    gui::HeadlessBackend backend;
    gui::SetBackend(&backend);
    std::u16string wanted;
    // Matches rows by exact UTF-16 name, so the entry picked is the file with that literal name,
    // including any "%", escape text or backslash.
    backend.ModalDriver = [&wanted](gui::Form& form) {
        auto& chooser = dynamic_cast<gui::FileChooser&>(form);
        if (chooser.ModalResult != gui::mrNone) return false;
        for (int row = 0; row < chooser.List->RowCount(); ++row) {
            if (chooser.Entries()[row].Name != wanted) continue;
            chooser.List->UserClickRow(row);
            chooser.OkButton->UserClick();
            return true;
        }
        return false;
    };
    // name is the file to create and pick, and units is that same name in UTF-16 for row matching.
    // twins are neighbours with the names an escape or separator in the answer could be misread
    // as; each must keep its "twin" bytes.
    struct Case {
        std::string name;
        std::u16string units;
        std::vector<std::string> twins;
    };
    const Case cases[] = {
        {"a%25b.txt", u"a%25b.txt", {"a%b.txt"}},
        {"a%2Fb.txt", u"a%2Fb.txt", {"a:b.txt", "a-b.txt"}},
        {"a%5Cb.txt", u"a%5Cb.txt", {"a\\b.txt", "a-b.txt"}},
        {"a\\b.txt", u"a\\b.txt", {"a-b.txt"}},
        {"a%2525b.txt", u"a%2525b.txt", {"a%25b.txt", "a%b.txt"}},
    };
    for (const Case& c : cases) {
        // The folder is made afresh for each case and removed at 157, so one case's twins never
        // meet the next case's names.
        const std::string folder = MakeFolder("pick");
        for (const std::string& twin : c.twins) MakeFile("pick/" + twin, "twin");
        MakeFile("pick/" + c.name, "own");
        wanted = c.units;
        clsMultiVar params = Params({{"StartPath", folder}});
        const std::string answer = Shown(DoFileSelectFileWithDialog(&params));
        // Stops at the first case whose answer is not a path, since the later steps feed that
        // answer back.
        ASSERT_EQ(answer.rfind("text: C:", 0), 0u) << c.name << ": " << answer;
        // substr(6) strips "text: ", leaving the Windows-form path alone as File_Delete's File
        // parameter.
        clsMultiVar named = Params({{"File", answer.substr(6)}});
        // A start position of npos means the delete did not answer an error text.
        EXPECT_EQ(Shown(DoFileDelete(&named)).rfind("text: ERROR", 0), std::string::npos) << c.name;
        EXPECT_FALSE(Exists(Path("pick/" + c.name))) << c.name << ": " << answer;
        for (const std::string& twin : c.twins) EXPECT_EQ(ReadFile(Path("pick/" + twin)), "twin") << c.name;
        std::filesystem::remove_all(folder);
    }
    gui::SetBackend(nullptr);
}

TEST_F(FileChoosersTest, AServerHostIsRefusedBeforeAnyDialog) {
    UseStandIns();
    // A non-empty gChoice means a dialog, had it run, would have picked a file. The empty gCall at
    // 175 therefore shows the refusal came before any dialog call.
    gChoice = "/srv/a.txt";
    // Host type 3 is the one both choosers refuse in this test.
    gHostAppType = 3;
    clsMultiVar params = Params({{"StartPath", "/srv"}});
    EXPECT_EQ(
        Shown(DoFileSelectFileWithDialog(&params)),
        "text: ERROR: File_SelectFileWithDialog: This function is not available from FileMaker Server or the "
        "Web Publishing Engine.");
    EXPECT_EQ(
        Shown(DoFileSelectFolderWithDialog(&params)),
        "text: ERROR: File_SelectFolderWithDialog: This function is not available from FileMaker Server or "
        "the Web Publishing Engine.");
    EXPECT_EQ(gCall, "");
}

TEST_F(FileChoosersTest, AChosenFileIsItsFullPathAndAChosenFolderEndsWithABackslash) {
    UseStandIns();
    gChoice = "/srv/in/a.txt";
    // The padded prompt is recorded trimmed. With no DialogType or FileTypes given, the file
    // dialog gets kind 0, no types and index -1.
    clsMultiVar params = Params({{"StartPath", "/srv/in"}, {"Prompt", "  Pick a file  "}});
    EXPECT_EQ(Shown(DoFileSelectFileWithDialog(&params)), "text: C:\\srv\\in\\a.txt");
    EXPECT_EQ(gCall, "file kind 0 types [] index -1 start [C:\\srv\\in] prompt [Pick a file]");

    gChoice = "/srv/out";
    EXPECT_EQ(Shown(DoFileSelectFolderWithDialog(&params)), "text: C:\\srv\\out\\");
    // The folder dialog starts at StartPath, not at the previous answer, and gets the same trimmed
    // prompt.
    EXPECT_EQ(gCall, "folder start [C:\\srv\\in] prompt [Pick a file]");

    // Clearing gChoice makes both dialogs cancel: the folder chooser answers the empty text, the
    // file chooser an error.
    gChoice.clear();
    EXPECT_EQ(Shown(DoFileSelectFolderWithDialog(&params)), "text: ");
    EXPECT_EQ(Shown(DoFileSelectFileWithDialog(&params)),
              "text: ERROR: File_SelectFileWithDialog: Dialog Canceled.");
}

TEST_F(FileChoosersTest, DialogTypeAndFileTypesChooseTheDialog) {
    UseStandIns();
    struct Case {
        std::string dialogType, fileTypes, call;
    };
    // " saveas " is trimmed and gives kind 1, while "Save As" with a space falls back to kind 0.
    // FileTypes is split at CR LF or LF and trimmed, so "  TXT\n" yields one type. An empty
    // FileTypes gives no types.
    const Case cases[] = {
        {" saveas ", "PDF\r\nJPEG", "file kind 1 types [filter:PDF|filter:JPEG] index -1 start [] prompt []"},
        {"Save As", "", "file kind 0 types [] index -1 start [] prompt []"},
        {"OPEN", "  TXT\n", "file kind 0 types [filter:TXT] index -1 start [] prompt []"},
    };
    for (const Case& c : cases) {
        clsMultiVar params = Params({{"DialogType", c.dialogType}, {"FileTypes", c.fileTypes}});
        DoFileSelectFileWithDialog(&params);
        EXPECT_EQ(gCall, c.call) << c.dialogType;
    }
}

}  // namespace
}  // namespace filefuncs_test
