// Path lookup: the type words, the folders they answer and the error texts.

#include "filefunctions/FileGetPath.h"
#include "filefunctions/FileOperations.h"

#include <unistd.h>

#include "FileFuncsTestSupport.h"
#include "files/XFileSpec.h"
#include "hostsdk/CallBlock.h"
#include "text/Locations.h"

namespace filefuncs_test {
namespace {

using FileGetPathTest = FileFuncsTest;

// Runs File_GetPath with a single Type parameter and answers the shown result.
std::string GetPath(const std::string& type) {
    clsMultiVar params = Params({{"Type", type}});
    return Shown(DoFileGetPath(&params));
}

TEST_F(FileGetPathTest, TypeWordsAreTrimmedUpperCasedAndMatchedWhole) {
    std::string home = root_ + "/home";
    std::filesystem::create_directories(root_ + "/docs");
    SetEnv("XDG_DOCUMENTS_DIR", root_ + "/docs");
    SetEnv("XDG_DATA_HOME", root_ + "/data");
    struct Case {
        std::string type, answer;
    };
    // Words are trimmed and matched regardless of case. Aliases map to the same folder, for
    // example "temp" and "Chewable" to TMPDIR and "Prefs" to XDG_DATA_HOME. "root" answers the
    // bare volume "C". "system desktop" and "SysDesktop" are known but fail, while "SYS DESKTOP"
    // and a double space are unknown. A blank type gets the longer list that also names Trash and
    // Startup.
    const Case cases[] = {
        {"  desktop\t", "text: " + Win(home + "/Desktop")},
        {"Temporary", "text: " + Win(root_ + "/tmp")},
        {"temp", "text: " + Win(root_ + "/tmp")},
        {"Chewable", "text: " + Win(root_ + "/tmp")},
        {"docs", "text: " + Win(root_ + "/docs")},
        {"Prefs", "text: " + Win(root_ + "/data")},
        {"root", "text: C"},
        {"system desktop", "text: ERROR: File_GetPath: Could not get 'SystemDesktop' Path."},
        {"SysDesktop", "text: ERROR: File_GetPath: Could not get 'SystemDesktop' Path."},
        {"SYS DESKTOP",
         "text: ERROR: GetPath: Unknown Path Type.  Specify \"Database\", \"FileMaker\", \"Root\", "
         "\"System\", "
         "\"Desktop\", \"Preferences\", \"Temporary\", \"Applications\", or \"Documents\"."},
        {"system  desktop",
         "text: ERROR: GetPath: Unknown Path Type.  Specify \"Database\", \"FileMaker\", \"Root\", "
         "\"System\", "
         "\"Desktop\", \"Preferences\", \"Temporary\", \"Applications\", or \"Documents\"."},
        {" ",
         "text: ERROR: File_GetPath: You must specify the Path Type to get ('Type' parameter).  Specify "
         "\"Database\", \"FileMaker\", \"Root\", \"System\", \"Desktop\", \"Trash\", \"Startup\", "
         "\"Preferences\", "
         "\"Temporary\", \"Applications\", or \"Documents\"."},
    };
    for (const Case& c : cases) EXPECT_EQ(GetPath(c.type), c.answer) << c.type;
}

TEST_F(FileGetPathTest, AFolderThatCannotExistIsRefused) {
    // Unlike the Prefs case, which uses an uncreated folder directly under the sandbox, here no
    // parent of the Documents folder exists, and the path is refused as invalid.
    SetEnv("XDG_DOCUMENTS_DIR", root_ + "/no/such/docs");
    EXPECT_EQ(GetPath("Documents"), "text: ERROR: File_GetPath: 'Documents' Path is invalid.");
}

TEST_F(FileGetPathTest, DatabaseAndHostProgramAnswerTheFolderThatHoldsTheFile) {
    std::string folder = MakeFolder("db");
    MakeFile("db/Sales.fmp12", "");
    // The call block gives path lookup a current environment in the simulated host. It is a global
    // and is cleared again at 714.
    fmx::CallBlock block{};
    block.currentEnv = &hostsim::Host::CurrentEnvironment;
    gCallBlock = &block;
    hostsim::Host::Instance().SetFilePath("file:" + folder + "/Sales.fmp12");
    EXPECT_EQ(GetPath("DB"), "text: " + Win(folder));
    EXPECT_EQ(GetPath("database"), "text: " + Win(folder));

    // The host writes the path: a folder named "db:" or "50%25" is that folder, not "db" or "50%".
    for (const std::string& name : {std::string("db:"), std::string("50%25")}) {
        const std::string own = MakeFolder(name);
        // Creates the twin folder ("db" or "50") that a misread of the answer would reach; parsing
        // the answer back must still name the original folder.
        MakeFolder(name.substr(0, 2));
        MakeFile(name + "/Sales.fmp12", "");
        hostsim::Host::Instance().SetFilePath("file:" + own + "/Sales.fmp12");
        const std::string answer = GetPath("DB");
        ASSERT_EQ(answer.rfind("text: ", 0), 0u) << answer;
        XFileSpec answered;
        answered.SetPath(U(answer.substr(6)));
        EXPECT_EQ(Utf8(answered.GetFileOrDirName(psNative)), name) << answer;
    }

    hostsim::Host::Instance().SetFilePath("");
    EXPECT_EQ(GetPath("DB"), "text: ERROR: File_GetPath: 'Database' Path is invalid.");

    // A database path with no folder is invalid: resolving it never asks for the database's path
    // again (which would ask for itself), also where relative references resolve through it.
    SetXFileSpecLocationHooks(&GetDatabasePath, &My_GetAppLocationX);
    hostsim::Host::Instance().SetFilePath("file:Sales.fmp12");
    EXPECT_EQ(GetPath("DB"), "text: ERROR: File_GetPath: 'Database' Path is invalid.");
    XFileSpec relative;
    relative.ParseReference(U("file:notes.txt"));
    EXPECT_EQ(Utf8(relative.GetFileOrDirName(psNative)), "notes.txt");
    SetXFileSpecLocationHooks(nullptr, nullptr);
    gCallBlock = nullptr;

    // The test executable's own folder, read from /proc/self/exe, is what both "FileMaker" and
    // "fm" must answer.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(GetPath("FileMaker"), "text: " + Win(program));
    EXPECT_EQ(GetPath("fm"), "text: " + Win(program));
}

using FileGetPathRoundTripTest = FileFuncsTest;

// The answer for a folder names that folder: fed back with a file's name, it reaches the file inside,
// not one in a folder whose name an escape in the answer would decode to.
TEST_F(FileGetPathRoundTripTest, AnAnsweredFolderParsesBackIntoItself) {
    // The names cover escape texts, a bare "%", a colon, a space, a UTF-8 "é" and "=", each as a
    // folder that must parse back into itself.
    for (const std::string name :
         {"t%25x", "t%2Fx", "t%5Cx", "t%2525x", "t%x", "t:x", "t x", "t\xC3\xA9x", "t=x"}) {
        const std::string folder = MakeFolder(name);
        ::chmod(folder.c_str(), 0700);
        MakeFile(name + "/f.txt", "own");
        SetEnv("TMPDIR", folder);
        const std::string answer = GetPath("Temporary");
        ASSERT_EQ(answer.rfind("text: C:", 0), 0u) << name << ": " << answer;
        clsMultiVar params = Params({{"File", answer.substr(6) + "\\f.txt"}});
        // The answer with "\f.txt" appended must reach the file inside this folder; "number: 1" is
        // File_Exists finding it.
        EXPECT_EQ(Shown(DoFileExists(&params)), "number: 1") << name << ": " << answer;
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace filefuncs_test
