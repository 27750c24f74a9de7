// The file and folder operations: their success texts, the order of their checks and the texts of
// the file layer's refusals.

#include "filefunctions/FileOperations.h"

#include "FileFuncsTestSupport.h"

namespace filefuncs_test {
namespace {

using FileOperationsTest = FileFuncsTest;

TEST_F(FileOperationsTest, CopyIntoAFolderOrToANewNameAndNeverOverAFile) {
    std::string source = MakeFile("a.txt", "abc");
    std::string folder = MakeFolder("out");

    clsMultiVar intoFolder = Params({{"Source", source}, {"Destination", folder}});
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
    };
    for (const Case& c : cases) {
        clsMultiVar params = Params({{"Source", c.source}, {"Destination", c.destination}});
        EXPECT_EQ(Shown(DoFileCopy(&params)), "text: " + c.copyAnswer) << c.source;
        EXPECT_EQ(Shown(DoFileMove(&params)), "text: " + c.moveAnswer) << c.source;
    }
    EXPECT_TRUE(Exists(file));
}

TEST_F(FileOperationsTest, RenameKeepsTheFolderAndRepeatsTheNewNameAsPassed) {
    std::string file = MakeFile("a.txt", "abc");
    clsMultiVar params = Params({{"File", file}, {"NewName", "b%25.txt"}});
    EXPECT_EQ(Shown(DoFileRename(&params)), "text: Renamed " + Win(file) + " to b%25.txt");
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

    clsMultiVar noName = Params({{"File", other}});
    EXPECT_EQ(
        Shown(DoFileRename(&noName)),
        "text: ERROR: File_Rename: You must specify a new Name for the File ('NewName' parameter). (2)");
    clsMultiVar missing = Params({{"File", Path("gone.txt")}});
    EXPECT_EQ(Shown(DoFileRename(&missing)), "text: ERROR: File_Rename: File does not exist.");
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
}  // namespace filefuncs_test
