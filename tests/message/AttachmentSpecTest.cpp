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

}  // namespace
