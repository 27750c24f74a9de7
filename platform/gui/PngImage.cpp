/*
 * Decodes a PNG byte buffer into RGBA pixels in three passes. It walks the chunks, checking each
 * CRC, to collect the header, palette, transparency and image data. It inflates that data with
 * zlib into filtered rows. It then undoes the row filters in place and widens each pixel to four
 * bytes. Any unexpected value makes it answer false.
 */
#include "gui/PngImage.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace gui {

namespace {

std::uint32_t ReadBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The Paeth predictor picks whichever neighbour (left a, above b, upper left c) is nearest to a +
// b - c, with ties going to a, then b. For a=10, b=20, c=15: p=15, distances 5, 5 and 0, so c.
int Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The largest picture accepted, so that a damaged header cannot ask for a huge buffer.
constexpr std::uint32_t kMaxSide = 8192;

}  // namespace

bool PngImage::Decode(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    std::uint32_t width = 0, height = 0;
    int colorType = -1;
    std::vector<std::uint8_t> compressed;
    std::vector<std::array<std::uint8_t, 4>> palette;
    bool ended = false;
    std::size_t pos = 8;
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so 12
    // bytes besides the data. The loop stops at IEND or when fewer than 12 bytes remain.
    while (pos + 12 <= bytes.size() && !ended) {
        std::uint32_t length = ReadBE32(&bytes[pos]);
        // Written as a subtraction, which cannot overflow because the loop condition guarantees
        // pos + 12 fits. The data and CRC must lie inside the buffer.
        if (length > bytes.size() - pos - 12) return false;
        const std::uint8_t* type = &bytes[pos + 4];
        const std::uint8_t* data = &bytes[pos + 8];
        std::uint32_t crc = ReadBE32(data + length);
        // The CRC covers the type and the data (length + 4 bytes) but not the length field.
        if (crc != crc32(crc32(0, nullptr, 0), type, length + 4)) return false;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13) return false;
            width = ReadBE32(data);
            height = ReadBE32(data + 4);
            int depth = data[8];
            colorType = data[9];
            if (depth != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0) return false;
            if (colorType != 0 && colorType != 2 && colorType != 3 && colorType != 4 && colorType != 6)
                return false;
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            // Three bytes per entry, at most 256 entries, and each entry is opaque until a tRNS
            // chunk says otherwise.
            if (length % 3 != 0 || length / 3 > 256) return false;
            palette.clear();
            for (std::uint32_t i = 0; i < length; i += 3)
                palette.push_back({data[i], data[i + 1], data[i + 2], 255});
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            // Transparency is taken only for palette pictures and only for entries already read,
            // so a tRNS before PLTE, or one for another colour type, changes nothing.
            if (colorType == 3)
                for (std::uint32_t i = 0; i < length && i < palette.size(); ++i) palette[i][3] = data[i];
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // Image data may be split over several IDAT chunks; they are joined before inflating.
            compressed.insert(compressed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        pos += 12 + length;
    }
    // Unknown chunks were skipped. The picture still needs IEND, IHDR and, for palette pictures, a
    // palette.
    if (!ended || colorType < 0 || (colorType == 3 && palette.empty())) return false;

    int channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 3 ? 1 : colorType == 4 ? 2 : 4;
    std::size_t stride = std::size_t(width) * channels;
    // Each row carries one filter-type byte before its samples. RGB at width 10 gives stride 30
    // and rows of 31 bytes, and the inflated size must match exactly.
    std::vector<std::uint8_t> raw((stride + 1) * height);
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, compressed.data(), compressed.size()) != Z_OK ||
        rawSize != raw.size())
        return false;

    // Undo the row filters in place.
    std::vector<std::uint8_t> previous(stride, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = &raw[y * (stride + 1)];
        int filter = row[0];
        std::uint8_t* line = row + 1;
        for (std::size_t x = 0; x < stride; ++x) {
            // a and c are the same channel one pixel to the left, or 0 at the start of the row.
            // The first row's above row is all zeros.
            int a = x >= std::size_t(channels) ? line[x - channels] : 0;
            int b = previous[x];
            int c = x >= std::size_t(channels) ? previous[x - channels] : 0;
            int add;
            switch (filter) {
                case 0:
                    add = 0;
                    break;
                case 1:
                    add = a;
                    break;
                case 2:
                    add = b;
                    break;
                case 3:
                    // Integer division floors the average, and the uint8 cast below wraps each sum
                    // modulo 256.
                    add = (a + b) / 2;
                    break;
                case 4:
                    add = Paeth(a, b, c);
                    break;
                default:
                    return false;
            }
            line[x] = static_cast<std::uint8_t>(line[x] + add);
        }
        // The reconstructed row, not the filtered bytes, becomes the next row's above row.
        std::memcpy(previous.data(), line, stride);
    }

    Pixels.assign(std::size_t(width) * height * 4, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* line = &raw[y * (stride + 1) + 1];
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* out = &Pixels[(std::size_t(y) * width + x) * 4];
            const std::uint8_t* in = line + std::size_t(x) * channels;
            switch (colorType) {
                case 0:
                    out[0] = out[1] = out[2] = in[0];
                    out[3] = 255;
                    break;
                case 4:
                    out[0] = out[1] = out[2] = in[0];
                    out[3] = in[1];
                    break;
                case 2:
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    out[3] = 255;
                    break;
                case 6:
                    std::memcpy(out, in, 4);
                    break;
                case 3:
                    if (in[0] >= palette.size()) return false;
                    std::memcpy(out, palette[in[0]].data(), 4);
                    break;
            }
        }
    }
    // Width and Height change only once every pixel has been converted.
    Width = static_cast<int>(width);
    Height = static_cast<int>(height);
    return true;
}

}  // namespace gui
