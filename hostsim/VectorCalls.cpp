// The host's data-vector and row-vector calls.

#include "hostsdk/HostCalls.h"
#include "hostsim/HostObjects.h"

using namespace hostsim;

namespace {

// This is the shared bounds check for the element getters. A position at or past the size, such as
// 3 in a vector of 3, sets kErrorGeneral and gives null, which callers pass on.
const DataObj* Element(const fmx::DataVect* self, uint32_t position, fmx::ErrorRecord& error) {
    const auto& values = Of(self)->values;
    if (position >= values.size()) {
        error.code = fmx::kErrorGeneral;
        return nullptr;
    }
    return values[position].get();
}

}  // namespace

extern "C" {

fmx::DataVect* FM_DataVect_Constructor1(fmx::ErrorRecord& error) {
    if (Fails("FM_DataVect_Constructor1", error)) return nullptr;
    return To(new DataVectObj);
}

void FM_DataVect_Delete(fmx::DataVect* self, fmx::ErrorRecord& error) {
    if (Fails("FM_DataVect_Delete", error)) return;
    delete Of(self);
}

uint32_t FM_DataVect_Size(const fmx::DataVect* self, fmx::ErrorRecord& error) {
    if (Fails("FM_DataVect_Size", error)) return 0;
    return static_cast<uint32_t>(Of(self)->values.size());
}

bool FM_DataVect_IsEmpty(const fmx::DataVect* self, fmx::ErrorRecord& error) {
    // A failed call answers true, as if the vector were empty.
    if (Fails("FM_DataVect_IsEmpty", error)) return true;
    return Of(self)->values.empty();
}

const fmx::Data* FM_DataVect_At(const fmx::DataVect* self, uint32_t position, fmx::ErrorRecord& error) {
    if (Fails("FM_DataVect_At", error)) return nullptr;
    const DataObj* v = Element(self, position, error);
    // The pointer refers to the element the vector owns, so it is valid only while the vector
    // holds that element.
    return v ? To(v) : nullptr;
}

const fmx::Text* FM_DataVect_AtAsText(const fmx::DataVect* self, uint32_t position, fmx::ErrorRecord& error) {
    if (Fails("FM_DataVect_AtAsText", error)) return nullptr;
    const DataObj* v = Element(self, position, error);
    if (!v) return nullptr;
    // Rebuilds the element's stored text form on each call and returns its address. The text
    // therefore reflects the current value, and the pointer lives as long as the element.
    v->textForm.units = TextFormOf(*v);
    return To(&v->textForm);
}

const fmx::BinaryData* FM_DataVect_AtAsBinaryData(const fmx::DataVect* self, uint32_t position,
                                                  fmx::ErrorRecord& error) {
    if (Fails("FM_DataVect_AtAsBinaryData", error)) return nullptr;
    const DataObj* v = Element(self, position, error);
    return v ? To(&v->binary) : nullptr;
}

void FM_DataVect_PushBack(fmx::DataVect* self, const fmx::Data* value, fmx::ErrorRecord& error) {
    if (Fails("FM_DataVect_PushBack", error)) return;
    // Stores a copy in a new element, so the caller keeps ownership of value and later changes to
    // it do not reach the vector.
    Of(self)->values.push_back(std::make_unique<DataObj>(*Of(value)));
}

fmx::RowVect* FM_RowVect_Constructor1(fmx::ErrorRecord& error) {
    if (Fails("FM_RowVect_Constructor1", error)) return nullptr;
    return To(new RowVectObj);
}

void FM_RowVect_Delete(fmx::RowVect* self, fmx::ErrorRecord& error) {
    if (Fails("FM_RowVect_Delete", error)) return;
    delete Of(self);
}

uint32_t FM_RowVect_Size(const fmx::RowVect* self, fmx::ErrorRecord& error) {
    if (Fails("FM_RowVect_Size", error)) return 0;
    return static_cast<uint32_t>(Of(self)->rows.size());
}

bool FM_RowVect_IsEmpty(const fmx::RowVect* self, fmx::ErrorRecord& error) {
    if (Fails("FM_RowVect_IsEmpty", error)) return true;
    return Of(self)->rows.empty();
}

const fmx::DataVect* FM_RowVect_At(const fmx::RowVect* self, uint32_t row, fmx::ErrorRecord& error) {
    if (Fails("FM_RowVect_At", error)) return nullptr;
    const auto& rows = Of(self)->rows;
    // The same bounds rule as Element applies: row 2 in a vector of 2 rows sets kErrorGeneral and
    // gives null.
    if (row >= rows.size()) {
        error.code = fmx::kErrorGeneral;
        return nullptr;
    }
    return To(rows[row].get());
}

}  // extern "C"
