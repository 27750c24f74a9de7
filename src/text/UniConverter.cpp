/*
 * Converts between an 8-bit charset and UTF-16 through mappings read from an embedded table.
 * GetUniConverter keeps one UniConverter per charset in a locked chain and loads it on the first
 * request. LoadCharsetTable appends one stcCharMapEntry per table record and indexes it by its
 * first byte and first unit. ToUnicode and FromUnicode start at the index entry for the first
 * input value, and the first entry whose Mapping matches writes the output. Range entries add the
 * input's distance from its low end to the output's low end.
 */
#include "text/UniConverter.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "os/EmbeddedResources.h"
#include "os/RecordedMutex.h"

namespace {

// A range entry's offset: the read units' distances from the range's low end, InBits each, as one
// number of 128 bits (the higher ones drop off), without a 128-bit type (32-bit targets have none).
struct Offset {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    // The offset shifted left by bits (0 < bits < 64) with add added.
    void ShiftIn(int bits, std::uint64_t add) {
        // With bits 8 and offsets 1 then 2, low becomes 1, then 0x100 + 2 = 0x102. The compare
        // after the add catches a carry out of low.
        high = (high << bits) | (low >> (64 - bits));
        low <<= bits;
        low += add;
        if (low < add) ++high;
    }
};

// The head of the process-wide chain, and the lock that guards the chain's changes.
UniConverter* gUniConverters = nullptr;
os::Mutex gUniConvertersLock;

// The low 64 bits of the offset shifted right by bits (0 once all 128 are shifted out).
std::uint64_t ShiftRight(const Offset& value, int bits) {
    if (bits >= 128) return 0;
    if (bits >= 64) return value.high >> (bits - 64);
    // Taken apart because shifting high left by 64 is undefined for a 64-bit value.
    if (bits == 0) return value.low;
    return (value.low >> bits) | (value.high << (64 - bits));
}

const char* TableName(int charset) {
    switch (charset) {
        case 2:
            return "CS_ISO_8859_1";
        case 3:
            return "CS_MacRoman";
        case 4:
            return "CS_ISO_8859_2";
        case 5:
            return "CS_MacCentEurope";
        default:
            return nullptr;
    }
}

// Shared by both directions: `In` is the sequence type read, `Out` the one written.
template <typename In, typename Out, int InBits, int OutBits>
struct Mapping {
    // Per-position low ends of the read sequence, or the exact values of a single entry.
    const In* low;
    // High ends; read only when range is true.
    const In* high;
    int inCount;
    const Out* outLow;
    int outCount;
    bool range;

    bool Matches(const In* in, int available) const {
        if (inCount > available) return false;
        for (int i = 0; i < inCount; ++i) {
            // Each position is checked on its own, so a range entry matches any combination of
            // values within its bounds.
            if (range ? (in[i] < low[i] || in[i] > high[i]) : in[i] != low[i]) return false;
        }
        return true;
    }

    // Writes min(room, outCount) units of output; answers how many.
    int Write(const In* in, Out* out, int room) const {
        // Output is cut to room, while the caller still reports the whole input sequence as
        // consumed.
        const int n = room < outCount ? room : outCount;
        Offset offset;
        // Offsets accumulate with the first value most significant. Bytes 0x41..0x5A mapped from
        // unit 0x0041 turn 0x43 into offset 2 and unit 0x0043.
        if (range) {
            for (int i = 0; i < inCount; ++i) offset.ShiftIn(InBits, static_cast<std::uint64_t>(in[i] - low[i]));
        }
        // Only the unit's own bits of the sum are kept, so 64 bits of it are enough.
        for (int j = 0; j < n; ++j) {
            // Unit j takes the offset's bits for its place; the last unit takes the lowest.
            const std::uint64_t add = ShiftRight(offset, OutBits * (outCount - 1 - j));
            out[j] = static_cast<Out>(static_cast<std::uint64_t>(outLow[j]) + add);
        }
        return n;
    }
};

}  // namespace

UniConverter::~UniConverter() {
    while (FirstEntry != nullptr) {
        stcCharMapEntry* next = FirstEntry->Next;
        delete FirstEntry;
        FirstEntry = next;
    }
}

bool UniConverter::AddEntry() {
    auto* entry = new (std::nothrow) stcCharMapEntry();
    if (entry == nullptr) return false;
    if (LastEntry == nullptr) {
        FirstEntry = entry;
    } else {
        LastEntry->Next = entry;
    }
    LastEntry = entry;
    return true;
}

bool UniConverter::LoadCharsetTable(int charset) {
    const char* name = TableName(charset);
    if (name == nullptr) return false;
    const auto table = os::EmbeddedResources::Find(name);
    if (table.empty()) return false;
    // Set once the table exists, even if the size check below then fails.
    CharSetId = charset;
    if (table.size() < 6) return false;

    // Records are little-endian 16-bit words, and an odd last byte is ignored. Each record holds
    // kind, byte count and unit count, then the low bytes and units, and for a range also the high
    // bytes and units.
    const std::size_t words = table.size() / 2;
    auto word = [&](std::size_t i) -> unsigned { return table[2 * i] | (table[2 * i + 1] << 8); };
    std::size_t pos = 0;
    while (pos < words) {
        const unsigned kind = word(pos);
        if (kind == 0) break;
        if (kind != stcCharMapEntry::kSingle && kind != stcCharMapEntry::kRange) {
            // An unknown kind skips only its own word.
            ++pos;
            continue;
        }
        if (pos + 3 > words) break;
        const unsigned nB = word(pos + 1), nU = word(pos + 2);
        const std::size_t ends = kind == stcCharMapEntry::kRange ? 2 : 1;
        const std::size_t size = 3 + ends * (nB + nU);
        if (pos + size > words) break;
        const std::size_t first = pos;
        pos += size;
        // pos is already past the record, so an empty or oversized record is skipped whole.
        if (nB == 0 || nU == 0 || nB > stcCharMapEntry::kMaxSequence || nU > stcCharMapEntry::kMaxSequence) {
            continue;
        }
        if (!AddEntry()) break;
        stcCharMapEntry& e = *LastEntry;
        e.Kind = static_cast<std::uint8_t>(kind);
        e.ByteCount = static_cast<std::uint8_t>(nB);
        e.UnitCount = static_cast<std::uint8_t>(nU);
        std::size_t at = first + 3;
        for (unsigned i = 0; i < nB; ++i) e.Bytes[i] = static_cast<std::uint8_t>(word(at++));
        for (unsigned i = 0; i < nU; ++i) e.Units[i] = static_cast<char16_t>(word(at++));
        if (kind == stcCharMapEntry::kRange) {
            for (unsigned i = 0; i < nB; ++i) e.HighBytes[i] = static_cast<std::uint8_t>(word(at++));
            for (unsigned i = 0; i < nU; ++i) e.HighUnits[i] = static_cast<char16_t>(word(at++));
            // The counter is unsigned, so a range ending at 255 or 65535 stops without wrapping.
            // Filled slots are kept, so each index holds the first entry in table order that
            // covers it.
            for (unsigned b = e.Bytes[0]; b <= e.HighBytes[0]; ++b) {
                if (ByteIndex[b] == nullptr) ByteIndex[b] = &e;
            }
            for (unsigned u = e.Units[0]; u <= e.HighUnits[0]; ++u) {
                if (UnitIndex[u] == nullptr) UnitIndex[u] = &e;
            }
        } else {
            if (ByteIndex[e.Bytes[0]] == nullptr) ByteIndex[e.Bytes[0]] = &e;
            if (UnitIndex[e.Units[0]] == nullptr) UnitIndex[e.Units[0]] = &e;
        }
    }
    return true;
}

int UniConverter::ToUnicode(const unsigned char* in, char16_t* out, int* count) const {
    return ToUnicode(in, stcCharMapEntry::kMaxSequence, out, count);
}

int UniConverter::ToUnicode(const unsigned char* in, int available, char16_t* out, int* count) const {
    if (count == nullptr) return 0;
    const int room = *count;
    *count = 0;
    // *count is zeroed first, so every failure reports no units written.
    if (in == nullptr || out == nullptr || room <= 0 || available <= 0 || in[0] == 0) return 0;
    // Following Next from the indexed entry visits it and every later entry in table order.
    // Earlier entries cannot cover in[0], and the first match wins.
    for (const stcCharMapEntry* e = ByteIndex[in[0]]; e != nullptr; e = e->Next) {
        const Mapping<std::uint8_t, char16_t, 8, 16> m{
            e->Bytes, e->HighBytes, e->ByteCount, e->Units, e->UnitCount, e->Kind == stcCharMapEntry::kRange};
        if (!m.Matches(in, available)) continue;
        *count = m.Write(in, out, room);
        // Answers the input consumed, not the units written.
        return e->ByteCount;
    }
    return 0;
}

int UniConverter::FromUnicode(const char16_t* in, char* out, int* count) const {
    return FromUnicode(in, stcCharMapEntry::kMaxSequence, out, count);
}

int UniConverter::FromUnicode(const char16_t* in, int available, char* out, int* count) const {
    if (count == nullptr) return 0;
    const int room = *count;
    *count = 0;
    if (in == nullptr || out == nullptr || room <= 0 || available <= 0 || in[0] == 0) return 0;
    for (const stcCharMapEntry* e = UnitIndex[in[0]]; e != nullptr; e = e->Next) {
        const Mapping<char16_t, std::uint8_t, 16, 8> m{
            e->Units, e->HighUnits, e->UnitCount, e->Bytes, e->ByteCount, e->Kind == stcCharMapEntry::kRange};
        if (!m.Matches(in, available)) continue;
        *count = m.Write(in, reinterpret_cast<std::uint8_t*>(out), room);
        return e->UnitCount;
    }
    return 0;
}

UniConverter* GetUniConverter(int charset) {
    if (charset < 2 || charset > 5) return nullptr;
    // The lock is held across loading, so two threads asking for one charset create it only once.
    std::lock_guard<os::Mutex> lock(gUniConvertersLock);
    UniConverter** link = &gUniConverters;
    // link ends on the last Next pointer, where a new converter is appended.
    for (; *link != nullptr; link = &(*link)->Next) {
        if ((*link)->CharSetId == charset) return *link;
    }
    auto* converter = new (std::nothrow) UniConverter();
    if (converter == nullptr) return nullptr;
    // A converter that fails to load is not kept, so a later call tries again.
    if (!converter->LoadCharsetTable(charset)) {
        delete converter;
        return nullptr;
    }
    *link = converter;
    return converter;
}

void FreeUniConverters() {
    std::lock_guard<os::Mutex> lock(gUniConvertersLock);
    while (gUniConverters != nullptr) {
        UniConverter* next = gUniConverters->Next;
        delete gUniConverters;
        gUniConverters = next;
    }
}
