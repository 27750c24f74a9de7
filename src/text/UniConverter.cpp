#include "text/UniConverter.h"

#include <cstring>
#include <mutex>
#include <new>

#include "os/EmbeddedResources.h"
#include "os/RecordedMutex.h"

namespace {

using Offset = unsigned __int128;

// The head of the process-wide chain, and the lock that guards the chain's changes.
UniConverter* gUniConverters = nullptr;
os::Mutex gUniConvertersLock;

Offset ShiftRight(Offset value, int bits) {
    return bits >= 128 ? 0 : value >> bits;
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
    const In* low;
    const In* high;
    int inCount;
    const Out* outLow;
    int outCount;
    bool range;

    bool Matches(const In* in, int available) const {
        if (inCount > available) return false;
        for (int i = 0; i < inCount; ++i) {
            if (range ? (in[i] < low[i] || in[i] > high[i]) : in[i] != low[i]) return false;
        }
        return true;
    }

    // Writes min(room, outCount) units of output; answers how many.
    int Write(const In* in, Out* out, int room) const {
        const int n = room < outCount ? room : outCount;
        Offset offset = 0;
        if (range) {
            for (int i = 0; i < inCount; ++i)
                offset = (offset << InBits) + static_cast<Offset>(in[i] - low[i]);
        }
        for (int j = 0; j < n; ++j) {
            const Offset add = ShiftRight(offset, OutBits * (outCount - 1 - j));
            out[j] = static_cast<Out>(static_cast<Offset>(outLow[j]) + add);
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
    CharSetId = charset;
    if (table.size() < 6) return false;

    const std::size_t words = table.size() / 2;
    auto word = [&](std::size_t i) -> unsigned { return table[2 * i] | (table[2 * i + 1] << 8); };
    std::size_t pos = 0;
    while (pos < words) {
        const unsigned kind = word(pos);
        if (kind == 0) break;
        if (kind != stcCharMapEntry::kSingle && kind != stcCharMapEntry::kRange) {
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
    if (in == nullptr || out == nullptr || room <= 0 || available <= 0 || in[0] == 0) return 0;
    for (const stcCharMapEntry* e = ByteIndex[in[0]]; e != nullptr; e = e->Next) {
        const Mapping<std::uint8_t, char16_t, 8, 16> m{
            e->Bytes, e->HighBytes, e->ByteCount, e->Units, e->UnitCount, e->Kind == stcCharMapEntry::kRange};
        if (!m.Matches(in, available)) continue;
        *count = m.Write(in, out, room);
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
    std::lock_guard<os::Mutex> lock(gUniConvertersLock);
    UniConverter** link = &gUniConverters;
    for (; *link != nullptr; link = &(*link)->Next) {
        if ((*link)->CharSetId == charset) return *link;
    }
    auto* converter = new (std::nothrow) UniConverter();
    if (converter == nullptr) return nullptr;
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
