/*
 * Tests GetContainerFileInfo, which answers the protocol, path and file name of a container or
 * text value and whether it is by reference, and the BinaryData functions that read and write a
 * container's FNAM stream. Get and GetBinary collect the three output texts and the error text
 * into Info, where an empty error text means success. Values come from the simulated host through
 * Field or TextValue, or from a BinaryDataHolder filled directly with Add. Set tests read their
 * result back through GetBinary, so the get and set paths are checked against each other.
 */
#include "functions/ContainerFileInfo.h"

#include <string>

#include "FunctionsTestSupport.h"

using namespace functions_test;

namespace {

class ContainerFileInfoTest : public FunctionsTest {
protected:
    struct Info {
        std::string error, protocol, path, name;
        // Stays false in GetBinary, which has no by-reference output.
        bool byReference = false;
    };

    // With allowMissing true, a missing name or an empty value is not an error (see
    // MissingInformation).
    static Info Get(const fmx::Data& value, bool allowMissing = true) {
        UniString protocol, path, name;
        Info info;
        info.error =
            Utf8(GetContainerFileInfo(value, &protocol, &path, &name, &info.byReference, allowMissing));
        info.protocol = Utf8(protocol);
        info.path = Utf8(path);
        info.name = Utf8(name);
        return info;
    }

    static Info GetBinary(const fmx::BinaryData& data) {
        UniString protocol, path, name;
        Info info;
        info.error = Utf8(GetContainerFileInfo_BinaryData(data, &protocol, &path, &name, false));
        info.protocol = Utf8(protocol);
        info.path = Utf8(path);
        info.name = Utf8(name);
        return info;
    }

    static fmx::QuadCharHolder Type(const char* code) {
        // Reads exactly four characters, which is why the shorter codes are padded with a space,
        // as in "PDF ".
        return fmx::QuadCharHolder(code[0], code[1], code[2], code[3]);
    }
};

TEST_F(ContainerFileInfoTest, StoredFileGivesItsReference) {
    auto& host = hostsim::Host::Instance();
    ASSERT_EQ(
        host.SetContainerFromStreams("T::Photo", {{"JPEG", "jpeg bytes"}}, "photo.jpg", "/C:/Pictures/2024/"),
        "");
    Info info = Get(*Field("T::Photo"));
    EXPECT_EQ(info.error, "");
    EXPECT_EQ(info.protocol, "filewin");
    // A stored file keeps the path it was stored with in the host's "/C:/.../" form, and
    // byReference stays false.
    EXPECT_EQ(info.path, "/C:/Pictures/2024/");
    EXPECT_EQ(info.name, "photo.jpg");
    EXPECT_FALSE(info.byReference);

    // Outputs not wanted are skipped.
    EXPECT_EQ(Utf8(GetContainerFileInfo(*Field("T::Photo"), nullptr, nullptr, nullptr, nullptr, false)), "");
}

TEST_F(ContainerFileInfoTest, ReferenceLines) {
    struct Case {
        const char* text;
        // The path of a reference comes back in Windows form without a trailing separator except
        // at the drive root: "/C:/a.txt" gives "C:\". In names a backslash becomes "%5C" and a '%'
        // becomes "%25", so "50%25" reads as "50%2525".
        Info expected;
    } cases[] = {
        {"imagewin:/C:/Pictures/cat.jpg", {"", "imagewin", "C:\\Pictures", "cat.jpg", true}},
        {"file:/C:/a.txt\rfilewin:/C:/b.txt", {"", "filewin", "C:\\", "b.txt", true}},  // name order decides
        {"FILEWIN:/C:/x.txt", {"", "FILEWIN", "C:\\", "x.txt", true}},
        // The path is the host's own text: a blank at its end, a "%", a backslash and a colon are
        // parts of names, and only the drive loses its colon.
        {"size:10,10\r  imagemac:/C:/Mac/a.png  ", {"", "imagemac", "C:\\Mac", "a.png  ", true}},
        {"filewin:/C:/Data/back\\slash.txt", {"", "filewin", "C:\\Data", "back%5Cslash.txt", true}},
        {"filewin:/C:/Data/50%25.pdf", {"", "filewin", "C:\\Data", "50%2525.pdf", true}},
        {"filewin:/C:/Q3:/a%2Fb.pdf", {"", "filewin", "C:\\Q3%2F", "a%252Fb.pdf", true}},
        {"just some words", {"No Path Found.", "", "", "", false}},
    };
    auto& host = hostsim::Host::Instance();
    for (const Case& c : cases) {
        // The same field is set again for each case, so no earlier reference carries over.
        host.SetContainerReference("T::Ref", c.text);
        Info info = Get(*Field("T::Ref"));
        EXPECT_EQ(info.error, c.expected.error) << c.text;
        EXPECT_EQ(info.protocol, c.expected.protocol) << c.text;
        EXPECT_EQ(info.path, c.expected.path) << c.text;
        EXPECT_EQ(info.name, c.expected.name) << c.text;
        EXPECT_EQ(info.byReference, c.expected.byReference) << c.text;
    }
    // A plain text value is read the same way.
    EXPECT_EQ(Get(*TextValue("filewin:/C:/t.txt")).name, "t.txt");
}

TEST_F(ContainerFileInfoTest, MissingInformation) {
    auto& host = hostsim::Host::Instance();
    ASSERT_EQ(host.SetContainerFromStreams("T::Data", {{"PDF ", "%PDF"}}), "");
    Info allowed = Get(*Field("T::Data"), true);
    EXPECT_EQ(allowed.error, "");
    EXPECT_EQ(allowed.name, "");
    EXPECT_FALSE(allowed.byReference);
    // The same container fails when a missing name is not allowed.
    EXPECT_EQ(Get(*Field("T::Data"), false).error, "The Container did not have a File Name Stream.");

    fmx::DataHolder empty;
    EXPECT_EQ(Get(*empty, false).error, "Container is empty.");
    // An empty value is an error only when missing information is not allowed.
    EXPECT_EQ(Get(*empty, true).error, "");
}

TEST_F(ContainerFileInfoTest, UnreadableFileNameStreams) {
    fmx::BinaryDataHolder data;
    const uint8_t none[] = {0, 0, 0, 0};
    // A stream of four zero bytes is accepted by Add but yields no reference.
    ASSERT_EQ(data->Add(*Type("FNAM"), sizeof none, none), 0);
    EXPECT_EQ(GetBinary(*data).error, "The FileName Stream did not contain any File References.");

    fmx::BinaryDataHolder cut;
    const uint8_t truncated[] = {0, 0, 0, 1, 7, 0x3C};
    ASSERT_EQ(cut->Add(*Type("FNAM"), sizeof truncated, truncated), 0);
    // This stream ends before its data is complete.
    EXPECT_EQ(GetBinary(*cut).error, "The FileName Stream is incomplete.");

    // The host's read of the stream answers an error code, which the function reports without the
    // code.
    hostsim::Host::FailCall("FM_BinaryData_GetData", 0, 1);  // the host answers an error code
    auto& host = hostsim::Host::Instance();
    ASSERT_EQ(host.SetContainerFromStreams("T::Photo", {{"JPEG", "x"}}, "photo.jpg"), "");
    fmx::DataHolder photo = Field("T::Photo");
    EXPECT_EQ(GetBinary(photo->GetBinaryData()).error, "Error Reading FileName Stream.");
}

TEST_F(ContainerFileInfoTest, FileNamesStayOnePathElement) {
    auto& host = hostsim::Host::Instance();
    ASSERT_EQ(host.SetContainerFromStreams("T::F", {{"FILE", "x"}}, "a/b%c\\d.txt"), "");
    // "a/b%c\d.txt" reads as "a%2Fb%25c%5Cd.txt", so each name stays a single path element.
    EXPECT_EQ(Get(*Field("T::F")).name, "a%2Fb%25c%5Cd.txt");

    fmx::BinaryDataHolder data;
    EXPECT_EQ(Utf8(SetContainerFileInfo_BinaryData(*data, UniString(), UniString(), U("a%2Fb%25c.txt"))), "");
    // A name given already escaped is stored and read back unchanged.
    EXPECT_EQ(GetBinary(*data).name, "a%2Fb%25c.txt");
}

TEST_F(ContainerFileInfoTest, SetWritesANewStream) {
    fmx::BinaryDataHolder data;
    ASSERT_EQ(data->Add(*Type("PDF "), 4, "%PDF"), 0);
    // A blank protocol becomes "filewin", an empty path becomes "/", and the blanks around the
    // name are trimmed; the new FNAM stream is added beside PDF, making a count of 2.
    EXPECT_EQ(Utf8(SetContainerFileInfo_BinaryData(*data, U(" "), UniString(), U(" report.pdf "))), "");
    Info info = GetBinary(*data);
    EXPECT_EQ(info.protocol, "filewin");
    EXPECT_EQ(info.path, "/");
    EXPECT_EQ(info.name, "report.pdf");
    EXPECT_EQ(data->GetCount(), 2);

    // Texts not given are kept from the old stream; the given ones replace it.
    EXPECT_EQ(Utf8(SetContainerFileInfo_BinaryData(*data, UniString(), U("/C:/New/"), UniString())), "");
    info = GetBinary(*data);
    EXPECT_EQ(info.protocol, "filewin");
    EXPECT_EQ(info.path, "/C:/New/");
    EXPECT_EQ(info.name, "report.pdf");
    // Replacing the stream keeps the count at 2 rather than adding a third.
    EXPECT_EQ(data->GetCount(), 2);
}

TEST_F(ContainerFileInfoTest, SetFailures) {
    fmx::BinaryDataHolder data;
    EXPECT_EQ(Utf8(SetContainerFileInfo_BinaryData(*data, U("filewin"), U("/"), UniString())),
              "A File Name was not supplied for the container.");
    // A failed set adds no FNAM stream.
    EXPECT_LT(data->GetIndex(*Type("FNAM")), 0);

    // 300 characters exceed the 255 that fit the stream.
    EXPECT_EQ(Utf8(SetContainerFileInfo_BinaryData(*data, U("filewin"), U("/"), U(std::string(300, 'n')))),
              "FileName is longer than 255 characters and does not fit the FileName Stream.");
    EXPECT_LT(data->GetIndex(*Type("FNAM")), 0);

    hostsim::Host::FailCall("FM_BinaryData_Add", 0, 1);  // answers the host's code 14
    EXPECT_EQ(Utf8(SetContainerFileInfo_BinaryData(*data, U("filewin"), U("/"), U("a.txt"))),
              "There was an error adding the FileName Stream: 14");
}

}  // namespace
