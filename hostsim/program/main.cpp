// hostsim: the host simulator. Loads a plug-in, starts it, and evaluates calculations or runs a
// script of host commands (see ScriptRunner.h).
//
//   hostsim [--plugin PATH] [--api N] [--apptype N] [--version TEXT] eval EXPRESSION...
//   hostsim [--plugin PATH] run SCRIPT
//   hostsim --help | -h
//
// The plug-in defaults to $HOSTSIM_PLUGIN, else Dovrane_LNX.fmx in the current folder. "eval" starts
// the plug-in, prints each result as "type: text" and shuts it down; "run" leaves both to the script
// and shuts a started plug-in down at the end. The exit status is 0 when everything succeeded, 1
// when something failed, and 2 for a wrong call (which prints the usage on standard error).

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "hostsim/TextForms.h"
#include "hostsim/program/ScriptRunner.h"
#include "hostsim/program/Simulator.h"

namespace {

constexpr char kUsage[] =
    "usage: hostsim [--plugin PATH] [--api N] [--apptype N] [--version TEXT] eval EXPRESSION...\n"
    "       hostsim [--plugin PATH] run SCRIPT\n"
    "       hostsim --help";

int WrongCall() {
    std::cerr << kUsage << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage << std::endl;
        return 0;
    }
    using hostsim::Simulator;
    Simulator sim;
    hostsim::ScriptRunner runner(sim);
    const char* fromEnvironment = std::getenv("HOSTSIM_PLUGIN");
    std::string plugin = fromEnvironment ? fromEnvironment : "";
    int i = 1;
    for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--plugin")
            plugin = value;
        else if (option == "--api")
            sim.apiVersion = static_cast<int16_t>(std::atoi(value.c_str()));
        else if (option == "--apptype")
            sim.appType = static_cast<uint8_t>(std::atoi(value.c_str()));
        else if (option == "--version")
            sim.versionText = hostsim::Utf16(value);
        else {
            std::cerr << "hostsim: unknown option " << option << std::endl;
            return WrongCall();
        }
    }
    if (i >= argc || (std::string(argv[i]) != "eval" && std::string(argv[i]) != "run") ||
        (std::string(argv[i]) == "run" && i + 2 != argc))
        return WrongCall();
    const std::string mode = argv[i++];
    if (mode == "eval" && plugin.empty()) plugin = "./Dovrane_LNX.fmx";
    if (!plugin.empty()) {
        std::string error = sim.Load(plugin);
        if (!error.empty()) {
            std::cerr << "hostsim: " << error << std::endl;
            return 1;
        }
    }
    int failures = 0;
    if (mode == "eval") {
        intptr_t result = sim.Init();
        if (result != fmx::kInitAccepted) {
            std::cerr << "hostsim: the plug-in answered the start-up call with " << result << std::endl;
            return 1;
        }
        for (; i < argc; ++i)
            if (!runner.RunLine(std::string("eval ") + argv[i], "eval") ||
                runner.Last().rfind("error: ", 0) == 0)
                ++failures;
        sim.Shutdown();
    } else {
        failures = runner.RunFile(argv[i]);
        if (sim.Started()) sim.Shutdown();
    }
    return failures ? 1 : 0;
}
