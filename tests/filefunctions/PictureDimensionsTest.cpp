// The picture sizes of the 'SIZE' stream, on whole and cut-off headers: every unreadable dimension is
// 50 and nothing is read past the bytes given (the sanitizer build checks the latter).

#include "filefunctions/PictureDimensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PictureDimensions, JpegHeadersWholeAndCutOff) {
    struct Case {
        std::vector<uint8_t> bytes;
        int width, height;
    };
    const Case cases[] = {
        {{}, 50, 50},
        {{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04}, 0x0304, 0x0102},
        // Cut off inside the frame: the height is read, the width is not.
        {{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03}, 50, 0x0102},
        // Cut off right after the marker.
        {{0xFF, 0xD8, 0xFF, 0xC0}, 50, 50},
        // A segment length that points past the end.
        {{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0xC0, 0, 0x11, 8, 0, 9, 0, 9}, 50, 50},
        // A 0xC0 that does not follow 0xFF is no frame.
        {{0xC0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}, 50, 50},
        // Progressive frames are not recognised.
        {{0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04}, 50, 50},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> copy = c.bytes;  // exactly as long as the case, for the sanitizer
        stcPictureDimensions d = JpegDimensions(copy.data(), copy.size());
        EXPECT_EQ(d.Width, c.width) << c.bytes.size();
        EXPECT_EQ(d.Height, c.height) << c.bytes.size();
    }
}

TEST(PictureDimensions, GifScreenSizeAndSizeStreamBytes) {
    const std::string gif = "GIF89a\x34\x12\x78\x56";
    stcPictureDimensions d = GifDimensions(reinterpret_cast<const uint8_t*>(gif.data()), gif.size());
    EXPECT_EQ(d.Width, 0x1234);
    EXPECT_EQ(d.Height, 0x5678);
    d = GifDimensions(reinterpret_cast<const uint8_t*>(gif.data()), 7);
    EXPECT_EQ(d.Width, 50);
    EXPECT_EQ(d.Height, 50);

    uint8_t bytes[4];
    SizeStreamBytes({0x1234, 0x5678}, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
}

}  // namespace
