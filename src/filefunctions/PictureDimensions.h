#pragma once

#include <cstddef>
#include <cstdint>

// The width and height that a container's 'SIZE' stream records for a JPEG or GIF picture, read from
// the picture's own header. A dimension that cannot be read is 50. Never reads outside the bytes
// given. Any thread.

struct stcPictureDimensions {
    uint16_t Width = 50;
    uint16_t Height = 50;
};

// The number of lines and samples per line of the first baseline start-of-frame segment (0xFF 0xC0);
// other frame kinds are not recognised.
stcPictureDimensions JpegDimensions(const uint8_t* bytes, size_t count);

// The logical screen size of the GIF header (little-endian at offsets 6 and 8).
stcPictureDimensions GifDimensions(const uint8_t* bytes, size_t count);

// The 4 bytes of a 'SIZE' stream: width, then height, each unsigned 16-bit big-endian.
void SizeStreamBytes(const stcPictureDimensions& dimensions, uint8_t out[4]);
