#pragma once

// The simulated host application: loads one plug-in with dlopen, finds its entry point and makes the
// host's calls through one call block that lives as long as the simulator (the plug-in may keep its
// address). The call block's two call-backs are the host's (hostsim::Host). Main thread only.

#include <cstdint>
#include <string>

#include "hostsdk/CallBlock.h"

namespace hostsim {

class Simulator {
public:
    Simulator();

    // Loads the plug-in file; answers an error text, empty on success. A second load is refused.
    std::string Load(const std::string& path);
    bool Loaded() const { return entry_ != nullptr; }

    // Start-up settings, used by the next Init.
    int16_t apiVersion = 57;
    uint8_t appType = 0;  // 0 to 2 interactive clients, 3 and above servers
    std::u16string versionText = u"Host 11.0v3";

    // The start-up call; answers the plug-in's result (52 accepted).
    intptr_t Init();
    void Idle(uint8_t level);
    void Preferences();
    void Shutdown();
    // Any call kind with every parameter 0.
    void Call(uint8_t kind);

    // A string request with a buffer of `size` UTF-16 units. Answers the text up to its terminator,
    // "(untouched)" when the plug-in wrote nothing, or an error text beginning "ERROR: " when it wrote
    // past the buffer or left it without a terminator.
    std::string GetString(uint8_t id, uint32_t size);

    // Whether a start-up was accepted and no shutdown followed.
    bool Started() const { return started_; }

private:
    // Fills the call block with the call kind and its parameters and calls the entry point.
    void Dispatch(uint8_t kind, uint8_t parm1 = 0, intptr_t parm2 = 0, uint32_t parm3 = 0,
                  intptr_t result = 0);

    fmx::ExternCallProc entry_ = nullptr;
    fmx::CallBlock block_{};
    bool started_ = false;
};

}  // namespace hostsim
