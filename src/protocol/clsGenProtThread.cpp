#include "protocol/clsGenProtThread.h"

#include "net/TSslContext.h"
#include "net/TWSocket.h"
#include "os/WakeEvent.h"
#include "protocol/clsGenProt.h"
#include "protocol/clsTimer.h"

std::string ExceptionText(const std::exception& e) { return e.what(); }

clsGenProtThread::clsGenProtThread(clsGenProt* owner) : Owner(owner) {}
clsGenProtThread::~clsGenProtThread() { Join(); }
void clsGenProtThread::WakeThread() {}
void clsGenProtThread::Execute() {}
void clsGenProtThread::OnIdleTimeout() {}
void clsGenProtThread::ReceivedNewLine(std::string&, bool&) {}
void clsGenProtThread::ReportToController(clsGenProtData*) {}
bool clsGenProtThread::HandleControllerMessage(int, clsGenProtData*) { return false; }
bool clsGenProtThread::ProcessCommandQueue() { return false; }
bool clsGenProtThread::IsBusy() { return !CommandQueue.empty(); }
void clsGenProtThread::PostDNSDone() {}
void clsGenProtThread::PostConnectionDone() {}
void clsGenProtThread::PostTLSDone() {}
void clsGenProtThread::PostDataSent() {}
void clsGenProtThread::PostDataReceived() {}
void clsGenProtThread::PostDisconnectDone() {}
void clsGenProtThread::Connect() {}
void clsGenProtThread::Disconnect() {}
void clsGenProtThread::NegotiateTLS() {}
void clsGenProtThread::CleanUpConnection() {}
void clsGenProtThread::SocketDnsLookupDone(net::TWSocket*, std::uint16_t) {}
void clsGenProtThread::SocketSessionConnected(net::TWSocket*, std::uint16_t) {}
void clsGenProtThread::SocketSslHandshakeDone(net::TWSocket*, std::uint16_t, X509*, bool&) {}
void clsGenProtThread::SocketDataSent(net::TWSocket*, std::uint16_t) {}
void clsGenProtThread::SocketSessionClosed(net::TWSocket*, std::uint16_t) {}
void clsGenProtThread::SocketBgException(net::TWSocket*, const std::exception&, bool&) {}
void clsGenProtThread::SocketDataAvailable(net::TWSocket*, std::uint16_t) {}
void clsGenProtThread::ProcessReceivedData() {}
void clsGenProtThread::AddToTranscript(const std::string&) {}
void clsGenProtThread::SendData(const std::string&, bool, bool) {}
void clsGenProtThread::SendLine(const std::string&, bool, bool, bool) {}
void clsGenProtThread::EnableSendBuffering(std::uint32_t) {}
void clsGenProtThread::DisableSendBuffering() {}
void clsGenProtThread::FlushSendBuffer() {}
void clsGenProtThread::IdleTimerFired(clsTimer*, void*) {}
void clsGenProtThread::ResetIdleTimer() {}
void clsGenProtThread::SetStatus(const UniString&, int) {}
void clsGenProtThread::SetStatusRecord(const clsMultiVar&) {}
std::string clsGenProtThread::GetLocalIP() { return ""; }
std::string clsGenProtThread::GetLocalHost() { return ""; }
void clsGenProtThread::GetLocalIPList() {}
void clsGenProtThread::GetLocalHostList() {}
void clsGenProtThread::AnswerNow(int) {}
void clsGenProtThread::PumpSlice(int) {}
void clsGenProtThread::CheckIdleTimeout() {}
bool clsGenProtThread::GrowReceiveBuffer(std::uint32_t) { return false; }
void clsGenProtThread::SendBufferedBytes() {}
std::int64_t clsGenProtThread::StatusNow() const { return 0; }
int clsGenProtThread::StatusPeriod() const { return 15; }
bool clsGenProtThread::CopyStatusToController() { return false; }
