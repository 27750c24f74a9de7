/*
 * Tests the drive table that maps drive letters to native root folders: the default one-drive
 * table, paths translated both ways, the error each refused path sets, and labels, kinds and
 * sizes. TableGuard puts the default table back when a test that replaced it ends.
 */
#include "os/Volumes.h"

#include <gtest/gtest.h>

#include "os/LastError.h"

using os::LastError;
using os::Volumes;

namespace {

// The reset runs in the destructor, so it happens even when a failed assertion leaves the test
// early.
struct TableGuard {
    ~TableGuard() { Volumes::ResetTable(); }
};

}  // namespace

TEST(Volumes, DefaultTableIsOneFixedDriveCAtTheRoot) {
    Volumes::ResetTable();
    auto table = Volumes::Table();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].letter, 'C');
    EXPECT_FALSE(table[0].label.has_value());
    // The mask holds bit 0 for A, so C alone is 1 << 2, which is 4.
    EXPECT_EQ(Volumes::LogicalDrives(), 1u << 2);
    EXPECT_EQ(Volumes::DriveType("C:\\"), Volumes::Kind::Fixed);
    EXPECT_EQ(Volumes::DriveType("D:\\"), Volumes::Kind::NoRootDir);
}

TEST(Volumes, WindowsPathsMapToNativeAndBack) {
    TableGuard guard;
    // Letters match regardless of case (the table has 'c'), a root's trailing slash is dropped in
    // results, and D's root lies inside C's.
    Volumes::SetTable({{'c', std::nullopt, Volumes::Kind::Fixed, 1, "/srv/c/"},
                       {'D', "Data", Volumes::Kind::Fixed, 1, "/srv/c/d"}});
    struct Case {
        std::u16string windows;
        std::string native;
    } toNative[] = {
        {u"C:\\Work\\a.txt", "/srv/c/Work/a.txt"},
        {u"c:/Work/a.txt", "/srv/c/Work/a.txt"},
        {u"C:", "/srv/c"},
        {u"C:\\", "/srv/c"},
        {u"\\\\?\\D:\\x", "/srv/c/d/x"},
        {u"C:\\a\\.\\b\\..\\..\\..\\etc", "/srv/c/etc"},  // never above the volume's root
        {u"C:\\d\u00e9j\u00e0", "/srv/c/d\xc3\xa9j\xc3\xa0"},
    };
    for (const auto& c : toNative) {
        std::string native;
        EXPECT_TRUE(Volumes::ToNative(c.windows, &native));
        EXPECT_EQ(native, c.native);
    }
    struct Back {
        std::string native;
        std::u16string windows;
    } toWindows[] = {
        {"/srv/c", u"C:\\"},
        {"/srv/c/Work/a.txt", u"C:\\Work\\a.txt"},
        {"/srv/c/d/x", u"D:\\x"},  // the longest root wins
        {"/srv/cd", u""},
    };
    for (const auto& c : toWindows) {
        std::u16string windows;
        // A call succeeds exactly when a Windows path is expected; /srv/cd shares the text prefix
        // of /srv/c yet maps to nothing, so roots match whole components.
        EXPECT_EQ(Volumes::ToWindows(c.native, &windows), !c.windows.empty()) << c.native;
        EXPECT_EQ(windows, c.windows);
    }
}

TEST(Volumes, RefusedPathsSetTheirErrors) {
    TableGuard guard;
    Volumes::ResetTable();
    struct Case {
        std::u16string path;
        std::uint32_t error;
    } cases[] = {
        {u"\\\\server\\share\\x", LastError::kBadNetPath},
        {u"\\\\?\\UNC\\server\\share", LastError::kBadNetPath},
        {u"Q:\\a", LastError::kPathNotFound},
        {u"relative\\a", LastError::kInvalidName},
        {std::u16string(u"C:\\a\0b", 6), LastError::kInvalidName},
    };
    for (const auto& c : cases) {
        std::string native;
        EXPECT_FALSE(Volumes::ToNative(c.path, &native));
        EXPECT_EQ(LastError::Get(), c.error);
    }
}

TEST(Volumes, LabelsKindsAndSizes) {
    TableGuard guard;
    Volumes::SetTable({{'A', std::nullopt, Volumes::Kind::Removable, 0, "/a"},
                       {'E', "Data", Volumes::Kind::CdRom, 700, "/e"}});
    EXPECT_EQ(Volumes::LogicalDrives(), 1u | (1u << 4));
    std::string label;
    EXPECT_FALSE(Volumes::VolumeLabel("A:\\", &label));
    EXPECT_TRUE(Volumes::VolumeLabel("E:\\", &label));
    EXPECT_EQ(label, "Data");
    // Drives are numbered from 1 for A, so 5 is E; number 2 has no volume and gives -1.
    EXPECT_EQ(Volumes::DiskSize(5), 700);
    EXPECT_EQ(Volumes::DiskSize(2), -1);
}
