#include "message/AttachmentSpec.h"

#include <gtest/gtest.h>

#include <string>

#include "MessageSandbox.h"

namespace {

UniString U8(const std::string& text) {
    return UniString(text.c_str(), ucsUTF8);
}

// How an attachment line splits: a display name before the first "=" only when that text does not
// start a path; a path holding "=" is always the whole path.
TEST(AttachmentSpec, ALineIsANameAndAPathOnlyWhenItsHeadIsNoPath) {
    const struct {
        const char* spec;
        const char* name;
        const char* path;
    } cases[] = {
        {"Report=/tmp/r.pdf", "Report", "/tmp/r.pdf"},
        {"Report=C:\\Data\\r.pdf", "Report", "C:\\Data\\r.pdf"},
        {"/tmp/Zm9v=/by.txt", "", "/tmp/Zm9v=/by.txt"},
        {"/tmp/a=b.txt", "", "/tmp/a=b.txt"},
        {"C:\\x=y\\f.txt", "", "C:\\x=y\\f.txt"},
        {"c:=f.txt", "", "c:=f.txt"},
        {"\\\\server\\share\\a=b.txt", "", "\\\\server\\share\\a=b.txt"},
        {"~/a=b.txt", "", "~/a=b.txt"},
        // The host's own reference forms, whose path may be relative to the database's folder.
        {"file:a=b.pdf", "", "file:a=b.pdf"},
        {"FileWin:/C:/x=y.pdf", "", "FileWin:/C:/x=y.pdf"},
        {"imagemac:Pics=/p.png", "", "imagemac:Pics=/p.png"},
        {"=/tmp/r.pdf", "", "/tmp/r.pdf"},
        {"Report=", "Report", ""},
        {"/tmp/r.pdf", "", "/tmp/r.pdf"},
        {"Filed: Q3=/tmp/r.pdf", "Filed: Q3", "/tmp/r.pdf"},
        // A name holding "/" (a date) before a path: a name again. Before a text that does not begin
        // as a path, the "/" makes the whole line a path.
        {"Invoice 05/2024=/tmp/i.pdf", "Invoice 05/2024", "/tmp/i.pdf"},
        {"Q1/Q2 report=C:\\Data\\r.pdf", "Q1/Q2 report", "C:\\Data\\r.pdf"},
        {"Q1/Q2=file:r.pdf", "Q1/Q2", "file:r.pdf"},
        {"a/b=c.txt", "", "a/b=c.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        UniString name, path;
        SplitAttachmentSpec(U8(c.spec), &name, &path);
        EXPECT_EQ(Utf8(name), c.name);
        EXPECT_EQ(Utf8(path), c.path);
    }
}

// An attachment line made for a file under a name reads back as that name and that file; a name that
// cannot stand before a path (holding "=", or reading as a path) leaves the path alone.
TEST(AttachmentSpec, AMadeLineSplitsBackIntoItsNameAndPath) {
    const struct {
        const char* name;
        const char* path;
        const char* spec;
        const char* nameBack;
    } cases[] = {
        {"r.pdf", "/tmp/Zm9v=/r.pdf", "r.pdf=/tmp/Zm9v=/r.pdf", "r.pdf"},
        {"f.txt", "C:\\x=y\\f.txt", "f.txt=C:\\x=y\\f.txt", "f.txt"},
        {"a=b.txt", "/tmp/a=b.txt", "/tmp/a=b.txt", ""},
        {"C:", "/tmp/C:", "/tmp/C:", ""},
        {"file:x", "/tmp/file:x", "/tmp/file:x", ""},
        {"", "/tmp/a=b.txt", "=/tmp/a=b.txt", ""},
        {"Invoice 05/2024", "/tmp/i.pdf", "Invoice 05/2024=/tmp/i.pdf", "Invoice 05/2024"},
        {"/x", "/tmp/i.pdf", "/tmp/i.pdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.path);
        const UniString spec = MakeAttachmentSpec(U8(c.name), U8(c.path));
        EXPECT_EQ(Utf8(spec), c.spec);
        UniString name, path;
        SplitAttachmentSpec(spec, &name, &path);
        EXPECT_EQ(Utf8(name), c.nameBack);
        EXPECT_EQ(Utf8(path), c.path);
    }
}

// A line whose head holds "/" and that names an existing file or folder as a whole stays that path,
// even where the text after its "=" begins as a path; the same line names the file after the "="
// once the whole is gone.
class AttachmentSpecFiles : public MessageSandbox {};

TEST_F(AttachmentSpecFiles, APathThatExistsAsAWholeWinsOverANameHoldingASlash) {
    std::filesystem::create_directories(root_ + "/home/a=/b");
    const std::string line = "~/a=/b";
    UniString name, path;
    SplitAttachmentSpec(U8(line), &name, &path);
    EXPECT_EQ(Utf8(name), "");
    EXPECT_EQ(Utf8(path), line);
    std::filesystem::remove_all(root_ + "/home/a=");
    SplitAttachmentSpec(U8(line), &name, &path);
    EXPECT_EQ(Utf8(name), "~/a");
    EXPECT_EQ(Utf8(path), "/b");
}

}  // namespace
