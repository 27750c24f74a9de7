// The link rule for paths named from outside: which links are followed for a read and for a write,
// and which element a call that acts on the last element of a path acts on.

#include "os/CheckedPath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "OsSandbox.h"

namespace {

constexpr uid_t kOtherUid = 12345;
constexpr gid_t kOtherGid = 12346;

// Another user's links to a private file and folder of this process's user, to a file that user may
// read but not write, and this user's own link: refused, or followed, as that user's rights say.
TEST(CheckedPath, AnotherUsersLinkIsFollowedOnlyToWhatThatUserCouldReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of other owners";
    OsSandbox sandbox;
    const std::string base = sandbox.Root();
    ::chmod(base.c_str(), 0755);
    std::filesystem::create_directories(base + "/private");
    std::ofstream(base + "/private/key") << "key";
    ::chmod((base + "/private").c_str(), 0700);
    std::filesystem::create_directories(base + "/open");
    std::ofstream(base + "/open/readme") << "readme";
    ::chmod((base + "/open/readme").c_str(), 0644);
    std::filesystem::create_directories(base + "/theirs");
    for (const auto& [name, target] : {std::pair{"key", "/private/key"}, {"dir", "/private"},
                                       {"readme", "/open/readme"}, {"new", "/open/new"}}) {
        std::filesystem::create_symlink(base + target, base + "/theirs/" + name);
        ::lchown((base + "/theirs/" + name).c_str(), kOtherUid, kOtherGid);
    }
    ::chown((base + "/theirs").c_str(), kOtherUid, kOtherGid);
    std::filesystem::create_symlink(base + "/private/key", base + "/mine");
    // A shared folder of root: the link's own owner decides.
    std::filesystem::create_directories(base + "/shared");
    ::chmod((base + "/shared").c_str(), 01777);
    std::filesystem::create_symlink(base + "/private/key", base + "/shared/trap");
    ::lchown((base + "/shared/trap").c_str(), kOtherUid, kOtherGid);

    const struct {
        const char* path;
        bool write;
        int answer;
        const char* resolved;  // after the sandbox's path
    } cases[] = {
        {"/theirs/key", false, os::CheckedPath::kRefused, "/private/key"},
        {"/theirs/dir/key", false, os::CheckedPath::kRefused, "/private/key"},
        {"/theirs/readme", false, 0, "/open/readme"},
        {"/theirs/readme", true, os::CheckedPath::kRefused, "/open/readme"},
        {"/theirs/new", true, os::CheckedPath::kRefused, "/open/new"},
        {"/shared/trap", false, os::CheckedPath::kRefused, "/private/key"},
        {"/mine", false, 0, "/private/key"},
        {"/mine", true, 0, "/private/key"},
        {"/theirs/../private/key", false, 0, "/private/key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.write ? " write" : " read"));
        std::string resolved;
        EXPECT_EQ(os::CheckedPath::Resolve(base + c.path, c.write, &resolved), c.answer);
        EXPECT_EQ(resolved, base + c.resolved);
        const int fd = os::CheckedPath::Open(base + c.path, c.write, O_PATH);
        EXPECT_EQ(fd >= 0, c.answer == 0 && std::string(c.path) != "/theirs/new");
        if (fd >= 0) ::close(fd);
        if (c.answer != 0) EXPECT_EQ(errno, EACCES);
    }
}

// The element a call acts on: the last one named, a link itself included, whatever "." or a closing
// separator follow it; a path ending in ".." stands for the folder it leads to. A relative path or the
// root has no such element.
TEST(CheckedPath, TheFolderOfAPathHoldsItsLastElement) {
    OsSandbox sandbox;
    const std::string base = sandbox.Root();
    std::filesystem::create_directories(base + "/a/b");
    std::filesystem::create_symlink(base + "/a/b", base + "/a/link");
    struct stat a {}, b {};
    ASSERT_EQ(::stat((base + "/a").c_str(), &a), 0);
    ASSERT_EQ(::stat((base + "/a/b").c_str(), &b), 0);
    const struct {
        std::string path;
        const char* name;
        const struct stat* folder;
    } cases[] = {
        {base + "/a/b", "b", &a},
        {base + "/a/b/", "b", &a},
        {base + "/a/b/.", "b", &a},
        {base + "/a/link", "link", &a},
        {base + "/a/b/..", "a", nullptr},
        {base + "/a/link/../b", "b", &a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string name;
        const int fd = os::CheckedPath::OpenFolderOf(c.path, false, &name);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(name, c.name);
        struct stat info {};
        ASSERT_EQ(::fstat(fd, &info), 0);
        if (c.folder != nullptr) EXPECT_EQ(info.st_ino, c.folder->st_ino);
        ::close(fd);
    }
    std::string name;
    EXPECT_EQ(os::CheckedPath::OpenFolderOf("a/b", false, &name), -1);
    EXPECT_EQ(os::CheckedPath::OpenFolderOf("/", false, &name), -1);
}

}  // namespace
