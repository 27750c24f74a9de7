/*
 * Loads one plug-in and drives it through a single call block. Every call goes through Dispatch,
 * which fills the block's call kind and parameters and calls the entry point. Init records whether
 * start-up was accepted and Shutdown clears that. GetString checks the plug-in's writes into a
 * guarded buffer.
 */
#include "hostsim/program/Simulator.h"

#include <dlfcn.h>
#include <vector>

#include "hostsim/Host.h"
#include "hostsim/TextForms.h"

namespace hostsim {

namespace {
constexpr char16_t kUntouched = 0xFFFF;  // fills the string buffer before the plug-in writes
constexpr uint32_t kGuardUnits = 16;     // checked after the buffer for writes past its end
}  // namespace

// The two call-backs are set once, before any call, and Dispatch never overwrites them.
Simulator::Simulator() {
    block_.startScript = &Host::StartScript;
    block_.currentEnv = &Host::CurrentEnvironment;
}

std::string Simulator::Load(const std::string& path) {
    if (entry_) return "a plug-in is already loaded";
    // The plug-in stays loaded until the process ends: its code may still be reached through
    // registered functions and its symbols stay readable for crash and leak reports.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        return std::string("cannot load ") + path + ": " + (error ? error : "unknown error");
    }
    void* symbol = dlsym(handle, fmx::kEntryPointName);
    if (!symbol) return path + " has no " + fmx::kEntryPointName;
    entry_ = reinterpret_cast<fmx::ExternCallProc>(symbol);
    return "";
}

// Only the call kind, parameters and result are written here. apiVersion and the call-backs keep
// their earlier values, so Init and GetString set apiVersion first.
void Simulator::Dispatch(uint8_t kind, uint8_t parm1, intptr_t parm2, uint32_t parm3, intptr_t result) {
    block_.whichCall = kind;
    block_.parm1 = parm1;
    block_.parm2 = parm2;
    block_.parm3 = parm3;
    block_.result = result;
    entry_(&block_);
}

intptr_t Simulator::Init() {
    block_.apiVersion = apiVersion;
    Dispatch(fmx::kFMXT_Init, appType, reinterpret_cast<intptr_t>(versionText.c_str()));
    started_ = block_.result == fmx::kInitAccepted;
    return block_.result;
}

void Simulator::Idle(uint8_t level) {
    Dispatch(fmx::kFMXT_Idle, level);
}

void Simulator::Preferences() {
    Dispatch(fmx::kFMXT_DoAppPreferences);
}

void Simulator::Shutdown() {
    Dispatch(fmx::kFMXT_Shutdown);
    started_ = false;
}

void Simulator::Call(uint8_t kind) {
    Dispatch(kind);
}

std::string Simulator::GetString(uint8_t id, uint32_t size) {
    std::vector<char16_t> buffer(static_cast<size_t>(size) + kGuardUnits, kUntouched);
    block_.apiVersion = apiVersion;
    Dispatch(fmx::kFMXT_GetString, id, 0, size, reinterpret_cast<intptr_t>(buffer.data()));
    // Clears the result, which still holds the buffer's address, before the buffer is freed at
    // return.
    block_.result = 0;
    for (uint32_t i = size; i < buffer.size(); ++i)
        if (buffer[i] != kUntouched)
            return "ERROR: the plug-in wrote past the buffer of " + std::to_string(size) + " units";
    if (size == 0 || buffer[0] == kUntouched) return "(untouched)";
    // The text ends at the first 0 within size units, so size 8 with a, b, 0 written gives ab.
    for (uint32_t i = 0; i < size; ++i)
        if (buffer[i] == 0) return Utf8(std::u16string(buffer.data(), i));
    return "ERROR: the plug-in left the buffer without a terminator";
}

}  // namespace hostsim
