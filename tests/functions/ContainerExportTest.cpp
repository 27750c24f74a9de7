/*
 * Tests DoFileExport, which writes a container or text value from the simulated host into the
 * folder named by the "Path" option and answers a text result. Each test puts a value into a host
 * field through the fixture's helpers and runs the export through Export. Export also checks that
 * the result variable and the returned value agree. The test then compares the answer text and the
 * bytes on disk. Answers show paths in Windows form, so expected texts are built with Win from the
 * sandbox's native paths. Files in out_ persist across calls within a test, which is how the
 * existing-name and MakeUnique cases are set up, and each loop empties the folder before every
 * case.
 */
#include "functions/ContainerExport.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <filesystem>
#include <string>

#include "FunctionsTestSupport.h"
#include "files/XFileSpec.h"

using namespace functions_test;
namespace fs = std::filesystem;

namespace {

// The Windows form of a native absolute path on the default volume.
std::string Win(std::string native) {
    // Every '/' becomes '\' and "C:" goes in front, so "/tmp/r/out/a.txt" becomes
    // "C:\tmp\r\out\a.txt".
    for (char& c : native)
        if (c == '/') c = '\\';
    return "C:" + native;
}

// Adds an output folder under the sandbox root, plus helpers that run the export and inspect what
// it wrote.
class ContainerExportTest : public FunctionsTest {
protected:
    void SetUp() override {
        FunctionsTest::SetUp();
        out_ = root_ + "/out";
        // Made here so every export has an existing target folder; tests that need it empty remove
        // it and make it again.
        fs::create_directories(out_);
    }

    // Runs the export of a field's value with options "Path" = the output folder and the given ones.
    std::string Export(const std::string& field, clsMultiVar options = clsMultiVar(), bool withPath = true) {
        // With withPath false the caller's options go through unchanged, so a test can give its
        // own Path or none at all.
        if (withPath) options.AddText(UniString(u"Path"), U(out_), true);
        clsSingleVar result;
        result.SetName(UniString(u"result"));
        fmx::DataHolder value = Field(field);
        // DoFileExport both fills result and returns a value; the three checks below require that
        // result stays a text named "result" and that both carry the same text.
        clsSingleVar answer = DoFileExport(&result, *value, &options);
        EXPECT_EQ(result.Type, vtText);
        EXPECT_EQ(Utf8(result.Name), "result");
        EXPECT_EQ(Utf8(answer.Text), Utf8(result.Text));
        // The options are kept after the call because the export writes the name it chose back
        // into SaveAs, which SaveAsOption reads; after a MakeUnique export of "notes" it holds
        // "notes1.txt".
        lastOptions_ = options;
        return Utf8(result.Text);
    }

    static clsMultiVar Options(std::initializer_list<std::pair<const char16_t*, const char*>> texts,
                               bool makeUnique = false) {
        clsMultiVar options;
        for (const auto& [name, value] : texts) options.AddText(UniString(name), U(value), true);
        // MakeUnique is added as an integer because a text flag counts as false (see
        // FolderAndOptionErrors).
        if (makeUnique) options.AddInteger(UniString(u"MakeUnique"), 1, true);
        return options;
    }

    std::string SaveAsOption() {
        clsMultiVar::iterator it;
        return lastOptions_.Find(UniString(u"SaveAs"), &it) ? Utf8(it->GetAsText()) : "<none>";
    }

    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out_))
            names.push_back(entry.path().filename().string());
        // Sorted so that comparing with an expected list does not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    void Streams(const std::string& field, const std::vector<std::pair<std::string, std::string>>& streams,
                 const std::string& fileName = "") {
        // The host answers an empty text on success, and the ASSERT stops the test otherwise; with
        // the default empty fileName the container has no recorded name.
        ASSERT_EQ(hostsim::Host::Instance().SetContainerFromStreams(field, streams, fileName), "");
    }

    std::string out_;
    clsMultiVar lastOptions_;
};

TEST_F(ContainerExportTest, TextContainer) {
    // The lone \r in the value comes out as \r\n in the file, and a SaveAs without an extension
    // gets ".txt".
    hostsim::Host::Instance().SetValue("T::Notes", fmx::kDTText, "first line\rsecond line");
    EXPECT_EQ(Export("T::Notes", Options({{u"SaveAs", "notes"}})),
              "Exported Text to " + Win(out_ + "/notes.txt"));
    EXPECT_EQ(ReadFile(out_ + "/notes.txt"), "first line\r\nsecond line");
    // Masking with perms::all leaves only the permission bits, which must be owner read and write
    // alone.
    EXPECT_EQ(fs::status(out_ + "/notes.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The name exists: never replaced; with MakeUnique a numbered file.
    EXPECT_EQ(Export("T::Notes", Options({{u"SaveAs", "notes.txt"}})),
              "ERROR: File_Export: A File with the specified File Name already exists in the Folder: " +
                  Win(out_ + "/notes.txt"));
    // "notes" becomes "notes.txt", which already exists, so MakeUnique tries "notes1.txt".
    EXPECT_EQ(Export("T::Notes", Options({{u"SaveAs", "notes"}}, true)),
              "Exported Text to " + Win(out_ + "/notes1.txt"));
    EXPECT_EQ(SaveAsOption(), "notes1.txt");

    hostsim::Host::Instance().SetValue("T::Word", fmx::kDTText, "caf\xC3\xA9");
    // Without SaveAs the name is "Untitled.txt", and the UTF-8 bytes are written unchanged.
    EXPECT_EQ(Export("T::Word"), "Exported Text to " + Win(out_ + "/Untitled.txt"));
    EXPECT_EQ(ReadFile(out_ + "/Untitled.txt"), "caf\xC3\xA9");
}

// A container whose recorded name takes the system's whole 255 bytes, exported twice with MakeUnique
// (two attachments of one send): the numbered copy shortens the stem and keeps within 255 bytes.
TEST_F(ContainerExportTest, TheNumberedCopyOfA255ByteNameKeepsWithinTheLimit) {
    // 125 ASCII bytes, 63 two-byte characters (126 bytes) and ".txt" (4 bytes) make exactly 255.
    const std::string stem(125, 'r');
    std::string accented;
    for (int i = 0; i < 63; ++i) accented += "\xC3\xA9";
    const std::string name = stem + accented + ".txt";
    ASSERT_EQ(name.size(), 255u);
    Streams("T::Long", {{"FILE", "long data"}}, name);
    EXPECT_EQ(Export("T::Long", clsMultiVar(), true), "Exported file to: " + Win(out_ + "/" + name));
    // Adding "1" would make 256 bytes, and dropping a single byte would split an é, so one whole é
    // goes: 125 + 124 + 1 + 4 = 254.
    const std::string numbered = stem + accented.substr(0, 124) + "1.txt";
    EXPECT_EQ(Export("T::Long", Options({}, true)), "Exported file to: " + Win(out_ + "/" + numbered));
    EXPECT_LE(numbered.size(), 255u);
    EXPECT_EQ(ReadFile(out_ + "/" + numbered), "long data");
}

// Each known type alone in a container without a recorded name: the file is Untitled and the type's
// extension, holding the stream's bytes.
TEST_F(ContainerExportTest, EveryKnownTypeAutomatically) {
    // Both PNG type codes give ".png", and the FILE stream gives a name with no extension.
    struct Case {
        const char* type;
        const char* file;
    } cases[] = {{"JPEG", "Untitled.jpg"}, {"GIFf", "Untitled.gif"}, {"EPS ", "Untitled.eps"},
                 {"PNG ", "Untitled.png"}, {"PNGf", "Untitled.png"}, {"BMP ", "Untitled.bmp"},
                 {"PDF ", "Untitled.pdf"}, {"snd ", "Untitled.snd"}, {"XMLO", "Untitled.xml"},
                 {"FILE", "Untitled"}};
    for (const Case& c : cases) {
        // Every case writes a name starting with Untitled, and existing names are never replaced,
        // so the folder must start empty.
        fs::remove_all(out_);
        fs::create_directories(out_);
        // The SIZE stream comes first to show that it is never the one written.
        Streams("T::C", {{"SIZE", "ignored"}, {c.type, std::string("bytes of ") + c.type}});
        EXPECT_EQ(Export("T::C"), "Exported file to: " + Win(out_ + "/" + c.file)) << c.type;
        EXPECT_EQ(ReadFile(out_ + "/" + c.file), std::string("bytes of ") + c.type) << c.type;
    }
    // TIFF is not among the types picked automatically, although ReqType can still ask for it.
    Streams("T::C", {{"SIZE", "x"}, {"TIFF", "y"}});
    EXPECT_EQ(Export("T::C"), "ERROR: File_Export: No known Container Type existed in the container.");
}

TEST_F(ContainerExportTest, ChoosingTheStreamAndTheExtension) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> streams;
        const char* saveAs;
        const char* reqType;   // null: none
        // An expected text starting with '!' marks an error case; the rest of it follows the
        // "ERROR: File_Export: " prefix.
        std::string expected;  // file written, or "!" and the error after the prefix
        const char* content;   // the chosen stream's bytes
    } cases[] = {
        {{{"GIFf", "gif"}}, "photo", nullptr, "photo.gif", "gif"},
        {{{"GIFf", "gif"}}, "photo.Gif", nullptr, "photo.Gif", "gif"},
        {{{"JPEG", "jpeg"}, {"PDF ", "pdf"}}, "doc", nullptr, "doc.pdf", "pdf"},
        {{{"JPEG", "jpeg"}, {"PDF ", "pdf"}}, "doc", "JPEG", "doc.jpg", "jpeg"},
        {{{"JPEG", "jpeg"}}, "image.jpe", nullptr, "image.jpe", "jpeg"},
        {{{"JPEG", "jpeg"}}, "image.jpe", "JPEG", "image.jpe.jpg", "jpeg"},
        {{{"JPEG", "jpeg"}},
         "image",
         "jpeg",
         "!The Requested Container Type was not found in the container.",
         ""},
        {{{"PNGf", "png"}}, "pic", "PNGf", "pic", "png"},
        {{{"PNG ", "png"}}, "pic", "PNG", "pic.png", "png"},
        {{{"PICT", "pict"}}, "old.pict", "PICT", "old.pict", "pict"},
        {{{"TIFF", "tiff"}}, "scan", "TIFF", "scan", "tiff"},
        {{{"SIZE", "ignored"}, {"FILE", "file"}, {"GIFf", "gif"}}, "x.bin", nullptr, "x.bin", "file"},
    };
    for (const Case& c : cases) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        Streams("T::C", c.streams);
        clsMultiVar options = Options({{u"SaveAs", c.saveAs}});
        if (c.reqType) options.AddText(UniString(u"ReqType"), U(c.reqType), true);
        std::string answer = Export("T::C", options);
        if (c.expected[0] == '!') {
            EXPECT_EQ(answer, "ERROR: File_Export: " + c.expected.substr(1)) << c.saveAs;
            // An error must leave nothing behind in the folder.
            EXPECT_TRUE(OutFiles().empty()) << c.saveAs;
        } else {
            EXPECT_EQ(answer, "Exported file to: " + Win(out_ + "/" + c.expected)) << c.saveAs;
            // A PICT stream is written with 512 zero bytes in front of its data.
            std::string header = std::string(c.content) == "pict" ? std::string(512, '\0') : "";
            EXPECT_EQ(ReadFile(out_ + "/" + c.expected), header + c.content) << c.saveAs;
        }
    }
}

TEST_F(ContainerExportTest, WrittenBytes) {
    const std::string exact(4096, 'a');
    const std::string oneMore = std::string(4096, 'b') + "c";
    const std::string large(100000, 'd');
    // The sizes are empty, exactly 4096, 4097 and 100000 bytes, and each must arrive byte for
    // byte.
    for (const std::string& bytes : {std::string(), exact, oneMore, large}) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        Streams("T::C", {{"PDF ", bytes}}, "doc.pdf");
        EXPECT_EQ(Export("T::C"), "Exported file to: " + Win(out_ + "/doc.pdf"));
        EXPECT_EQ(ReadFile(out_ + "/doc.pdf"), bytes);
    }
    fs::remove_all(out_);
    fs::create_directories(out_);
    Streams("T::C", {{"PICT", "pict data"}});
    // A PICT stream with no recorded name gets ".pct" and the 512-byte zero header.
    EXPECT_EQ(Export("T::C"), "Exported file to: " + Win(out_ + "/Untitled.pct"));
    EXPECT_EQ(ReadFile(out_ + "/Untitled.pct"), std::string(512, '\0') + "pict data");
}

// A write that fails part of the way (here at the file size the process may write, as on a full disk)
// answers the error and leaves no partial file.
TEST_F(ContainerExportTest, AFailedWriteLeavesNoPartialFile) {
    Streams("T::C", {{"PDF ", std::string(300000, 'd')}}, "doc.pdf");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // 64 KiB, well under the 300000 bytes to be written, so the write fails part of the way
    // through.
    small.rlim_cur = 65536;
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; while it is
    // ignored, the write fails with an error instead.
    auto* const handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the old handler are restored right after the call, so the checks below run
    // normally.
    const std::string answer = Export("T::C");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, handler);
    // rfind with position 0 is a starts-with test, because the system's error text follows the
    // prefix.
    EXPECT_EQ(answer.rfind("ERROR: File_Export: Error writing Data to File: ", 0), 0u) << answer;
    EXPECT_TRUE(fs::is_empty(out_));
}

// A name given to the export goes into the debug log as one line, its line breaks escaped.
TEST_F(ContainerExportTest, ANameWithLineBreaksMakesNoLineOfTheLog) {
    CloseDebugLog();
    gDebugLevel = dlFull;
    // The log is reopened after the level is raised so that this export logs, and it is closed
    // again before being read.
    OpenDebugLog();
    hostsim::Host::Instance().SetValue("T::Notes", fmx::kDTText, "text");
    // The SaveAs holds CR LF followed by text shaped like a log line of its own.
    const std::string answer = Export("T::Notes", Options({{u"SaveAs", "a\r\n00:00:00 Err : forged.txt"}}));
    CloseDebugLog();
    gDebugLevel = dlNone;
    EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
    // HOME points into the sandbox, so the log is under the sandbox's Desktop.
    const std::string log = ReadFile(root_ + "/home/Desktop/Dovrane Debug Log.txt");
    // The CR and LF appear as the escapes \x0D and \x0A.
    EXPECT_NE(log.find("a\\x0D\\x0A00:00:00 Err : forged.txt"), std::string::npos) << log;
    // No line of the log may begin with the forged text.
    EXPECT_EQ(log.find("\n00:00:00 Err : forged"), std::string::npos);
}

TEST_F(ContainerExportTest, ExistingFilesAreNeverReplaced) {
    Streams("T::C", {{"JPEG", "new"}});
    WriteFile(out_ + "/Untitled.jpg", "old");
    EXPECT_EQ(Export("T::C"),
              "ERROR: File_Export: A File with the specified File Name already exists in the Folder: " +
                  Win(out_ + "/Untitled.jpg"));
    // The failed export leaves the old content in place.
    EXPECT_EQ(ReadFile(out_ + "/Untitled.jpg"), "old");

    // MakeUnique moves on to "Untitled1.jpg" and records that name in SaveAs.
    EXPECT_EQ(Export("T::C", Options({}, true)), "Exported file to: " + Win(out_ + "/Untitled1.jpg"));
    EXPECT_EQ(SaveAsOption(), "Untitled1.jpg");
    EXPECT_EQ(ReadFile(out_ + "/Untitled1.jpg"), "new");

    // A link planted under the name is not followed.
    ASSERT_EQ(::symlink((root_ + "/outside.jpg").c_str(), (out_ + "/link.jpg").c_str()), 0);
    // The link's target does not exist, yet the link alone counts as an existing name, and
    // outside.jpg must stay absent.
    EXPECT_EQ(Export("T::C", Options({{u"SaveAs", "link.jpg"}})),
              "ERROR: File_Export: A File with the specified File Name already exists in the Folder: " +
                  Win(out_ + "/link.jpg"));
    EXPECT_FALSE(fs::exists(root_ + "/outside.jpg"));
}

// Names from the container or the caller stay one file inside the folder.
TEST_F(ContainerExportTest, NamesAreMadeSafe) {
    // '/', '\' and control characters become '_'; "." and ".." alone become "Untitled" with the
    // type's extension; '%' is kept; a SaveAs without an extension gets ".pdf".
    struct Case {
        const char* recorded;  // the container's file name
        const char* saveAs;    // null: none
        const char* written;
    } cases[] = {
        {"../../evil.pdf", nullptr, ".._.._evil.pdf"},
        {"..", nullptr, "Untitled.pdf"},
        {"a\\b.pdf", nullptr, "a_b.pdf"},
        {"tab\tand\x01.pdf", nullptr, "tab_and_.pdf"},
        {"100%.pdf", nullptr, "100%.pdf"},
        {"x.pdf", "../up.pdf", ".._up.pdf"},
        {"x.pdf", "/etc/passwd", "_etc_passwd.pdf"},
        {"x.pdf", ".", "Untitled.pdf"},
    };
    for (const Case& c : cases) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        Streams("T::C", {{"PDF ", "pdf"}}, c.recorded);
        // Without SaveAs the recorded name is used.
        clsMultiVar options = c.saveAs ? Options({{u"SaveAs", c.saveAs}}) : clsMultiVar();
        EXPECT_EQ(Export("T::C", options), "Exported file to: " + Win(out_ + "/" + c.written)) << c.recorded;
        // Exactly one file is written, and it has the cleaned name.
        EXPECT_EQ(OutFiles(), std::vector<std::string>{c.written}) << c.recorded;
    }
    // Nothing is written above the output folder.
    EXPECT_FALSE(fs::exists(root_ + "/evil.pdf"));
    EXPECT_FALSE(fs::exists(root_ + "/up.pdf"));
}

// The path in the answer names the file written: parsed again (as a File_ function given it back
// would), it is that file, not one whose name the escapes in the text decode to.
TEST_F(ContainerExportTest, TheAnsweredPathParsesBackIntoTheFileWritten) {
    for (const char* recorded :
         {"50%25.pdf", "a%2Fb.pdf", "a%5Cb.pdf", "a%2525b.pdf", "a:b.pdf", "50%.pdf"}) {
        SCOPED_TRACE(recorded);
        fs::remove_all(out_);
        fs::create_directories(out_);
        Streams("T::C", {{"PDF ", "pdf"}}, recorded);
        const std::string answer = Export("T::C");
        const std::string prefix = "Exported file to: ";
        ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
        ASSERT_EQ(OutFiles().size(), 1u);
        XFileSpec named;
        // The path after the prefix is parsed by XFileSpec, as it would be when passed back to
        // another function.
        ASSERT_TRUE(named.SetPath(U(answer.substr(prefix.size()))));
        // The native name parsed back must equal the one file in the folder, for names that hold
        // '%' sequences, a colon or a bare '%'.
        EXPECT_EQ(Utf8(named.GetFileOrDirName(psNative)), OutFiles()[0]) << answer;
        EXPECT_TRUE(named.XFileExists()) << answer;
    }
}

TEST_F(ContainerExportTest, ByReference) {
    const std::string source = MakeFile("report.pdf", "referenced bytes");
    // The reference text is the protocol, "/C:" and the native path, which the export reads back
    // as a file on the default volume.
    hostsim::Host::Instance().SetContainerReference("T::Ref", "filewin:/C:" + source);
    EXPECT_EQ(Export("T::Ref"), "Copied By Reference File to " + Win(out_ + "/report.pdf"));
    EXPECT_EQ(ReadFile(out_ + "/report.pdf"), "referenced bytes");
    // Exporting by reference to an existing name fails with its own wording, which includes the
    // bare file name.
    EXPECT_EQ(Export("T::Ref"), "ERROR: File_Export: Could not copy By Reference File to '" +
                                    Win(out_ + "/report.pdf") +
                                    "': Destination File already exists: report.pdf");

    // Into its own folder under its own name: nothing to copy; with MakeUnique a numbered copy beside it.
    clsMultiVar own = Options({{u"Path", (root_ + "/files").c_str()}});
    // Path is the source's own folder and the name is unchanged, so the answer names the source
    // and nothing is copied.
    EXPECT_EQ(Export("T::Ref", own, false),
              "The By Reference File already existed in the export location: " + Win(source));
    own.AddInteger(UniString(u"MakeUnique"), 1, true);
    // With MakeUnique a numbered copy is made beside the source.
    EXPECT_EQ(Export("T::Ref", own, false),
              "Copied By Reference File to " + Win(root_ + "/files/report1.pdf"));
    EXPECT_EQ(ReadFile(root_ + "/files/report1.pdf"), "referenced bytes");

    hostsim::Host::Instance().SetContainerReference("T::Moved", "filewin:/C:" + root_ + "/files/gone.pdf");
    // A reference to a file that does not exist is reported before any copy is tried.
    EXPECT_EQ(Export("T::Moved"), "ERROR: File_Export: The Referenced File in the Container does not exist.");
}

TEST_F(ContainerExportTest, FolderAndOptionErrors) {
    Streams("T::C", {{"PDF ", "pdf"}});
    // No options at all: Path is required.
    EXPECT_EQ(Export("T::C", clsMultiVar(), false),
              "ERROR: File_Export: You must specify the Path to export the file to ('Path' parameter).");

    const std::string missing = root_ + "/new";
    EXPECT_EQ(Export("T::C", Options({{u"Path", missing.c_str()}}), false),
              "ERROR: File_Export: Folder does not exist: " + Win(missing));
    clsMultiVar create = Options({{u"Path", missing.c_str()}});
    create.AddInteger(UniString(u"CreatePath"), 1, true);
    // CreatePath 1 creates the missing folder, and the file inside it gets "Untitled.pdf".
    EXPECT_EQ(Export("T::C", create, false), "Exported file to: " + Win(missing + "/Untitled.pdf"));

    // Only the folder itself is created; a text flag counts as false.
    const std::string deep = root_ + "/a/b";
    clsMultiVar deepCreate = Options({{u"Path", deep.c_str()}});
    deepCreate.AddInteger(UniString(u"CreatePath"), 1, true);
    // Only the last level is created, so a missing parent "a" makes it fail; rfind with position 0
    // checks the prefix before the system's reason.
    EXPECT_EQ(Export("T::C", deepCreate, false)
                  .rfind("ERROR: File_Export: Could not create Folder '" + Win(deep) + "': ", 0),
              0u);
    EXPECT_FALSE(fs::exists(root_ + "/a"));
    // "Untitled.pdf" exists since the export above, and MakeUnique given as the text "1" counts as
    // false, so the name clash is an error.
    EXPECT_EQ(Export("T::C",
                     Options({{u"Path", missing.c_str()}, {u"MakeUnique", "1"}, {u"SaveAs", "Untitled.pdf"}}),
                     false),
              "ERROR: File_Export: A File with the specified File Name already exists in the Folder: " +
                  Win(missing + "/Untitled.pdf"));

    fmx::DataHolder empty;
    clsMultiVar options = Options({{u"Path", out_.c_str()}});
    clsSingleVar result;
    // DoFileExport is called directly on an empty value, since Export reads its value from a
    // field.
    EXPECT_EQ(Utf8(DoFileExport(&result, *empty, &options).Text), "ERROR: File_Export: Container is Empty.");
}

TEST_F(ContainerExportTest, HostFailuresWhileCopying) {
    Streams("T::C", {{"PDF ", std::string(10000, 'p')}});
    // The host's read answers an error code, which the answer shows as 14.
    hostsim::Host::FailCall("FM_BinaryData_GetData", 0, 1);  // an error code from the host
    EXPECT_EQ(Export("T::C"), "ERROR: File_Export: Error reading Data from the Container: 14");
    fs::remove_all(out_);
    // The second run starts from an empty folder.
    fs::create_directories(out_);
    // This failure makes the copy report a write error with no code.
    hostsim::Host::FailCall("FM_BinaryData_GetData", 2, 1);  // a failing call
    EXPECT_EQ(Export("T::C"), "ERROR: File_Export: Error writing Data to File.");
}

}  // namespace
