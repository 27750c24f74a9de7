#pragma once

#include <string>
#include <vector>

namespace os {

// Facts about the running process and system, and starting a helper program. Any thread.
class ProcessInfo {
public:
    // The native path of the loaded file (shared object or program) that holds `address`, and that
    // file's load address in *base when base is given; empty when no loaded file holds it.
    static std::string ModuleFileName(const void* address, const void** base = nullptr);
    // The native path of the process's program file; empty when it cannot be read.
    static std::string ProgramFileName();
    // Keeps the loaded file that holds `address` mapped until the process ends, whatever unloads it
    // later; false when no loaded file holds it or it cannot be pinned.
    static bool KeepModuleLoaded(const void* address);
    // Whether the loaded file that holds this code was kept loaded (by KeepModuleLoaded): nothing but
    // the process's exit unloads it then.
    static bool ModuleKeptLoaded() noexcept;
    // Keeps the loaded file that holds this code mapped until the process ends, before the first
    // thread of its own starts: a thread's last steps (its bookkeeping, its stack, its own delete)
    // run in this file after its owner can see it end, so no shutdown can tell when the file could
    // go. An unload after that leaves the file mapped, and the next load starts it again in place.
    // Cheap once done; any thread.
    static void HoldOwnModule() noexcept;
    // The system's name, release and machine ("Linux", "6.1.0-18-amd64", "x86_64"); false when the
    // system cannot tell.
    static bool SystemName(std::string* name, std::string* release, std::string* machine);
    // Starts `program` (looked up on PATH) with the arguments given, never through a shell, and does
    // not wait for it. Children started earlier that have ended are reaped. False when it cannot be
    // started.
    static bool StartProgram(const std::string& program, const std::vector<std::string>& arguments);
};

}  // namespace os
