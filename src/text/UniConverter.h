#pragma once

#include "text/stcCharMapEntry.h"

// A table-driven converter between one single-byte (or multi-byte) charset and UTF-16, loaded
// from an embedded charset table. Never changes once loaded, so any thread may convert with it.
class UniConverter {
public:
    stcCharMapEntry* FirstEntry = nullptr;  // the mappings, in the table's order; owned
    stcCharMapEntry* LastEntry = nullptr;
    stcCharMapEntry* ByteIndex[256] = {};    // first mapping whose first byte is or covers the index
    stcCharMapEntry* UnitIndex[65536] = {};  // first mapping whose first unit is or covers the index
    int CharSetId = -1;                      // the enumUniCharSet number loaded; -1 while none
    UniConverter* Next = nullptr;            // the next converter of the process-wide chain

    UniConverter() = default;
    ~UniConverter();
    UniConverter(const UniConverter&) = delete;
    UniConverter& operator=(const UniConverter&) = delete;

    // Loads the table of charset 2 to 5 ("CS_ISO_8859_1", "CS_MacRoman", "CS_ISO_8859_2",
    // "CS_MacCentEurope"). False for another number, a missing table or one shorter than 6
    // bytes; otherwise reads records up to the end record, a record that does not fit, or a
    // failed allocation, and answers true. Records of more than 8 bytes or units are passed over.
    bool LoadCharsetTable(int charset);
    // Appends a new empty entry to the list; false when it cannot be allocated.
    bool AddEntry();

    // Converts the mapping that begins at `in`: *count gives the room in `out` in units and
    // receives the units written; answers the bytes consumed, 0 when no mapping applies (a first
    // byte 0 included). This form trusts `in` to hold the whole mapping; the second reads at most
    // `available` bytes.
    int ToUnicode(const unsigned char* in, char16_t* out, int* count) const;
    int ToUnicode(const unsigned char* in, int available, char16_t* out, int* count) const;
    // The same from units to bytes: *count in bytes, the answer in units consumed.
    int FromUnicode(const char16_t* in, char* out, int* count) const;
    int FromUnicode(const char16_t* in, int available, char* out, int* count) const;
};

// The converter of charset 2 to 5, created and loaded on first use and kept until
// FreeUniConverters; null when its table cannot be loaded (the next call tries again). Safe to
// call from several threads at once.
UniConverter* GetUniConverter(int charset);
// Deletes every converter. Called once at shutdown, when no conversion is running.
void FreeUniConverters();
