// The file-reference stream the host stores beside a file in a container.

#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "hostsim/HostObjects.h"

namespace {

// Writes each byte as two uppercase hex digits with spaces between, so an expected stream reads as
// a byte list.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

TEST(FileReference, StreamLayout) {
    using hostsim::BuildFileReferenceStream;
    // Each expectation is a whole stream in hex. The cases cover a full reference, a bare name
    // holding one non-ASCII unit from each of two ranges, and a path holding one such unit.
    EXPECT_EQ(Hex(BuildFileReferenceStream(u"filewin", u"/C:/Data/", u"a.txt")),
              "00 00 00 01 07 3C 33 36 3F 2D 33 34 09 41 32 DA 19 60 DA 1E 3B 2E 3B DA 05 3B 74 2E 22 2E");
    EXPECT_EQ(Hex(BuildFileReferenceStream(u"", u"", u"\u00e9")), "00 00 00 01 00 00 41 32 01 B3");
    EXPECT_EQ(Hex(BuildFileReferenceStream(u"", u"", u"\u0416")), "00 00 00 01 00 00 41 32 01 54 5E 4C");
    // In the path, a unit from 0x80 to 0xFF is quoted from window 0, since window 3 is active there.
    EXPECT_EQ(Hex(BuildFileReferenceStream(u"", u"/\u00e9", u"")), "00 00 00 01 00 02 41 32 DA 5B B3 00");
}

TEST(FileReference, ContainerFromStreamsAddsIt) {
    hostsim::Host& host = hostsim::Host::Instance();
    host.Reset();
    // SetContainerFromStreams answers an empty text on success and a message otherwise; a
    // three-character stream type is refused.
    ASSERT_EQ(host.SetContainerFromStreams("T::C", {{"JPEG", "abc"}}, "cat.jpg", "/C:/Pics/"), "");
    ASSERT_EQ(host.SetContainerFromStreams("T::D", {{"JPG", "abc"}}),
              "a stream type has four characters: JPG");
    // The lowercase lookup finds "T::C", because FindValue matches names in any case.
    const hostsim::DataObj* value = host.FindValue("t::c");
    ASSERT_NE(value, nullptr);
    // The JPEG stream is followed by the added file-reference stream, whose bytes equal the stream
    // built from "filewin", the path and the file name; the value's text is the file name.
    ASSERT_EQ(value->binary.streams.size(), 2u);
    const auto& fnam = value->binary.streams[1].bytes;
    EXPECT_EQ(std::string(fnam.begin(), fnam.end()),
              hostsim::BuildFileReferenceStream(u"filewin", u"/C:/Pics/", u"cat.jpg"));
    EXPECT_EQ(value->text, u"cat.jpg");
}
