#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace os {

// The files of resources/ linked into the library at build time. Read-only; any thread.
class EmbeddedResources {
public:
    // The bytes of the resource with this name, compared ignoring ASCII case; an empty span when
    // there is none. The bytes live as long as the library is loaded.
    static std::span<const std::uint8_t> Find(std::string_view name);
};

}  // namespace os
