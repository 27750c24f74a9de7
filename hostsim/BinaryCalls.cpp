// The host's binary-data calls: a container's typed streams.

#include <algorithm>
#include <cstring>

#include "hostsdk/HostCalls.h"
#include "hostsim/HostObjects.h"

using namespace hostsim;

namespace {

// These codes are returned by GetData and Add. GetType and GetSize instead put kErrorGeneral into
// the error record.
constexpr fmx::ErrorCode kNameExists = 12;
constexpr fmx::ErrorCode kOutOfRange = 14;

// The sign is tested before the cast, so a negative int32 never turns into a huge size_t that
// would pass the bound.
bool ValidIndex(const BinaryObj* b, int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < b->streams.size();
}

}  // namespace

extern "C" {

// Each call first asks Fails with its own name. When Fails returns true, the call returns its
// fallback value and does not touch the object.
fmx::BinaryData* FM_BinaryData_Constructor1(fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_Constructor1", error)) return nullptr;
    return To(new BinaryObj);
}

void FM_BinaryData_Delete(fmx::BinaryData* self, fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_Delete", error)) return;
    delete Of(self);
}

// On self-assignment nothing is done. Otherwise every stream of self is replaced by a copy of
// source's streams.
void FM_BinaryData_operatorAS(fmx::BinaryData* self, const fmx::BinaryData* source, fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_operatorAS", error)) return;
    if (self != source) *Of(self) = *Of(source);
}

int32_t FM_BinaryData_GetCount(const fmx::BinaryData* self, fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_GetCount", error)) return 0;
    return static_cast<int32_t>(Of(self)->streams.size());
}

// Returns Find's result for the type code. When Fails trips, it returns -1.
int32_t FM_BinaryData_GetIndex(const fmx::BinaryData* self, const fmx::QuadChar* type,
                               fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_GetIndex", error)) return -1;
    return Of(self)->Find(Of(type)->code);
}

// An index out of range sets kErrorGeneral and leaves *type as it was.
void FM_BinaryData_GetType(const fmx::BinaryData* self, int32_t index, fmx::QuadChar* type,
                           fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_GetType", error)) return;
    const BinaryObj* b = Of(self);
    if (!ValidIndex(b, index)) {
        error.code = fmx::kErrorGeneral;
        return;
    }
    Of(type)->code = b->streams[index].type;
}

uint32_t FM_BinaryData_GetSize(const fmx::BinaryData* self, int32_t index, fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_GetSize", error)) return 0;
    const BinaryObj* b = Of(self);
    if (!ValidIndex(b, index)) {
        error.code = fmx::kErrorGeneral;
        return 0;
    }
    return static_cast<uint32_t>(b->streams[index].bytes.size());
}

// The bound is written as amount > size - offset so that offset + amount cannot overflow. For
// example, with size 10, offset 8 and amount 3: 3 > 2, so kOutOfRange. An amount of 0 copies
// nothing.
fmx::ErrorCode FM_BinaryData_GetData(const fmx::BinaryData* self, int32_t index, uint32_t offset,
                                     uint32_t amount, void* buffer, fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_GetData", error)) return kOutOfRange;
    const BinaryObj* b = Of(self);
    if (!ValidIndex(b, index)) return kOutOfRange;
    const auto& bytes = b->streams[index].bytes;
    if (offset > bytes.size() || amount > bytes.size() - offset) return kOutOfRange;
    if (amount) std::memcpy(buffer, bytes.data() + offset, amount);
    return 0;
}

// A type code already present is refused, so each code occurs at most once. Streams keep the order
// they were added in. An amount of 0 stores an empty stream without reading buffer.
fmx::ErrorCode FM_BinaryData_Add(fmx::BinaryData* self, const fmx::QuadChar* type, uint32_t amount,
                                 const void* buffer, fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_Add", error)) return kOutOfRange;
    BinaryObj* b = Of(self);
    if (b->Find(Of(type)->code) >= 0) return kNameExists;
    Stream s;
    s.type = Of(type)->code;
    if (amount) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        s.bytes.assign(p, p + amount);
    }
    b->streams.push_back(std::move(s));
    return 0;
}

// Erasing shifts every later stream down one index, so indexes taken before the call no longer
// match. The call returns false when the type is absent.
bool FM_BinaryData_Remove(fmx::BinaryData* self, const fmx::QuadChar* type, fmx::ErrorRecord& error) {
    if (Fails("FM_BinaryData_Remove", error)) return false;
    BinaryObj* b = Of(self);
    int index = b->Find(Of(type)->code);
    if (index < 0) return false;
    b->streams.erase(b->streams.begin() + index);
    return true;
}

}  // extern "C"
