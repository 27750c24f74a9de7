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
    // Holds the loaded file that holds this code while threads of its own may run: a reference of its
    // own to the file, taken before the first of them starts, so that the host's unload without a
    // shutdown leaves the file mapped under them. Cheap once held; any thread.
    static void HoldOwnModule() noexcept;
    // Gives that reference back, so that the host's unload unloads the file again: the plug-in's
    // shutdown, once its threads have been stopped. The next thread takes it again.
    static void ReleaseOwnModule() noexcept;
    // The system's name, release and machine ("Linux", "6.1.0-18-amd64", "x86_64"); false when the
    // system cannot tell.
    static bool SystemName(std::string* name, std::string* release, std::string* machine);
    // Starts `program` (looked up on PATH) with the arguments given, never through a shell, and does
    // not wait for it. Children started earlier that have ended are reaped. False when it cannot be
    // started.
    static bool StartProgram(const std::string& program, const std::vector<std::string>& arguments);
};

}  // namespace os
