/*
 * Drives XFileSpec's file operations against a sandbox tree that is rebuilt before each case. Each
 * case checks the boolean result, the error text left in GetErrorText and what is on disk
 * afterwards. FileOperations keeps a table of eight location/child situations. CheckRows runs one
 * operation through all eight, each on a fresh tree from ResetTree, and then hands the row letter
 * to an optional disk check. The remaining tests build their own tables for copy and move,
 * reserved names, descriptor exhaustion, overlong names, pipes, a second mounted volume and system
 * folders.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FilesSandbox.h"
#include "files/XFileSpec.h"

namespace {

using Strings = std::vector<std::string>;

// Converts a UniString through the sandbox helper, so EXPECT_EQ can compare it with plain string
// literals and print any mismatch readably.
std::string U8(const UniString& text) {
    return FilesSandbox::Utf8(text);
}
// Wraps a narrow literal as a UniString. Every call in this file passes ASCII text.
UniString T(const char* text) {
    return UniString(text);
}

// Tail expected when the system refuses to remove a directory with entries. Failed system calls
// end in a '; WinError: ' part in Windows wording, followed by a CR LF pair.
const char kNotEmpty[] = "; WinError: The directory is not empty.\r\n";

// Drive C holds the folder T with the file f.txt (contents "data") and the empty folder sub.
class FileOperations : public FilesSandbox {
protected:
    // Deletes and rebuilds both T and Out, so entries removed, created or renamed by one case
    // cannot reach the next. CheckRows calls it before every row.
    void ResetTree() {
        std::filesystem::remove_all(Native("/c/T"));
        std::filesystem::remove_all(Native("/c/Out"));
        MakeDir("/c/T/sub");
        WriteFile("/c/T/f.txt", "data");
        MakeDir("/c/Out");
    }

    // The situations: the location's path and the child name.
    struct Row {
        // Letter used to label failure messages and to let the after-check single out rows.
        char row;
        // Location the spec is built from. Rows E and F name the file itself, and rows G and H
        // name an entry that does not exist.
        const char16_t* path;
        // Child argument. When it is empty the operation acts on the location itself, as rows D, E
        // and G show.
        const char* child;
    };
    // Rows A to C ask for an existing file, an existing folder and a missing name under T. Rows D,
    // E and G give no child, so they target the folder, the file and a missing entry. Rows F and H
    // put a child under a file and under a missing entry, so the parent check fails before the
    // child matters.
    static constexpr Row kRows[] = {
        {'A', u"C:\\T", "f.txt"},  {'B', u"C:\\T", "sub"},     {'C', u"C:\\T", "none"},
        {'D', u"C:\\T", ""},       {'E', u"C:\\T\\f.txt", ""}, {'F', u"C:\\T\\f.txt", "x"},
        {'G', u"C:\\T\\none", ""}, {'H', u"C:\\T\\none", "x"},
    };

    // Expected return value and exact UTF-8 error text, which is empty on success.
    struct Outcome {
        bool result;
        std::string error;
    };

    // Row by row, the outcomes of the operations that need an existing file: XFileExists, XRemoveFile
    // and XRenameFile.
    const std::vector<Outcome> kNeedsAFile = {
        {true, ""},
        {false, "File is not a File (it's a Folder): sub"},
        {false, "File does not exist: none"},
        {false, "File is not a File (it's a Folder): T"},
        {true, ""},
        {false, "Parent Folder is not a Folder (it's a File): f.txt"},
        {false, "File does not exist: none"},
        {false, "Parent Folder does not exist: none"},
    };

    // Runs one operation in every situation on a fresh tree and compares result and error text.
    void CheckRows(const char* operation, const std::function<bool(XFileSpec&, const UniString&)>& run,
                   const std::vector<Outcome>& outcomes,
                   const std::function<void(char, XFileSpec&)>& after = nullptr) {
        // Counts to a fixed eight, so every outcomes table must have eight entries in kRows order.
        // Each table passed in does.
        for (std::size_t i = 0; i < 8; ++i) {
            // Rebuilt first, so a row that deleted or created something starts from the same tree
            // as row A.
            ResetTree();
            XFileSpec spec = Spec(kRows[i].path);
            bool result = run(spec, T(kRows[i].child));
            EXPECT_EQ(result, outcomes[i].result) << operation << " row " << kRows[i].row;
            // A successful call must leave the error text empty.
            EXPECT_EQ(U8(spec.GetErrorText()), outcomes[i].error) << operation << " row " << kRows[i].row;
            // The after-check gets the row letter and the spec as the operation left it, so it can
            // inspect both the disk and the spec's path.
            if (after) after(kRows[i].row, spec);
        }
    }
};

TEST_F(FileOperations, ExistenceTests) {
    CheckRows(
        "XFileExists", [](XFileSpec& s, const UniString& c) { return s.XFileExists(c); }, kNeedsAFile);
    // Compared with kNeedsAFile, rows A, B, D and E flip, because a folder is found and a file is
    // reported as not a folder. Rows C and G change only File to Folder, and rows F and H report
    // the same parent error.
    CheckRows("XDirExists", [](XFileSpec& s, const UniString& c) { return s.XDirExists(c); },
              {{false, "Folder is not a Folder (it's a File): f.txt"},
               {true, ""},
               {false, "Folder does not exist: none"},
               {true, ""},
               {false, "Folder is not a Folder (it's a File): f.txt"},
               {false, "Parent Folder is not a Folder (it's a File): f.txt"},
               {false, "Folder does not exist: none"},
               {false, "Parent Folder does not exist: none"}});
    // With the parent missing as well, the validity check's text stands.
    XFileSpec deep = Spec(u"C:\\T\\a\\b");
    EXPECT_FALSE(deep.XFileExists(T("x")));
    // Only the outermost missing folder, a, is named, not b.
    EXPECT_EQ(U8(deep.GetErrorText()), "One of the Parent Folders does not exist: a");
}

TEST_F(FileOperations, ALookUpTheSystemCannotMakeNamesTheShortage) {
    // With every descriptor the process may have in use, a file that exists is not "missing": the
    // answer says that the system ran out of descriptors.
    ResetTree();
    XFileSpec file = Spec(u"C:\\T\\f.txt");
    XFileSpec inFolder = Spec(u"C:\\T");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // F_DUPFD with minimum 0 returns the lowest free descriptor number. Closing it again frees
    // that number, so a soft limit equal to it makes every new open fail while the open
    // descriptors keep working. For example, with 0 to 4 open, lowest is 5 and the limit 5 allows
    // no sixth descriptor.
    int lowest = ::fcntl(0, F_DUPFD, 0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    // Only the soft limit drops. The hard limit is kept, so the saved soft value can be put back
    // without privileges.
    const rlimit low{static_cast<rlim_t>(lowest), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // All three look-ups run while nothing can be opened. The limit is restored right after them,
    // before any expectation, so the checks and later tests run normally.
    const bool found = file.XFileExists();
    const bool foundInFolder = inFolder.XFileExists(T("f.txt"));
    const bool folderFound = inFolder.XDirExists();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const std::string shortage = "Too many open files: ";
    EXPECT_FALSE(found);
    // LookUpShortage marks that the failure came from the descriptor limit, not from a missing
    // entry.
    EXPECT_TRUE(file.LookUpShortage);
    // rfind(prefix, 0) == 0 tests that the text starts with the prefix. The rest is system
    // wording, so only the start is pinned.
    EXPECT_EQ(U8(file.GetErrorText()).rfind(shortage + "f.txt; WinError: ", 0), 0u) << U8(file.GetErrorText());
    EXPECT_FALSE(foundInFolder);
    EXPECT_EQ(U8(inFolder.GetErrorText()).rfind(shortage, 0), 0u) << U8(inFolder.GetErrorText());
    EXPECT_FALSE(folderFound);
    // Once the limit is back, the same spec finds the file and clears the flag, so the flag
    // describes only the latest look-up.
    EXPECT_TRUE(file.XFileExists()) << U8(file.GetErrorText());
    EXPECT_FALSE(file.LookUpShortage);
}

TEST_F(FileOperations, CreateFileAndFolder) {
    // With the last argument false an existing file is an error. CreateFileKeepsAnExistingFile
    // passes true, and there the existing file counts as success.
    CheckRows(
        "XCreateFile", [](XFileSpec& s, const UniString& c) { return s.XCreateFile(c, 0, 0, false); },
        {{false, "File already exists: f.txt"},
         {false, "A Folder with that name already exists: sub"},
         {true, ""},
         {false, "A Folder with that name already exists: T"},
         {false, "File already exists: f.txt"},
         {false, "Parent Folder is not a Folder (it's a File): f.txt"},
         {true, ""},
         {false, "Parent Folder does not exist: none"}},
        [this](char row, XFileSpec&) {
            // Rows C and G both target C:\T\none: C names it as a child of T, and G names it as
            // the location itself.
            if (row == 'C' || row == 'G') {
                EXPECT_TRUE(std::filesystem::is_regular_file(Native("/c/T/none")));
            }
            // No row may overwrite f.txt, not even the refused rows A and E.
            EXPECT_EQ(ReadFile("/c/T/f.txt"), "data");
        });
    CheckRows(
        "XCreateDir", [](XFileSpec& s, const UniString& c) { return s.XCreateDir(c); },
        {{false, "A File with that name already exists: f.txt"},
         {false, "Folder already exists: sub"},
         {true, ""},
         {false, "Folder already exists: T"},
         {false, "A File with that name already exists: f.txt"},
         {false, "Parent Folder is not a Folder (it's a File): f.txt"},
         {true, ""},
         {false, "Parent Folder does not exist: none"}},
        [this](char row, XFileSpec&) {
            // none appears only after rows C and G. x never appears, because row H reports its
            // missing parent instead of making it.
            EXPECT_EQ(IsDir("/c/T/none"), row == 'C' || row == 'G') << row;
            EXPECT_FALSE(Exists("/c/T/none/x"));
        });
}

TEST_F(FileOperations, CreateFileKeepsAnExistingFile) {
    ResetTree();
    XFileSpec spec = Spec(u"C:\\T\\f.txt");
    // Succeeds on the existing file with an empty error and leaves its contents alone, even with
    // two nonzero numeric arguments.
    EXPECT_TRUE(spec.XCreateFile(UniString(), 0x522A6368, 0x54455854, true));
    EXPECT_EQ(U8(spec.GetErrorText()), "");
    EXPECT_EQ(ReadFile("/c/T/f.txt"), "data");
    XFileSpec folder = Spec(u"C:\\T");
    // The same holds when the file is named as a child of its folder.
    EXPECT_TRUE(folder.XCreateFile(T("f.txt"), 0, 0, true));
    EXPECT_EQ(ReadFile("/c/T/f.txt"), "data");
}

TEST_F(FileOperations, CreateDirMakesMissingParentsOutermostFirst) {
    ResetTree();
    XFileSpec spec = Spec(u"C:\\T\\a\\b");
    // T exists but neither a nor b does. The call succeeds and makes both.
    EXPECT_TRUE(spec.XCreateDir());
    EXPECT_EQ(U8(spec.GetErrorText()), "");
    EXPECT_TRUE(IsDir("/c/T/a/b"));
    // The element list is the drive root Volumes, the drive, then one element per folder.
    EXPECT_EQ(Elements(spec), (Strings{"Volumes", "C", "T", "a", "b"}));

    // A child name asked of a folder that had to be made is made too.
    XFileSpec deeper = Spec(u"C:\\T\\p\\q");
    EXPECT_TRUE(deeper.XCreateDir(T("r")));
    EXPECT_TRUE(IsDir("/c/T/p/q/r"));

    // Below a file nothing can be made.
    XFileSpec blocked = Spec(u"C:\\T\\f.txt\\a\\b");
    // f.txt is a file, so nothing below it is made. The message uses the 'One of the Parent
    // Folders' form, as it does when an ancestor further up is missing.
    EXPECT_FALSE(blocked.XCreateDir());
    EXPECT_EQ(U8(blocked.GetErrorText()), "One of the Parent Folders is not a Folder (it's a File): f.txt");
}

TEST_F(FileOperations, RemoveFileAndFolder) {
    CheckRows(
        "XRemoveFile", [](XFileSpec& s, const UniString& c) { return s.XRemoveFile(c); }, kNeedsAFile,
        [this](char row, XFileSpec&) { EXPECT_EQ(Exists("/c/T/f.txt"), row != 'A' && row != 'E') << row; });
    // Row B deletes the empty folder sub. Row D asks for T itself and fails with the system's
    // not-empty text, because T still holds f.txt and sub.
    CheckRows(
        "XRemoveDir", [](XFileSpec& s, const UniString& c) { return s.XRemoveDir(c); },
        {{false, "Folder is not a Folder (it's a File): f.txt"},
         {true, ""},
         {false, "Folder does not exist: none"},
         {false, std::string("Could not delete Folder: T") + kNotEmpty},
         {false, "Folder is not a Folder (it's a File): f.txt"},
         {false, "Parent Folder is not a Folder (it's a File): f.txt"},
         {false, "Folder does not exist: none"},
         {false, "Parent Folder does not exist: none"}},
        [this](char row, XFileSpec&) {
            // sub goes only in row B, and f.txt survives every row, so the failed removal of T
            // deleted nothing inside it.
            EXPECT_EQ(IsDir("/c/T/sub"), row != 'B') << row;
            EXPECT_TRUE(Exists("/c/T/f.txt"));
        });
}

TEST_F(FileOperations, RenameFile) {
    // The new name r.txt is the first argument and the row's child is the second.
    CheckRows(
        "XRenameFile", [](XFileSpec& s, const UniString& c) { return s.XRenameFile(T("r.txt"), c); },
        kNeedsAFile,
        [this](char row, XFileSpec& spec) {
            // Only rows A and E rename f.txt. In every other row r.txt must read as empty text.
            bool renamed = row == 'A' || row == 'E';
            EXPECT_EQ(ReadFile("/c/T/r.txt"), renamed ? "data" : "");
            // Renaming a child leaves the spec on its folder (row A). Renaming the location itself
            // moves the spec onto the new name (row E).
            if (row == 'A') {
                EXPECT_EQ(U8(spec.GetPath(psWindows, true)), "C:\\T");
            } else if (row == 'E') {
                EXPECT_EQ(U8(spec.GetPath(psWindows, true)), "C:\\T\\r.txt");
            }
        });

    // Refused new names, tried one after another on the same spec. The spec must still name f.txt
    // after each failure for the next case to be meaningful.
    ResetTree();
    // taken.txt gives a clash with a file, and sub gives a clash with a folder.
    WriteFile("/c/T/taken.txt", "taken");
    XFileSpec file = Spec(u"C:\\T\\f.txt");
    struct Case {
        const char* newName;
        const char* error;
    } cases[] = {
        {"", "You must specify a New Name for the File."},
        {"taken.txt", "A File with that name already exists: taken.txt"},
        {"sub", "A Folder with that name already exists: sub"},
        {"..", "Invalid File Name: .."},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(file.XRenameFile(T(c.newName)));
        EXPECT_EQ(U8(file.GetErrorText()), c.error);
    }
    // No refused rename overwrote taken.txt or moved f.txt.
    EXPECT_EQ(ReadFile("/c/T/taken.txt"), "taken");
    EXPECT_EQ(ReadFile("/c/T/f.txt"), "data");
}

TEST_F(FileOperations, ReservedChildNamesAreRefused) {
    ResetTree();
    XFileSpec folder = Spec(u"C:\\T\\sub");
    XFileSpec out = Spec(u"C:\\Out");
    // Both names would resolve to the folder itself or to its parent, so each of the nine
    // operations must reject them as invalid names.
    for (const char* name : {".", ".."}) {
        std::string expected = std::string("Invalid File Name: ") + name;
        UniString child = T(name);
        // Every lambda captures folder, out and child by reference, so all of them act on the same
        // spec, and its error text is read after each call.
        std::vector<std::pair<const char*, std::function<bool()>>> operations = {
            {"XFileExists", [&] { return folder.XFileExists(child); }},
            {"XDirExists", [&] { return folder.XDirExists(child); }},
            {"XCreateFile", [&] { return folder.XCreateFile(child, 0, 0, true); }},
            {"XCreateDir", [&] { return folder.XCreateDir(child); }},
            {"XRemoveFile", [&] { return folder.XRemoveFile(child); }},
            {"XRemoveDir", [&] { return folder.XRemoveDir(child); }},
            {"XRenameFile", [&] { return folder.XRenameFile(T("n"), child); }},
            {"XCopyFile", [&] { return folder.XCopyFile(&out, child); }},
            {"XMoveFile", [&] { return folder.XMoveFile(&out, UniString(), child); }},
        };
        for (auto& [label, run] : operations) {
            EXPECT_FALSE(run()) << label << " " << name;
            EXPECT_EQ(U8(folder.GetErrorText()), expected) << label;
        }
    }
    // With .. the child would resolve to T. Both folders still exist, so neither XRemoveDir nor
    // any other call removed anything.
    EXPECT_TRUE(IsDir("/c/T/sub"));
    EXPECT_TRUE(IsDir("/c/T"));
}

TEST_F(FileOperations, CopyAndMoveFindTheirSourceAndTarget) {
    // A destination folder with no name keeps the file's name. A missing path under an existing
    // folder, such as Out\new.txt, becomes the target file. A folder given as the destination
    // name, such as sub, receives the file under its own name. Existing files and invalid parents
    // are refused.
    struct Case {
        const char16_t* source;
        const char* child;
        const char16_t* destination;
        const char* destinationName;
        bool ok;
        const char* error;
        const char* created;  // the file the copy made, relative to the sandbox
    } cases[] = {
        {u"C:\\T", "f.txt", u"C:\\Out", "", true, "", "/c/Out/f.txt"},
        {u"C:\\T\\f.txt", "", u"C:\\Out", "g.txt", true, "", "/c/Out/g.txt"},
        {u"C:\\T\\f.txt", "", u"C:\\Out\\new.txt", "", true, "", "/c/Out/new.txt"},
        {u"C:\\T\\f.txt", "", u"C:\\T", "sub", true, "", "/c/T/sub/f.txt"},
        {u"C:\\T\\f.txt", "", u"C:\\Out\\old.txt", "", false, "Destination File already exists: old.txt",
         nullptr},
        {u"C:\\T\\f.txt", "", u"C:\\Out", "old.txt", false, "Destination File already exists: old.txt",
         nullptr},
        {u"C:\\T\\f.txt", "", u"C:\\Out", "", false, "Destination File already exists: f.txt", nullptr},
        {u"C:\\T\\f.txt", "", u"C:\\Out\\old.txt", "y", false,
         "Destination Parent Folder is not a Folder (it's a File): old.txt", nullptr},
        {u"C:\\T\\f.txt", "", u"C:\\Out\\none", "y", false, "Destination Parent Folder does not exist: none",
         nullptr},
        {u"C:\\T\\f.txt", "", u"C:\\Out\\a\\b\\c", "", false,
         "File Destination is invalid: One of the Parent Folders does not exist: a", nullptr},
        {u"C:\\T", "", u"C:\\Out", "", false, "Source File is not a File (it's a Folder): T", nullptr},
        {u"C:\\T", "sub", u"C:\\Out", "", false, "Source File is not a File (it's a Folder): sub", nullptr},
        {u"C:\\T", "none", u"C:\\Out", "", false, "Source File does not exist: none", nullptr},
        {u"C:\\T\\f.txt", "x", u"C:\\Out", "", false,
         "Source Parent Folder is not a Folder (it's a File): f.txt", nullptr},
        {u"C:\\T\\none", "", u"C:\\Out", "", false, "Source File does not exist: none", nullptr},
        {u"C:\\T\\none", "x", u"C:\\Out", "", false, "Source Parent Folder does not exist: none", nullptr},
    };
    // Every case runs twice, first as a copy and then as a move. Each run starts from a fresh tree
    // holding Out/old.txt, so the overwrite cases have a file to hit.
    for (bool move : {false, true}) {
        for (const auto& c : cases) {
            ResetTree();
            WriteFile("/c/Out/old.txt", "old");
            // Out/f.txt is written only for the case that expects that clash. The other cases that
            // copy into Out under the original name must find the name free.
            if (U8(UniString(c.destination)) == "C:\\Out" && std::string(c.destinationName).empty() &&
                std::string(c.error) == "Destination File already exists: f.txt") {
                WriteFile("/c/Out/f.txt", "older");
            }
            XFileSpec source = Spec(c.source);
            XFileSpec destination = Spec(c.destination);
            // Copy and move take the same arguments: destination spec, source child and
            // destination name.
            bool ok = move ? source.XMoveFile(&destination, T(c.child), T(c.destinationName))
                           : source.XCopyFile(&destination, T(c.child), T(c.destinationName));
            std::string label = (move ? "move " : "copy ") + U8(UniString(c.source)) + " " + c.child +
                                " -> " + U8(UniString(c.destination)) + " " + c.destinationName;
            EXPECT_EQ(ok, c.ok) << label;
            EXPECT_EQ(U8(source.GetErrorText()), c.error) << label;
            if (c.created) {
                EXPECT_EQ(ReadFile(c.created), "data") << label;
            }
            // The source remains unless a move succeeded, so a failed move deletes nothing.
            EXPECT_EQ(Exists("/c/T/f.txt"), !(ok && move)) << label;
            // old.txt is never overwritten, whether it is named in the destination path or given
            // as the new name.
            EXPECT_EQ(ReadFile("/c/Out/old.txt"), "old") << label;
            // Neither XFileSpec changes its path, also after a move.
            EXPECT_EQ(U8(source.GetPath(psWindows, true)), U8(UniString(c.source))) << label;
        }
    }
}

TEST_F(FileOperations, CopyIntoAFolderNamedLikeTheFile) {
    ResetTree();
    // A folder at the path the copy would use as its target.
    MakeDir("/c/Out/f.txt");
    XFileSpec source = Spec(u"C:\\T\\f.txt");
    XFileSpec destination = Spec(u"C:\\Out");
    // With no child or new name the copy targets Out/f.txt. Naming a folder as the destination
    // name copies into it, but a folder that merely carries the file's own name is a conflict and
    // is left as it is.
    EXPECT_FALSE(source.XCopyFile(&destination));
    EXPECT_EQ(U8(source.GetErrorText()),
              "Destination File Name conflicts with an existing Folder Name: f.txt");
    EXPECT_TRUE(IsDir("/c/Out/f.txt"));
}

// A pipe nobody writes to is no file to copy: refused at once, without waiting for a writer, and no
// target is left behind.
TEST_F(FileOperations, CopyingAPipeIsRefusedWithoutWaiting) {
    ResetTree();
    // mkfifo makes a named pipe readable and writable by its owner. Opening such a pipe for
    // reading without O_NONBLOCK blocks until a writer appears.
    ASSERT_EQ(::mkfifo(Native("/c/T/pipe").c_str(), 0600), 0);
    XFileSpec source = Spec(u"C:\\T\\pipe");
    XFileSpec folder = Spec(u"C:\\Out");
    EXPECT_FALSE(source.XCopyFile(&folder));
    // The refusal carries the system's access-denied text.
    EXPECT_EQ(U8(source.GetErrorText()), "Could not copy File: pipe; WinError: Access is denied.\r\n");
    // No partial target file was created.
    EXPECT_FALSE(Exists("/c/Out/pipe"));
}

TEST_F(FileOperations, FailedCallsEndWithTheSystemText) {
    ResetTree();
    // 300 characters is longer than a single name may be on common Linux file systems (255 bytes),
    // so the failure comes from the system call.
    const std::string longName(300, 'n');
    const std::string tooLong = "; WinError: The filename or extension is too long.\r\n";
    XFileSpec source = Spec(u"C:\\T\\f.txt");
    XFileSpec folder = Spec(u"C:\\Out");
    EXPECT_FALSE(source.XCopyFile(&folder, UniString(), T(longName.c_str())));
    // Both texts name the source and the new name and end with the system's too-long text.
    EXPECT_EQ(U8(source.GetErrorText()), "Could not copy File :f.txt to: " + longName + tooLong);
    EXPECT_FALSE(source.XMoveFile(&folder, UniString(), T(longName.c_str())));
    EXPECT_EQ(U8(source.GetErrorText()), "Could not move File: f.txt to: " + longName + tooLong);

    // Here the long name arrives as the destination spec's last element rather than as the
    // new-name argument, and the source is given as a child of T.
    XFileSpec target = Spec(u"C:\\Out");
    target.AddFileOrDirName(T(longName.c_str()));
    XFileSpec inFolder = Spec(u"C:\\T");
    EXPECT_FALSE(inFolder.XCopyFile(&target, T("f.txt")));
    EXPECT_EQ(U8(inFolder.GetErrorText()), "Could not copy File: f.txt to: " + longName + tooLong);

    XFileSpec create = Spec(u"C:\\T");
    EXPECT_FALSE(create.XCreateFile(T(longName.c_str()), 0, 0, true));
    EXPECT_EQ(U8(create.GetErrorText()), "Could not create File: " + longName + tooLong);
    // The failed create left the existing f.txt untouched.
    EXPECT_EQ(ReadFile("/c/T/f.txt"), "data");
}

TEST_F(FileOperations, MoveAcrossFileSystemsNeverOverwrites) {
    // mkdtemp replaces the six X characters with a unique suffix and creates the folder. /dev/shm
    // is commonly a separate tmpfs, so a rename into it cannot happen in place. If no folder can
    // be made, the test is skipped.
    char pattern[] = "/dev/shm/dovrane-files-test-XXXXXX";
    char* shm = mkdtemp(pattern);
    if (shm == nullptr) GTEST_SKIP() << "no second file system";
    std::string other = shm;
    // Drive C stays at the sandbox root, and drive S, labelled Shm, points at the new folder.
    os::Volumes::SetTable({{'C', std::nullopt, os::Volumes::Kind::Fixed, 1, drive_c_},
                           {'S', "Shm", os::Volumes::Kind::RamDisk, 1, other}});
    // Called right after the volume table changes, as LabelledRootVolumeMatchesByLetter does too.
    CleanUpXFileSpec();
    ResetTree();
    XFileSpec source = Spec(u"C:\\T\\f.txt");
    XFileSpec destination = Spec(u"S:\\");
    // The move crosses file systems yet must succeed: the data arrives on S and the source is
    // gone.
    EXPECT_TRUE(source.XMoveFile(&destination)) << U8(source.GetErrorText());
    EXPECT_FALSE(Exists("/c/T/f.txt"));
    std::ifstream in(other + "/f.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data");
    // The source spec keeps its old path, which now names nothing.
    EXPECT_FALSE(source.XFileExists());

    // S already holds f.txt, so moving a new f.txt must be refused and the new file must keep its
    // contents.
    WriteFile("/c/T/f.txt", "second");
    EXPECT_FALSE(source.XMoveFile(&destination));
    EXPECT_EQ(U8(source.GetErrorText()), "Destination File already exists: f.txt");
    EXPECT_EQ(ReadFile("/c/T/f.txt"), "second");
    std::filesystem::remove_all(other);
}

TEST_F(FileOperations, SystemFolders) {
    XFileSpec spec = Spec(u"C:\\T");
    // Kind 10 is refused with the generic text, and the path stays as it was.
    EXPECT_FALSE(spec.FindSysFolder(10));
    EXPECT_EQ(U8(spec.GetErrorText()), "Unknown System Folder Type or Could not get System Folder.");
    EXPECT_EQ(U8(spec.GetPath(psWindows, true)), "C:\\T");
    // sfCommonDesktop fails too, and the path again stays C:\T.
    EXPECT_FALSE(spec.FindSysFolder(sfCommonDesktop));
    EXPECT_EQ(U8(spec.GetPath(psWindows, true)), "C:\\T");

    struct Case {
        int kind;
        const char* path;
    } cases[] = {
        {sfTemp, "C:\\Temp"},
        {sfTemp2, "C:\\Temp"},
        {sfDesktop, "C:\\Users\\pat\\Desktop"},
        {sfLocalAppData, "C:\\Users\\pat\\.local\\share"},
        {sfDocuments, "C:\\Users\\pat\\Documents"},
    };
    // Each successful look-up replaces the path and clears the error. sfTemp and sfTemp2 land on
    // the same folder, and the user folders sit under the sandbox home.
    for (const auto& c : cases) {
        EXPECT_TRUE(spec.FindSysFolder(c.kind)) << c.kind;
        EXPECT_EQ(U8(spec.GetErrorText()), "");
        EXPECT_EQ(U8(spec.GetPath(psWindows, true)), c.path);
    }
    UniStringList home;
    spec.GetUserPath(&home);
    // Four items, matching the element list of the home folder: Volumes, C, Users and the account
    // folder.
    EXPECT_EQ(home.Items.size(), 4u);
}

}  // namespace
