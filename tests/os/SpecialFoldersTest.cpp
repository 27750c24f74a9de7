/*
 * Tests for SpecialFolders. Each special folder is resolved from HOME, XDG variables or TMPDIR,
 * then mapped to a drive path through the Volumes table. In most tests the table maps C to the
 * sandbox root, where OsSandbox has placed HOME and TMPDIR. TableGuard resets the table after each
 * test.
 */
#include "os/SpecialFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "OsSandbox.h"
#include "os/Volumes.h"

using os::SpecialFolders;
using os::Volumes;
using Kind = os::SpecialFolders::Kind;

namespace {

struct TableGuard {
    ~TableGuard() { Volumes::ResetTable(); }
};

// A false result from Path fails the test and returns an empty string.
std::u16string PathOf(Kind kind) {
    std::u16string path;
    EXPECT_TRUE(SpecialFolders::Path(kind, &path));
    return path;
}

}  // namespace

TEST(SpecialFolders, XdgFoldersUnderTheSandboxHome) {
    OsSandbox box;
    TableGuard guard;
    Volumes::SetTable({{'C', std::nullopt, Volumes::Kind::Fixed, 1, box.Root()}});
    // HOME is root/home, so on drive C it reads C:\home.
    EXPECT_EQ(PathOf(Kind::Desktop), u"C:\\home\\Desktop");
    EXPECT_EQ(PathOf(Kind::LocalAppData), u"C:\\home\\.local\\share");
    EXPECT_EQ(PathOf(Kind::Documents), u"C:\\home\\Documents");
    EXPECT_EQ(PathOf(Kind::Startup), u"C:\\home\\.config\\autostart");
    EXPECT_EQ(PathOf(Kind::RecycleBin), u"C:\\home\\.local\\share\\Trash");

    // The trailing slash is dropped, so the result is C:\data. The relative XDG_CONFIG_HOME is
    // ignored, and Startup falls back to HOME/.config.
    box.Set("XDG_DATA_HOME", box.Root() + "/data/");
    box.Set("XDG_DOCUMENTS_DIR", box.Root() + "/docs");
    box.Set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(PathOf(Kind::LocalAppData), u"C:\\data");
    EXPECT_EQ(PathOf(Kind::Documents), u"C:\\docs");
    EXPECT_EQ(PathOf(Kind::Startup), u"C:\\home\\.config\\autostart");

    std::u16string path = u"kept";
    // When Path fails, it leaves "kept" unchanged.
    EXPECT_FALSE(SpecialFolders::Path(Kind::CommonDesktop, &path));
    // /usr lies on no volume of this table.
    EXPECT_FALSE(SpecialFolders::Path(Kind::Windows, &path));
    EXPECT_EQ(path, u"kept");
}

TEST(SpecialFolders, TempPathIsTmpdirWithATrailingSeparator) {
    OsSandbox box;
    TableGuard guard;
    Volumes::SetTable({{'C', std::nullopt, Volumes::Kind::Fixed, 1, box.Root()}});
    std::u16string path;
    ASSERT_TRUE(SpecialFolders::TempPath(&path));
    // TMPDIR is root/tmp, mapped to C with a trailing separator added.
    EXPECT_EQ(path, u"C:\\tmp\\");
}

TEST(SpecialFolders, PrivateTempFolderIsClosedToOthers) {
    OsSandbox box;
    // With TMPDIR unset, NativeTemp falls back to a per-user folder under /tmp.
    box.Set("TMPDIR", "");
    std::string expected = "/tmp/dovrane-" + std::to_string(getuid());
    std::string folder = SpecialFolders::NativeTemp();
    ASSERT_EQ(folder, expected);
    struct stat info;
    // lstat does not follow a symbolic link, so only a real folder passes S_ISDIR.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());
    std::u16string path;
    ASSERT_TRUE(SpecialFolders::TempPath(&path));
    std::string uid = std::to_string(getuid());
    // No table is set in this test, yet the path maps to drive C under \tmp, with a trailing
    // separator.
    EXPECT_EQ(path, u"C:\\tmp\\dovrane-" + std::u16string(uid.begin(), uid.end()) + u"\\");
}
