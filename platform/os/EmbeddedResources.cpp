/*
 * Finds an embedded resource by scanning a linked-in record table until a record with a null name,
 * and returns the first record whose name matches ignoring ASCII case.
 */
#include "os/EmbeddedResources.h"

#include <cstddef>

namespace os {

namespace detail {
struct ResourceRecord {
    const char* name;
    const std::uint8_t* bytes;
    std::size_t size;
};
extern const ResourceRecord kResourceTable[];
}  // namespace detail

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII a-z is folded: 'a' (97) minus 32 gives 'A' (65). Any other byte must match
        // exactly.
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::span<const std::uint8_t> EmbeddedResources::Find(std::string_view name) {
    for (const detail::ResourceRecord* r = detail::kResourceTable; r->name != nullptr; ++r) {
        if (EqualIgnoringCase(r->name, name)) return {r->bytes, r->size};
    }
    return {};
}

}  // namespace os
