#include "protocol/clsDNSQuery.h"

#include "net/TDnsQuery.h"
#include "protocol/clsTimer.h"

clsDNSQuery::clsDNSQuery() {}
clsDNSQuery::~clsDNSQuery() {}
bool clsDNSQuery::Query(const std::string&, int, int, const std::string&) { return false; }
std::string clsDNSQuery::GetResult(int) const { return ""; }
int clsDNSQuery::GetResultCount() const { return 0; }
std::string clsDNSQuery::GetDNSIP() { return ""; }
void clsDNSQuery::DnsRequestDone(net::TDnsQuery*, std::uint16_t) {}
void clsDNSQuery::TimerExpired(clsTimer*, void*) {}
