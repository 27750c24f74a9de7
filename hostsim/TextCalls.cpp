// The host's text calls.

#include <algorithm>

#include "hostsdk/HostCalls.h"
#include "hostsim/Encodings.h"
#include "hostsim/HostObjects.h"

using namespace hostsim;

namespace {

// The range [position, position + size) clipped to the text.
std::pair<size_t, size_t> Clip(const std::u16string& s, uint32_t position, uint32_t size) {
    // start is clamped first so s.size() - start cannot wrap; for a text of 10 units, position 8
    // and size 5 give start 8 and count 2, and position 15 gives start 10 and count 0, so callers
    // may pass any position and size.
    size_t start = std::min<size_t>(position, s.size());
    size_t count = std::min<size_t>(size, s.size() - start);
    return {start, count};
}

}  // namespace

extern "C" {

fmx::Text* FM_Text_Constructor1(fmx::ErrorRecord& error) {
    // Each call first asks the test hook; when a failure is armed the hook has already set
    // error.code and the call answers its default, here null, touching nothing.
    if (Fails("FM_Text_Constructor1", error)) return nullptr;
    return To(new TextObj);
}

void FM_Text_Delete(fmx::Text* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Text_Delete", error)) return;
    delete Of(self);
}

void FM_Text_Assign(fmx::Text* self, const char* bytes, int32_t encoding, fmx::ErrorRecord& error) {
    if (Fails("FM_Text_Assign", error)) return;
    std::u16string units;
    // A null bytes pointer assigns an empty text; a decoding failure reports kErrorGeneral and
    // leaves the text as it was, since units is moved in only on success.
    if (bytes && !DecodeBytes(bytes, std::char_traits<char>::length(bytes), encoding, units)) {
        error.code = fmx::kErrorGeneral;
        return;
    }
    Of(self)->units = std::move(units);
}

void FM_Text_AssignUnicode(fmx::Text* self, const char16_t* units, fmx::ErrorRecord& error) {
    if (Fails("FM_Text_AssignUnicode", error)) return;
    Of(self)->units = units ? std::u16string(units) : std::u16string();
}

uint32_t FM_Text_GetSize(const fmx::Text* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Text_GetSize", error)) return 0;
    return static_cast<uint32_t>(Of(self)->units.size());
}

void FM_Text_GetUnicode(const fmx::Text* self, char16_t* buffer, uint32_t position, uint32_t size,
                        fmx::ErrorRecord& error) {
    if (Fails("FM_Text_GetUnicode", error)) return;
    const auto& s = Of(self)->units;
    auto [start, count] = Clip(s, position, size);
    // The buffer receives count units and no terminator.
    if (count) std::copy_n(s.data() + start, count, buffer);
}

void FM_Text_SetText(fmx::Text* self, const fmx::Text* source, uint32_t position, uint32_t size,
                     fmx::ErrorRecord& error) {
    if (Fails("FM_Text_SetText", error)) return;
    const auto& s = Of(source)->units;
    auto [start, count] = Clip(s, position, size);
    Of(self)->units = s.substr(start, count);
}

void FM_Text_AppendText(fmx::Text* self, const fmx::Text* source, uint32_t position, uint32_t size,
                        fmx::ErrorRecord& error) {
    if (Fails("FM_Text_AppendText", error)) return;
    const auto& s = Of(source)->units;
    auto [start, count] = Clip(s, position, size);
    std::u16string piece = s.substr(start, count);  // the source may be this text
    Of(self)->units += piece;
}

uint32_t FM_Text_Find(const fmx::Text* self, const fmx::Text* search, uint32_t position,
                      fmx::ErrorRecord& error) {
    if (Fails("FM_Text_Find", error)) return fmx::kNotFound;
    const auto& s = Of(self)->units;
    // A position past the end is not found; a position equal to the size still searches, so an
    // empty search text is found there.
    if (position > s.size()) return fmx::kNotFound;
    size_t at = s.find(Of(search)->units, position);
    return at == std::u16string::npos ? fmx::kNotFound : static_cast<uint32_t>(at);
}

void FM_Text_DeleteText(fmx::Text* self, uint32_t position, uint32_t size, fmx::ErrorRecord& error) {
    if (Fails("FM_Text_DeleteText", error)) return;
    auto& s = Of(self)->units;
    auto [start, count] = Clip(s, position, size);
    s.erase(start, count);
}

void FM_Text_GetBytes(const fmx::Text* self, char* buffer, uint32_t bufferSize, uint32_t position,
                      uint32_t size, int32_t encoding, fmx::ErrorRecord& error) {
    if (Fails("FM_Text_GetBytes", error)) return;
    // An encoding without a name is refused before any byte is written; for a known one the
    // clipped range is encoded into buffer and the written count stays local.
    if (!EncodingName(encoding)) {
        error.code = fmx::kErrorGeneral;
        return;
    }
    const auto& s = Of(self)->units;
    auto [start, count] = Clip(s, position, size);
    size_t written;
    EncodeUnits(s.data() + start, count, encoding, buffer, bufferSize, written);
}

}  // extern "C"
