#include "os/FileSystem.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "OsSandbox.h"
#include "os/LastError.h"
#include "os/Volumes.h"

using os::FileSystem;
using os::LastError;
using os::Volumes;

namespace {

// Drive C is a sandbox folder; drive S a folder on another file system (/dev/shm) when there is one.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/dev/shm/dovrane-os-test-XXXXXX";
        char* shm = mkdtemp(pattern);
        if (shm) shm_ = shm;
        std::vector<Volumes::Volume> table = {{'C', std::nullopt, Volumes::Kind::Fixed, 1, box_.Root()}};
        if (!shm_.empty()) table.push_back({'S', "Shm", Volumes::Kind::RamDisk, 1, shm_});
        Volumes::SetTable(table);
        Write("/data.txt", "payload");
        std::filesystem::create_directory(box_.Root() + "/folder");
    }
    void TearDown() override {
        Volumes::ResetTable();
        std::error_code ignored;
        if (!shm_.empty()) std::filesystem::remove_all(shm_, ignored);
    }
    void Write(const std::string& relative, const std::string& text) {
        std::ofstream(box_.Root() + relative, std::ios::binary) << text;
    }
    std::string Read(const std::string& native) {
        std::ifstream in(native, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string Native(const std::string& relative) { return box_.Root() + relative; }

    OsSandbox box_;
    std::string shm_;
};

}  // namespace

TEST_F(FileSystemTest, ExistenceTests) {
    EXPECT_TRUE(FileSystem::FileExists(u"C:\\data.txt"));
    EXPECT_FALSE(FileSystem::DirectoryExists(u"C:\\data.txt"));
    EXPECT_TRUE(FileSystem::DirectoryExists(u"C:\\folder"));
    EXPECT_FALSE(FileSystem::FileExists(u"C:\\folder"));
    EXPECT_FALSE(FileSystem::FileExists(u"C:\\missing.txt"));
    EXPECT_EQ(LastError::Get(), LastError::kFileNotFound);
    EXPECT_FALSE(FileSystem::FileExists(u"C:\\missing\\x.txt"));
    EXPECT_EQ(LastError::Get(), LastError::kPathNotFound);
    EXPECT_FALSE(FileSystem::DirectoryExists(u"\\\\server\\share"));
    EXPECT_EQ(LastError::Get(), LastError::kBadNetPath);
}

TEST_F(FileSystemTest, CreateIsExclusiveAndPrivate) {
    ASSERT_TRUE(FileSystem::CreateNewFile(u"C:\\new.txt"));
    struct stat info;
    ASSERT_EQ(stat(Native("/new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    EXPECT_FALSE(FileSystem::CreateNewFile(u"C:\\data.txt"));
    EXPECT_EQ(LastError::Get(), LastError::kFileExists);
    EXPECT_EQ(Read(Native("/data.txt")), "payload");

    // A symbolic link is never followed into a new file elsewhere.
    ASSERT_EQ(symlink(Native("/elsewhere.txt").c_str(), Native("/link.txt").c_str()), 0);
    EXPECT_FALSE(FileSystem::CreateNewFile(u"C:\\link.txt"));
    EXPECT_FALSE(std::filesystem::exists(Native("/elsewhere.txt")));
}

TEST_F(FileSystemTest, FoldersAreMadeAndRemovedOneLevelAtATime) {
    ASSERT_TRUE(FileSystem::CreateDirectory(u"C:\\made"));
    struct stat info;
    ASSERT_EQ(stat(Native("/made").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(FileSystem::CreateDirectory(u"C:\\made"));
    EXPECT_EQ(LastError::Get(), LastError::kAlreadyExists);
    EXPECT_FALSE(FileSystem::CreateDirectory(u"C:\\a\\b"));
    EXPECT_EQ(LastError::Get(), LastError::kPathNotFound);

    Write("/made/x", "x");
    EXPECT_FALSE(FileSystem::RemoveDirectory(u"C:\\made"));
    EXPECT_EQ(LastError::Get(), LastError::kDirNotEmpty);
    EXPECT_TRUE(std::filesystem::exists(Native("/made/x")));
    EXPECT_FALSE(FileSystem::RemoveDirectory(u"C:\\data.txt"));
    EXPECT_EQ(LastError::Get(), LastError::kDirectory);
    EXPECT_FALSE(FileSystem::DeleteFile(u"C:\\made"));
    EXPECT_EQ(LastError::Get(), LastError::kAccessDenied);
    EXPECT_TRUE(FileSystem::DeleteFile(u"C:\\made\\x"));
    EXPECT_TRUE(FileSystem::RemoveDirectory(u"C:\\made"));
    EXPECT_FALSE(std::filesystem::exists(Native("/made")));
}

TEST_F(FileSystemTest, CopyAndMoveNeverReplace) {
    Write("/other.txt", "other");
    EXPECT_FALSE(FileSystem::CopyFile(u"C:\\data.txt", u"C:\\other.txt"));
    EXPECT_EQ(LastError::Get(), LastError::kFileExists);
    EXPECT_FALSE(FileSystem::MoveFile(u"C:\\data.txt", u"C:\\other.txt"));
    EXPECT_EQ(LastError::Get(), LastError::kAlreadyExists);
    EXPECT_EQ(Read(Native("/other.txt")), "other");
    EXPECT_EQ(Read(Native("/data.txt")), "payload");

    ASSERT_TRUE(FileSystem::CopyFile(u"C:\\data.txt", u"C:\\copy.txt"));
    EXPECT_EQ(Read(Native("/copy.txt")), "payload");
    EXPECT_FALSE(FileSystem::CopyFile(u"C:\\folder", u"C:\\copy2"));
    EXPECT_EQ(LastError::Get(), LastError::kAccessDenied);
    EXPECT_FALSE(std::filesystem::exists(Native("/copy2")));

    ASSERT_TRUE(FileSystem::MoveFile(u"C:\\copy.txt", u"C:\\folder\\moved.txt"));
    EXPECT_FALSE(std::filesystem::exists(Native("/copy.txt")));
    EXPECT_EQ(Read(Native("/folder/moved.txt")), "payload");
    EXPECT_FALSE(FileSystem::MoveFile(u"C:\\gone.txt", u"C:\\x.txt"));
    EXPECT_EQ(LastError::Get(), LastError::kFileNotFound);
}

TEST_F(FileSystemTest, MoveAcrossFileSystemsCopiesThenDeletes) {
    if (shm_.empty()) GTEST_SKIP() << "no second file system";
    ASSERT_TRUE(FileSystem::MoveFile(u"C:\\data.txt", u"S:\\data.txt"));
    EXPECT_FALSE(std::filesystem::exists(Native("/data.txt")));
    EXPECT_EQ(Read(shm_ + "/data.txt"), "payload");

    Write("/again.txt", "again");
    EXPECT_FALSE(FileSystem::MoveFile(u"C:\\again.txt", u"S:\\data.txt"));
    EXPECT_EQ(LastError::Get(), LastError::kAlreadyExists);
    EXPECT_EQ(Read(shm_ + "/data.txt"), "payload");
    EXPECT_EQ(Read(Native("/again.txt")), "again");

    EXPECT_FALSE(FileSystem::MoveFile(u"C:\\folder", u"S:\\folder"));
    EXPECT_EQ(LastError::Get(), LastError::kNotSameDevice);
    EXPECT_TRUE(std::filesystem::is_directory(Native("/folder")));
}

namespace {

// The error fchmod fails with in this program, for files under the folder set (a FAT stick refuses a
// mode it cannot keep with EPERM); 0 makes every fchmod a plain one.
std::atomic<int> gChmodError{0};
std::string gChmodUnder;

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
    const int error = gChmodError.load();
    if (error != 0) {
        char link[64];
        char path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const long length = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
        if (length > 0 && std::string(path, static_cast<std::size_t>(length)).rfind(gChmodUnder, 0) == 0) {
            errno = error;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

// A move onto a file system that cannot keep the mode moves the file as a copy is made (private);
// another failure of fchmod still fails the move, and the source stays.
TEST_F(FileSystemTest, AMoveOntoAFileSystemThatRefusesTheModeMovesTheFileAsACopy) {
    if (shm_.empty()) GTEST_SKIP() << "no second file system";
    gChmodUnder = shm_ + "/";
    struct Reset {
        ~Reset() { gChmodError.store(0); }
    } reset;
    ::chmod(Native("/data.txt").c_str(), 0644);
    gChmodError.store(EPERM);
    ASSERT_TRUE(FileSystem::MoveFile(u"C:\\data.txt", u"S:\\data.txt"));
    EXPECT_FALSE(std::filesystem::exists(Native("/data.txt")));
    EXPECT_EQ(Read(shm_ + "/data.txt"), "payload");
    struct stat info {};
    ASSERT_EQ(::stat((shm_ + "/data.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    Write("/other.txt", "other");
    gChmodError.store(EIO);
    EXPECT_FALSE(FileSystem::MoveFile(u"C:\\other.txt", u"S:\\other.txt"));
    EXPECT_EQ(Read(Native("/other.txt")), "other");
    EXPECT_FALSE(std::filesystem::exists(shm_ + "/other.txt"));
}

namespace {

// What another writer does to a file at the moment a hook of the copy or the move calls: the path it
// acts on, and what it does there (once).
struct OtherWriter {
    enum Kind { none, append, replace } kind = none;
    std::string path;  // empty: the path the hook is called with
    std::string alsoAppendTo;  // a file the writer appends to as well (empty: none)
    int calls = 0;
};
OtherWriter gWriter;

void AppendTo(const std::string& path, const char* text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

void ActOnce(const std::string& hooked) {
    if (gWriter.calls++ != 0) return;
    const std::string path = gWriter.path.empty() ? hooked : gWriter.path;
    if (gWriter.kind == OtherWriter::append) AppendTo(path, "+ the other writer's line");
    if (gWriter.kind == OtherWriter::replace) {
        std::ofstream(path + ".new", std::ios::binary) << "the other writer's file";
        std::filesystem::rename(path + ".new", path);
    }
    if (!gWriter.alsoAppendTo.empty()) AppendTo(gWriter.alsoAppendTo, "+ a change");
}

struct HooksOff {
    ~HooksOff() {
        FileSystem::SetCopyBlockHook(nullptr);
        FileSystem::SetSourceCheckedHook(nullptr);
    }
};

}  // namespace

// The last moment before a move between file systems lets its source go: a source written to or
// replaced then is the other writer's and stays; the copy goes, and nothing else is left behind.
TEST_F(FileSystemTest, AMoveNeverDeletesASourceChangedAfterItsCheck) {
    if (shm_.empty()) GTEST_SKIP() << "no second file system";
    HooksOff off;
    FileSystem::SetSourceCheckedHook(ActOnce);
    auto names = [this] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(box_.Root()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before = names();
    for (const auto kind : {OtherWriter::append, OtherWriter::replace}) {
        SCOPED_TRACE(kind);
        gWriter = OtherWriter{};
        gWriter.kind = kind;
        Write("/data.txt", "payload");
        EXPECT_FALSE(FileSystem::MoveFile(u"C:\\data.txt", u"S:\\data.txt"));
        EXPECT_EQ(LastError::Get(), LastError::kSharingViolation);
        EXPECT_EQ(gWriter.calls, 1);
        EXPECT_EQ(Read(Native("/data.txt")),
                  kind == OtherWriter::append ? "payload+ the other writer's line" : "the other writer's file");
        EXPECT_FALSE(std::filesystem::exists(shm_ + "/data.txt"));
        // Nothing set aside stays in the source's folder.
        EXPECT_EQ(names(), before);
    }
    // Unchanged, it goes as before.
    gWriter = OtherWriter{};
    Write("/data.txt", "payload");
    ASSERT_TRUE(FileSystem::MoveFile(u"C:\\data.txt", u"S:\\data.txt"));
    EXPECT_FALSE(std::filesystem::exists(Native("/data.txt")));
    EXPECT_EQ(Read(shm_ + "/data.txt"), "payload");
}

// A copy that fails (its source changed while it was read) removes its own partial file, never a file
// another writer has put at the target's name meanwhile.
TEST_F(FileSystemTest, AFailedCopyRemovesOnlyItsOwnFile) {
    HooksOff off;
    FileSystem::SetCopyBlockHook(ActOnce);
    struct Case {
        bool move;
        const char16_t* target;
        std::string native;
    };
    std::vector<Case> cases = {{false, u"C:\\copy.txt", Native("/copy.txt")}};
    if (!shm_.empty()) cases.push_back({true, u"S:\\moved.txt", shm_ + "/moved.txt"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        Write("/data.txt", std::string(200000, 'p'));  // several blocks
        gWriter = OtherWriter{};
        gWriter.kind = OtherWriter::replace;
        gWriter.path = c.native;
        gWriter.alsoAppendTo = Native("/data.txt");
        EXPECT_FALSE(c.move ? FileSystem::MoveFile(u"C:\\data.txt", c.target)
                            : FileSystem::CopyFile(u"C:\\data.txt", c.target));
        EXPECT_EQ(LastError::Get(), LastError::kSharingViolation);
        EXPECT_EQ(Read(c.native), "the other writer's file");
        EXPECT_EQ(Read(Native("/data.txt")), std::string(200000, 'p') + "+ a change");
    }
}

// A failed write's clean-up (an export's, a copy's) deletes the file it made, never a file another
// writer has put at its name meanwhile.
TEST_F(FileSystemTest, DeletingOwnFileKeepsAFilePutInPlaceOfIt) {
    Write("/made.pdf", "partial");
    FileSystem::Identity made;
    ASSERT_TRUE(FileSystem::GetIdentity(u"C:\\made.pdf", &made));
    Write("/other.pdf", "the other writer's file");
    ASSERT_EQ(::rename(Native("/other.pdf").c_str(), Native("/made.pdf").c_str()), 0);
    EXPECT_FALSE(FileSystem::DeleteOwnFile(u"C:\\made.pdf", made));
    EXPECT_EQ(Read(Native("/made.pdf")), "the other writer's file");

    FileSystem::Identity other;
    ASSERT_TRUE(FileSystem::GetIdentity(u"C:\\made.pdf", &other));
    EXPECT_TRUE(FileSystem::DeleteOwnFile(u"C:\\made.pdf", other));
    EXPECT_FALSE(std::filesystem::exists(Native("/made.pdf")));
}

TEST_F(FileSystemTest, SharesAreNeverConnected) {
    EXPECT_EQ(FileSystem::ConnectShare(u"\\\\server\\share"), LastError::kNotSupported);
    EXPECT_EQ(LastError::Get(), LastError::kNotSupported);
}
