#include "net/TDnsQuery.h"

#include "os/Dispatcher.h"

namespace net {

TDnsQuery::TDnsQuery() : dispatcher_(os::Dispatcher::Current()), alive_(std::make_shared<int>(0)) {}
TDnsQuery::~TDnsQuery() {}
int TDnsQuery::ALookup(const std::string& name) { return Lookup(name, 1); }
int TDnsQuery::PTRLookup(const std::string& address) { return Lookup(address, 12); }
int TDnsQuery::MXLookup(const std::string& name) { return Lookup(name, 15); }
int TDnsQuery::GetAnswerTag(int) const { return -1; }
int TDnsQuery::GetAnswerType(int) const { return 0; }
std::string TDnsQuery::GetAddress(int) const { return ""; }
std::string TDnsQuery::GetHostname(int) const { return ""; }
std::string TDnsQuery::GetMXExchange(int) const { return ""; }
std::uint16_t TDnsQuery::GetMXPreference(int) const { return 0; }
std::string TDnsQuery::BuildQuery(std::uint16_t, const std::string&, std::uint16_t) { return ""; }
bool TDnsQuery::DecodeResponse(const std::uint8_t*, std::size_t, std::uint16_t) { return false; }
int TDnsQuery::Lookup(const std::string&, std::uint16_t) { return 0; }
void TDnsQuery::Finish(int) {}
void TDnsQuery::CloseSocket() {}
void TDnsQuery::OnReadable() {}
void TDnsQuery::ClearAnswers() {}
std::string FirstDnsServer(const std::string&) { return ""; }

}  // namespace net
