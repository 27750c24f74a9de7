// DNS answers: any datagram decodes without harm, and what is kept stays within the answer: no
// more records than the header counts, names of at most 255 bytes, tags that index the kept data.

#include <string>

#include "FuzzSupport.h"
#include "net/TDnsQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    net::TDnsQuery query;
    const std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
    if (!query.DecodeResponse(data, size, id)) return 0;
    const int count = query.ResponseANCount();
    FUZZ_CHECK(count >= 0 && count <= 0xFFFF, "answer count");
    int kept = 0;
    for (int i = 0; i < count + 2; ++i) {
        const int type = query.GetAnswerType(i);
        const int tag = query.GetAnswerTag(i);
        if (tag < 0) continue;
        ++kept;
        std::string name;
        switch (type) {
            case 1:
                name = query.GetAddress(tag);
                FUZZ_CHECK(!name.empty(), "an A record without its address");
                break;
            case 12:
                name = query.GetHostname(tag);
                break;
            case 15:
                name = query.GetMXExchange(tag);
                (void)query.GetMXPreference(tag);
                break;
            default:
                FUZZ_CHECK(false, "a tag for a type that is not kept: " + std::to_string(type));
        }
        FUZZ_CHECK(name.size() <= 255, "a name of " + std::to_string(name.size()) + " bytes");
    }
    FUZZ_CHECK(kept <= count, "more records kept than the header counts");
    FUZZ_CHECK(query.GetAnswerTag(count + 1) == -1 && query.GetAnswerType(-1) == 0, "out of range");
    return 0;
}
