/*
 * Runs UniStringList's file loading and saving inside a sandbox folder. SetUp has a Python script
 * write fixture files. Each test then loads them and compares the items as UTF-8 strings, or saves
 * a list and compares the raw bytes. A sandbox path such as "/c/in" and a spec such as "C:\in"
 * name the same folder, so files written through one are read through the other. An empty returned
 * string means success; any other string is the error text.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../files/FilesSandbox.h"
#include "files/XFileStream.h"
#include "text/UniCharSet.h"
#include "text/UniStringList.h"

namespace {

// Fixtures written by Python's codecs, so that the marks and byte orders come from an independent source.
const char kFixtureScript[] = R"PY(
import codecs, os, sys
folder = sys.argv[1]
text = 'Gr\u00fc\u00dfe \u20ac\r\nx'
files = {
    'bom8.txt': 'a\r\nb'.encode('utf-8-sig'),
    'plain8.txt': 'a\r\nb'.encode('utf-8'),
    'le16.txt': 'Hi\r\nthere'.encode('utf-16-le'),
    'le16bom.txt': codecs.BOM_UTF16_LE + 'Hi\r\nthere'.encode('utf-16-le'),
    'be16.txt': 'Hi\r\nthere'.encode('utf-16-be'),
    'be16bom.txt': codecs.BOM_UTF16_BE + 'Hi\r\nthere'.encode('utf-16-be'),
    'wide.txt': codecs.BOM_UTF16_LE + text.encode('utf-16-le'),
    'wide8.txt': text.encode('utf-8-sig'),
    'one.txt': b'x',
    'three.txt': '\u00e9ab'.encode('latin-1'),
    'mixed.txt': b'a\r\nb\nc\rd',
    'trailing.txt': b'a\r\nb\r\n',
    'empty.txt': b'',
}
for name, data in files.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
)PY";

class UniStringListFilesTest : public FilesSandbox {
protected:
    void SetUp() override {
        FilesSandbox::SetUp();
        // The script only writes files, so the folder must exist before it runs.
        MakeDir("/c/in");
        WriteFile("/c/fixtures.py", kFixtureScript);
        std::string command =
            std::string(DOVRANE_PYTHON) + " '" + Native("/c/fixtures.py") + "' '" + Native("/c/in") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static std::vector<std::string> Items(const UniStringList& list) {
        std::vector<std::string> items;
        for (const auto& item : list.Items) items.push_back(Utf8(item));
        return items;
    }
    static UniStringList List(std::initializer_list<const char16_t*> items) {
        UniStringList list;
        for (auto* item : items) list.Add(UniString(item));
        return list;
    }
};

TEST_F(UniStringListFilesTest, LoadsEveryEncodingItRecognises) {
    struct Case {
        const char16_t* path;
        int charset;
        std::vector<std::string> items;
    } cases[] = {
        {u"C:\\in\\bom8.txt", ucsISO_8859_1, {"a", "b"}},  // the mark wins over the caller's charset
        {u"C:\\in\\plain8.txt", ucsUTF8, {"a", "b"}},
        {u"C:\\in\\le16.txt", ucsUTF8, {"Hi", "there"}},  // unmarked UTF-16 found by its zero bytes
        {u"C:\\in\\le16bom.txt", ucsUTF8, {"Hi", "there"}},
        {u"C:\\in\\be16.txt", ucsUTF8, {"Hi", "there"}},
        {u"C:\\in\\be16bom.txt", ucsUTF8, {"Hi", "there"}},
        {u"C:\\in\\wide.txt",
         ucsISO_8859_1,
         {"Gr\xC3\xBC\xC3\x9F"
          "e \xE2\x82\xAC",
          "x"}},
        {u"C:\\in\\wide8.txt",
         ucsISO_8859_1,
         {"Gr\xC3\xBC\xC3\x9F"
          "e \xE2\x82\xAC",
          "x"}},
        {u"C:\\in\\one.txt", ucsUTF8, {"x"}},
        {u"C:\\in\\three.txt",
         ucsISO_8859_1,
         {"\xC3\xA9"
          "ab"}},  // no mark: the caller's charset from byte 0
        {u"C:\\in\\mixed.txt", ucsUTF8, {"a", "b", "c", "d"}},
        {u"C:\\in\\trailing.txt", ucsUTF8, {"a", "b"}},  // no empty item for the final line end
        {u"C:\\in\\empty.txt", ucsUTF8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(UniString(c.path)));
        UniStringList list;
        // The stale item must be gone afterwards, which shows that loading replaces the list
        // rather than adding to it.
        list.Add(UniString(u"stale"));
        EXPECT_EQ(Utf8(list.LoadFromFile(Spec(c.path), c.charset)), "");
        EXPECT_EQ(Items(list), c.items);
    }
}

TEST_F(UniStringListFilesTest, LoadErrors) {
    UniStringList list;
    EXPECT_EQ(Utf8(list.LoadFromFile(Spec(u"C:\\in\\missing.txt"), ucsUTF8)),
              "Could not Open File for Reading: C:\\in\\missing.txt; File does not exist.");
    // A null stream is reported through the returned text, like any other error.
    EXPECT_EQ(Utf8(list.LoadFromStream(nullptr, false, false, ucsUTF8)), "Input Stream is NULL!");
}

TEST_F(UniStringListFilesTest, SavesWithAndWithoutMarks) {
    struct Case {
        int charset;
        bool writeBOM;
        int lineEnd;
        std::string bytes;
    } cases[] = {
        {ucsUTF8, false, leCRLF, "a\r\nb"},
        {ucsUTF8, true, leCRLF,
         "\xEF\xBB\xBF"
         "a\r\nb"},
        {ucsISO_8859_1, true, leLF, "a\nb"},
        {ucsUTF16, true, leCRLF, std::string("\xFE\xFF\0a\0\r\0\n\0b", 10)},
    };
    const UniStringList list = List({u"a", u"b"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        // The old content is longer than any save, so this checks that saving truncates the file
        // rather than writing over its start.
        WriteFile("/c/out.txt", "a much longer old content that must vanish");
        EXPECT_EQ(Utf8(list.SaveToFile(Spec(u"C:\\out.txt"), 0, 0, c.charset, c.writeBOM, c.lineEnd)), "");
        // Marked UTF-16 comes out big-endian: FE FF, then each unit high byte first.
        EXPECT_EQ(ReadFile("/c/out.txt"), c.bytes);
        UniStringList back;
        // Loading with the same charset must give back the two items whether or not a mark was
        // written.
        EXPECT_EQ(Utf8(back.LoadFromFile(Spec(u"C:\\out.txt"), c.charset)), "");
        EXPECT_EQ(Items(back), (std::vector<std::string>{"a", "b"}));
    }
    // A new file is created private to the user.
    EXPECT_EQ(Utf8(list.SaveToFile(Spec(u"C:\\new.txt"), 0, 0, ucsUTF8, false, leCRLF)), "");
    // owner_read and owner_write alone mean no access for group or others.
    EXPECT_EQ(std::filesystem::status(Native("/c/new.txt")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UniStringListFilesTest, SaveErrorsAndEmptyLists) {
    WriteFile("/c/keep.txt", "keep");
    // Saving an empty list reports success but leaves the existing file as it was, so no empty
    // file replaces it.
    EXPECT_EQ(Utf8(UniStringList().SaveToFile(Spec(u"C:\\keep.txt"), 0, 0, ucsUTF8, true, leCRLF)), "");
    EXPECT_EQ(ReadFile("/c/keep.txt"), "keep");

    MakeDir("/c/folder");
    const UniStringList list = List({u"a"});
    EXPECT_EQ(Utf8(list.SaveToFile(Spec(u"C:\\folder"), 0, 0, ucsUTF8, false, leCRLF)),
              "Error Saving to C:\\folder; A Folder already exists with the name given for the File.");
    // The failed save leaves the folder in place.
    EXPECT_TRUE(IsDir("/c/folder"));
    std::string invalid = Utf8(list.SaveToFile(Spec(u"C:\\nowhere\\a.txt"), 0, 0, ucsUTF8, false, leCRLF));
    // Only the prefix is checked, and rfind from 0 matches only at the start, because the text
    // after the prefix is not fixed here.
    EXPECT_EQ(invalid.rfind("Error Saving to C:\\nowhere\\a.txt; The Path is Invalid: ", 0), 0u) << invalid;
    EXPECT_EQ(Utf8(list.SaveToStream(nullptr, ucsUTF8, false, leCRLF)), "Output Stream is NULL!");
}

TEST_F(UniStringListFilesTest, ASaveWhoseBytesCannotBeWrittenFails) {
    // The bytes wait in the stream's buffer until it is closed; the file-size limit makes that write fail.
    UniStringList list;
    list.Add(UniString(std::u16string(300, u'x').c_str()));
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Past the size limit the process is sent SIGXFSZ, which ends it by default; ignoring the
    // signal makes the write fail instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 100 bytes is below the 300 units the item needs, so the write done on close fails.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error = Utf8(list.SaveToFile(Spec(u"C:\\limited.txt"), 0, 0, ucsUTF8, false, leCRLF));
    // The limit and the handler are restored before the result is checked, so a failed check does
    // not leave later tests limited.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(error.rfind("Error Saving to C:\\limited.txt; Could not write to file; WinError: ", 0), 0u)
        << error;
}

}  // namespace
