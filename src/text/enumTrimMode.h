#pragma once

#include <cstdint>

// How UniStringList::Split trims each piece it makes. Any other number trims nothing.
enum enumTrimMode : std::int32_t {
    tmNone = 0,   // no trimming
    tmBoth = 1,   // UniString::Trim
    tmLeft = 2,   // UniString::TrimLeft
    tmRight = 3,  // UniString::TrimRight
};
