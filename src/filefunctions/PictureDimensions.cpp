/*
 * Reads a picture's width and height from JPEG or GIF bytes and packs them as four bytes for a
 * SIZE stream. A buffer that is too short, or that lacks the needed header, leaves the fields at
 * the type's defaults.
 */
#include "filefunctions/PictureDimensions.h"

stcPictureDimensions JpegDimensions(const uint8_t* bytes, size_t count) {
    stcPictureDimensions dimensions;
    if (bytes == nullptr || count == 0) return dimensions;
    // Walk the markers: a byte after 0xFF names a segment, whose big-endian length skips it.
    size_t i = 0;
    // True just after an 0xFF, so the next byte is read as a marker. 0xD8 carries no length and is
    // stepped over.
    bool afterFF = false;
    bool found = false;
    while (!found && i < count) {
        if (bytes[i] == 0xFF) {
            afterFF = true;
            ++i;
            continue;
        }
        if (afterFF && bytes[i] == 0xC0) {
            found = true;
        } else if (bytes[i] != 0xD8 && i + 2 < count) {
            // The length counts its own two bytes. A marker at 2 with length 16 moves i to 18, and
            // the ++i below moves it to 19, just past the segment.
            i += static_cast<size_t>(bytes[i + 1]) * 256 + bytes[i + 2];
        }
        afterFF = false;
        ++i;
    }
    if (!found) return dimensions;
    // Past the segment's length and the sample precision: lines, then samples per line.
    i += 3;
    // For FF C0 00 11 08 01 E0 02 80, Height is 480 and Width is 640.
    if (i + 1 < count) dimensions.Height = static_cast<uint16_t>(bytes[i] * 256 + bytes[i + 1]);
    i += 2;
    if (i + 1 < count) dimensions.Width = static_cast<uint16_t>(bytes[i] * 256 + bytes[i + 1]);
    return dimensions;
}

stcPictureDimensions GifDimensions(const uint8_t* bytes, size_t count) {
    stcPictureDimensions dimensions;
    if (bytes == nullptr) return dimensions;
    // GIF keeps the width at bytes 6-7 and the height at bytes 8-9, low byte first.
    if (count >= 8) dimensions.Width = static_cast<uint16_t>(bytes[6] + bytes[7] * 256);
    if (count >= 10) dimensions.Height = static_cast<uint16_t>(bytes[8] + bytes[9] * 256);
    return dimensions;
}

void SizeStreamBytes(const stcPictureDimensions& dimensions, uint8_t out[4]) {
    out[0] = static_cast<uint8_t>(dimensions.Width >> 8);
    out[1] = static_cast<uint8_t>(dimensions.Width & 0xFF);
    out[2] = static_cast<uint8_t>(dimensions.Height >> 8);
    // Width 640 and height 480 give the bytes 02 80 01 E0.
    out[3] = static_cast<uint8_t>(dimensions.Height & 0xFF);
}
