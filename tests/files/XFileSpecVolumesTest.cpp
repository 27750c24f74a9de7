/*
 * Checks the volume list XFileSpec builds from the table installed through os::Volumes. A test
 * clock replaces the monotonic clock, so the list's 15-second cache can be stepped through
 * exactly. SetUp installs the clock and TearDown removes it. Install swaps the table and calls
 * CleanUpXFileSpec, so a case does not see a list kept from an earlier one. Names turns
 * GetVolumeNames' output into UTF-8 "label=letter" strings.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FilesSandbox.h"
#include "files/XFileSpec.h"
#include "os/LastError.h"
#include "text/DateTime.h"

namespace {

using Strings = std::vector<std::string>;
using Kind = os::Volumes::Kind;

std::string U8(const UniString& text) {
    return FilesSandbox::Utf8(text);
}

std::atomic<std::int64_t> gClockMs{1000000000000000};  // whole seconds, far beyond the real clock
std::int64_t TestClock() {
    return gClockMs.load();
}

class VolumeList : public FilesSandbox {
protected:
    void SetUp() override {
        FilesSandbox::SetUp();
        SetMonotonicClockSource(TestClock);
    }
    void TearDown() override {
        SetMonotonicClockSource(nullptr);
        FilesSandbox::TearDown();
    }
    static Strings Names() {
        UniStringList list;
        EXPECT_GT(XFileSpec::GetVolumeNames(&list), 0);
        Strings names;
        for (const auto& item : list.Items) names.push_back(U8(item));
        return names;
    }
    void Install(std::vector<os::Volumes::Volume> table) {
        os::Volumes::SetTable(std::move(table));
        CleanUpXFileSpec();
    }
};

// Each expected list starts with a root entry for C: its label, or the letter "C" when there is no
// C. The table's volumes follow in table order. An empty or missing label shows the letter. Labels
// differing only in case get " (2)". The third case leaves B, H and L out of the list.
TEST_F(VolumeList, EntriesNamesAndTheRootEntry) {
    struct Case {
        std::vector<os::Volumes::Volume> table;
        Strings names;
    } cases[] = {
        {{{'E', "Data", Kind::Fixed, 1, "/e"},
          {'F', "DATA", Kind::Fixed, 1, "/f"},
          {'G', "", Kind::Fixed, 1, "/g"}},
         {"C=C", "Data=E", "DATA (2)=F", "G=G"}},
        {{{'A', "Floppy", Kind::Removable, 1, "/a"},
          {'C', "System", Kind::Fixed, 1, "/c"},
          {'D', std::nullopt, Kind::Fixed, 1, "/d"}},
         {"System=C", "A=A", "System=C", "D=D"}},
        {{{'B', "Floppy", Kind::Removable, 1, "/b"},
          {'C', "Sys", Kind::Fixed, 1, "/"},
          {'H', "Stick", Kind::Removable, 0, "/h"},
          {'I', "Disc", Kind::CdRom, 700, "/i"},
          {'J', "Share", Kind::Remote, 1, "/j"},
          {'K', "Ram", Kind::RamDisk, 1, "/k"},
          {'L', "Odd", Kind::Unknown, 1, "/l"},
          {'M', "D\xc3\xa9j\xc3\xa0", Kind::Fixed, 1, "/m"}},
         {"Sys=C", "Sys=C", "Disc=I", "Share=J", "Ram=K", "D\xc3\xa9j\xc3\xa0=M"}},
    };
    for (const auto& c : cases) {
        Install(c.table);
        EXPECT_EQ(Names(), c.names);
    }
}

// Adding 14999 after the first call still returns the cached "One" list. One more (15000 in all)
// rebuilds it from the new table. GetRootVolumeName follows the same cache.
TEST_F(VolumeList, CachedForFifteenSeconds) {
    Install({{'C', "One", Kind::Fixed, 1, drive_c_}});
    EXPECT_EQ(Names(), (Strings{"One=C", "One=C"}));
    EXPECT_EQ(U8(XFileSpec::GetRootVolumeName()), "One");
    os::Volumes::SetTable({{'C', "Two", Kind::Fixed, 1, drive_c_}});
    gClockMs += 14999;
    EXPECT_EQ(Names(), (Strings{"One=C", "One=C"}));
    EXPECT_EQ(U8(XFileSpec::GetRootVolumeName()), "One");
    gClockMs += 1;
    EXPECT_EQ(Names(), (Strings{"Two=C", "Two=C"}));
    EXPECT_EQ(U8(XFileSpec::GetRootVolumeName()), "Two");

    os::Volumes::SetTable({{'C', std::nullopt, Kind::Fixed, 1, drive_c_}});
    gClockMs += 15000;
    // A root without a label falls back to its letter.
    EXPECT_EQ(U8(XFileSpec::GetRootVolumeName()), "C");
}

// Two threads set and read back a drive path while the main thread forces 200 rebuilds, each by
// stepping the clock a full 15000. Any failed or changed round-trip is counted.
TEST_F(VolumeList, RebuildsWhileOtherThreadsParse) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    auto parse = [&] {
        while (!stop.load()) {
            XFileSpec spec;
            if (!spec.SetPath(UniString(u"D:\\x\\y.txt")) ||
                !(spec.GetPath(psWindows, true) == UniString(u"D:\\x\\y.txt"))) {
                ++failures;
            }
        }
    };
    std::thread first(parse), second(parse);
    for (int i = 0; i < 200; ++i) {
        gClockMs += 15000;
        UniStringList list;
        XFileSpec::GetVolumeNames(&list);
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
}

// A known code gives the system message with its trailing CRLF kept. A code without a message
// gives a fallback that prints eight zero-padded hex digits, so 0x1F gives 0x0000001F.
TEST(WinErrorText, MessagesForTheLastError) {
    os::LastError::Set(0);
    EXPECT_EQ(U8(XFileSpec::GetWinErrorText()), "No Error");
    os::LastError::Set(2);
    EXPECT_EQ(U8(XFileSpec::GetWinErrorText()), "The system cannot find the file specified.\r\n");
    os::LastError::Set(0xDEADBEEF);
    EXPECT_EQ(U8(XFileSpec::GetWinErrorText()),
              "Could not get Win Error or Unknown Win Error; ErrorCode: 0xDEADBEEF");
    os::LastError::Set(0x1F);
    EXPECT_EQ(U8(XFileSpec::GetWinErrorText()),
              "Could not get Win Error or Unknown Win Error; ErrorCode: 0x0000001F");
}

}  // namespace
