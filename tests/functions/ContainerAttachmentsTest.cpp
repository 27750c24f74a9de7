#include "files/TempFileRemoval.h"
#include "functions/ContainerAttachments.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "FunctionsTestSupport.h"
#include "files/XFileSpec.h"
#include "files/XFileStream.h"
#include "host/clsPluginVars.h"
#include "message/AttachmentSpec.h"
#include "message/clsSMTPEmail.h"
#include "support/ChildProcess.h"

using namespace functions_test;
namespace fs = std::filesystem;

namespace {

std::string Win(std::string native) {
    for (char& c : native)
        if (c == '/') c = '\\';
    return "C:" + native;
}

class ContainerAttachmentsTest : public FunctionsTest {
protected:
    void SetUp() override {
        FunctionsTest::SetUp();
        gPluginVarsMakers.MakeEmail = [] { return new clsSMTPEmail; };
        gPluginVarsMakers.FreeEmail = [](clsSMTPEmail* email) { delete email; };
        gPluginVars = new clsPluginVars;
        temp_ = root_ + "/tmp/Dovrane Temp";
    }
    void TearDown() override {
        delete gPluginVars;
        gPluginVars = nullptr;
        gPluginVarsMakers = stcPluginVarsMakers{};
        FunctionsTest::TearDown();
    }

    // The entries of a value, or "!" and the error text.
    std::vector<std::string> Entries(const fmx::Data& value) {
        UniStringList results;
        results.Add(UniString(u"left over"));
        UniString error = ContainerToAttachmentFiles(value, &results);
        if (error.Length > 0) {
            EXPECT_TRUE(results.Items.empty());
            return {"!" + Utf8(error)};
        }
        return Items(results);
    }

    // The file an entry names, as the message writer finds it.
    static bool EntryFileExists(const std::string& entry) {
        UniString path;
        SplitAttachmentSpec(U(entry), nullptr, &path);
        XFileSpec file;
        file.SetPath(path);
        return file.XFileExists();
    }

    // An entry gives the name its part goes by and a path whose file, parsed again as the message writer, the
    // check and the clean-up each parse it, holds the bytes.
    static void ExpectEntryReads(const std::string& entry, const std::string& name,
                                 const std::string& bytes) {
        UniString path;
        SplitAttachmentSpec(U(entry), nullptr, &path);
        EXPECT_EQ(Utf8(SpecDisplayName(U(entry))), name) << entry;
        XFileSpec file;
        file.SetPath(path);
        XFileStream stream(0);
        ASSERT_TRUE(stream.Open(file, omRead, UniString(u"XFSDataFork"))) << entry;
        std::string read(static_cast<size_t>(stream.Size), '\0');
        stream.ReadBytes(read.data(), stream.Size);
        EXPECT_EQ(read, bytes) << entry;
    }

    std::vector<std::string> TempFiles() const {
        return gPluginVars->TempFileList ? Items(*gPluginVars->TempFileList) : std::vector<std::string>();
    }

    std::string temp_;
};

TEST_F(ContainerAttachmentsTest, PathsGivenAsText) {
    const std::string a = MakeFile("a.pdf", "a");
    const std::string b = MakeFile("b c.pdf", "b");
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        // A line of several that names no file fails the whole text, named; a single line that names
        // no file is no path.
        {a + "\r" + root_ + "/files/missing.pdf", {"!Attachment does not exist: " + root_ + "/files/missing.pdf"}},
        {"  Report=" + Win(b) + "  \r\r", {"Report=" + Win(b)}},
        {" container:Photos::Picture \r" + a, {"container:Photos::Picture", a}},
        {root_ + "/files/missing.pdf", {"!No Path Found."}},
        {"words, not a file", {"!No Path Found."}},
        {"words\r" + root_ + "/files/missing.pdf", {"!Attachment does not exist: words"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Entries(*TextValue(c.text)), c.expected) << c.text;

    EXPECT_EQ(Utf8(ContainerToAttachmentFiles(*TextValue(a), nullptr)), "Results List is NULL!");
}

TEST_F(ContainerAttachmentsTest, EmbeddedDataIsExportedToThePrivateFolder) {
    const std::string photo = MakeFile("photo.jpg", "jpeg bytes");
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromFile("T::Photo", photo), "");
    fmx::DataHolder value = Field("T::Photo");
    EXPECT_EQ(Entries(*value), std::vector<std::string>{"photo.jpg=" + Win(temp_ + "/photo.jpg")});
    EXPECT_EQ(Entries(*value), std::vector<std::string>{"photo.jpg=" + Win(temp_ + "/photo1.jpg")});
    EXPECT_EQ(ReadFile(temp_ + "/photo1.jpg"), "jpeg bytes");
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{Win(temp_ + "/photo.jpg"), Win(temp_ + "/photo1.jpg")}));

    struct stat info {};
    ASSERT_EQ(::lstat(temp_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat((temp_ + "/photo.jpg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Without a recorded name: the bare path of Untitled and the type's extension.
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Data", {{"PDF ", "%PDF"}}), "");
    EXPECT_EQ(Entries(*Field("T::Data")),
              std::vector<std::string>{"Untitled.pdf=" + Win(temp_ + "/Untitled.pdf")});

    // The export's failure without its "ERROR: ".
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Odd", {{"TIFF", "x"}}, "scan.tif"), "");
    EXPECT_EQ(Entries(*Field("T::Odd")),
              std::vector<std::string>{"!File_Export: No known Container Type existed in the container."});
}

// Names from the database give entries that split into a display name and the file written.
TEST_F(ContainerAttachmentsTest, RecordedNamesGiveUsableEntries) {
    struct Case {
        const char* recorded;
        const char* entryName;
        const char* file;
    } cases[] = {
        {"a=b.pdf", "a=b.pdf", "a=b.pdf"},
        {"../../escape.pdf", ".._.._escape.pdf", ".._.._escape.pdf"},
        {"100%.pdf", "100%.pdf", "100%.pdf"},
        {"r\u00E9sum\u00E9.pdf", "r\u00E9sum\u00E9.pdf", "r\u00E9sum\u00E9.pdf"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::F", {{"PDF ", "pdf"}}, c.recorded),
                  "");
        std::vector<std::string> entries = Entries(*Field("T::F"));
        ASSERT_EQ(entries.size(), 1u) << c.recorded;
        // A name holding "=" cannot stand before the path: the entry is the path alone.
        const std::string written = Win(temp_ + "/" + c.file);
        EXPECT_EQ(entries[0], std::string(c.entryName).find('=') == std::string::npos
                                  ? std::string(c.entryName) + "=" + written
                                  : written)
            << c.recorded;
        EXPECT_TRUE(EntryFileExists(entries[0])) << c.recorded;
        EXPECT_EQ(Utf8(SpecDisplayName(U(entries[0]))), c.entryName);
    }
    EXPECT_FALSE(fs::exists(root_ + "/escape.pdf"));
}

// A recorded name holding U+0000 names no file: refused, as a path holding it is, and nothing is
// written under the part before it.
TEST_F(ContainerAttachmentsTest, ARecordedNameHoldingNulIsRefused) {
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::F", {{"PDF ", "pdf"}}, std::string("a\0b.pdf", 7)),
              "");
    EXPECT_EQ(Entries(*Field("T::F")),
              std::vector<std::string>{"!The File Reference holds the character U+0000; no file has such a name."});
    EXPECT_TRUE(!fs::exists(temp_) || fs::is_empty(temp_));
}

// A recorded name of quotes only gives no file name to export under: the answer says so and names
// the container's name, and nothing is written.
TEST_F(ContainerAttachmentsTest, ARecordedNameOfQuotesOnlyIsRefused) {
    for (const char* recorded : {"\"\"", "''", " \"  \" "}) {
        ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::F", {{"PDF ", "pdf"}}, recorded), "");
        EXPECT_EQ(Entries(*Field("T::F")),
                  std::vector<std::string>{std::string("!The container's file name gives no usable file name: ") +
                                           UniString(recorded).Trim().ToAnsiString(ucsUTF8).Bytes()})
            << recorded;
    }
    EXPECT_TRUE(!fs::exists(temp_) || fs::is_empty(temp_));
}

// A recorded name that reads like an escape ("50%25.txt" is a name of its own) gives an entry whose path
// reaches the very file written, even when the name it would read as is taken by an older file; the
// clean-up deletes each file written, and nothing else.
TEST_F(ContainerAttachmentsTest, NamesThatReadLikeEscapesReachTheirOwnFile) {
    fs::create_directories(temp_);
    fs::permissions(temp_, fs::perms::owner_all);
    std::ofstream(temp_ + "/50%.txt") << "older";
    const char* const names[] = {"50%25.txt", "a%5Cb.txt", "c%2Fd.txt", "e%2f.txt", "%25%25.txt", "%.txt"};
    for (const char* name : names) {
        ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::F", {{"FILE", name}}, name), "");
        std::vector<std::string> entries = Entries(*Field("T::F"));
        ASSERT_EQ(entries.size(), 1u) << name;
        EXPECT_EQ(ReadFile(temp_ + "/" + name), name);
        ExpectEntryReads(entries[0], name, name);
    }
    CleanupAfterSend();
    TempFileRemoval::Settle(10000);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp_)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"50%.txt"});
}

// A container stored by reference reaches the attachment code as its reference text.
TEST_F(ContainerAttachmentsTest, ByReference) {
    const std::string report = MakeFile("report.pdf", "r");
    EXPECT_EQ(Entries(*TextValue("filewin:/C:" + report)), std::vector<std::string>{"report.pdf=" + Win(report)});
    hostsim::Host::Instance().SetContainerReference("T::Ref", "size:1,1\rfilewin:/C:" + report);
    EXPECT_EQ(Entries(*Field("T::Ref")), std::vector<std::string>{"report.pdf=" + Win(report)});

    std::vector<std::string> moved = Entries(*TextValue("filewin:/C:" + root_ + "/files/gone.pdf"));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].rfind("!Could not find By Reference Container File 'gone.pdf': ", 0), 0u) << moved[0];
    EXPECT_TRUE(TempFiles().empty());
}

// A path holding "=" still names the file the container refers to, under that file's own name, whether
// the container refers to it or the file is written for it.
TEST_F(ContainerAttachmentsTest, APathHoldingEqualsSignsStillNamesItsOwnFile) {
    auto expectEntry = [](const std::vector<std::string>& entries, const std::string& name,
                          const std::string& bytes) {
        ASSERT_EQ(entries.size(), 1u);
        ExpectEntryReads(entries[0], name, bytes);
    };
    fs::create_directories(root_ + "/files/x=y/a=b");
    const std::string report = root_ + "/files/x=y/a=b/rep=v2.pdf";
    WriteFile(report, "the report");
    hostsim::Host::Instance().SetContainerReference("T::Ref", "size:1,1\rfilewin:/C:" + report);
    expectEntry(Entries(*Field("T::Ref")), "rep=v2.pdf", "the report");
    expectEntry(Entries(*TextValue("filewin:/C:" + report)), "rep=v2.pdf", "the report");

    // A temporary folder whose path holds "=", and a container without a recorded name: it goes out
    // under the name of the file written.
    fs::create_directories(root_ + "/t=1");
    ::setenv("TMPDIR", (root_ + "/t=1").c_str(), 1);
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::Data", {{"PDF ", "%PDF"}}), "");
    expectEntry(Entries(*Field("T::Data")), "Untitled.pdf", "%PDF");
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::F", {{"PDF ", "pdf"}}, "x.pdf"), "");
    expectEntry(Entries(*Field("T::F")), "x.pdf", "pdf");
}

// A temporary folder whose name holds a colon, a "%", an escape's text, a blank or a backslash: the
// file is written inside it, the entry reads it, and the clean-up deletes it and nothing in a folder
// whose name a wrong mapping would give.
TEST_F(ContainerAttachmentsTest, ATempFolderWithEscapesInItsNameHoldsTheExportedFile) {
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::F", {{"PDF ", "pdf"}}, "x.pdf"), "");
    const std::pair<std::string, std::string> cases[] = {
        {"t%25x", "t%x"}, {"t%2Fx", "t:x"}, {"t%5Cx", "t\\x"}, {"t:x", "t-x"}, {"t%x", "t%25x"}, {"t x", "t_x"},
    };
    for (const auto& [name, twin] : cases) {
        SCOPED_TRACE(name);
        for (const std::string& folder : {name, twin}) {
            fs::create_directories(root_ + "/" + folder + "/Dovrane Temp");
            ::chmod((root_ + "/" + folder).c_str(), 0700);
            ::chmod((root_ + "/" + folder + "/Dovrane Temp").c_str(), 0700);
        }
        WriteFile(root_ + "/" + twin + "/Dovrane Temp/x.pdf", "twin");
        ::setenv("TMPDIR", (root_ + "/" + name).c_str(), 1);
        const std::vector<std::string> entries = Entries(*Field("T::F"));
        ASSERT_EQ(entries.size(), 1u);
        ExpectEntryReads(entries[0], "x.pdf", "pdf");
        EXPECT_TRUE(fs::exists(root_ + "/" + name + "/Dovrane Temp/x.pdf"));
        CleanupAfterSend();
        TempFileRemoval::Settle(10000);
        EXPECT_FALSE(fs::exists(root_ + "/" + name + "/Dovrane Temp/x.pdf"));
        EXPECT_EQ(ReadFile(root_ + "/" + twin + "/Dovrane Temp/x.pdf"), "twin");
        fs::remove_all(root_ + "/" + name);
        fs::remove_all(root_ + "/" + twin);
        delete gPluginVars;
        gPluginVars = new clsPluginVars;
    }
}

TEST_F(ContainerAttachmentsTest, TheTempFolderMustBePrivate) {
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::F", {{"PDF ", "pdf"}}, "x.pdf"), "");
    const std::string elsewhere = root_ + "/elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::symlink(elsewhere.c_str(), temp_.c_str()), 0);
    // Refused as such: the reason is the refusal, not a missing folder.
    const std::string refused = "!Could not create Dovrane Temp Folder for Container File. Permission denied: "
                                "Dovrane Temp; WinError: Access is denied.\r\n";
    EXPECT_EQ(Entries(*Field("T::F")), std::vector<std::string>{refused});
    EXPECT_TRUE(fs::is_empty(elsewhere));

    fs::remove(temp_);
    fs::create_directories(temp_);
    fs::permissions(temp_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(Entries(*Field("T::F")), std::vector<std::string>{refused});
}

TEST_F(ContainerAttachmentsTest, CleanupAfterSend) {
    ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams("T::F", {{"PDF ", "pdf"}}, "x.pdf"), "");
    fmx::DataHolder value = Field("T::F");
    Entries(*value);
    Entries(*value);
    gPluginVars->Email->AddTo(UniString(u"pat@example.com"));
    ASSERT_TRUE(fs::exists(temp_ + "/x.pdf") && fs::exists(temp_ + "/x1.pdf"));

    CleanupAfterSend();
    // The files go on a thread of their own: waited for here.
    TempFileRemoval::Settle(10000);
    EXPECT_FALSE(fs::exists(temp_ + "/x.pdf"));
    EXPECT_FALSE(fs::exists(temp_ + "/x1.pdf"));
    // Handed to their removal, the files leave the list: a send's clean-up never comes back to an
    // earlier send's files, whose names a later file may have taken.
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(gPluginVars->Email->ToList, nullptr);

    Entries(*value);
    EXPECT_EQ(TempFiles().size(), 1u);
    CleanupAfterSend();
    TempFileRemoval::Settle(10000);
    EXPECT_TRUE(fs::is_empty(temp_));
    EXPECT_TRUE(TempFiles().empty());

    delete gPluginVars;
    gPluginVars = nullptr;
    CleanupAfterSend();
}

// A host forked while its sends come and go back to back (their folders' sweep running, its lock
// taken): the child is held neither by the lock nor by a sweep that runs only in the parent, and its
// own send's folder goes at its own sweep. The parent's folders are not the child's (their names hold
// the process). Forked many times, at whatever point of the sweep.
TEST_F(ContainerAttachmentsTest, AHostForkedMidSweepSweepsItsOwnSendFolders) {
    // The sweeps start and end threads all along: under a sanitizer's runtime, a child forked meanwhile
    // may find the runtime's own locks held for good (its thread never starts).
    if (test_support::kForkWhileThreadsRunIsUnsafe) GTEST_SKIP() << "a sanitizer's runtime";
    fs::create_directories(temp_);
    TempSendFolder::NoteExportFolder(UniString(Win(temp_).c_str()));
    const auto makeFolder = [this](const TempSendFolder& folder) {
        const std::string path = temp_ + "/" + folder.Name().ToAnsiString(ucsUTF8).Bytes();
        fs::create_directory(path);
        std::ofstream(path + "/report.pdf") << "data";
        return path;
    };
    std::atomic<bool> stop{false};
    // The sends keep pace with their sweep, as a host's do: where making a folder is cheaper than
    // removing one (a slow file system), an unpaced loop grows the folder without bound and every
    // sweep's listing with it.
    std::thread sends([&] {
        for (unsigned made = 1; !stop.load(); ++made) {
            makeFolder(*TempSendFolder::Reserve());
            if (made % 16 == 0) TempFileRemoval::Settle(60000);
        }
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("fork " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The sweep lists a folder the parent keeps filling: on a slow machine (a sanitizer's build
            // under load) it takes seconds, so the bounds are wide; a sweep that ends returns at once.
            ::alarm(120);
            std::string path;
            makeFolder(*TempSendFolder::Reserve());
            path = makeFolder(*TempSendFolder::Reserve());
            TempFileRemoval::Settle(60000);
            ::_exit(fs::exists(path) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "held: signal " + std::to_string(WTERMSIG(status)) : "its folder stayed");
    }
    stop.store(true);
    sends.join();
    TempFileRemoval::Settle(60000);
    EXPECT_TRUE(fs::is_empty(temp_));
}

// A long text passed where paths are expected (a text field in an attachment's place, a list built from
// many records) is answered in time linear in its length: a text longer than any path is refused at
// once, and a text of many lines is read line by line. The bound is one that a parser copying the
// text on each unit (minutes for 1 MiB) misses by far; it counts the processor time the process
// used, not the clock's, so that a busy machine does not make it fail.
TEST_F(ContainerAttachmentsTest, AMebibyteOfTextInAnAttachmentsPlaceIsAnsweredPromptly) {
    const std::string oneLine(1u << 20, 'x');
    std::string manyLines;
    while (manyLines.size() < (1u << 20))
        manyLines += std::string(root_ + "/files/" + std::string(90, 'y') + "\r");
    const auto processorTime = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto started = processorTime();
    EXPECT_EQ(Entries(*TextValue(oneLine)), std::vector<std::string>{"!No Path Found."});
    EXPECT_EQ(Entries(*TextValue(manyLines)).at(0).rfind("!Attachment does not exist: ", 0), 0u);
    XFileSpec file;
    EXPECT_FALSE(file.SetPath(U(oneLine)));
    EXPECT_EQ(Utf8(file.GetErrorText()), "The path is too long (1048576 characters).");
    // The longest text that may name a path is parsed, not refused.
    EXPECT_TRUE(file.SetPath(U("/" + std::string(3 * PATH_MAX, 'z'))));
    EXPECT_LT(processorTime() - started, std::chrono::seconds(60));
}

}  // namespace
