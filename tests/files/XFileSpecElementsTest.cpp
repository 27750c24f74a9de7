/*
 * Tests how XFileSpec handles path elements in the sandbox. It covers the parent and last name
 * under each kind of root, escaping of added names, descending into folders, numbering names
 * within the 255-byte limit, validity checks of a path and its parents, and the path text
 * functions. Specs come either from parsing a Windows path through Spec, or straight from internal
 * elements through FromElements, which skips parsing so that roots can be set up as they stand.
 */
#include <string>
#include <vector>

#include "FilesSandbox.h"
#include "files/XFileSpec.h"

namespace {

using Strings = std::vector<std::string>;

std::string U8(const UniString& text) {
    return FilesSandbox::Utf8(text);
}

// Elements are taken in internal form, so a '%2F' given here stays an escape.
XFileSpec FromElements(const Strings& elements) {
    XFileSpec spec;
    spec.PathList = new UniStringList();
    for (const auto& e : elements) spec.PathList->Add(UniString(e.c_str()));
    return spec;
}

class PathElements : public FilesSandbox {
protected:
    void SetUp() override {
        FilesSandbox::SetUp();
        MakeDir("/c/Data");
        WriteFile("/c/Data/list.txt", "x");
    }
};

TEST_F(PathElements, ParentAndLastElementKeepTheRootPart) {
    // Each case gives the last name and the elements after SelectParentDir. '~' and a volume's two
    // elements act as root and have no name, and a share goes up to its server. With 'Other'
    // first, 'y' is named, but going up leaves both elements.
    struct Case {
        Strings elements;
        Strings parent;
        const char* name;
    } cases[] = {
        {{"~"}, {"~"}, ""},
        {{"~", "a"}, {"~"}, "a"},
        {{"Volumes", "C"}, {"Volumes", "C"}, ""},
        {{"Volumes", "C", "x"}, {"Volumes", "C"}, "x"},
        {{"Network", "srv", "sh"}, {"Network", "srv"}, "sh"},
        {{"Other", "y"}, {"Other", "y"}, "y"},
    };
    for (const auto& c : cases) {
        XFileSpec spec = FromElements(c.elements);
        EXPECT_EQ(U8(spec.GetFileOrDirName(psInternal)), c.name);
        spec.SelectParentDir();
        EXPECT_EQ(Elements(spec), c.parent);
    }
    XFileSpec escaped = FromElements({"Volumes", "C", "a%2Fb"});
    // "%2F" is the colon that slash notation escapes: a colon in the Windows rendering and the name.
    EXPECT_EQ(U8(escaped.GetFileOrDirName(psWindows)), "a:b");
    EXPECT_EQ(U8(escaped.GetFileOrDirName(psNative)), "a:b");
    EXPECT_EQ(U8(escaped.GetFileOrDirName(psInternal)), "a%2Fb");
}

TEST_F(PathElements, AddingNamesEscapesThemAndClearsTheCache) {
    XFileSpec spec = Spec(u"C:\\Data");
    // The path is rendered once before adding, so the second rendering shows the added element
    // only if adding cleared the cached text.
    EXPECT_EQ(U8(spec.GetPath(psWindows, true)), "C:\\Data");
    spec.AddFileOrDirName(UniString(u"a/b"));
    EXPECT_EQ(Elements(spec), (Strings{"Volumes", "C", "Data", "a%2Fb"}));
    EXPECT_EQ(U8(spec.GetPath(psWindows, true)), "C:\\Data\\a:b");
    XFileSpec none;
    none.AddFileOrDirName(UniString(u"x"));
    EXPECT_EQ(none.PathList, nullptr);
}

TEST_F(PathElements, SelectDirNameDescendsOnlyIntoExistingFolders) {
    MakeDir("/c/Data/sub");
    XFileSpec spec = Spec(u"C:\\Data");
    // A missing name, a file and '..' are all refused and leave the elements unchanged. A spec
    // whose own folder is missing refuses too.
    EXPECT_FALSE(spec.SelectDirName(UniString(u"missing")));
    EXPECT_FALSE(spec.SelectDirName(UniString(u"list.txt")));
    EXPECT_FALSE(spec.SelectDirName(UniString(u"..")));
    EXPECT_EQ(Elements(spec), (Strings{"Volumes", "C", "Data"}));
    XFileSpec missing = Spec(u"C:\\Nothing");
    EXPECT_FALSE(missing.SelectDirName(UniString(u"sub")));
    EXPECT_TRUE(spec.SelectDirName(UniString(u"sub")));
    EXPECT_EQ(Elements(spec), (Strings{"Volumes", "C", "Data", "sub"}));
}

TEST_F(PathElements, FindUniqueFileNameNumbersBeforeTheExtension) {
    MakeDir("/c/Box");
    for (const char* name : {"report.txt", "report1.txt", "data", ".profile"})
        WriteFile(std::string("/c/Box/") + name, "");
    MakeDir("/c/Box/folder");
    XFileSpec box = Spec(u"C:\\Box");
    // Numbers start at 1 and skip taken names, files and folders alike. report.txt and report1.txt
    // exist, so 0 digits give report2.txt, while 3 digits pad to report001.txt, which is free. A
    // free name comes back unchanged, a name without an extension takes the number at its end, and
    // a leading-dot name is all extension. Results are in internal form.
    struct Case {
        const char16_t* name;
        int digits;
        const char* result;
    } cases[] = {
        {u"report.txt", 0, "report2.txt"}, {u"report.txt", 3, "report001.txt"},
        {u"notes.txt", 0, "notes.txt"},    {u"data", 0, "data1"},
        {u".profile", 0, "1.profile"},     {u"folder", 2, "folder01"},
        {u"50%.txt", 0, "50%25.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(box.FindUniqueFileName(UniString(c.name), c.digits)), c.result) << U8(UniString(c.name));
    }
    // With report1 to report9 taken, one digit has no number left, so the result is empty and the
    // spec is left as it was.
    for (int n = 2; n <= 9; ++n) WriteFile("/c/Box/report" + std::to_string(n) + ".txt", "");
    EXPECT_EQ(U8(box.FindUniqueFileName(UniString(u"report.txt"), 1)), "");
    EXPECT_EQ(Elements(box), (Strings{"Volumes", "C", "Box"}));
}

// A numbered name of a 255-byte name keeps within the system's 255 bytes: the stem gives way to the
// number, a whole character (two-byte, four-byte) or a whole escape at a time; the name can be made.
TEST_F(PathElements, FindUniqueFileNameKeepsANumberedNameWithin255Bytes) {
    MakeDir("/c/Long");
    XFileSpec box = Spec(u"C:\\Long");
    struct Case {
        std::string stem;  // UTF-8, filled to 251 bytes before ".pdf"
        const char* end;   // the stem's end that the numbered name keeps
    } cases[] = {
        {std::string(251, 'a'), "aaa1.pdf"},
        {std::string(1, 'a') + [] { std::string s; for (int i = 0; i < 125; ++i) s += "\xC3\xA9"; return s; }(),
         "\xC3\xA9\xC3\xA9" "1.pdf"},
        {std::string(3, 'a') + [] { std::string s; for (int i = 0; i < 62; ++i) s += "\xF0\x9F\x98\x80"; return s; }(),
         "\xF0\x9F\x98\x80" "1.pdf"},
        {std::string(250, 'a') + "%", "aaa1.pdf"},
    };
    // 251 'a' drop one byte, giving 250 + '1.pdf' = 255. One 'a' and 125 two-byte characters drop
    // a whole character, giving 254. Three 'a' and 62 four-byte characters drop one character,
    // giving 252. The trailing '%', an escape internally, is dropped whole, giving 255.
    for (const Case& c : cases) {
        const std::string name = c.stem + ".pdf";
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 255u);
        WriteFile("/c/Long/" + name, "");
        // The name is read as UTF-8 so the spec sees characters, and UnescapeElement turns the
        // result back into native bytes for measuring.
        const UniString wide(name.c_str(), ucsUTF8, static_cast<int>(name.size()));
        const std::string unique = U8(XFileSpec::UnescapeElement(box.FindUniqueFileName(wide, 0), psNative));
        EXPECT_LE(unique.size(), 255u);
        EXPECT_GE(unique.size(), 252u);
        ASSERT_GE(unique.size(), std::string(c.end).size());
        EXPECT_EQ(unique.substr(unique.size() - std::string(c.end).size()), c.end);
        // Everything before '1.pdf' must be an unchanged prefix of the stem.
        EXPECT_EQ(unique.substr(0, unique.size() - 5), c.stem.substr(0, unique.size() - 5));
        WriteFile("/c/Long/" + unique, "x");
        EXPECT_TRUE(Exists("/c/Long/" + unique));
        std::filesystem::remove_all(Native("/c/Long"));
        MakeDir("/c/Long");
    }
}

TEST_F(PathElements, IsValidChecksThePathAndItsParents) {
    WriteFile("/c/Data/list.txt", "x");
    struct Case {
        const char16_t* path;
        bool valid;
        bool folder;
        bool file;
        const char* error;
    } cases[] = {
        {u"C:\\Data\\new.txt", true, false, false, ""},
        {u"C:\\Data\\list.txt", true, false, true, ""},
        {u"C:\\Data", true, true, false, ""},
        {u"C:\\Data\\list.txt\\x.txt", false, false, false,
         "Parent Folder is not a Folder (it's a File): list.txt"},
        {u"C:\\Data\\a\\b\\c.txt", false, false, false, "One of the Parent Folders does not exist: a"},
        {u"C:\\Data\\list.txt\\a\\b.txt", false, false, false,
         "One of the Parent Folders is not a Folder (it's a File): list.txt"},
        // A drive that is no volume parses as a folder of the root volume.
        {u"Q:\\a\\b.txt", false, false, false, "One of the Parent Folders does not exist: Q"},
        // A share reaches no file system: the walk ends at the server without a name to report.
        {u"\\\\server\\share\\a.txt", false, false, false, ""},
    };
    for (const auto& c : cases) {
        XFileSpec spec = Spec(c.path);
        // Both flags start true so each case shows that IsValid sets them.
        bool folder = true, file = true;
        EXPECT_EQ(spec.IsValid(&folder, &file, false, false), c.valid) << U8(UniString(c.path));
        EXPECT_EQ(folder, c.folder) << U8(UniString(c.path));
        EXPECT_EQ(file, c.file) << U8(UniString(c.path));
        EXPECT_EQ(U8(spec.GetErrorText()), c.error) << U8(UniString(c.path));
    }
    // Built from elements, the unknown volume Q is not named: the error names 'a', unlike the
    // parsed Q: path.
    XFileSpec drive = FromElements({"Volumes", "Q", "a", "b.txt"});
    EXPECT_FALSE(drive.IsValid(nullptr, nullptr, false, false));
    EXPECT_EQ(U8(drive.GetErrorText()), "One of the Parent Folders does not exist: a");
    XFileSpec probe = Spec(u"C:\\Data\\a\\b.txt");
    // With the third argument true, the same missing parent fails without any error text.
    EXPECT_FALSE(probe.IsValid(nullptr, nullptr, true, false));
    EXPECT_EQ(U8(probe.GetErrorText()), "");
    XFileSpec none;
    EXPECT_FALSE(none.IsValid(nullptr, nullptr, false, false));
    EXPECT_EQ(U8(none.GetErrorText()), "A Path has not been defined.");
}

TEST(PathTextFunctions, SeparatorsExtensionsAndFileNames) {
    // A separator is added only when the text does not already end in one. An empty slash-style
    // text becomes '/', and style 7 gets none.
    EXPECT_EQ(FilesSandbox::Utf8(AddPathSeparator(UniString(u"C:\\Data"), psWindows)), "C:\\Data\\");
    EXPECT_EQ(FilesSandbox::Utf8(AddPathSeparator(UniString(u"C:\\Data\\"), psWindows)), "C:\\Data\\");
    EXPECT_EQ(FilesSandbox::Utf8(AddPathSeparator(UniString(), psSlash)), "/");
    EXPECT_EQ(FilesSandbox::Utf8(AddPathSeparator(UniString(u"a"), psMacOS9)), "a:");
    EXPECT_EQ(FilesSandbox::Utf8(AddPathSeparator(UniString(u"a"), 7)), "a");
    // The extension is the part from the last dot, dot included. The file name is the last element
    // in internal form, and a trailing separator leaves both empty.
    struct Case {
        const char16_t* input;
        const char* extension;
        const char* fileName;
    } cases[] = {
        {u"archive.tar.gz", ".gz", "archive.tar.gz"},
        {u"C:\\Mail\\in\\a.pdf", ".pdf", "a.pdf"},
        {u"C:\\x\\50%.txt", ".txt", "50%25.txt"},
        {u"C:\\x\\", "", ""},
        {u"plain", "", "plain"},
        {u"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilesSandbox::Utf8(GetFileExtension(UniString(c.input))), c.extension);
        EXPECT_EQ(FilesSandbox::Utf8(GetFileNameFromPath(UniString(c.input))), c.fileName);
    }
}

}  // namespace
