// The names a client gives its own end: host names a strict server takes, and address literals.
#include <gtest/gtest.h>

#include <string>

#include "message/DomainNames.h"
#include "message/MessageIdentity.h"

namespace {

// A label of 63 octets, the longest a host name may hold.
const std::string k63(63, 'a');
// One octet past that limit, so any label built from it is refused.
const std::string k64(64, 'a');

}  // namespace

// Each name is checked on its own. The long cases are four labels joined by dots:
// 63+1+63+1+63+1+61 makes 253 octets and is taken, while 62 in the last label makes 254 and is
// refused.
TEST(DomainNames, HostNamesAStrictServerTakes) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"mail.example.test", true},
        {"localhost", true},
        {"a", true},
        {"x-1.Example-Host.test", true},
        {"007.example", true},
        {k63 + ".example", true},
        {k63 + "." + k63 + "." + k63 + "." + std::string(61, 'b'), true},   // 253 octets
        {k63 + "." + k63 + "." + k63 + "." + std::string(62, 'b'), false},  // 254
        {"my_host", false},                                                 // container and cloud names
        {"ip-10-0-0-1_eu", false},
        {"bad<>name", false},
        {"h\xc3\xb6st.example", false},  // non-ASCII letter (UTF-8)
        {"xn--hst-sna.example", true},   // its ASCII form
        {k64 + ".example", false},
        {k64, false},
        {"", false},
        {".", false},
        {"host.", false},
        {".host", false},
        {"a..b", false},
        {"-a.example", false},
        {"a-.example", false},
        {"has space", false},
        {"tab\there", false},
        {"[127.0.0.1]", false},
        {"mail.example.test\r\nBcc: x", false},
    };
    // The name goes into the failure message, so a failing case says which one it was.
    for (const auto& c : cases) EXPECT_EQ(IsDomainName(c.name), c.valid) << c.name;
}

// An IPv4 address is put in brackets, and an IPv6 one gets an "IPv6:" tag with any "%" zone
// dropped. An empty answer means the text is no address.
TEST(DomainNames, AddressLiterals) {
    const struct {
        std::string address;
        std::string literal;
    } cases[] = {
        {"192.0.2.1", "[192.0.2.1]"},
        {"127.0.0.1", "[127.0.0.1]"},
        {"2001:db8::1", "[IPv6:2001:db8::1]"},
        {"fe80::1%eth0", "[IPv6:fe80::1]"},
        {"::ffff:192.0.2.1", "[IPv6:::ffff:192.0.2.1]"},
        {"", ""},
        {"error", ""},
        {"1.2.3", ""},
        {"192.0.2.1]\r\nX", ""},
        {"host.example", ""},
    };
    // Each literal made must also pass as a literal; the empty answer for a refused text is
    // skipped.
    for (const auto& c : cases) {
        EXPECT_EQ(AddressLiteral(c.address), c.literal) << c.address;
        EXPECT_TRUE(c.literal.empty() || IsAddressLiteral(c.literal)) << c.literal;
    }
    // No brackets, an IPv4 address under the IPv6 tag, a missing "]" or a trailing blank each make
    // a text fail as a literal.
    for (const char* text : {"[]", "[host]", "192.0.2.1", "[IPv6:192.0.2.1]", "[192.0.2.1", "[192.0.2.1] "})
        EXPECT_FALSE(IsAddressLiteral(text)) << text;
}

// A Message-ID's domain is one of the two forms; anything else gives way to this machine's name when
// that is a host name, else to "localhost.localdomain".
TEST(DomainNames, MessageIDDomain) {
    // A host name and both literal forms come back unchanged.
    for (const char* kept : {"mail.example.test", "[192.0.2.1]", "[IPv6:2001:db8::1]"})
        EXPECT_EQ(MessageIDDomainOrFallback(kept), kept);
    // This answer depends on the machine, so it is only checked to be a host name. It is then the
    // expected answer below.
    const std::string stand_in = MessageIDDomainOrFallback("");
    EXPECT_TRUE(IsDomainName(stand_in)) << stand_in;
    // Each form refused above gets the same answer as the empty domain.
    for (const std::string& bad : {std::string("my_host"), std::string("bad<>name"),
                                   std::string("h\xc3\xb6st"), k64 + ".example", std::string("[host]")})
        EXPECT_EQ(MessageIDDomainOrFallback(bad), stand_in) << bad;
}
