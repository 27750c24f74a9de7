// The file and folder choosers: the server refusal, what the dialogs are asked for and how their
// answers become results. The dialogs are stand-ins that record their call and answer as a test sets.

#include "filefunctions/FileChoosers.h"

#include "FileFuncsTestSupport.h"
#include "filefunctions/FileChooserDialogs.h"
#include "files/XFileSpec.h"

namespace filefuncs_test {
namespace {

std::string gCall;
std::string gChoice;  // the path the user picks; empty: the user cancels

bool FileDialog(XFileSpec* location, int kind, UniStringList* types, int* filterIndex, bool hideTypes,
                const UniString& prompt) {
    std::string typeLines;
    if (types != nullptr) {
        for (size_t i = 0; i < types->Items.size(); ++i) typeLines += (i ? "|" : "") + Utf8(types->Items[i]);
    }
    gCall = "file kind " + std::to_string(kind) + " types [" + typeLines + "] index " +
            std::to_string(filterIndex ? *filterIndex : -99) + (hideTypes ? " hidden" : "") + " start [" +
            Utf8(location->GetPath(psWindows, true)) + "] prompt [" + Utf8(prompt) + "]";
    if (gChoice.empty()) {
        location->ErrorText = UniString(u"Dialog Canceled.");
        return false;
    }
    location->SetPath(U(gChoice));
    return true;
}

bool FolderDialog(XFileSpec* location, const UniString& prompt) {
    gCall = "folder start [" + Utf8(location->GetPath(psWindows, true)) + "] prompt [" + Utf8(prompt) + "]";
    if (gChoice.empty()) {
        location->ErrorText = UniString(u"A Dir was not Chosen");
        return false;
    }
    location->SetPath(U(gChoice));
    return true;
}

void FilterLines(UniStringList* types) {
    for (UniString& item : types->Items) item = UniString(u"filter:") + item;
}

class FileChoosersTest : public FileFuncsTest {
protected:
    void SetUp() override {
        FileFuncsTest::SetUp();
        gCall.clear();
        gChoice.clear();
    }
    void TearDown() override {
        SetFileChooserDialogs(stcFileChooserDialogs());
        FileFuncsTest::TearDown();
    }
    static void UseStandIns() {
        stcFileChooserDialogs dialogs;
        dialogs.SelectFile = &FileDialog;
        dialogs.SelectFolder = &FolderDialog;
        dialogs.GenerateFileTypeList = &FilterLines;
        SetFileChooserDialogs(dialogs);
    }
};

TEST_F(FileChoosersTest, WithoutDialogsBothAnswerAsCancelled) {
    clsMultiVar params = Params({{"StartPath", Path("")}, {"Prompt", "Pick"}});
    EXPECT_EQ(Shown(DoFileSelectFileWithDialog(&params)),
              "text: ERROR: File_SelectFileWithDialog: Dialog Canceled.");
    EXPECT_EQ(Shown(DoFileSelectFolderWithDialog(&params)), "text: ");
}

TEST_F(FileChoosersTest, AServerHostIsRefusedBeforeAnyDialog) {
    UseStandIns();
    gChoice = "/srv/a.txt";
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
    clsMultiVar params = Params({{"StartPath", "/srv/in"}, {"Prompt", "  Pick a file  "}});
    EXPECT_EQ(Shown(DoFileSelectFileWithDialog(&params)), "text: C:\\srv\\in\\a.txt");
    EXPECT_EQ(gCall, "file kind 0 types [] index -1 start [C:\\srv\\in] prompt [Pick a file]");

    gChoice = "/srv/out";
    EXPECT_EQ(Shown(DoFileSelectFolderWithDialog(&params)), "text: C:\\srv\\out\\");
    EXPECT_EQ(gCall, "folder start [C:\\srv\\in] prompt [Pick a file]");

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
