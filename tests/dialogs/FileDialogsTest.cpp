// The file-type lists and the file and folder choosers of XFileSpec: what the dialogs are asked for
// (with the test's answers in place of the dialogs), and the window layer's chooser itself driven on
// the headless backend as a user drives it.

#include <sys/stat.h>

#include <cstdio>

#include "DialogsSandbox.h"
#include "files/XFileSpec.h"
#include "gui/FileChooser.h"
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
    // What a dialog's show handler did to it.
    struct RecordingControls : gui::FileDialogControls {
        int CurrentFilterIndex() const override { return 1; }
        std::u16string CurrentFileName() const override { return u""; }
        void HideTypeBox() override { hidden = true; }
        void SetFileNameText(const std::u16string&) override {}
        bool hidden = false;
    };

    // The chooser answers `confirm`, with `pick` as the chosen native file and `lastEntry` as the filter
    // entry last selected; each run's options are kept.
    void Answer(bool confirm, const std::string& pick = "", int lastEntry = 0) {
        gui::SetFileDialogRunners(
            [this, confirm, pick, lastEntry](gui::FileDialogOptions& options) {
                runs.push_back(options);
                RecordingControls shown;
                if (options.OnShow) options.OnShow(shown);
                typeBoxHidden.push_back(shown.hidden);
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
    std::vector<bool> typeBoxHidden;
    std::vector<std::pair<std::string, std::string>> folderRuns;
};

// The window layer's chooser, driven by steps, one per pass of its modal loop.
class ChooserTest : public FileDialogsTest {
protected:
    void Steps(std::vector<std::function<void(gui::FileChooser&)>> steps) {
        steps_ = std::move(steps);
        pass_ = 0;
        backend.ModalDriver = [this](gui::Form& form) {
            auto* chooser = dynamic_cast<gui::FileChooser*>(&form);
            if (chooser == nullptr || pass_ >= steps_.size()) return false;
            steps_[pass_++](*chooser);
            return true;
        };
    }
    static std::vector<std::string> Rows(gui::FileChooser& chooser) {
        std::vector<std::string> rows;
        for (int row = 0; row < chooser.List->RowCount(); ++row)
            rows.push_back(Utf8(chooser.List->RowCaption(row)));
        return rows;
    }
    static void Pick(gui::FileChooser& chooser, const char* name) {
        int row = chooser.RowOf(os::SystemCodePage::ToWide(name));
        ASSERT_GE(row, 0) << name;
        chooser.List->UserClickRow(row);
    }
    static void TypeName(gui::FileChooser& chooser, const std::u16string& name) {
        chooser.NameBox->UserFocus();
        chooser.NameBox->SelectAll();
        chooser.NameBox->UserType(name);
    }
    static void Ok(gui::FileChooser& chooser) { chooser.OkButton->UserClick(); }
    void MakeFolder(const std::string& relative) {
        std::filesystem::create_directories(root_ + "/" + relative);
    }

private:
    std::vector<std::function<void(gui::FileChooser&)>> steps_;
    size_t pass_ = 0;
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
        typeBoxHidden.clear();
        XFileSpec spec;
        if (!c.file.empty()) spec.SetPath(U(MakeFile(c.file)));
        int position = c.position;
        EXPECT_FALSE(spec.SelectFileNameDlg(0, c.types, &position, c.hide, U("Pick one")));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].FilterIndex, c.filterIndex) << c.file << " " << c.position;
        EXPECT_EQ(Utf8(runs[0].Title), "Pick one");
        EXPECT_EQ(typeBoxHidden[0], c.hide);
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
    backend.FailOpen = true;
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

// The open chooser: folders and the files of the selected type, an existing file only, the owner
// window in the middle of the screen while it runs and the window active before active again after.
TEST_F(ChooserTest, OpenChooserTakesAnExistingFileOfTheType) {
    MakeFile("a.txt");
    MakeFile("b.gif");
    MakeFile(".hidden.txt");
    MakeFolder("tmp/sub");
    gui::Form host(0);
    host.Show();
    UniStringList types;
    types.Add(U("TXT"));
    XFileSpec::GenerateFileTypeList(&types);
    XFileSpec spec;
    spec.SetPath(U(WindowsPath("tmp")));
    int index = -1;
    Steps({
        [&](gui::FileChooser& chooser) {
            EXPECT_EQ(Utf8(chooser.Caption()), "Select a File...");
            EXPECT_EQ(Utf8(chooser.Folder()), root_ + "/tmp");
            EXPECT_EQ(chooser.TypeBox->Items().size(), 3u);  // every readable type, "-", Text Files
            EXPECT_EQ(chooser.TypeBox->ItemIndex(), 2);
            EXPECT_EQ(Rows(chooser), (std::vector<std::string>{"..", "sub/", "a.txt"}));
            EXPECT_TRUE(chooser.TypeBox->Visible());
            // The owner: a shown 5 by 5 form, and the chooser belongs to it.
            ASSERT_EQ(backend.ShownForms.size(), 3u);
            gui::Form* owner = backend.ShownForms[1];
            EXPECT_EQ(chooser.Owner(), owner->Handle());
            EXPECT_EQ(owner->ClientWidth(), 5);
            EXPECT_EQ(owner->ClientHeight(), 5);
            TypeName(chooser, u"missing.txt");
            Ok(chooser);
        },
        [&](gui::FileChooser& chooser) {
            EXPECT_EQ(Utf8(chooser.MessageLine->Caption()), "The file does not exist.");
            EXPECT_EQ(chooser.ModalResult, gui::mrNone);
            Pick(chooser, "a.txt");
            EXPECT_EQ(Utf8(chooser.NameBox->Text()), "a.txt");
            Ok(chooser);
        },
    });
    ASSERT_TRUE(spec.SelectFileNameDlg(0, &types, &index, false, U("")));
    EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("tmp/a.txt"));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(backend.ShownForms, std::vector<gui::Form*>{&host});
    EXPECT_EQ(gui::ActiveForm(), &host);

    // Cancelled.
    Steps({[](gui::FileChooser& chooser) { chooser.CancelButton->UserClick(); }});
    EXPECT_FALSE(spec.SelectFileNameDlg(0, &types, nullptr, false, U("Pick")));
    EXPECT_EQ(Utf8(spec.GetErrorText()), "Dialog Canceled.");
}

// The save chooser proposes the file name it was given, asks before an existing file is replaced (a
// second Save), hides its type box (not its label) when asked to, and a folder typed as the name is
// entered.
// A name that is not UTF-8 has no text that could name it again: the chooser does not offer it.
TEST_F(ChooserTest, NamesThatAreNotUtf8AreNotOffered) {
    MakeFile("a.txt");
    std::ofstream(root_ + "/tmp/b\xFF.txt") << "b";
    std::filesystem::create_directories(root_ + "/tmp/c\xFE");
    XFileSpec spec;
    spec.SetPath(U(WindowsPath("tmp")));
    Steps({[&](gui::FileChooser& chooser) {
        EXPECT_EQ(Rows(chooser), (std::vector<std::string>{"..", "a.txt"}));
        chooser.CancelButton->UserClick();
    }});
    EXPECT_FALSE(spec.SelectFileNameDlg(0, nullptr, nullptr, false, U("")));
}

TEST_F(ChooserTest, SaveChooserAsksBeforeReplacingAndCanHideTheTypeBox) {
    std::string existing = MakeFile("old.txt");
    MakeFolder("tmp/sub");
    UniStringList types;
    types.Add(U("TXT"));
    XFileSpec::GenerateFileTypeList(&types);
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide);
        XFileSpec spec;
        spec.SetPath(U(existing));
        Steps({
            [&](gui::FileChooser& chooser) {
                EXPECT_EQ(Utf8(chooser.Caption()), "Keep it");
                EXPECT_EQ(Utf8(chooser.NameBox->Text()), "old.txt");
                EXPECT_EQ(chooser.TypeBox->Visible(), !hide);
                EXPECT_TRUE(chooser.TypeLabel->Visible());
                Ok(chooser);
            },
            [&](gui::FileChooser& chooser) {
                EXPECT_EQ(Utf8(chooser.MessageLine->Caption()),
                          "old.txt already exists. Choose Save again to replace it.");
                EXPECT_EQ(chooser.ModalResult, gui::mrNone);
                Ok(chooser);
            },
        });
        ASSERT_TRUE(spec.SelectFileNameDlg(1, &types, nullptr, hide, U("Keep it")));
        EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("tmp/old.txt"));
    }

    XFileSpec spec;
    spec.SetPath(U(WindowsPath("tmp")));
    Steps({
        [&](gui::FileChooser& chooser) {
            TypeName(chooser, u"sub");
            Ok(chooser);
        },
        [&](gui::FileChooser& chooser) {
            EXPECT_EQ(Utf8(chooser.Folder()), root_ + "/tmp/sub");
            TypeName(chooser, u"new.txt");
            Ok(chooser);
        },
    });
    ASSERT_TRUE(spec.SelectFileNameDlg(1, &types, nullptr, false, U("")));
    EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("tmp/sub/new.txt"));
}

// Picking another type in a save chooser gives the typed name that type's first extension, unless the
// name already has one of its extensions (any case); a type of every file changes nothing.
TEST_F(ChooserTest, SaveChooserTypeChangeRenamesTheExtension) {
    UniStringList types;
    for (const char* item : {"JPEG", "TXT", "ALL"}) types.Add(U(item));
    XFileSpec::GenerateFileTypeList(&types);
    struct Case {
        std::u16string typed;
        int entry;
        std::string shown;
    } cases[] = {
        {u"photo", 1, "photo.txt"},           {u"photo.JPG", 1, "photo.txt"},
        {u"photo.txt", 0, "photo.jpg"},       {u"photo.jpeg", 0, "photo.jpeg"},
        {u"my.notes.TXT", 1, "my.notes.TXT"}, {u"photo.txt", 2, "photo.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        XFileSpec spec;
        spec.SetPath(U(WindowsPath("tmp")));
        Steps({[&](gui::FileChooser& chooser) {
            TypeName(chooser, c.typed);
            chooser.TypeBox->UserChoose(c.entry);
            EXPECT_EQ(Utf8(chooser.NameBox->Text()), c.shown);
            Ok(chooser);
        }});
        int index = 0;
        ASSERT_TRUE(spec.SelectFileNameDlg(1, &types, &index, false, U("")));
        EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("tmp/" + c.shown));
        EXPECT_EQ(index, c.entry);
    }
    // An open chooser leaves the name alone.
    MakeFile("photo.txt");
    XFileSpec spec;
    spec.SetPath(U(WindowsPath("tmp")));
    Steps({[&](gui::FileChooser& chooser) {
        TypeName(chooser, u"photo.txt");
        chooser.TypeBox->UserChoose(2);  // JPEG Images, after the two leading entries
        EXPECT_EQ(Utf8(chooser.NameBox->Text()), "photo.txt");
        Ok(chooser);
    }});
    EXPECT_TRUE(spec.SelectFileNameDlg(0, &types, nullptr, false, U("")));
}

// The folder chooser: the prompt above the list, folders only, ".." goes up, the selected folder or
// else the folder shown is the answer.
TEST_F(ChooserTest, FolderChooserAnswersTheSelectedOrShownFolder) {
    MakeFolder("tmp/sub/deeper");
    MakeFile("a.txt");
    XFileSpec spec;
    spec.SetPath(U(WindowsPath("tmp")));
    Steps({
        [&](gui::FileChooser& chooser) {
            EXPECT_EQ(Utf8(chooser.PromptLabel->Caption()), "Where to?");
            EXPECT_FALSE(chooser.NameBox->Visible());
            EXPECT_EQ(Rows(chooser), (std::vector<std::string>{"..", "sub/"}));
            chooser.List->UserDoubleClick(chooser.RowOf(u"sub"));
        },
        [&](gui::FileChooser& chooser) {
            EXPECT_EQ(Rows(chooser), (std::vector<std::string>{"..", "deeper/"}));
            chooser.List->UserDoubleClick(chooser.RowOf(u".."));
        },
        [&](gui::FileChooser& chooser) {
            Pick(chooser, "sub");
            Ok(chooser);
        },
    });
    ASSERT_TRUE(spec.SelectDirNameDlg(U("Where to?")));
    EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("tmp/sub"));

    // A folder typed into the path field is shown; OK then answers it.
    Steps({
        [&](gui::FileChooser& chooser) {
            chooser.PathBox->UserFocus();
            chooser.PathBox->SelectAll();
            chooser.PathBox->UserType(os::SystemCodePage::ToWide(root_ + "/tmp/sub/deeper"));
            Ok(chooser);
        },
        [&](gui::FileChooser& chooser) { Ok(chooser); },
    });
    ASSERT_TRUE(spec.SelectDirNameDlg(U("")));
    EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)), WindowsPath("tmp/sub/deeper"));
}

// A folder with more entries than the chooser reads is listed as far as it was read, sorted, and the
// list itself ends with a note that it is cut short; the bound counts hidden entries too. The note is
// never chosen: OK with it selected answers the folder shown.
TEST_F(ChooserTest, ListingCutAtTheBoundEndsWithANote) {
    const std::string note = "(more entries than can be listed: type the name)";
    const std::string said = "The folder holds more entries than can be listed; type the name.";
    struct Case {
        std::string name;  // the entries are name + 1 .. name + 30
        size_t rows;       // "..", what was read, the note
    } cases[] = {{"f", 1 + 20 + 1}, {".hidden", 1 + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = root_ + "/tmp/many" + c.name;
        MakeFolder("tmp/many" + c.name);
        for (int i = 1; i <= 30; ++i)
            MakeFolder("tmp/many" + c.name + "/" + c.name + std::to_string(100 + i));
        gui::FileChooser chooser(gui::FileChooserKind::Folder, 0);
        chooser.ListingBound = 20;
        ASSERT_TRUE(chooser.ShowFolder(os::SystemCodePage::ToWide(folder)));
        std::vector<std::string> rows = Rows(chooser);
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(rows.back(), note);
        EXPECT_TRUE(std::is_sorted(rows.begin() + 1, rows.end() - 1));
        EXPECT_EQ(Utf8(chooser.MessageLine->Caption()), said);
        chooser.List->UserClickRow(static_cast<int>(rows.size()) - 1);
        Ok(chooser);
        EXPECT_EQ(chooser.ModalResult, gui::mrOK);
        EXPECT_EQ(Utf8(chooser.Chosen), folder);
    }
    // At the bound exactly, everything is listed.
    gui::FileChooser chooser(gui::FileChooserKind::Open, 0);
    chooser.ListingBound = 30;
    ASSERT_TRUE(chooser.ShowFolder(os::SystemCodePage::ToWide(root_ + "/tmp/manyf")));
    EXPECT_EQ(Rows(chooser).size(), 31u);
    EXPECT_EQ(Utf8(chooser.MessageLine->Caption()), "");
}

// A folder the user may not read is said to be one, not shown as an empty folder. The chooser runs in
// a child process as a user without rights to it (an administrator reads every folder).
TEST_F(ChooserTest, UnreadableFolderIsSaidToBeOne) {
    MakeFolder("tmp/locked/inside");
    for (const char* folder : {"", "/tmp", "/home"}) ::chmod((root_ + folder).c_str(), 0755);
    ::chmod((root_ + "/tmp/locked").c_str(), 0311);
    const std::u16string locked = os::SystemCodePage::ToWide(root_ + "/tmp/locked");
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            gui::FileChooser chooser(gui::FileChooserKind::Folder, 0);
            bool shown = chooser.ShowFolder(locked);
            std::fprintf(stderr, "shown %d rows %d: %s\n", shown, chooser.List->RowCount(),
                         Utf8(chooser.MessageLine->Caption()).c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "shown 1 rows 1: The folder cannot be read\\.");
    ::chmod((root_ + "/tmp/locked").c_str(), 0755);
}

// Enter in the path field shows the folder typed there and leaves the focus in the field: what is typed
// next goes on into it, and a second Enter shows that folder.
TEST_F(ChooserTest, PathFieldKeepsTheFocusAfterEnter) {
    MakeFolder("tmp/sub/deeper");
    gui::FileChooser chooser(gui::FileChooserKind::Open, 0);
    auto typeKeys = [&chooser](const std::string& keys) {
        for (char ch : keys) chooser.UserKey(ch == '\n' ? gui::vkReturn : ch, 0, ch == '\n' ? 13 : ch);
    };
    chooser.PathBox->UserFocus();
    chooser.PathBox->SelectAll();
    typeKeys(root_ + "/tmp/sub\n");
    EXPECT_EQ(Utf8(chooser.Folder()), root_ + "/tmp/sub");
    EXPECT_EQ(chooser.ActiveControl(), chooser.PathBox);
    typeKeys("/deeper\n");
    EXPECT_EQ(Utf8(chooser.Folder()), root_ + "/tmp/sub/deeper");
    EXPECT_EQ(Utf8(chooser.PathBox->Text()), root_ + "/tmp/sub/deeper");
    EXPECT_EQ(chooser.ActiveControl(), chooser.PathBox);
    EXPECT_EQ(chooser.ModalResult, gui::mrNone);
}

// Both kinds: Tab goes through the path field, the list, the name and type boxes (file kinds; an empty
// type box, which cannot take the focus, is passed over) and the buttons in reading order, and the
// controls keep apart at the least, the first and a larger size. A long folder prompt wraps above the
// list, the window growing for it, and titles the window.
TEST_F(ChooserTest, TabOrderLayoutAndWrappedPrompt) {
    for (auto kind : {gui::FileChooserKind::Open, gui::FileChooserKind::Folder}) {
        SCOPED_TRACE(static_cast<int>(kind));
        gui::FileChooser chooser(kind, 0);
        std::vector<gui::Control*> expected = {chooser.PathBox, chooser.List};
        if (kind == gui::FileChooserKind::Open) expected.push_back(chooser.NameBox);
        expected.insert(expected.end(), {chooser.OkButton, chooser.CancelButton});
        EXPECT_EQ(ExpectTabRoundInReadingOrder(chooser), expected);
        if (kind == gui::FileChooserKind::Open) {
            chooser.SetFilter(u"Text Files (*.txt)|*.txt", 1);
            expected.insert(expected.begin() + 3, chooser.TypeBox);
            EXPECT_EQ(ExpectTabRoundInReadingOrder(chooser), expected);
        }
        int listHeight = 0;
        for (int grow : {0, -1000, 300}) {
            listHeight = chooser.List->Height();
            chooser.UserResize(chooser.Width() + grow, chooser.Height() + grow);
            ExpectTidyLayout(chooser);
        }
        EXPECT_EQ(chooser.List->Height(), listHeight + 300);  // the list takes the growth
    }

    std::u16string prompt = u"Choose the folder where the exported pictures of every record go";
    prompt += prompt;
    std::u16string folder;
    gui::SetFileDialogRunners(nullptr, nullptr);
    Steps({[&](gui::FileChooser& chooser) {
        EXPECT_EQ(chooser.Caption(), prompt);
        gui::Label& label = *chooser.PromptLabel;
        gui::TextExtent wrapped = backend.Measurer().Measure(prompt, label.Width());
        EXPECT_TRUE(label.WordWrap);
        EXPECT_GT(wrapped.Height, 13);  // more than one line
        EXPECT_LE(wrapped.Width, label.Width());
        EXPECT_GE(label.Height(), wrapped.Height);
        ExpectTidyLayout(chooser);
        EXPECT_GE(chooser.List->Height(), 200);
    }});
    EXPECT_FALSE(gui::RunFolderDialog(prompt, folder));
    Steps({[&](gui::FileChooser& chooser) { EXPECT_EQ(Utf8(chooser.Caption()), "Select a Folder..."); }});
    EXPECT_FALSE(gui::RunFolderDialog(u"", folder));
}

}  // namespace
}  // namespace dialogs_test
