// The file and folder operations: their success texts, the order of their checks and the texts of
// the file layer's refusals.

#include "filefunctions/FileOperations.h"

#include <unistd.h>

#include <algorithm>

#include "FileFuncsTestSupport.h"
#include "files/XFileSpec.h"
#include "functions/ContainerAttachments.h"
#include "message/clsSMTPEmail.h"
#include "message/clsSMTPEmailPart.h"
#include "os/FileSystem.h"
#include "os/Volumes.h"
#include "support/ChildProcess.h"

namespace filefuncs_test {
namespace {

using FileOperationsTest = FileFuncsTest;

TEST_F(FileOperationsTest, CopyIntoAFolderOrToANewNameAndNeverOverAFile) {
    std::string source = MakeFile("a.txt", "abc");
    std::string folder = MakeFolder("out");

    clsMultiVar intoFolder = Params({{"Source", source}, {"Destination", folder}});
    // The answer names the destination as given: the folder.
    EXPECT_EQ(Shown(DoFileCopy(&intoFolder)), "text: Copied " + Win(source) + " to " + Win(folder));
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "abc");

    clsMultiVar newName = Params({{"Source", source}, {"Destination", folder + "/b.txt"}});
    EXPECT_EQ(Shown(DoFileCopy(&newName)), "text: Copied " + Win(source) + " to " + Win(folder + "/b.txt"));
    EXPECT_EQ(ReadFile(folder + "/b.txt"), "abc");

    MakeFile("c.txt", "keep");
    clsMultiVar overFile = Params({{"Source", source}, {"Destination", Path("c.txt")}});
    std::string answer = Shown(DoFileCopy(&overFile));
    EXPECT_EQ(answer.rfind("text: ERROR: File_Copy: File Copy Failed: Destination File already exists: ", 0),
              0u)
        << answer;
    EXPECT_EQ(ReadFile(Path("c.txt")), "keep");
    EXPECT_EQ(ReadFile(source), "abc");
}

TEST_F(FileOperationsTest, MoveTakesTheFileAwayAndKeepsAnExistingOne) {
    std::string source = MakeFile("a.txt", "abc");
    std::string folder = MakeFolder("out");
    clsMultiVar params = Params({{"Source", source}, {"Destination", folder}});
    EXPECT_EQ(Shown(DoFileMove(&params)), "text: Moved " + Win(source) + " to " + Win(folder));
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "abc");

    MakeFile("a.txt", "new");
    std::string answer = Shown(DoFileMove(&params));
    EXPECT_EQ(answer.rfind("text: ERROR: File_Move: File Move Failed: ", 0), 0u) << answer;
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "abc");
    EXPECT_EQ(ReadFile(source), "new");
}

TEST_F(FileOperationsTest, TransferChecksRunInOrderAndTheFirstFailureDecides) {
    std::string folder = MakeFolder("dir");
    std::string file = MakeFile("a.txt", "x");
    struct Case {
        std::string source, destination, copyAnswer, moveAnswer;
    };
    const Case cases[] = {
        {"", "", "ERROR: File_Copy: You must specify the Source File ('Source' parameter).",
         "ERROR: File_Move: You must specify the Source File ('Source' parameter)."},
        {folder, "", "ERROR: File_Copy: You cannot copy Folders with this function; you must specify a File.",
         "ERROR: File_Move: You cannot move Folders with this function; you must specify a File."},
        {Path("missing.txt"), "", "ERROR: File_Copy: Source File does not exist.",
         "ERROR: File_Move: Source File does not exist."},
        {Path("no/such/a.txt"), "",
         "ERROR: File_Copy: Source File is invalid: One of the Parent Folders does not exist: no",
         "ERROR: File_Move: Source File is invalid: One of the Parent Folders does not exist: no"},
        {file, "", "ERROR: File_Copy: You must specify the File Destination ('Destination' parameter).",
         "ERROR: File_Move: You must specify the File Destination ('Destination' parameter)."},
        {file, Path("no/such/b.txt"),
         "ERROR: File_Copy: File Destination is invalid: One of the Parent Folders does not exist: no",
         "ERROR: File_Move: File Destination is invalid: One of the Parent Folders does not exist: no"},
        // A separator at the end names a folder: a missing one is never made a file.
        {file, Path("new/"), "ERROR: File_Copy: File Destination is invalid: Folder does not exist: new",
         "ERROR: File_Move: File Destination is invalid: Folder does not exist: new"},
        {file, Win(Path("new")) + "\\", "ERROR: File_Copy: File Destination is invalid: Folder does not exist: new",
         "ERROR: File_Move: File Destination is invalid: Folder does not exist: new"},
    };
    for (const Case& c : cases) {
        clsMultiVar params = Params({{"Source", c.source}, {"Destination", c.destination}});
        EXPECT_EQ(Shown(DoFileCopy(&params)), "text: " + c.copyAnswer) << c.source;
        EXPECT_EQ(Shown(DoFileMove(&params)), "text: " + c.moveAnswer) << c.source;
    }
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(Exists(Path("new")));
}

TEST_F(FileOperationsTest, RenameKeepsTheFolderAndAnswersTheNameMade) {
    std::string file = MakeFile("a.txt", "abc");
    clsMultiVar params = Params({{"File", file}, {"NewName", "b%25.txt"}});
    EXPECT_EQ(Shown(DoFileRename(&params)), "text: Renamed " + Win(file) + " to b%.txt");
    EXPECT_EQ(ReadFile(Path("b%.txt")), "abc");
    EXPECT_FALSE(Exists(file));

    std::string other = MakeFile("c.txt", "c");
    clsMultiVar taken = Params({{"File", other}, {"NewName", "b%.txt"}});
    std::string answer = Shown(DoFileRename(&taken));
    EXPECT_EQ(
        answer.rfind("text: ERROR: File_Rename: File Renaming Failed: A File with that name already exists: ",
                     0),
        0u)
        << answer;
    EXPECT_EQ(ReadFile(Path("b%.txt")), "abc");
    EXPECT_EQ(ReadFile(other), "c");
    // On a file system that tells case apart, a name that differs only in case is another file: a
    // file of its own, or another link to the same one (a rename between the two would do nothing).
    MakeFile("C.TXT", "other C");
    ASSERT_EQ(::link(other.c_str(), Path("c.TXT").c_str()), 0);
    for (const char* name : {"C.TXT", "c.TXT"}) {
        SCOPED_TRACE(name);
        clsMultiVar caseOnly = Params({{"File", other}, {"NewName", name}});
        answer = Shown(DoFileRename(&caseOnly));
        EXPECT_EQ(answer.rfind("text: ERROR: File_Rename: File Renaming Failed: A File with that name already "
                               "exists: ",
                               0),
                  0u)
            << answer;
        EXPECT_EQ(ReadFile(other), "c");
    }
    EXPECT_EQ(ReadFile(Path("C.TXT")), "other C");
    ::unlink(Path("c.TXT").c_str());

    clsMultiVar noName = Params({{"File", other}});
    EXPECT_EQ(
        Shown(DoFileRename(&noName)),
        "text: ERROR: File_Rename: You must specify a new Name for the File ('NewName' parameter). (2)");
    clsMultiVar missing = Params({{"File", Path("gone.txt")}});
    EXPECT_EQ(Shown(DoFileRename(&missing)), "text: ERROR: File_Rename: File does not exist.");
    // A new name never leads into another folder.
    MakeFolder("sub");
    clsMultiVar slash = Params({{"File", other}, {"NewName", "sub/x.txt"}});
    EXPECT_EQ(Shown(DoFileRename(&slash)),
              "text: ERROR: File_Rename: File Renaming Failed: Invalid File Name: sub/x.txt");
    EXPECT_EQ(ReadFile(other), "c");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("sub")), {}), 0);
    clsMultiVar folder = Params({{"File", MakeFolder("d")}, {"NewName", "e"}});
    EXPECT_EQ(
        Shown(DoFileRename(&folder)),
        "text: ERROR: File_Rename: You cannot rename Folders with this function; you must specify a File.");
}

TEST_F(FileOperationsTest, DeleteRemovesOnlyFilesAndDeleteFolderOnlyEmptyFolders) {
    std::string file = MakeFile("a.txt", "abc");
    std::string folder = MakeFolder("d");
    MakeFile("d/inner.txt", "x");

    clsMultiVar onFolder = Params({{"File", folder}});
    EXPECT_EQ(
        Shown(DoFileDelete(&onFolder)),
        "text: ERROR: File_Delete: You cannot delete Folders with this function; you must specify a File.");
    clsMultiVar onFile = Params({{"Folder", file}});
    EXPECT_EQ(
        Shown(DoFileDeleteFolder(&onFile)),
        "text: ERROR: File_DeleteFolder: You cannot delete Files with this function; you must specify a "
        "Folder.");
    clsMultiVar full = Params({{"Folder", folder}});
    std::string answer = Shown(DoFileDeleteFolder(&full));
    EXPECT_EQ(answer.rfind("text: ERROR: File_DeleteFolder: Folder Deletion Failed: ", 0), 0u) << answer;
    EXPECT_TRUE(Exists(folder + "/inner.txt"));

    clsMultiVar deleteFile = Params({{"File", file}});
    EXPECT_EQ(Shown(DoFileDelete(&deleteFile)), "text: " + Win(file) + " Deleted.");
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Shown(DoFileDelete(&deleteFile)), "text: ERROR: File_Delete: File does not exist.");

    std::filesystem::remove(folder + "/inner.txt");
    EXPECT_EQ(Shown(DoFileDeleteFolder(&full)), "text: " + Win(folder) + " Deleted.");
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(Shown(DoFileDeleteFolder(&full)), "text: ERROR: File_DeleteFolder: Folder does not exist.");

    clsMultiVar none;
    EXPECT_EQ(Shown(DoFileDelete(&none)),
              "text: ERROR: File_Delete: You must specify a File to Delete ('File' parameter).");
    EXPECT_EQ(Shown(DoFileDeleteFolder(&none)),
              "text: ERROR: File_DeleteFolder: You must specify a Folder to Delete ('Folder' parameter).");
}

TEST_F(FileOperationsTest, CreateFolderMakesOneFolderInAnExistingParent) {
    clsMultiVar params = Params({{"Folder", Path("new")}});
    EXPECT_EQ(Shown(DoFileCreateFolder(&params)), "text: " + Win(Path("new")) + " Created.");
    EXPECT_TRUE(std::filesystem::is_directory(Path("new")));
    EXPECT_EQ(Shown(DoFileCreateFolder(&params)), "text: Folder already exists.");

    clsMultiVar deep = Params({{"Folder", Path("x/y")}});
    EXPECT_EQ(Shown(DoFileCreateFolder(&deep)),
              "text: ERROR: File_CreateFolder: Folder Creation Failed: One of the Parent Folders does not "
              "exist: x");
    EXPECT_FALSE(Exists(Path("x")));

    MakeFile("f", "");
    clsMultiVar overFile = Params({{"Folder", Path("f")}});
    std::string answer = Shown(DoFileCreateFolder(&overFile));
    EXPECT_EQ(answer.rfind("text: ERROR: File_CreateFolder: Folder Creation Failed: ", 0), 0u) << answer;

    clsMultiVar none;
    EXPECT_EQ(
        Shown(DoFileCreateFolder(&none)),
        "text: ERROR: File_CreateFolder: You must specify a name for the New Folder ('Folder' parameter).");
}

TEST_F(FileOperationsTest, ExistenceTestsAnswerOneOrTheReason) {
    std::string file = MakeFile("a.txt", "abc");
    std::string folder = MakeFolder("d");
    struct Case {
        bool folderTest;
        std::string path, answer;
    };
    const Case cases[] = {
        {false, file, "number: 1"},
        {true, folder, "number: 1"},
        {false, folder, "text: ERROR: File_Exists: File is not a File (it's a Folder): d"},
        {true, file, "text: ERROR: File_FolderExists: Folder is not a Folder (it's a File): a.txt"},
        {false, Path("b.txt"), "text: ERROR: File_Exists: File does not exist: b.txt"},
        {true, Path("e"), "text: ERROR: File_FolderExists: Folder does not exist: e"},
        // The path is taken untrimmed: a blank after the name names another file.
        {false, file + " ", "text: ERROR: File_Exists: File does not exist: a.txt "},
        {false, "", "text: ERROR: File_Exists: You must specify a File to test ('File' parameter)."},
        {true, "", "text: ERROR: File_FolderExists: You must specify a Folder to test ('Folder' parameter)."},
    };
    for (const Case& c : cases) {
        clsMultiVar params = Params({{c.folderTest ? "Folder" : "File", c.path}});
        EXPECT_EQ(Shown(c.folderTest ? DoFileFolderExists(&params) : DoFileExists(&params)), c.answer)
            << c.path;
    }
}

TEST_F(FileOperationsTest, SizeInBytes) {
    clsMultiVar empty = Params({{"File", MakeFile("empty", "")}});
    EXPECT_EQ(Shown(DoFileSize(&empty)), "number: 0");
    clsMultiVar five = Params({{"File", MakeFile("five", "12345")}});
    EXPECT_EQ(Shown(DoFileSize(&five)), "number: 5");
    clsMultiVar folder = Params({{"File", MakeFolder("d")}});
    EXPECT_EQ(
        Shown(DoFileSize(&folder)),
        "text: ERROR: File_Size: You cannot get the size of Folders with this function; you must specify a "
        "File.");
    clsMultiVar none;
    EXPECT_EQ(Shown(DoFileSize(&none)),
              "text: ERROR: File_Size: You must specify a File to get its Size ('File' parameter).");
}

TEST_F(FileOperationsTest, SizeRefusesAFileTooLargeForItsAnswer) {
    std::string path = MakeFile("big", "");
    std::filesystem::resize_file(path, (std::uintmax_t{1} << 31) + 1);
    clsMultiVar params = Params({{"File", path}});
    EXPECT_EQ(Shown(DoFileSize(&params)),
              "text: ERROR: File_Size: Getting File Size failed: File is too large.");
}

}  // namespace
// What a writer does to the source while a copy reads it (through the copy's block hook).
struct SourceChange {
    enum { none, rewrite, replace } kind = none;
    int calls = 0;
};
SourceChange gSourceChange;

void ChangeSource(const std::string& source) {
    if (gSourceChange.calls++ != 0) return;
    if (gSourceChange.kind == SourceChange::rewrite) {
        std::ofstream(source, std::ios::binary | std::ios::app) << "+ the other writer's line";
    } else if (gSourceChange.kind == SourceChange::replace) {
        WriteFile(source + ".new", "the other writer's file");
        std::filesystem::rename(source + ".new", source);
    }
}

// A source written to, or replaced, while File_Copy or File_Move (across file systems, where the move
// copies) reads it: the answer is an error, no copy is left, and the source holds the other writer's
// version. An unchanged source is copied or moved as asked.
TEST_F(FileOperationsTest, ASourceChangedWhileCopiedIsKeptAndNothingIsMade) {
    char pattern[] = "/dev/shm/dovrane-filefuncs-move-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) GTEST_SKIP() << "no second file system";
    const std::string other = made;
    struct stat here {}, there {};
    ASSERT_EQ(::stat(root_.c_str(), &here), 0);
    ASSERT_EQ(::stat(other.c_str(), &there), 0);
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            os::FileSystem::SetCopyBlockHook(nullptr);
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{other};
    os::FileSystem::SetCopyBlockHook(ChangeSource);
    const std::string original(200000, 'o');  // several blocks
    const std::string folder = MakeFolder("out");
    struct Case {
        bool move;
        decltype(SourceChange::kind) change;
        const char* answer;  // the start of the answer
    } cases[] = {
        {false, SourceChange::none, "text: Copied "},
        {false, SourceChange::rewrite,
         "text: ERROR: File_Copy: File Copy Failed: Source File changed while it was copied; no copy was kept: "},
        {false, SourceChange::replace,
         "text: ERROR: File_Copy: File Copy Failed: Source File changed while it was copied; no copy was kept: "},
        {true, SourceChange::none, "text: Moved "},
        {true, SourceChange::rewrite,
         "text: ERROR: File_Move: File Move Failed: Source File changed while it was moved; it stays where it was: "},
        {true, SourceChange::replace,
         "text: ERROR: File_Move: File Move Failed: Source File changed while it was moved; it stays where it was: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.move ? "move " : "copy ") + std::to_string(c.change));
        if (c.move && here.st_dev == there.st_dev) continue;
        const std::string source = other + "/a.pdf";
        WriteFile(source, original);
        std::filesystem::remove(folder + "/a.pdf");
        gSourceChange = SourceChange{};
        gSourceChange.kind = c.change;
        clsMultiVar params = Params({{"Source", source}, {"Destination", folder}});
        const std::string answer = Shown(c.move ? DoFileMove(&params) : DoFileCopy(&params));
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
        EXPECT_GT(gSourceChange.calls, 1);
        // Compared whole, shown by size: the texts are long.
        if (c.change == SourceChange::none) {
            EXPECT_TRUE(ReadFile(folder + "/a.pdf") == original) << ReadFile(folder + "/a.pdf").size();
            EXPECT_EQ(Exists(source), !c.move);
        } else {
            EXPECT_FALSE(Exists(folder + "/a.pdf"));
            const std::string kept = ReadFile(source);
            EXPECT_TRUE(kept == (c.change == SourceChange::rewrite ? original + "+ the other writer's line"
                                                                   : "the other writer's file"))
                << kept.size();
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}),
                  c.change == SourceChange::none ? 1 : 0);
    }
}

// A move between file systems keeps the source's mode, as a move within one does (a copy is new: 0600).
TEST_F(FileOperationsTest, AMoveBetweenFileSystemsKeepsTheSourcesMode) {
    char pattern[] = "/dev/shm/dovrane-filefuncs-mode-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) GTEST_SKIP() << "no second file system";
    const std::string other = made;
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{other};
    const std::string folder = MakeFolder("out");
    for (const mode_t mode : {0644, 0444, 0755, 0600}) {
        for (const bool across : {true, false}) {
            SCOPED_TRACE(std::to_string(mode) + (across ? " across" : " within"));
            const std::string source = (across ? other : root_) + "/m.txt";
            WriteFile(source, "mode");
            ASSERT_EQ(::chmod(source.c_str(), mode), 0);
            clsMultiVar params = Params({{"Source", source}, {"Destination", folder}});
            const std::string answer = Shown(DoFileMove(&params));
            EXPECT_EQ(answer.rfind("text: Moved ", 0), 0u) << answer;
            struct stat info {};
            ASSERT_EQ(::stat((folder + "/m.txt").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
            EXPECT_EQ(ReadFile(folder + "/m.txt"), "mode");
            EXPECT_FALSE(Exists(source));
            std::filesystem::remove(folder + "/m.txt");
        }
    }
}

// A file the system does not let the user look at is said to be out of reach, not missing.
TEST_F(FileOperationsTest, PermissionDeniedIsSaidAsSuch) {
    const std::string locked = MakeFolder("locked");
    MakeFile("locked/a.txt", "a");
    const bool root = ::geteuid() == 0;
    ::chmod(root_.c_str(), 0711);
    ::chmod((root_ + "/files").c_str(), 0711);
    ::chmod(locked.c_str(), root ? 0700 : 0000);
    const std::string texts = test_support::AnswerOfChild([&] {
        // Root sees everything: the look is made as an ordinary user.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("could not become nobody");
        std::string texts;
        for (const char* function : {"exists", "delete", "copy"}) {
            clsMultiVar p = Params({{"File", locked + "/a.txt"}, {"Source", locked + "/a.txt"},
                                    {"Destination", root_ + "/files"}});
            const std::string f = function;
            texts += Shown(f == "exists" ? DoFileExists(&p) : f == "delete" ? DoFileDelete(&p) : DoFileCopy(&p));
            texts += "\n";
        }
        return texts;
    });
    ::chmod(locked.c_str(), 0700);
    const std::string denied = "Permission denied: a.txt; WinError: Access is denied.\r\n";
    EXPECT_EQ(texts, "text: ERROR: File_Exists: " + denied + "\n" + "text: ERROR: File_Delete: File Name is invalid: " +
                         denied + "\n" + "text: ERROR: File_Copy: Source File is invalid: " + denied + "\n");
    EXPECT_EQ(ReadFile(locked + "/a.txt"), "a");
}

// A file name holding line breaks stays on its own line of the debug log, whichever function names it,
// and a name holding the letters of an escape ("\x0A") is told apart from an escaped line break.
TEST_F(FileOperationsTest, ControlCharactersOfANameAreEscapedInTheLog) {
    const std::string name = "x\r\n00:00:00 Err : forged\x01 \\x0A.txt";
    const std::string shown = "x\\x0D\\x0A00:00:00 Err : forged\\x01 \\x5Cx0A.txt";
    MakeFile(name, "x");
    const std::string folder = MakeFolder("to");
    using Call = clsSingleVar (*)(clsMultiVar*);
    const struct {
        const char* function;
        Call call;
    } cases[] = {{"Exists", DoFileExists},
                 {"Size", DoFileSize},
                 {"Copy", [](clsMultiVar* p) { return DoFileCopy(p); }},
                 {"Rename", [](clsMultiVar* p) { return DoFileRename(p); }},
                 {"Delete", [](clsMultiVar* p) { return DoFileDelete(p); }}};
    std::string renamed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        OpenLog(dlFull);
        std::filesystem::remove(root_ + "/home/Desktop/Dovrane Debug Log.txt");
        const std::string file = std::string(c.function) == "Delete" ? renamed : Path(name);
        clsMultiVar p = Params({{"File", file}, {"Source", file}, {"Destination", folder}, {"NewName", "y" + name}});
        const std::string answer = Shown(c.call(&p));
        if (std::string(c.function) == "Rename") {
            // A new name holding a backslash (a Windows path) is refused; the file keeps its name.
            EXPECT_NE(answer.find("File Renaming Failed: Invalid File Name: "), std::string::npos) << answer;
            renamed = Path(name);
        } else {
            EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
        }
        const std::string log = LogText();
        EXPECT_EQ(log.find("\n00:00:00 Err : forged"), std::string::npos);
        EXPECT_EQ(log.find("\x01"), std::string::npos);
        EXPECT_NE(log.find(shown), std::string::npos);
    }
}

// Every path form reaches the file it names and no other. A table of names that the path notations
// treat specially (a colon, a backslash, escapes written as names, a drive-like name, "=", letters
// beyond ASCII, blanks at either end), each written in every form, goes through every operation. The
// forms: paths as a user types them, where a name's "%" is written as its escape (plain, Windows and
// every host prefix); raw native paths, where the name is written as it is; and container references
// as the host writes them, whose names are always taken as they are. Beside the named file lie the
// files a wrong mapping would reach instead (the name with "-" for a colon or backslash, with its
// escapes decoded, cut at its blanks or at an "=", and the same name in the folders a wrong reading of
// the folder's name gives), which must stay as they were. The files lie at the root of drive C, which
// stands for the sandbox here, so that a name is also the first element of its path.
TEST_F(FileOperationsTest, EveryFormReachesTheNamedFileAndNoOther) {
    os::Volumes::Volume drive;
    drive.root = root_;
    os::Volumes::SetTable({drive});
    CleanUpXFileSpec();
    struct Restore {
        ~Restore() {
            os::Volumes::ResetTable();
            CleanUpXFileSpec();
        }
    } restore;

    const std::vector<std::string> names = {
        "a:b.txt", "a\\b.txt", "x%25y.txt", "x%2Fy.txt", "d:e", "r\u00E9sum\u00E9 \u00FC.txt", " blank .txt",
        "p**PERCENT**25.txt", "m:n\\o%25 %2f.txt", "a=b.txt", "trail .txt ", "50%.txt",
    };
    // Folders whose own names hold such characters, or end in ":" or "=".
    const std::vector<std::string> folders = {"", "in:\\%25 d", "Q3:", "Zm9v="};
    // The name as a typed path text writes it: "%" is written as its escape in every form, and the
    // Windows form, whose separator a backslash is, writes a backslash as its escape too.
    auto inForm = [](const std::string& name, bool windows) {
        std::string out;
        for (char c : name) {
            if (c == '%') {
                out += "%25";
            } else if (c == '\\' && windows) {
                out += "%5C";
            } else {
                out += c;
            }
        }
        return out;
    };
    // Whether a name written as it is reads back as itself in a typed path: it holds no text of an
    // escape.
    auto rawReadable = [](const std::string& name) {
        for (const char* code : {"%25", "%2F", "%2f", "%5C", "%5c", "PERCENT"})
            if (name.find(code) != std::string::npos) return false;
        return true;
    };
    enum Kind { typed, raw, reference };
    struct Form {
        const char* label;
        std::string (*path)(const std::string& written);
        bool windows;
        Kind kind;
    };
    const Form forms[] = {
        {"native", [](const std::string& n) { return "/" + n; }, false, typed},
        {"windows", [](const std::string& n) { return "C:\\" + n; }, true, typed},
        {"file:", [](const std::string& n) { return "file:/" + n; }, false, typed},
        {"filewin:", [](const std::string& n) { return "filewin:/C:/" + n; }, false, typed},
        {"imagewin:", [](const std::string& n) { return "imagewin:/C:/" + n; }, false, typed},
        {"image:", [](const std::string& n) { return "image:/C:/" + n; }, false, typed},
        {"filemac:", [](const std::string& n) { return "filemac:/C/" + n; }, false, typed},
        {"raw native", [](const std::string& n) { return "/" + n; }, false, raw},
        {"host filewin:", [](const std::string& n) { return "filewin:/C:/" + n; }, false, reference},
        {"host file:", [](const std::string& n) { return "file:/" + n; }, false, reference},
        {"host image:", [](const std::string& n) { return "image:/C:/" + n; }, false, reference},
        {"host filemac:", [](const std::string& n) { return "filemac:/C/" + n; }, false, reference},
    };
    // The names a faulty mapping of one name would reach.
    auto twins = [](const std::string& name) {
        std::string dashed = name, decoded, trimmed = name, colonless;
        for (char& c : dashed)
            if (c == ':' || c == '\\') c = '-';
        for (std::size_t i = 0; i < name.size(); ++i) {
            const std::string code = name.substr(i, 3);
            if (code == "%25") {
                decoded += '%';
                i += 2;
            } else if (code == "%2F" || code == "%2f") {
                decoded += ':';
                i += 2;
            } else {
                decoded += name[i];
            }
        }
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.front() == ' '))
            trimmed = trimmed.back() == ' ' ? trimmed.substr(0, trimmed.size() - 1) : trimmed.substr(1);
        for (char c : name)
            if (c != ':') colonless += c;
        std::vector<std::string> out;
        for (const std::string& other : {dashed, decoded, trimmed, colonless, name.substr(name.find('=') + 1)})
            if (other != name && !other.empty() && std::find(out.begin(), out.end(), other) == out.end())
                out.push_back(other);
        return out;
    };
    auto at = [this](const std::string& name) { return root_ + "/" + name; };
    auto joined = [](const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    };
    auto base64 = [](const std::string& bytes) {
        static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
            if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
            if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
            out += kDigits[(v >> 18) & 63];
            out += kDigits[(v >> 12) & 63];
            out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
            out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
        }
        return out;
    };
    // The name of the file an answer's path (after `head`, up to `tail`) names.
    auto answeredName = [](const std::string& answer, const std::string& head, const std::string& tail) {
        const std::size_t from = answer.find(head);
        if (from == std::string::npos || answer.size() < from + head.size() + tail.size()) return std::string("?");
        XFileSpec answered;
        answered.SetPath(U(answer.substr(from + head.size(), answer.size() - from - head.size() - tail.size())));
        return Utf8(answered.GetFileOrDirName(psNative));
    };

    enum Op { opDelete, opCopyOut, opCopyIn, opMoveOut, opRenameOut, opRenameIn, opExists, opAttach, opReference };
    const std::vector<std::pair<Op, const char*>> ops = {
        {opDelete, "delete"},        {opCopyOut, "copy from"},  {opCopyIn, "copy to"},
        {opMoveOut, "move from"},    {opRenameOut, "rename"},   {opRenameIn, "rename to"},
        {opExists, "exists"},        {opAttach, "attachment"},  {opReference, "container by reference"},
    };
    int ran = 0, expected = 0;
    for (const std::string& folder : folders) {
    if (!folder.empty()) std::filesystem::create_directories(at(folder));
    // The folders a wrong reading of this folder's name would reach, and the root an "=" cut to.
    std::vector<std::string> folderTwins = folder.empty() ? std::vector<std::string>() : twins(folder);
    if (!folder.empty()) folderTwins.push_back("");
    for (const std::string& twin : folderTwins)
        if (!twin.empty()) std::filesystem::create_directories(at(twin));
    for (const std::string& bare : names) {
        const std::string name = joined(folder, bare);
        std::vector<std::string> others;
        for (const std::string& other : twins(bare)) others.push_back(joined(folder, other));
        for (const std::string& twin : folderTwins) others.push_back(joined(twin, bare));
        for (const Form& form : forms) {
            if (form.kind == raw && !(rawReadable(bare) && rawReadable(folder))) continue;
            auto written = [&](const std::string& file) {
                if (form.kind != typed) return joined(folder, file);
                return folder.empty() ? inForm(file, form.windows)
                                      : inForm(folder, form.windows) + (form.windows ? "\\" : "/") +
                                            inForm(file, form.windows);
            };
            const std::string path = form.path(written(bare));
            for (const auto& [op, opName] : ops) {
                if ((op == opReference) != (form.kind == reference)) continue;
                SCOPED_TRACE(std::string(opName) + " " + form.label + " " + path);
                ++ran;
                // A fresh scene: the named file (absent when the operation makes it), its bystanders,
                // a plain file and an empty folder.
                std::filesystem::remove_all(at("out"));
                std::filesystem::create_directories(at("out"));
                WriteFile(at("plain.txt"), "plain");
                std::filesystem::remove(at("renamed.txt"));
                const bool makes = op == opCopyIn || op == opRenameIn;
                if (makes) {
                    std::filesystem::remove(at(name));
                } else {
                    WriteFile(at(name), "named " + name);
                }
                for (const std::string& other : others) WriteFile(at(other), "bystander " + other);

                std::string answer;
                switch (op) {
                    case opDelete: {
                        clsMultiVar p = Params({{"File", path}});
                        answer = Shown(DoFileDelete(&p));
                        EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
                        EXPECT_FALSE(Exists(at(name)));
                        // The path answered names the file deleted: given back, it is that file.
                        EXPECT_EQ(answeredName(answer, "text: ", " Deleted."), bare) << answer;
                        break;
                    }
                    case opCopyOut:
                    case opMoveOut: {
                        clsMultiVar p = Params({{"Source", path}, {"Destination", "/out"}});
                        answer = Shown(op == opCopyOut ? DoFileCopy(&p) : DoFileMove(&p));
                        EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
                        EXPECT_EQ(ReadFile(at("out/" + bare)), "named " + name);
                        EXPECT_EQ(Exists(at(name)), op == opCopyOut);
                        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(at("out")), {}), 1);
                        // The answer names the destination as given: the folder.
                        EXPECT_EQ(answeredName(answer, " to ", ""), "out") << answer;
                        break;
                    }
                    case opCopyIn: {
                        clsMultiVar p = Params({{"Source", "/plain.txt"}, {"Destination", path}});
                        answer = Shown(DoFileCopy(&p));
                        EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
                        EXPECT_EQ(ReadFile(at(name)), "plain");
                        EXPECT_EQ(answeredName(answer, " to ", ""), bare) << answer;
                        break;
                    }
                    case opRenameOut: {
                        clsMultiVar p = Params({{"File", path}, {"NewName", "renamed.txt"}});
                        answer = Shown(DoFileRename(&p));
                        EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
                        EXPECT_EQ(ReadFile(at(joined(folder, "renamed.txt"))), "named " + name);
                        std::filesystem::remove(at(joined(folder, "renamed.txt")));
                        EXPECT_FALSE(Exists(at(name)));
                        break;
                    }
                    case opRenameIn: {
                        // A new name is a name in the notation of a path element: "%" as its escape; a
                        // backslash is written escaped (a bare one reads as a Windows path, refused).
                        WriteFile(at(joined(folder, "plain.txt")), "plain");
                        const std::string newName = bare.find('\\') == std::string::npos ? inForm(bare, false)
                                                                                         : inForm(bare, true);
                        clsMultiVar p = Params({{"File", form.path(written("plain.txt"))}, {"NewName", newName}});
                        answer = Shown(DoFileRename(&p));
                        EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
                        EXPECT_EQ(ReadFile(at(name)), "plain");
                        EXPECT_FALSE(Exists(at(joined(folder, "plain.txt"))));
                        // The answer names the name made.
                        EXPECT_EQ(answer.substr(answer.size() - std::min(answer.size(), bare.size() + 4)),
                                  " to " + bare);
                        break;
                    }
                    case opExists: {
                        clsMultiVar p = Params({{"File", path}});
                        EXPECT_EQ(Shown(DoFileExists(&p)), "number: 1");
                        std::filesystem::remove(at(name));
                        EXPECT_NE(Shown(DoFileExists(&p)), "number: 1");
                        WriteFile(at(name), "named " + name);
                        break;
                    }
                    case opAttach:
                    case opReference: {
                        // An attachment line is trimmed; a closing separator keeps a name's blank at
                        // its end.
                        UniString entry =
                            U(path + (bare.back() == ' ' ? (form.windows ? "\\" : "/") : ""));
                        if (op == opReference) {
                            fmx::DataHolder value;
                            fmx::LocaleHolder locale(1);
                            fmx::TextHolder units;
                            units->AssignUnicode(hostsim::Utf16(path).c_str());
                            value->SetAsText(*units, *locale, fmx::kDTText);
                            UniStringList entries;
                            const UniString error = ContainerToAttachmentFiles(*value, &entries);
                            EXPECT_EQ(Utf8(error), "");
                            EXPECT_EQ(entries.Items.size(), 1u);
                            if (entries.Items.size() != 1) break;
                            entry = entries.Items[0];
                        }
                        clsSMTPEmail email;
                        email.AddAttachment(entry);
                        EXPECT_EQ(Utf8(email.CheckAttachments()), "");
                        clsSMTPEmailPart part;
                        part.SetupAttachmentPart(entry, U("UTF-8"));
                        EXPECT_EQ(Utf8(part.DisplayName), bare);
                        part.OpenAttachment();
                        std::string line, lines;
                        while (part.GetNextAttachmentLine(&line)) lines += line;
                        lines += line;
                        EXPECT_EQ(Utf8(part.ErrorText), "");
                        EXPECT_EQ(lines, base64("named " + name));
                        break;
                    }
                }
                for (const std::string& other : others) EXPECT_EQ(ReadFile(at(other)), "bystander " + other);
                for (const std::string& other : others) std::filesystem::remove(at(other));
                std::filesystem::remove(at(name));
            }
        }
    }
    }
    // Each name in each folder went through every form that can write it.
    for (const std::string& folder : folders)
        for (const std::string& bare : names)
            for (const Form& form : forms)
                if (form.kind != raw || (rawReadable(bare) && rawReadable(folder)))
                    expected += form.kind == reference ? 1 : 8;
    EXPECT_EQ(ran, expected);
}

}  // namespace filefuncs_test
