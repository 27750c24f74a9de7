// The PNG reader against libpng, the reference decoder, on pictures of every kind it accepts.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/PngImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the most significant byte first, as PNG stores lengths, sizes and checksums: 13 becomes
// 00 00 00 0D.
void PutBE32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts only the data, but the checksum covers the type and the data, so those two are
// joined in `body` before the checksum is taken.
void Chunk(Bytes& out, const char* type, const Bytes& data) {
    PutBE32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBE32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Picks whichever of left, above and upper-left is nearest to a + b - c, with ties going to a,
// then b. For example, a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c wins.
int Paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// A width x height picture of the colour type with pseudo-random samples, each row filtered with
// the next of the five filters.
Bytes MakePng(int colorType, int width, int height, unsigned seed) {
    // Samples per pixel by colour type: grey 1, RGB 3, palette index 1, grey with alpha 2, RGBA 4.
    int channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 3 ? 1 : colorType == 4 ? 2 : 4;
    std::size_t stride = std::size_t(width) * channels;
    Bytes raw, previous(stride, 0);
    for (int y = 0; y < height; ++y) {
        Bytes line(stride);
        for (auto& sample : line) {
            seed = seed * 1103515245u + 12345u;
            sample = static_cast<std::uint8_t>(seed >> 16);
            // Palette indices stay below 4 because the PLTE chunk below has exactly four entries.
            if (colorType == 3) sample %= 4;
        }
        // Filters 0 to 4 in turn, so ten rows use each filter twice.
        int filter = y % 5;
        raw.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t x = 0; x < stride; ++x) {
            // `a` is the same channel one pixel to the left, or 0 on the first pixel. `b` is the
            // byte above, which is 0 on the first row because `previous` starts zeroed.
            int a = x >= std::size_t(channels) ? line[x - channels] : 0, b = previous[x];
            int c = x >= std::size_t(channels) ? previous[x - channels] : 0;
            int predictor = filter == 0   ? 0
                            : filter == 1 ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                                          : Paeth(a, b, c);
            // Wraps modulo 256, which is the arithmetic the PNG filters use.
            raw.push_back(static_cast<std::uint8_t>(line[x] - predictor));
        }
        // The next row predicts from unfiltered samples, not from the filtered bytes.
        previous = line;
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes compressed(size);
    // `size` enters as the buffer's capacity and leaves as the stream's real length.
    compress(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    compressed.resize(size);

    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    PutBE32(header, width);
    PutBE32(header, height);
    // Bit depth 8, the colour type, then compression, filter and interlace methods, all 0.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(colorType), 0, 0, 0});
    Chunk(png, "IHDR", header);
    if (colorType == 3) {
        Chunk(png, "PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30});
        // Alphas for the first three palette entries; the fourth entry stays opaque.
        Chunk(png, "tRNS", {255, 128, 0});
    }
    // Two data chunks: the reader must join them.
    std::size_t half = compressed.size() / 2;
    Chunk(png, "IDAT", Bytes(compressed.begin(), compressed.begin() + half));
    Chunk(png, "IDAT", Bytes(compressed.begin() + half, compressed.end()));
    Chunk(png, "IEND", {});
    return png;
}

Bytes DecodeWithLibpng(const Bytes& png, int& width, int& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    // With the RGBA format this is width × height × 4 bytes, and a row stride of 0 below means
    // rows are packed.
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

TEST(PngImage, DecodesEveryAcceptedKindAsLibpngDoes) {
    for (int colorType : {0, 2, 3, 4, 6}) {
        // A width of 7 makes rows that are not a multiple of four bytes.
        Bytes png = MakePng(colorType, 7, 10, 1234u + colorType);
        int width = 0, height = 0;
        Bytes expected = DecodeWithLibpng(png, width, height);
        ASSERT_FALSE(expected.empty()) << colorType;
        gui::PngImage image;
        ASSERT_TRUE(image.Decode(png)) << colorType;
        EXPECT_EQ(image.Width, width);
        EXPECT_EQ(image.Height, height);
        EXPECT_EQ(image.Pixels, expected) << "colour type " << colorType;
    }
}

TEST(PngImage, RefusesDamagedAndUnsupportedFiles) {
    Bytes good = MakePng(6, 4, 4, 7);
    gui::PngImage image;
    ASSERT_TRUE(image.Decode(good));

    Bytes badCrc = good;
    // Byte 30 falls in the header chunk's checksum (bytes 29 to 32), after the 8-byte signature
    // and the 13 data bytes that start at 16.
    badCrc[30] ^= 1;  // inside the header chunk
    // IEND takes 12 bytes, so cutting 20 also removes the end of the last data chunk.
    Bytes truncated(good.begin(), good.end() - 20);
    Bytes deep = good;
    deep[24] = 16;  // 16-bit samples
    Bytes interlaced = good;
    interlaced[28] = 1;
    Bytes notPng = good;
    notPng[1] = 'Q';
    for (Bytes* damaged : {&badCrc, &truncated, &deep, &interlaced, &notPng}) {
        // Keep the chunk checksums right for the header edits, so that the reader's own checks refuse them.
        if (damaged == &deep || damaged == &interlaced) {
            // Recomputes the checksum over the 4 type bytes and 13 data bytes (offsets 12 to 28)
            // and stores it big-endian at 29.
            std::uint32_t crc = crc32(0, damaged->data() + 12, 17);
            for (int i = 0; i < 4; ++i) (*damaged)[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
        EXPECT_FALSE(image.Decode(*damaged));
    }
    EXPECT_FALSE(image.Decode(Bytes{}));
}

}  // namespace
