// Container import: the streams built for pictures and other files, the picture sizes, the file-name
// reference, the by-reference form and the refusals.

#include "filefunctions/FileImport.h"

#include "FileFuncsTestSupport.h"
#include "functions/ContainerFileInfo.h"

namespace filefuncs_test {
namespace {

// One stream of a container's binary data: its four-character type code and its raw bytes.
struct Stream {
    std::string type, bytes;
};

// Reads every stream of a binary value in index order; a value whose native type is not binary
// gives an empty list.
std::vector<Stream> Streams(const fmx::Data& value) {
    std::vector<Stream> out;
    if (value.GetNativeType() != fmx::kDTBinary) return out;
    const fmx::BinaryData& data = value.GetBinaryData();
    for (int32_t i = 0; i < data.GetCount(); ++i) {
        fmx::QuadCharHolder code;
        data.GetType(i, *code);
        Stream s;
        // Builds the type text from the four characters of the code, so a JPEG stream reads "JPEG"
        // and a blank-padded code keeps its blank.
        for (int j = 0; j < 4; ++j) s.type += static_cast<char>((*code)[j]);
        s.bytes.resize(data.GetSize(i));
        // A zero-size stream skips GetData; the stream of "empty.jpg" is such a case.
        if (!s.bytes.empty()) data.GetData(i, 0, static_cast<uint32_t>(s.bytes.size()), s.bytes.data());
        out.push_back(s);
    }
    return out;
}

std::string Types(const std::vector<Stream>& streams) {
    std::string out;
    // Joins the types with commas in stream order, e.g. "JPEG,SIZE,FNAM".
    for (const Stream& s : streams) out += (out.empty() ? "" : ",") + s.type;
    return out;
}

// Two uppercase digits per byte, high half first: the bytes 0x00 0x40 0x00 0x20 give "00400020".
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Each value becomes one byte, so zeros inside the data stay in the string, where a string literal
// would stop at the first zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// A small baseline JPEG header: start of image, an APP0 segment, then a start-of-frame segment of the
// given kind for a picture 64 wide and 32 high.
std::string Jpeg(int frameKind) {
    // In the frame segment, after its length 0x0011 and precision 8, the height 0x0020 (32) comes
    // before the width 0x0040 (64).
    return Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',       'I',  'F',  0,    1,    1,    0,
                  0,    1,    0,    1,    0,    0,    0xFF, frameKind, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00,
                  0x40, 0x03, 1,    0x22, 0,    2,    0x11, 1,         3,    0x11, 1,    0xFF, 0xD9});
}

class FileImportTest : public FileFuncsTest {
protected:
    // Imports with the parameters; answers the error text, the result in result_.
    std::string Import(std::initializer_list<std::pair<const char*, std::string>> items,
                       int byReference = 0) {
        // ByReference is added only when nonzero, so the default call passes no such parameter at
        // all.
        clsMultiVar params = Params(items);
        if (byReference != 0) params.AddInteger(UniString(u"ByReference"), byReference, true);
        // Each call starts from a new, empty holder, so IsEmpty after a refusal speaks only of
        // this call.
        result_.reset();
        result_ = fmx::DataHolder();
        // The error text comes back as UTF-8; an empty text means success.
        return Utf8(DoFileImport(&params, *result_));
    }

    std::string ResultText() const {
        const fmx::Text& text = result_->GetAsText();
        // The buffer is sized in UTF-16 units from GetSize, and GetUnicode is skipped for an empty
        // text.
        std::u16string units(text.GetSize(), u'\0');
        if (!units.empty()) text.GetUnicode(units.data(), 0, static_cast<uint32_t>(units.size()));
        return hostsim::Utf8(units);
    }

    fmx::DataHolder result_;
};

TEST_F(FileImportTest, AJpegGetsItsBytesItsSizeAndItsFileName) {
    std::string jpeg = Jpeg(0xC0);
    std::string path = MakeFile("cat.jpg", jpeg);
    ASSERT_EQ(Import({{"File", path}}), "");
    std::vector<Stream> streams = Streams(*result_);
    ASSERT_EQ(Types(streams), "JPEG,SIZE,FNAM");
    EXPECT_EQ(streams[0].bytes, jpeg);
    // The SIZE stream holds the width and then the height, two big-endian bytes each: 64 is 0040
    // and 32 is 0020.
    EXPECT_EQ(Hex(streams[1].bytes), "00400020");

    UniString protocol, folder, name;
    // The file name reference is read back out of the same binary data that holds the picture.
    EXPECT_EQ(
        Utf8(GetContainerFileInfo_BinaryData(result_->GetBinaryData(), &protocol, &folder, &name, false)),
        "");
    EXPECT_EQ(Utf8(protocol), "filewin");
    EXPECT_EQ(Utf8(folder), "//C:" + root_ + "/files/");
    EXPECT_EQ(Utf8(name), "cat.jpg");
}

TEST_F(FileImportTest, StreamKindsFollowTheExtensionOrTheType) {
    struct Case {
        std::string name, bytes, type, streams, size;
    };
    // A Type parameter overrides the extension and is fitted to four characters: "PDF" gains a
    // blank and "ABCDEF" is cut to "ABCD". The extension match ignores case, and a picture whose
    // size cannot be read gets 50 by 50 (0x32).
    const Case cases[] = {
        // A progressive JPEG has no baseline frame: 50 by 50.
        {"prog.jpeg", Jpeg(0xC2), "", "JPEG,SIZE,FNAM", "00320032"},
        {"photo.JpEg", Jpeg(0xC0), "", "JPEG,SIZE,FNAM", "00400020"},
        // Nine bytes: the width from bytes 6 and 7, no height.
        {"x.gif", Bytes({'G', 'I', 'F', '8', '9', 'a', 0x10, 0x01, 0x05}), "", "GIFf,SIZE,FNAM", "01100032"},
        {"y.GIF", Bytes({'G', 'I', 'F', '8', '9', 'a', 0x02, 0x00, 0x03, 0x00}), "", "GIFf,SIZE,FNAM",
         "00020003"},
        {"pic.png", "\x89PNG", "", "FILE,FNAM", ""},
        {"noext", "abc", "", "FILE,FNAM", ""},
        {"empty.jpg", "", "", "JPEG,SIZE,FNAM", "00320032"},
        {"doc.jpg", Jpeg(0xC0), "PDF", "PDF ,FNAM", ""},
        {"doc.bin", "abc", "ABCDEF", "ABCD,FNAM", ""},
    };
    for (const Case& c : cases) {
        std::string path = MakeFile(c.name, c.bytes);
        ASSERT_EQ(Import({{"File", path}, {"Type", c.type}}), "") << c.name;
        std::vector<Stream> streams = Streams(*result_);
        EXPECT_EQ(Types(streams), c.streams) << c.name;
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(streams[0].bytes, c.bytes) << c.name;
        // The size is compared only where a case names one and a second stream exists.
        if (!c.size.empty() && streams.size() > 1) {
            EXPECT_EQ(Hex(streams[1].bytes), c.size) << c.name;
        }
    }
}

TEST_F(FileImportTest, ByReferenceAnswersAReferenceLineWhateverTheType) {
    std::string picture = MakeFile("pic.png", "\x89PNG");
    ASSERT_EQ(Import({{"File", picture}}, 1), "");
    // By reference, the result is text rather than binary data.
    EXPECT_EQ(result_->GetNativeType(), fmx::kDTText);
    EXPECT_EQ(ResultText(), "imagewin:/C:" + picture);

    std::string text = MakeFile("a.txt", "x");
    ASSERT_EQ(Import({{"File", text}, {"Type", "PDF"}}, 1), "");
    EXPECT_EQ(ResultText(), "filewin:/C:" + text);
}

TEST_F(FileImportTest, RefusalsLeaveTheResultAsItWas) {
    std::string folder = MakeFolder("d");
    std::string big = MakeFile("big.bin", "");
    // 2^31 bytes (2147483648) is the size that must be refused as too large.
    std::filesystem::resize_file(big, std::uintmax_t{1} << 31);
    struct Case {
        std::string file, answer;
    };
    const Case cases[] = {
        {"", "ERROR: File_Import: You must specify the File to Import ('File' parameter)."},
        {folder, "ERROR: File_Import: You cannot specify a Folder to import; you must specify a File."},
        {Path("none.txt"), "ERROR: File_Import: File does not exist."},
        {Path("no/such/a.txt"),
         "ERROR: File_Import: File Name is invalid: One of the Parent Folders does not exist: no"},
        {big, "ERROR: File_Import: File is too large."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Import({{"File", c.file}}), c.answer) << c.file;
        // Every refusal must leave the result holder empty.
        EXPECT_TRUE(result_->IsEmpty()) << c.file;
    }
}

// A kernel file whose size says more than it gives (as those under /sys do) is refused with a reason.
TEST_F(FileImportTest, AFileShorterThanItsSizeIsNamedSo) {
    const std::string file = "/sys/kernel/uevent_seqnum";
    struct stat info;
    // The test runs only where the file's reported size is larger than the bytes it actually
    // gives.
    if (::stat(file.c_str(), &info) != 0 || info.st_size <= static_cast<off_t>(ReadFile(file).size()))
        GTEST_SKIP() << file << " is not a file shorter than its size here";
    EXPECT_EQ(Import({{"File", file}}), "ERROR: File_Import: Could not read the File: It gave fewer bytes than its size.");
    EXPECT_TRUE(result_->IsEmpty());
}

}  // namespace
}  // namespace filefuncs_test
