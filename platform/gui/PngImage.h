#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace gui {

// A decoder for the PNG pictures the plug-in ships: 8-bit samples, grey, grey with alpha, RGB,
// RGBA or palette (with transparency), not interlaced. Anything else, and any damaged file, is
// refused. Any thread.
class PngImage {
public:
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;  // Width * Height RGBA quadruples, row by row
    // True when `bytes` held a picture of the supported kind; the fields then hold it.
    bool Decode(std::span<const std::uint8_t> bytes);
};

}  // namespace gui
