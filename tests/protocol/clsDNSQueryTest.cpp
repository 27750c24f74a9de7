#include "protocol/clsDNSQuery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "DnsResponder.h"
#include "net/TDnsQuery.h"

namespace {

using dnstest::Responder;

// Answers MX questions with a CNAME and two MX records, A questions with no A record.
std::string Answer(const std::string& query) {
    if (dnstest::QuestionType(query) == 15) {
        return dnstest::Response(query, 3,
                                 dnstest::Record(5, dnstest::WireName("alias.example.org")) +
                                     dnstest::MXRecord(20, "mx2.example.org") +
                                     dnstest::MXRecord(10, "mx1.example.org"));
    }
    return dnstest::Response(query, 1, dnstest::Record(5, dnstest::WireName("alias.example.org")));
}

TEST(clsDNSQuery, TakesTheRecordsOfTheAskedTypeInAnswerOrder) {
    Responder responder(Answer);
    clsDNSQuery query;
    query.ServerPort = responder.PortText();
    ASSERT_TRUE(query.Query("  example.org \t", clsDNSQuery::qtMX, 5, "127.0.0.1")) << query.ErrorText;
    EXPECT_EQ(query.Domain, "example.org");
    EXPECT_EQ(query.GetResultCount(), 2);
    EXPECT_EQ(query.GetResult(0), "mx2.example.org;20");
    EXPECT_EQ(query.GetResult(1), "mx1.example.org;10");
    EXPECT_EQ(query.GetResult(-1), "");
    EXPECT_EQ(query.GetResult(2), "");

    // A second query on the same object starts afresh; nothing of the asked type is no error.
    net::TDnsQuery* component = query.DnsQuery.get();
    EXPECT_FALSE(query.Query("example.org", clsDNSQuery::qtA, 5, "127.0.0.1"));
    EXPECT_EQ(query.ErrorText, "");
    EXPECT_EQ(query.GetResultCount(), 0);
    EXPECT_EQ(query.DnsQuery.get(), component);
}

TEST(clsDNSQuery, Failures) {
    clsDNSQuery query;
    EXPECT_FALSE(query.Query(" \r\n", clsDNSQuery::qtA, 5, "127.0.0.1"));
    EXPECT_EQ(query.ErrorText, "You must specify a Domain Name to Query");
    EXPECT_FALSE(query.DnsQuery) << "nothing is made for an empty name";
    EXPECT_FALSE(query.TimeoutTimer);

    const char* base = std::getenv("TMPDIR");
    // A name of this process's own: test programs running at once must not share the file.
    const std::string conf = std::string(base && *base ? base : "/tmp") + "/dovrane-dnsquery-test-" +
                             std::to_string(getpid()) + ".conf";
    {
        std::ofstream out(conf);
        out << "search example.org\n";
    }
    query.ResolvConf = conf;
    EXPECT_FALSE(query.Query("example.org", clsDNSQuery::qtA, 5, "  "));
    EXPECT_EQ(query.ErrorText, "Could not get IP Address of DNS Server.");

    // A server that never answers: the time-out ends the wait.
    Responder silent([](const std::string&) { return std::string(); });
    query.ServerPort = silent.PortText();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(query.Query("example.org", clsDNSQuery::qtMX, 1, "127.0.0.1"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(query.ErrorText, "Timed out trying to do DNS Query.");
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));

    // No server named: the system's first name server, here the responder.
    Responder responder(Answer);
    {
        std::ofstream out(conf);
        out << "nameserver 127.0.0.1\n";
    }
    query.ServerPort = responder.PortText();
    EXPECT_TRUE(query.Query("example.org", clsDNSQuery::qtMX, 5, " ")) << query.ErrorText;
    EXPECT_EQ(query.GetResultCount(), 2);
    std::remove(conf.c_str());
}

}  // namespace
