/*
 * Checks how XFileSpec parses path text into an element list and renders that list back in
 * internal, Windows and slash style. Inputs include drive paths, protocol prefixes, ~ home paths,
 * UNC server paths, colon-separated paths and paths relative to a database. PathModel creates a
 * database file in the sandbox and installs a location hook, so relative 'file:' references
 * resolve against the database's folder. Table tests cover parse edge cases, renderings without
 * the last element, error texts, the static escaping helpers and how copies behave.
 */
#include <string>
#include <vector>

#include "FilesSandbox.h"
#include "files/XFileSpec.h"

namespace {

using Strings = std::vector<std::string>;

// Same UTF-8 helper as in the operations tests, for readable comparisons.
std::string U8(const UniString& text) {
    return FilesSandbox::Utf8(text);
}

// The worked examples: drive C without a label, drive D labelled Data, the home folder
// C:\Users\pat and the database C:\Work\Db\Sales.fp7.
class PathModel : public FilesSandbox {
protected:
    // The first hook returns the database spec that relative 'file:' paths resolve against. The
    // second hook stays null here and is set only in the fallback test.
    void SetUp() override {
        FilesSandbox::SetUp();
        MakeDir("/c/Work/Db");
        WriteFile("/c/Work/Db/Sales.fp7", "db");
        SetXFileSpecLocationHooks([] { return FilesSandbox::Spec(u"/Volumes/C/Work/Db/Sales.fp7"); },
                                  nullptr);
    }
};

// One worked example: the input, the protocol GetProtocol must report, the stored element list and
// the three expected renderings.
struct Example {
    const char16_t* input;
    const char* protocol;
    Strings elements;
    const char* internal;
    const char* windows;
    const char* slash;
};

// Runs once for each Example value given to INSTANTIATE_TEST_SUITE_P below.
class WorkedExamples : public PathModel, public ::testing::WithParamInterface<Example> {};

TEST_P(WorkedExamples, ParseAndRenderInEveryStyle) {
    const Example& e = GetParam();
    XFileSpec spec;
    // Stops this example if parsing fails, since every later check would only repeat that failure.
    ASSERT_TRUE(spec.SetPath(UniString(e.input))) << U8(spec.GetErrorText());
    EXPECT_EQ(U8(spec.GetProtocol()), e.protocol);
    EXPECT_EQ(Elements(spec), e.elements);
    // Twice each: the second answer comes from the rendering cache.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(U8(spec.GetPath(psInternal, true)), e.internal);
        EXPECT_EQ(U8(spec.GetPath(psWindows, true)), e.windows);
        EXPECT_EQ(U8(spec.GetPath(psSlash, true)), e.slash);
    }
    EXPECT_EQ(U8(spec.GetErrorText()), "");
}

// Stored names escape % as %25, and only Windows style shows a plain % again. The stored %2F shows
// as ':' in Windows style. D: resolves to the volume labelled Data. ~ stays symbolic internally
// and expands to the home folder elsewhere. UNC paths sit under Network. file: is relative to the
// database folder. Dot segments are resolved and colons separate names. The bare root renders as
// C: with no backslash.
INSTANTIATE_TEST_SUITE_P(PathModel, WorkedExamples,
                         ::testing::Values(Example{u"C:\\Work\\Report 50%.txt",
                                                   "",
                                                   {"Volumes", "C", "Work", "Report 50%25.txt"},
                                                   "/Volumes/C/Work/Report 50%25.txt",
                                                   "C:\\Work\\Report 50%.txt",
                                                   "/C:/Work/Report 50%25.txt"},
                                           Example{u"filewin:/D:/Projects/a%2Fb.txt",
                                                   "filewin",
                                                   {"Volumes", "Data", "Projects", "a%2Fb.txt"},
                                                   "/Volumes/Data/Projects/a%2Fb.txt",
                                                   "D:\\Projects\\a:b.txt",
                                                   "/D:/Projects/a%2Fb.txt"},
                                           Example{u"~/Documents/notes.txt",
                                                   "",
                                                   {"~", "Documents", "notes.txt"},
                                                   "~/Documents/notes.txt",
                                                   "C:\\Users\\pat\\Documents\\notes.txt",
                                                   "/C:/Users/pat/Documents/notes.txt"},
                                           Example{u"\\\\fileserver\\public\\in\\x.csv",
                                                   "",
                                                   {"Network", "fileserver", "public", "in", "x.csv"},
                                                   "/Network/fileserver/public/in/x.csv",
                                                   "\\\\fileserver\\public\\in\\x.csv",
                                                   "//fileserver/public/in/x.csv"},
                                           Example{u"file:Exports/out.txt",
                                                   "file",
                                                   {"Volumes", "C", "Work", "Db", "Exports", "out.txt"},
                                                   "/Volumes/C/Work/Db/Exports/out.txt",
                                                   "C:\\Work\\Db\\Exports\\out.txt",
                                                   "/C:/Work/Db/Exports/out.txt"},
                                           Example{u"/Users/../Temp/./a.txt",
                                                   "",
                                                   {"Volumes", "C", "Temp", "a.txt"},
                                                   "/Volumes/C/Temp/a.txt",
                                                   "C:\\Temp\\a.txt",
                                                   "/C:/Temp/a.txt"},
                                           Example{u"Disk 2:Letters:plan",
                                                   "",
                                                   {"Volumes", "C", "Disk 2", "Letters", "plan"},
                                                   "/Volumes/C/Disk 2/Letters/plan",
                                                   "C:\\Disk 2\\Letters\\plan",
                                                   "/C:/Disk 2/Letters/plan"},
                                           Example{u"/", "", {"Volumes", "C"}, "/Volumes/C", "C:", "/C:"}));

TEST_F(PathModel, RenderingWithoutTheLastElement) {
    struct Case {
        const char16_t* input;
        const char* internal;
        const char* windows;
        const char* slash;
    } cases[] = {
        {u"C:\\Work\\Report 50%.txt", "/Volumes/C/Work", "C:\\Work", "/C:/Work"},
        {u"C:\\a.txt", "/Volumes/C", "C:\\", "/C:"},
        {u"/", "/Volumes", "C:\\", "/C:"},
        {u"~", "~", "C:\\Users\\pat", "/C:/Users/pat"},
        {u"~/a", "~", "C:\\Users\\pat", "/C:/Users/pat"},
        {u"//srv", "/Network", "\\\\srv", "//srv"},
        {u"//srv/sh", "/Network/srv", "\\\\srv", "//srv"},
    };
    for (const auto& c : cases) {
        XFileSpec spec = Spec(c.input);
        // Before and after the complete rendering is cached, the answer is the same.
        for (int pass = 0; pass < 2; ++pass) {
            // With false the last element is dropped, so the Report path gives the Work folder.
            // Where only a drive or server would remain, Windows and slash style stay at it, for
            // example 'C:\' for the root. Internal style goes up to '/Volumes' or '/Network'
            // instead, while ~ and ~/a both give ~.
            EXPECT_EQ(U8(spec.GetPath(psInternal, false)), c.internal) << U8(UniString(c.input));
            EXPECT_EQ(U8(spec.GetPath(psWindows, false)), c.windows) << U8(UniString(c.input));
            EXPECT_EQ(U8(spec.GetPath(psSlash, false)), c.slash) << U8(UniString(c.input));
            // These fill the cache with the full renderings, so on the second pass a cached full
            // answer exists and must not leak into the shortened one.
            spec.GetPath(psInternal, true);
            spec.GetPath(psWindows, true);
            spec.GetPath(psSlash, true);
        }
    }
}

// The protocol is kept with its case. /network matches regardless of case, but /Network alone is a
// folder on C, while /Network/ is an incomplete UNC path. /Volumes and /. give an empty list. /c
// keeps the unlabelled drive's letter as typed, /d becomes its label Data, and /Volumes/data stays
// as typed. Unknown roots and ~old fall under C, and .. after ~ is kept.
TEST_F(PathModel, ParseEdgeCases) {
    struct Case {
        const char16_t* input;
        bool ok;
        Strings elements;
        const char* protocol;
        const char* error;
    } cases[] = {
        {u"FILEWIN:/C:/x", true, {"Volumes", "C", "x"}, "FILEWIN", ""},
        {u"filewin:/C:/x", true, {"Volumes", "C", "x"}, "filewin", ""},
        {u"FILEMAC:/x", true, {"Volumes", "C", "x"}, "FILEMAC", ""},
        {u"imagewin:/D:/p.png", true, {"Volumes", "Data", "p.png"}, "imagewin", ""},
        {u"/network/srv/sh", true, {"Network", "srv", "sh"}, "", ""},
        {u"/NETWORK/srv/sh/../x", true, {"Network", "srv", "x"}, "", ""},
        {u"/Network", true, {"Volumes", "C", "Network"}, "", ""},
        {u"//srv", true, {"Network", "srv"}, "", ""},
        {u"/Volumes", true, {}, "", ""},
        {u"/.", true, {}, "", ""},
        {u"/c/x", true, {"Volumes", "c", "x"}, "", ""},
        {u"/d/x", true, {"Volumes", "Data", "x"}, "", ""},
        {u"/Volumes/data/x", true, {"Volumes", "data", "x"}, "", ""},
        {u"/Elsewhere/x", true, {"Volumes", "C", "Elsewhere", "x"}, "", ""},
        {u"~", true, {"~"}, "", ""},
        {u"~/", true, {"~"}, "", ""},
        {u"~old/x", true, {"Volumes", "C", "~old", "x"}, "", ""},
        {u"~/../Public", true, {"~", "..", "Public"}, "", ""},
        {u"~//a/./b/", true, {"~", "a", "b"}, "", ""},
        {u"/a%2fb", true, {"Volumes", "C", "a%2Fb"}, "", ""},
        {u"/a%b", true, {"Volumes", "C", "a%25b"}, "", ""},
        {u"/a%25b", true, {"Volumes", "C", "a%25b"}, "", ""},
        {u"C:/x", true, {"Volumes", "C", "x"}, "", ""},
        {u"C:\\x", true, {"Volumes", "C", "x"}, "", ""},
        // A colon that no separator follows is part of a name, and the placeholder text is a name too.
        {u"abc/d:e", true, {"Volumes", "C", "abc", "d%2Fe"}, "", ""},
        {u"/a**PERCENT**25", true, {"Volumes", "C", "a**PERCENT**25"}, "", ""},
        {u"relative\\name", true, {"Volumes", "C", "relative", "name"}, "", ""},
        {u"", false, {}, "", "No path or file name was specified."},
        {u"filewin:", false, {}, "filewin", "No path or file name was specified."},
        {u"//",
         false,
         {},
         "",
         "UNC Path does not appear to be complete (missing server name and share name)."},
        {u"/Network/",
         false,
         {},
         "",
         "UNC Path does not appear to be complete (missing server name and share name)."},
    };
    // Escapes such as %2f are uppercased, a lone % becomes %25, and an existing %25 is kept. A
    // colon with no separator after it is stored as %2F. Empty input, even after a protocol, fails
    // with the no-path text, while the protocol is still recorded.
    for (const auto& c : cases) {
        XFileSpec spec;
        EXPECT_EQ(spec.SetPath(UniString(c.input)), c.ok) << U8(UniString(c.input));
        EXPECT_EQ(Elements(spec), c.elements) << U8(UniString(c.input));
        EXPECT_EQ(U8(spec.GetProtocol()), c.protocol) << U8(UniString(c.input));
        EXPECT_EQ(U8(spec.GetErrorText()), c.error) << U8(UniString(c.input));
    }
}

// An empty input fails and leaves the old list intact, but '//' fails after clearing it. A failed
// SetPath therefore does not always preserve the previous path.
TEST_F(PathModel, FailedParsesKeepOrEmptyTheList) {
    XFileSpec spec = Spec(u"C:\\Work");
    EXPECT_FALSE(spec.SetPath(UniString()));
    EXPECT_EQ(Elements(spec), (Strings{"Volumes", "C", "Work"}));
    EXPECT_FALSE(spec.SetPath(UniString(u"//")));
    EXPECT_EQ(Elements(spec), Strings{});
}

// The empty list renders as '/' internally and as 'C:\' in Windows style. The kept .. is applied
// after ~ expands, giving the Public folder beside the user's folder.
TEST_F(PathModel, EmptyListsAndHomeParentsRender) {
    XFileSpec root = Spec(u"/Volumes");
    EXPECT_EQ(U8(root.GetPath(psInternal, true)), "/");
    EXPECT_EQ(U8(root.GetPath(psWindows, true)), "C:\\");
    EXPECT_EQ(U8(Spec(u"~/../Public").GetPath(psWindows, true)), "C:\\Users\\Public");
}

// With C labelled, the stored element is the label. Both '/C' and '/' still find the drive by its
// letter, and Windows rendering goes back to the letter.
TEST_F(PathModel, LabelledRootVolumeMatchesByLetter) {
    os::Volumes::SetTable({{'C', "System", os::Volumes::Kind::Fixed, 1, drive_c_}});
    CleanUpXFileSpec();
    XFileSpec spec = Spec(u"/C/x");
    EXPECT_EQ(Elements(spec), (Strings{"Volumes", "System", "x"}));
    EXPECT_EQ(U8(spec.GetPath(psWindows, true)), "C:\\x");
    EXPECT_EQ(Elements(Spec(u"/")), (Strings{"Volumes", "System"}));
}

// A spec without a path renders empty and reports that no path is defined. Both Mac styles are
// refused with their own texts. Style value 5 renders empty and leaves the error text empty.
TEST_F(PathModel, RenderingErrors) {
    XFileSpec empty;
    EXPECT_EQ(U8(empty.GetPath(psWindows, true)), "");
    EXPECT_EQ(U8(empty.GetErrorText()), "A Path has not been defined.");
    XFileSpec spec = Spec(u"C:\\x");
    EXPECT_EQ(U8(spec.GetPath(psMacOSX, true)), "");
    EXPECT_EQ(U8(spec.GetErrorText()), "Cannot return Mac OS X style paths on Windows.");
    EXPECT_EQ(U8(spec.GetPath(psMacOS9, true)), "");
    EXPECT_EQ(U8(spec.GetErrorText()), "Cannot return Mac OS 9 style paths on Windows.");
    EXPECT_EQ(U8(spec.GetPath(5, true)), "");
    EXPECT_EQ(U8(spec.GetErrorText()), "");
}

// Without the database hook, a relative 'file:' reference resolves against the folder of the
// application hook's path, shown under its label Data. With both hooks null it falls back to the
// root of C.
TEST_F(PathModel, RelativeHostReferencesFallBackToTheApplicationThenTheRoot) {
    SetXFileSpecLocationHooks(nullptr,
                              [](XFileSpec* out) { return out->SetPath(UniString(u"D:\\Apps\\host.exe")); });
    EXPECT_EQ(Elements(Spec(u"file:x.txt")), (Strings{"Volumes", "Data", "Apps", "x.txt"}));
    SetXFileSpecLocationHooks(nullptr, nullptr);
    EXPECT_EQ(Elements(Spec(u"file:x.txt")), (Strings{"Volumes", "C", "x.txt"}));
}

TEST_F(PathModel, HomeFolderUnavailable) {
    SetEnv("HOME", "relative");  // neither set nor absolute: the user database answers
    XFileSpec spec = Spec(u"~/a");
    UniStringList elements;
    // The list stays empty and the error text is set.
    spec.GetUserPath(&elements);
    // The user database's home folder lies outside drive C's sandbox root, so no volume holds it.
    EXPECT_EQ(elements.Items.size(), 0u);
    EXPECT_EQ(U8(spec.GetErrorText()), "Could not get User's Desktop Folder.");
}

// The separator in use decides which characters belong to a name. A leading '/' makes '\' and ':'
// name characters (%5C, %2F). In 'a\b/c' the backslash separates and '/' is escaped. In colon
// paths '/' is escaped. A colon right after a drive letter is dropped, but '/C:x' keeps it as %2F.
TEST(PathText, NormalizeEscapeAndUnescape) {
    struct Case {
        const char16_t* input;
        const char* normalized;
    } normalize[] = {
        {u"C:\\Mail\\in\\a.pdf", "C/Mail/in/a.pdf"},
        {u"/C:/Data", "/C/Data"},
        {u"/C:x", "/C%2Fx"},
        {u"Disk:Folder:a/b", "Disk/Folder/a%2Fb"},
        {u"a\\b/c", "a/b%2Fc"},
        {u"/a\\b:c", "/a%5Cb%2Fc"},
        {u"50%", "50%25"},
        {u"a%2fb%5c%25", "a%2Fb%5C%25"},
    };
    for (const auto& c : normalize) {
        EXPECT_EQ(U8(XFileSpec::NormalizeNativePath(UniString(c.input))), c.normalized)
            << U8(UniString(c.input));
    }
    // Escapes '/', '\' and '%' but leaves ':' alone. A valid escape already present is kept,
    // uppercased, rather than escaped again, so applying the function twice gives the same text as
    // applying it once.
    EXPECT_EQ(U8(XFileSpec::EscapeElement(UniString(u"a/b\\c%d:e"))), "a%2Fb%5Cc%25d:e");
    EXPECT_EQ(U8(XFileSpec::EscapeElement(UniString(u"a%2fb%25"))), "a%2Fb%25");
    EXPECT_EQ(U8(XFileSpec::EscapeElement(XFileSpec::EscapeElement(UniString(u"x/%y")))), "x%2F%25y");

    // Internal style keeps every escape. The two Mac styles decode '\' and turn %2F into ':' or
    // '/'. Windows writes '-' for %5C and ':' for %2F. Slash style decodes only %5C, and an
    // unknown style value returns the text unchanged.
    UniString stored(u"a%5Cb%2Fc%25");
    EXPECT_EQ(U8(XFileSpec::UnescapeElement(stored, psInternal)), "a%5Cb%2Fc%25");
    EXPECT_EQ(U8(XFileSpec::UnescapeElement(stored, psMacOSX)), "a\\b:c%");
    EXPECT_EQ(U8(XFileSpec::UnescapeElement(stored, psMacOS9)), "a\\b/c%");
    EXPECT_EQ(U8(XFileSpec::UnescapeElement(stored, psWindows)), "a-b:c%");
    EXPECT_EQ(U8(XFileSpec::UnescapeElement(stored, psSlash)), "a\\b%2Fc%25");
    EXPECT_EQ(U8(XFileSpec::UnescapeElement(stored, 9)), "a%5Cb%2Fc%25");
}

// Copies get their own element list, so extending the copy leaves the original alone. DialogTypes
// is a pointer and is shared, while DialogKind is 0 in the copy. Assignment also carries over the
// cached renderings.
TEST_F(PathModel, CopiesAreDeepAndKeepTheirOwnDialogState) {
    XFileSpec spec = Spec(u"C:\\Work");
    UniStringList types;
    spec.DialogTypes = &types;
    spec.DialogKind = 1;
    spec.GetPath(psWindows, true);
    XFileSpec copy(spec);
    copy.AddFileOrDirName(UniString(u"more"));
    EXPECT_EQ(Elements(spec), (Strings{"Volumes", "C", "Work"}));
    EXPECT_EQ(copy.DialogTypes, &types);
    EXPECT_EQ(copy.DialogKind, 0);
    EXPECT_EQ(U8(copy.GetPath(psWindows, true)), "C:\\Work\\more");
    XFileSpec assigned;
    assigned = spec;
    EXPECT_EQ(U8(assigned.CachedPath[psWindows]), "C:\\Work");
    // Self-assignment keeps the list intact.
    assigned = assigned;
    EXPECT_EQ(Elements(assigned), (Strings{"Volumes", "C", "Work"}));
}

}  // namespace
