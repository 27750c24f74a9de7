// The file-type lists and the file and folder choosers of XFileSpec, with the choosers' answers given
// by the test in place of the system's dialogs.

#include "DialogsSandbox.h"
#include "files/XFileSpec.h"
#include "gui/FileDialogs.h"

namespace dialogs_test {
namespace {

std::vector<std::string> Items(const UniStringList& list) {
    std::vector<std::string> out;
    for (const UniString& item : list.Items) out.push_back(Utf8(item));
    return out;
}

class FileDialogsTest : public DialogTest {
protected:
    void TearDown() override {
        gui::SetFileDialogRunners(nullptr, nullptr);
        DialogTest::TearDown();
    }
    // The sandbox path in the Windows form the locations take.
    std::string WindowsPath(const std::string& relative) const {
        std::string path = "C:" + root_ + "/" + relative;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    std::string MakeFile(const std::string& name) {
        std::ofstream(root_ + "/tmp/" + name) << "x";
        return WindowsPath("tmp/" + name);
    }
    // The chooser answers `confirm`, with `pick` as the chosen native file and `lastEntry` as the filter
    // entry last selected; each run's options are kept.
    void Answer(bool confirm, const std::string& pick = "", int lastEntry = 0) {
        gui::SetFileDialogRunners(
            [this, confirm, pick, lastEntry](gui::FileDialogOptions& options) {
                runs.push_back(options);
                if (lastEntry > 0) options.FilterIndex = lastEntry;
                if (confirm) options.FileName = os::SystemCodePage::ToWide(pick);
                return confirm;
            },
            [this, confirm, pick](const std::u16string& caption, std::u16string& folder) {
                folderRuns.push_back({Utf8(caption), Utf8(folder)});
                if (confirm) folder = os::SystemCodePage::ToWide(pick);
                return confirm;
            });
    }
    std::vector<gui::FileDialogOptions> runs;
    std::vector<std::pair<std::string, std::string>> folderRuns;
};

TEST_F(FileDialogsTest, TypeListsBecomeUniformTypeLines) {
    XFileSpec::GenerateFileTypeList(nullptr);
    struct Case {
        std::vector<const char*> in;
        std::vector<std::string> out;
    } cases[] = {
        {{}, {}},
        {{" jpg ", "Sgiimage", "tif"},
         {"JPEG Images|.jpg/.jpeg/.jpe/.jfif|JPEG", "SGI Images|.sgi|.SGI", "TIFF Images|.tif/.tiff|TIFF"}},
        {{"  ", "xyz", "eps", "all"}, {"EPS Files|.eps/.epi/.epsi/.epsf|EPS ", "All Files|.*|"}},
        {{"My Files|*.abc; *.def|AB"}, {"My Files|.abc/.def|AB  "}},
        {{"My Files|.abc,.d\\e|ABCDEF", "My Files|.abc|"}, {"My Files|.abc/.d/e|ABCD", "My Files|.abc|????"}},
        {{"jpeg||", "Docs|.doc"}, {"JPEG Images|.jpg/.jpeg/.jpe/.jfif|JPEG", "Docs|.doc|.doc"}},
    };
    for (const Case& c : cases) {
        UniStringList list;
        for (const char* item : c.in) list.Add(U(item));
        XFileSpec::GenerateFileTypeList(&list);
        EXPECT_EQ(Items(list), c.out) << (c.in.empty() ? "" : c.in[0]);
    }
}

TEST_F(FileDialogsTest, DroppedEntriesAreLogged) {
    gPrefs.GetText(U("Host"), U(""));
    OpenLog(dlWarning);
    UniStringList list;
    for (const char* item : {" ", "xyz", "png"}) list.Add(U(item));
    XFileSpec::GenerateFileTypeList(&list);
    EXPECT_EQ(Items(list), std::vector<std::string>{"PNG Images|.png|PNGf"});
    std::string log = ReadFile(DebugLogFile());
    EXPECT_NE(log.find("Removing Empty Type"), std::string::npos);
    EXPECT_NE(log.find("Unknown File Type: XYZ; discarding"), std::string::npos);
}

TEST_F(FileDialogsTest, OpenDialogFilterAndStartingType) {
    std::string gif = MakeFile("x.gif");
    UniStringList types;
    for (const char* item : {"JPEG", "GIF"}) types.Add(U(item));
    XFileSpec::GenerateFileTypeList(&types);
    std::string picked = root_ + "/tmp/chosen.jpg";
    Answer(true, picked, 2);
    XFileSpec spec;
    spec.SetPath(U(gif));
    int index = -1;
    ASSERT_TRUE(spec.SelectFileNameDlg(0, &types, &index, false, U("")));
    ASSERT_EQ(runs.size(), 1u);
    const gui::FileDialogOptions& o = runs[0];
    EXPECT_EQ(Utf8(o.Filter),
              "All Readable Files|*.jpg;*.jpeg;*.jpe;*.jfif;*.gif|-||JPEG Images (*.jpg;*.jpeg;*.jpe;*.jfif)|"
              "*.jpg;*.jpeg;*.jpe;*.jfif|GIF Images (*.gif)|*.gif");
    EXPECT_EQ(o.FilterIndex, 4);
    EXPECT_EQ(Utf8(o.Title), "Select a File...");
    EXPECT_EQ(Utf8(o.InitialDir), root_ + "/tmp");
    EXPECT_EQ(Utf8(o.FileName), "x.gif");
    EXPECT_TRUE(o.FileMustExist);
    EXPECT_EQ(index, 1);  // the user left the first type selected
    EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("tmp/chosen.jpg"));
    EXPECT_EQ(Utf8(spec.GetErrorText()), "");
}

TEST_F(FileDialogsTest, StartingTypeFromPositionOrExtension) {
    UniStringList three;
    for (const char* item : {"TXT", "PDF", "HTML"}) three.Add(U(item));
    UniStringList gifJpeg;
    for (const char* item : {"GIF", "JPEG"}) gifJpeg.Add(U(item));
    XFileSpec::GenerateFileTypeList(&three);
    XFileSpec::GenerateFileTypeList(&gifJpeg);
    struct Case {
        UniStringList* types;
        std::string file;  // empty: no path
        int position;
        bool hide;
        int filterIndex;
    } cases[] = {
        {&three, "", 7, false, 5},
        {&three, "", -5, false, 3},
        {&three, "", 1, false, 4},
        {&gifJpeg, "PHOTO.JPG", -1, false, 3},
        {&gifJpeg, "photo.jpg", -1, false, 4},
        {&three, "", 2, true, 1},
    };
    Answer(false);
    for (const Case& c : cases) {
        runs.clear();
        XFileSpec spec;
        if (!c.file.empty()) spec.SetPath(U(MakeFile(c.file)));
        int position = c.position;
        EXPECT_FALSE(spec.SelectFileNameDlg(0, c.types, &position, c.hide, U("Pick one")));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].FilterIndex, c.filterIndex) << c.file << " " << c.position;
        EXPECT_EQ(Utf8(runs[0].Title), "Pick one");
        EXPECT_EQ(runs[0].HideTypes, c.hide);
        EXPECT_EQ(Utf8(spec.GetErrorText()), "Dialog Canceled.");
        EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), c.file.empty() ? "" : WindowsPath("tmp/" + c.file));
    }
}

TEST_F(FileDialogsTest, RefusalsAndMissingDialogs) {
    Answer(true, root_ + "/tmp/new.txt");
    XFileSpec spec;
    int position = 5;
    EXPECT_FALSE(spec.SelectFileNameDlg(1, nullptr, &position, false, U("")));
    EXPECT_EQ(Utf8(spec.GetErrorText()), "You must specify at least one File Type for 'Save As' dialogs.");
    EXPECT_EQ(position, 5);
    EXPECT_FALSE(spec.SelectFileNameDlg(2, nullptr, nullptr, false, U("")));
    EXPECT_EQ(Utf8(spec.GetErrorText()), "Unknown Dialog Type.");
    EXPECT_TRUE(runs.empty());

    // A save-as dialog with the type box hidden runs without types.
    EXPECT_TRUE(spec.SelectFileNameDlg(1, nullptr, nullptr, true, U("")));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].Save);
    EXPECT_TRUE(runs[0].OverwritePrompt);
    EXPECT_EQ(Utf8(runs[0].Title), "Save As...");
    EXPECT_EQ(Utf8(runs[0].Filter), "");
    EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("tmp/new.txt"));

    // Without a display there is no dialog.
    gui::SetFileDialogRunners(nullptr, nullptr);
    XFileSpec none;
    EXPECT_FALSE(none.SelectFileNameDlg(0, nullptr, nullptr, false, U("")));
    EXPECT_EQ(Utf8(none.GetErrorText()), "Could not create Open File Dialog.");
    EXPECT_FALSE(none.SelectDirNameDlg(U("Folder?")));
}

TEST_F(FileDialogsTest, FolderChooser) {
    Answer(false);
    XFileSpec spec;
    EXPECT_FALSE(spec.SelectDirNameDlg(U("Choose a folder")));
    ASSERT_EQ(folderRuns.size(), 1u);
    EXPECT_EQ(folderRuns[0], (std::pair<std::string, std::string>{"Choose a folder", ""}));
    EXPECT_EQ(Utf8(spec.GetErrorText()), "A Path has not been defined.");

    Answer(true, root_ + "/data");
    spec.SetPath(U(WindowsPath("tmp")));
    EXPECT_TRUE(spec.SelectDirNameDlg(U("")));
    EXPECT_EQ(folderRuns.back().second, root_ + "/tmp");
    EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("data"));
}

}  // namespace
}  // namespace dialogs_test
