#pragma once

#include <cstdint>

// One mapping of a charset table: a byte sequence and its UTF-16 unit sequence, or a range of
// both mapped offset for offset. Owned by its UniConverter's entry list.
struct stcCharMapEntry {
    static constexpr int kMaxSequence = 8;
    static constexpr std::uint8_t kSingle = 1;
    static constexpr std::uint8_t kRange = 2;

    std::uint8_t Kind = 0;                      // kSingle or kRange
    std::uint8_t ByteCount = 0;                 // bytes of the byte sequence
    std::uint8_t UnitCount = 0;                 // units of the unit sequence
    std::uint8_t Bytes[kMaxSequence] = {};      // the bytes (a range: its low end)
    std::uint8_t HighBytes[kMaxSequence] = {};  // a range: the high end of each byte, inclusive
    char16_t Units[kMaxSequence] = {};          // the units (a range: its low end)
    char16_t HighUnits[kMaxSequence] = {};      // a range: the high end of each unit, inclusive
    stcCharMapEntry* Next = nullptr;            // the next entry of the converter's list
};
