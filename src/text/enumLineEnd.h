#pragma once

#include <cstdint>

// Line-end kinds shared by UniStringList joining and the stream line reader and writer. Functions take
// them as plain int so that any other number can be passed; an unknown number behaves like leNone.
enum enumLineEnd : std::int32_t {
    leNone = 0,  // no line end when joining or writing; any of CR, LF and CR LF when reading
    leCR = 1,    // CR (U+000D)
    leLF = 2,    // LF (U+000A)
    leCRLF = 3,  // CR followed by LF
};
