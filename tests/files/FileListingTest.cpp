/*
 * Checks XFileSpec's folder listings, file sizes and modification dates against a small tree on
 * the sandbox's drive C, which holds names with '%', two nested folders and a symlink to a folder.
 * Record listings are read back through Records, which turns each entry's fields into a map keyed
 * by name. After each failing call the error text is compared word for word. A readdir failure
 * injected through SetReaddirFault checks that a listing broken midway gives the error and no
 * partial result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FilesSandbox.h"
#include "ReaddirFault.h"
#include "files/FileListing.h"
#include "text/clsMultiVar.h"

namespace {

// A record listing as a map from each record's name to its fields, for easy lookups.
struct Record {
    std::string type;
    // -2 marks a size the listing did not carry, kept apart from the -1 it gives for a size it
    // refuses.
    int size = -2;
    bool hasModDate = false;
    // Holds the field's Array pointer itself, not a copy of the sublist.
    const clsMultiVar* items = nullptr;
};

// Each entry must be an array of named fields. Fields are matched by name and unknown ones are
// ignored. A later entry with the same name replaces an earlier one.
std::map<std::string, Record> Records(const clsMultiVar& collection) {
    std::map<std::string, Record> records;
    for (const auto& var : collection.VarContainer) {
        Record record;
        EXPECT_EQ(var.Type, vtArray);
        // An entry with no field array leaves no record, so lookups of its name see the defaults.
        if (var.Array == nullptr) continue;
        for (const auto& field : var.Array->VarContainer) {
            std::string name = FilesSandbox::Utf8(field.Name);
            if (name == "Type") record.type = FilesSandbox::Utf8(field.Text);
            if (name == "Size") record.size = field.Integer;
            if (name == "ModDate") record.hasModDate = field.Type == vtDateTime;
            if (name == "Items") record.items = field.Array;
        }
        records[FilesSandbox::Utf8(var.Name)] = record;
    }
    return records;
}

class FileListingTest : public FilesSandbox {
protected:
    // The '%' names test escaping, the two folder levels test recursion, and the symlink to 100%
    // tests that a linked folder is listed but not entered.
    void SetUp() override {
        FilesSandbox::SetUp();
        MakeDir("/c/tree/100%/deeper");
        WriteFile("/c/tree/a%b.txt", "hello");
        WriteFile("/c/tree/100%/inner.txt", "in");
        WriteFile("/c/tree/100%/deeper/x.txt", "x");
        std::filesystem::create_directory_symlink(Native("/c/tree/100%"), Native("/c/tree/link"));
    }
    std::string Error(const XFileSpec& spec) { return Utf8(spec.GetErrorText()); }
};

TEST_F(FileListingTest, NamesInEveryStyle) {
    XFileSpec spec = Spec(u"C:\\tree");
    UniStringList names;
    // psInternal escapes '%' as %25, and the listing includes '.' and '..', hence five names.
    ASSERT_TRUE(spec.XListFiles(&names, psInternal)) << Error(spec);
    std::vector<std::string> got;
    for (const auto& name : names.Items) got.push_back(Utf8(name));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{".", "..", "100%25", "a%25b.txt", "link"}));

    ASSERT_TRUE(spec.XListFiles(&names, psWindows));
    EXPECT_NE(std::find(names.Items.begin(), names.Items.end(), UniString(u"a%b.txt")), names.Items.end());

    // Each failure is checked against its exact error text, and the names in errors use the
    // escaped internal form.
    EXPECT_FALSE(spec.XListFiles(static_cast<UniStringList*>(nullptr), psInternal));
    EXPECT_EQ(Error(spec), "Ouput File Name List is NULL.");
    XFileSpec file = Spec(u"C:\\tree\\a%b.txt");
    EXPECT_FALSE(file.XListFiles(&names, psInternal));
    EXPECT_EQ(Error(file), "Folder is not a Folder (it's a File): a%25b.txt");
    XFileSpec missing = Spec(u"C:\\tree\\gone");
    EXPECT_FALSE(missing.XListFiles(&names, psInternal));
    EXPECT_EQ(Error(missing), "Folder does not exist: gone");
}

TEST_F(FileListingTest, RecordsFlatAndRecursive) {
    XFileSpec spec = Spec(u"C:\\tree");
    clsMultiVar items;
    // All three fields are requested; Records then lets each entry be checked by name.
    ASSERT_TRUE(spec.XListFiles(&items, false, lfType | lfSize | lfModDate)) << Error(spec);
    auto top = Records(items);
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(top["a%25b.txt"].type, "file");
    EXPECT_EQ(top["a%25b.txt"].size, 5);
    EXPECT_TRUE(top["a%25b.txt"].hasModDate);
    EXPECT_EQ(top["100%25"].type, "dir");
    EXPECT_EQ(top["100%25"].items, nullptr);  // not recursive
    EXPECT_EQ(top["."].type, "dir");
    EXPECT_EQ(top["."].items, nullptr);

    // Recursive with only lfType: real folders get an Items sublist, but '.', '..' and the symlink
    // do not, and no Size field is written.
    ASSERT_TRUE(spec.XListFiles(&items, true, lfType)) << Error(spec);
    top = Records(items);
    EXPECT_EQ(top["a%25b.txt"].size, -2);  // not asked for
    EXPECT_EQ(top[".."].items, nullptr);
    EXPECT_EQ(top["link"].type, "dir");
    EXPECT_EQ(top["link"].items, nullptr);  // a symlinked folder is never entered
    ASSERT_NE(top["100%25"].items, nullptr);
    auto second = Records(*top["100%25"].items);
    EXPECT_EQ(second["inner.txt"].type, "file");
    ASSERT_NE(second["deeper"].items, nullptr);
    auto third = Records(*second["deeper"].items);
    EXPECT_EQ(third["x.txt"].type, "file");
    EXPECT_EQ(third["."].items, nullptr);

    EXPECT_FALSE(spec.XListFiles(static_cast<clsMultiVar*>(nullptr), true, lfType));
    EXPECT_EQ(Error(spec), "Output Item List is NULL.");
}

TEST_F(FileListingTest, SizesAndTheirErrors) {
    XFileSpec folder = Spec(u"C:\\tree");
    // A child name is looked up inside the folder, and an empty child measures the spec itself. A
    // success leaves the error text empty.
    EXPECT_EQ(folder.XFileSize(UniString(u"a%b.txt")), 5);
    EXPECT_EQ(Error(folder), "");
    EXPECT_EQ(Spec(u"C:\\tree\\a%b.txt").XFileSize(UniString()), 5);

    // Each case pairs a spec and a child with its exact error. Whether the spec, the child or the
    // parent is missing, or is of the wrong kind, decides the message.
    struct Case {
        const char16_t* path;
        const char16_t* child;
        const char* error;
    } cases[] = {
        {u"C:\\tree", u"", "File is not a File (it's a Folder): tree"},
        {u"C:\\tree", u"100%", "File is not a File (it's a Folder): 100%25"},
        {u"C:\\tree", u"nope.txt", "File does not exist: nope.txt"},
        {u"C:\\tree\\gone", u"", "File does not exist: gone"},
        {u"C:\\tree\\gone", u"x", "Parent Folder does not exist: gone"},
        {u"C:\\tree\\a%b.txt", u"x", "Parent Folder is not a Folder (it's a File): a%25b.txt"},
    };
    for (const auto& c : cases) {
        XFileSpec spec = Spec(c.path);
        EXPECT_EQ(spec.XFileSize(UniString(c.child)), -1) << c.error;
        EXPECT_EQ(Error(spec), c.error);
    }

    // A size the 32-bit result cannot hold is refused, never reported wrapped.
    WriteFile("/c/tree/huge.bin", "");
    // 4 << 30 bytes is 4294967296, above the 2147483647 a signed 32-bit int holds, so both the
    // size query and the listing's Size field give -1.
    std::filesystem::resize_file(Native("/c/tree/huge.bin"), std::uintmax_t{4} << 30);
    EXPECT_EQ(folder.XFileSize(UniString(u"huge.bin")), -1);
    EXPECT_EQ(Error(folder), "File is too large.");
    clsMultiVar items;
    ASSERT_TRUE(folder.XListFiles(&items, false, lfSize));
    EXPECT_EQ(Records(items)["huge.bin"].size, -1);
}

TEST_F(FileListingTest, ModificationDates) {
    // 2024-03-07 09:05:03 local time.
    struct tm local {};
    // struct tm counts years from 1900 and months from zero, so these values match the calendar
    // year and one-based month given to DateTimeEncode below.
    local.tm_year = 124, local.tm_mon = 2, local.tm_mday = 7, local.tm_hour = 9, local.tm_min = 5,
    local.tm_sec = 3;
    local.tm_isdst = -1;
    // utimensat takes the access time first and the modification time second; both are set to the
    // same instant.
    struct timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Native("/c/tree/a%b.txt").c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, Native("/c/tree/100%").c_str(), times, 0), 0);

    TDateTime expected = 0;
    DateTimeEncode(&expected, 2024, 3, 7, 9, 5, 3);
    XFileSpec folder = Spec(u"C:\\tree");
    TDateTime got = folder.XGetModDate(UniString(u"a%b.txt"));
    EXPECT_EQ(DateTimeToSeconds(&got), DateTimeToSeconds(&expected)) << Utf8(UniString(DateTimeText(&got)));
    EXPECT_EQ(Error(folder), "");
    XFileSpec sub = Spec(u"C:\\tree\\100%");
    got = sub.XGetModDate(UniString());  // a folder's own date
    EXPECT_EQ(DateTimeToSeconds(&got), DateTimeToSeconds(&expected));

    TDateTime epoch = 0;
    DateTimeEncode(&epoch, 1970, 1, 1, 0, 0, 0);
    // A missing name yields the Unix epoch as its date, along with an error text.
    got = folder.XGetModDate(UniString(u"nope"));
    EXPECT_EQ(DateTimeToSeconds(&got), DateTimeToSeconds(&epoch));
    EXPECT_EQ(Error(folder), "File or Directory does not exist: nope");
}

// A folder whose reading fails midway (EIO from the Nth readdir) answers the error, never the entries
// read before it; the call after it lists the whole folder again.
TEST_F(FileListingTest, ReadingThatFailsMidwayAnswersTheError) {
    XFileSpec spec = Spec(u"C:\\tree");
    const std::string error = "There was an error iterating the files; WinError: ";
    // The first call, one after some entries, the one that would find the end.
    for (int from : {1, 3, 6}) {
        SCOPED_TRACE(from);
        UniStringList names;
        // The failure is cleared right after the call so that reading the error and the next
        // listings run normally. Setting it also restarts the call count.
        SetReaddirFault(from);
        EXPECT_FALSE(spec.XListFiles(&names, psInternal));
        SetReaddirFault(0);
        // rfind at 0 checks that the text starts with the message; the system error after it is
        // not compared.
        EXPECT_EQ(Error(spec).rfind(error, 0), 0u) << Error(spec);
        EXPECT_TRUE(names.Items.empty());
        for (bool recursive : {false, true}) {
            clsMultiVar items;
            SetReaddirFault(from);
            EXPECT_FALSE(spec.XListFiles(&items, recursive, lfType));
            SetReaddirFault(0);
            EXPECT_EQ(Error(spec).rfind("Error during recursion: " + error, 0), 0u) << Error(spec);
            EXPECT_TRUE(items.VarContainer.empty());
        }
    }
    // Below the top: the inner folder fails after the top one was read whole.
    clsMultiVar items;
    // The top folder takes six readdir calls (five entries and the end), and recursion enters 100%
    // only after that, so call 8 fails inside the inner folder.
    SetReaddirFault(8);
    EXPECT_FALSE(spec.XListFiles(&items, true, lfType));
    SetReaddirFault(0);
    EXPECT_TRUE(items.VarContainer.empty());
    UniStringList names;
    // With the failure cleared, the same folder lists whole again.
    ASSERT_TRUE(spec.XListFiles(&names, psInternal)) << Error(spec);
    EXPECT_EQ(names.Items.size(), 5u);
}

}  // namespace
