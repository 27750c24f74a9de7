#pragma once

// A copy of a shared library that the loader binds lazily, for a test program run again with that copy in
// place of the system's: its dynamic section's requests to bind everything at load are taken out, and the
// part the loader makes read-only after relocating ends before the page holding its table of calls'
// entries (the loader writes an entry there at the function's first call), as a library linked without
// those requests is laid out. 64-bit ELF only. Test threads only.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

extern char** environ;

namespace test_support {

// Set in a run with a lazily bound copy of the toolkit's library: the folder of that copy.
inline constexpr const char* kLazyToolkit = "DOVRANE_LAZY_TOOLKIT";

// The file of the loaded object that holds `address` ("" where none does).
inline std::string ObjectHolding(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

// Writes the copy of `library` into `folder` under the name the loader looks for (its own name, DT_SONAME).
// "" when done, else what stopped it.
inline std::string WriteLazilyBoundCopy(const std::string& library, const std::string& folder) {
    std::ifstream in(library, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf64_Ehdr)) return "cannot read " + library;
    auto* header = reinterpret_cast<Elf64_Ehdr*>(file.data());
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return library + " is not a 64-bit ELF file";
    if (header->e_phoff + std::uint64_t{header->e_phnum} * sizeof(Elf64_Phdr) > file.size())
        return library + ": program headers out of the file";
    auto* headers = reinterpret_cast<Elf64_Phdr*>(file.data() + header->e_phoff);
    // Where in the file an address of the library lies (0 where none).
    const auto offsetOf = [&](std::uint64_t address) -> std::uint64_t {
        for (int i = 0; i < header->e_phnum; ++i)
            if (headers[i].p_type == PT_LOAD && address >= headers[i].p_vaddr &&
                address < headers[i].p_vaddr + headers[i].p_filesz)
                return address - headers[i].p_vaddr + headers[i].p_offset;
        return 0;
    };
    Elf64_Phdr* dynamic = nullptr;
    Elf64_Phdr* relro = nullptr;
    for (int i = 0; i < header->e_phnum; ++i) {
        if (headers[i].p_type == PT_DYNAMIC) dynamic = &headers[i];
        if (headers[i].p_type == PT_GNU_RELRO) relro = &headers[i];
    }
    if (!dynamic || dynamic->p_offset + dynamic->p_filesz > file.size())
        return library + ": no dynamic section";
    std::uint64_t strings = 0, soname = 0, calls = 0, callsSize = 0;
    bool lazy = false;
    auto* entries = reinterpret_cast<Elf64_Dyn*>(file.data() + dynamic->p_offset);
    const std::size_t count = dynamic->p_filesz / sizeof(Elf64_Dyn);
    for (std::size_t i = 0; i < count && entries[i].d_tag != DT_NULL; ++i) {
        Elf64_Dyn& entry = entries[i];
        switch (entry.d_tag) {
            case DT_FLAGS:
                entry.d_un.d_val &= ~std::uint64_t{DF_BIND_NOW};
                break;
            case DT_FLAGS_1:
                entry.d_un.d_val &= ~std::uint64_t{DF_1_NOW};
                break;
            // An entry the loader does not read in a library.
            case DT_BIND_NOW:
                entry.d_tag = DT_DEBUG;
                break;
            case DT_STRTAB:
                strings = entry.d_un.d_ptr;
                break;
            case DT_SONAME:
                soname = entry.d_un.d_val;
                break;
            case DT_JMPREL:
                calls = entry.d_un.d_ptr;
                break;
            case DT_PLTRELSZ:
                callsSize = entry.d_un.d_val;
                break;
            case DT_PLTREL:
                lazy = entry.d_un.d_val == DT_RELA;
                break;
            default:
                break;
        }
    }
    if (!lazy || !calls || !offsetOf(calls)) return library + ": no table of calls with addends";
    const std::uint64_t callsAt = offsetOf(calls);
    if (callsAt + callsSize > file.size()) return library + ": table of calls out of the file";
    const auto* relocations = reinterpret_cast<const Elf64_Rela*>(file.data() + callsAt);
    std::uint64_t first = UINT64_MAX;
    for (std::size_t i = 0; i < callsSize / sizeof(Elf64_Rela); ++i)
        first = std::min(first, relocations[i].r_offset);
    if (first == UINT64_MAX) return library + ": no entries in its table of calls";
    if (relro && relro->p_vaddr + relro->p_memsz > first) {
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t end = first & ~(page - 1);
        if (end <= relro->p_vaddr) {
            relro->p_type = PT_NULL;
        } else {
            relro->p_memsz = end - relro->p_vaddr;
            relro->p_filesz = std::min(relro->p_filesz, relro->p_memsz);
        }
    }
    const std::uint64_t namesAt = strings ? offsetOf(strings) : 0;
    if (!namesAt || namesAt + soname >= file.size()) return library + ": no name of its own";
    const std::string name(file.data() + namesAt + soname);
    std::filesystem::create_directories(folder);
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.close();
    return out ? "" : "cannot write the copy into " + folder;
}

// How a run of the test program ended: its wait status (-1: it did not end in time and was killed), and
// what it wrote.
struct RunAgain {
    int status = -1;
    std::string said;
    // Its one test was skipped (what it needs was not to be had there), and the run then ended by itself
    // with success: a run that skipped and then faulted, hung or failed on its way out is a failure.
    bool Skipped() const {
        return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               said.find("[  SKIPPED ] 1 test") != std::string::npos;
    }
    // "" when it ended by itself with success and its one test passed; else how it ended, and what it wrote.
    std::string Failure() const {
        if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            said.find("[  PASSED  ] 1 test") != std::string::npos)
            return "";
        const std::string end = status < 0            ? "not ended in time"
                                : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                      : "ended with " + std::to_string(WEXITSTATUS(status));
        return end + "\n" + said;
    }
};

// This test program run again with `filter`, the libraries in `folder` taken before the system's and
// `variable` set to `folder`; what it writes goes to the file `output`.
inline RunAgain RunAgainWith(const std::string& folder, const std::string& filter,
                             const std::string& variable, const std::string& output, int limitMs) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> settings{"LD_LIBRARY_PATH=" + folder, variable + "=" + folder};
    for (char** setting = environ; *setting; ++setting) {
        const std::string text = *setting;
        if (text.rfind("LD_LIBRARY_PATH=", 0) != 0 && text.rfind("LD_BIND_NOW=", 0) != 0 &&
            text.rfind(variable + "=", 0) != 0)
            settings.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {const_cast<char*>(self.c_str()), filterArgument.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return {-1, "cannot start " + self};
    RunAgain run;
    run.status = EndOfChild(child, limitMs);
    std::ifstream in(output);
    run.said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

}  // namespace test_support
