#include "protocol/clsGenProt.h"

#include "os/ProcessLock.h"
#include "os/WakeEvent.h"
#include "protocol/clsGenProtThread.h"

clsGenProt::clsGenProt() {}
clsGenProt::~clsGenProt() {}
void clsGenProt::CreateProtocolThread() {}
clsGenProtData* clsGenProt::CreateProtocolData() { return nullptr; }
bool clsGenProt::AbortWaitRequested() { return false; }
bool clsGenProt::Connect(const std::string&, int, int) { return false; }
void clsGenProt::Disconnect() {}
bool clsGenProt::StartupProtocol() { return false; }
void clsGenProt::ShutdownProtocol() {}
bool clsGenProt::IsProtocolStarted() { return Thread != nullptr; }
int clsGenProt::GetConnectionState() { return 0; }
bool clsGenProt::GrabVarLock() { return false; }
void clsGenProt::ReleaseVarLock() {}
bool clsGenProt::TryVarLock() { return false; }
bool clsGenProt::WaitForControllerSignal() { return false; }
void clsGenProt::UpdateStatusWindow(bool) {}
bool clsGenProt::RunRequestCycle(const char*, int, clsGenProtData*, int, std::string*) { return false; }
void clsGenProt::FreeRequestData(clsGenProtData* data) { delete data; }
void clsGenProt::ThreadCrashed() {}
void clsGenProt::AddTranscriptLine(const std::string&) {}
TStringList clsGenProt::GetTranscript() const { return {}; }
void clsGenProt::ResetTranscript() {}
void clsGenProt::ReleaseThread(bool) {}
bool clsGenProt::CollectCrashedThread() { return false; }
void clsGenProt::SignalController() {}
