/*
 * Tests net::TDnsQuery at three levels: building a query message, decoding a response held in
 * memory, and full look-ups against a dnstest::Responder on loopback that answers by question
 * type. Look-ups are asynchronous: ALookup, PTRLookup and MXLookup return at once, and the outcome
 * comes through OnRequestDone, which each test records into done and waits for with PumpUntil.
 * Answers are read by index through GetAnswerTag, where -1 means that record was not taken.
 * FirstDnsServer is checked against resolver configuration files written on the spot.
 */
#include "net/TDnsQuery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "DnsResponder.h"
#include "NetTestSupport.h"
#include "net/WSocketErrors.h"

namespace {

using dnstest::Be16;
using dnstest::Responder;

// Type 15 asks for MX; each label goes out preceded by its length, 2 for mx, 7 for example and 3
// for com.
TEST(TDnsQuery, BuildsStandardRecursiveQuestions) {
    const std::string q = net::TDnsQuery::BuildQuery(0x1234, "mx.example.com", 15);
    EXPECT_EQ(q, std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) +
                     "\x02mx\x07"
                     "example\x03"
                     "com" +
                     std::string("\0\0\x0F\0\x01", 5));
    // A trailing root dot changes nothing in the message.
    EXPECT_EQ(net::TDnsQuery::BuildQuery(1, "example.com.", 1),
              net::TDnsQuery::BuildQuery(1, "example.com", 1));
    // Rejected names give an empty string: empty, the root alone, an empty label, a 64-character
    // label (DNS allows 63) and a 300-character name (DNS allows 255).
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "a..b", std::string(64, 'x') + ".com", std::string(300, 'a')}) {
        EXPECT_EQ(net::TDnsQuery::BuildQuery(1, bad, 1), "") << bad;
    }
}

TEST(TDnsQuery, DecodesOnlyWhatLiesInsideTheMessage) {
    const std::string query = net::TDnsQuery::BuildQuery(7, "example.com", 15);
    net::TDnsQuery dns;
    auto decode = [&](const std::string& message) {
        return dns.DecodeResponse(reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), 7);
    };
    // A name whose pointer points at itself, then a record cut short: neither is taken.
    const std::string loop = "\xC0" + std::string(1, static_cast<char>(query.size()));
    const std::string looping = dnstest::Response(
        query, 2, loop + Be16(15) + Be16(1) + std::string(4, '\0') + Be16(4) + "\0\x0A\xC0\x0C");
    // Decoding succeeds and ANCount reports the header's two, but neither answer gets a tag, so
    // nothing was read from outside the message.
    ASSERT_TRUE(decode(looping));
    EXPECT_EQ(dns.ResponseANCount(), 2);
    EXPECT_EQ(dns.GetAnswerTag(0), -1);
    EXPECT_EQ(dns.GetAnswerTag(1), -1);

    // The valid MX response cut to its first 40 bytes ends inside the answer record, which is then
    // left untagged.
    const std::string cut =
        dnstest::Response(query, 1, dnstest::MXRecord(10, "mx.example.com")).substr(0, 40);
    ASSERT_TRUE(decode(cut));
    EXPECT_EQ(dns.GetAnswerTag(0), -1);

    EXPECT_FALSE(decode(dnstest::Response(net::TDnsQuery::BuildQuery(8, "example.com", 15), 0, "")))
        << "another id is not the answer";
    EXPECT_FALSE(decode(query)) << "a question is not an answer";
    // Two bytes, shorter than a message header, are refused.
    EXPECT_FALSE(decode("\0\x07"));
}

TEST(TDnsQuery, AsksTheServerAndDecodesItsAnswers) {
    // Answers by question type: 1 (A) with two addresses, 12 (PTR) with a host name, and anything
    // else with one MX record.
    Responder responder([](const std::string& query) {
        const unsigned type = dnstest::QuestionType(query);
        if (type == 1)
            return dnstest::Response(query, 2,
                                     dnstest::ARecord(192, 0, 2, 1) + dnstest::ARecord(192, 0, 2, 2));
        if (type == 12)
            return dnstest::Response(query, 1, dnstest::Record(12, dnstest::WireName("host.example.org")));
        return dnstest::Response(query, 1, dnstest::MXRecord(5, "mail.example.org"));
    });
    net::TDnsQuery dns;
    dns.Addr = "127.0.0.1";
    dns.Port = responder.PortText();
    // -1 means no outcome yet; OnRequestDone overwrites it with the error, 0 on success.
    int done = -1;
    dns.OnRequestDone = [&](net::TDnsQuery*, std::uint16_t error) { done = error; };

    dns.ALookup("example.org");
    ASSERT_TRUE(nettest::PumpUntil([&] { return done != -1; }, 5000));
    EXPECT_EQ(done, 0);
    ASSERT_EQ(dns.ResponseANCount(), 2);
    EXPECT_EQ(dns.GetAnswerType(1), 1);
    // GetAnswerTag turns an answer index into the handle the typed getters take; index 1 is the
    // second A record.
    EXPECT_EQ(dns.GetAddress(dns.GetAnswerTag(1)), "192.0.2.2");

    done = -1;
    dns.PTRLookup("192.0.2.10");
    ASSERT_TRUE(nettest::PumpUntil([&] { return done != -1; }, 5000));
    // A reverse look-up asks for the address's octets in reverse order under in-addr.arpa.
    EXPECT_EQ(dnstest::QuestionName(responder.Queries().back()), "10.2.0.192.in-addr.arpa");
    EXPECT_EQ(dns.GetHostname(dns.GetAnswerTag(0)), "host.example.org");

    done = -1;
    dns.MXLookup("example.org");
    ASSERT_TRUE(nettest::PumpUntil([&] { return done != -1; }, 5000));
    EXPECT_EQ(dns.GetMXExchange(dns.GetAnswerTag(0)), "mail.example.org");
    EXPECT_EQ(dns.GetMXPreference(dns.GetAnswerTag(0)), 5);
}

TEST(TDnsQuery, ARefusedQueryIsReported) {
    int port = 0;
    {
        // The responder's socket closes at the end of this block, so a query to its port is
        // refused, and the refusal comes through OnRequestDone rather than from the call.
        Responder gone([](const std::string&) { return std::string(); });
        port = gone.Port();
    }
    net::TDnsQuery dns;
    dns.Addr = "127.0.0.1";
    dns.Port = std::to_string(port);
    int done = -1;
    dns.OnRequestDone = [&](net::TDnsQuery*, std::uint16_t error) { done = error; };
    dns.ALookup("example.org");
    ASSERT_TRUE(nettest::PumpUntil([&] { return done != -1; }, 5000));
    EXPECT_EQ(done, net::wsaECONNREFUSED);

    done = -1;
    // An unusable server address also ends in OnRequestDone, with some nonzero error.
    dns.Addr = "not an address";
    dns.ALookup("example.org");
    ASSERT_TRUE(nettest::PumpUntil([&] { return done != -1; }, 5000));
    EXPECT_NE(done, 0);
}

TEST(TDnsQuery, TheFirstNameServerOfTheResolverConfiguration) {
    // Falls back to /tmp when TMPDIR is unset or empty.
    const char* base = std::getenv("TMPDIR");
    // A name of this process's own: test programs running at once must not share the file.
    const std::string path = std::string(base && *base ? base : "/tmp") + "/dovrane-resolv-test-" +
                             std::to_string(getpid()) + ".conf";
    {
        std::ofstream out(path);
        out << "# comment\nsearch example.org\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n";
    }
    // Comment and search lines are skipped, and only the first nameserver line counts.
    EXPECT_EQ(net::FirstDnsServer(path), "192.0.2.53");
    {
        std::ofstream out(path);
        out << "search example.org\n";
    }
    // No nameserver line gives an empty string, and after removal so does having no file at all.
    EXPECT_EQ(net::FirstDnsServer(path), "");
    std::remove(path.c_str());
    EXPECT_EQ(net::FirstDnsServer(path), "");
}

}  // namespace
