// allocation_fault_shim: a library put in front of everything else in a host process (LD_PRELOAD)
// whose operator new and delete stand in for the C++ library's. It counts the allocations made from
// the code of one loaded file (the plug-in's) while armed, and fails one of them as memory that ran
// out does: the throwing forms throw std::bad_alloc, the nothrow forms answer null. Driven by the
// environment, with the fault shim's arm and hit files:
//   DOVRANE_ALLOC_MODULE  only allocations called from the file whose name holds this text count
//   DOVRANE_FAULT_ARM     allocations count while this file exists
//   DOVRANE_ALLOC_HOST_THREAD  when set, only allocations on the process's first thread (the host's)
//                         count: a call's own, not those of a worker still ending an earlier call
//   DOVRANE_ALLOC_AT      the number of the counted allocation to fail (from 1); none when unset
//   DOVRANE_ALLOC_ONE_IN  without DOVRANE_ALLOC_AT: each counted allocation fails with a chance of one
//                         in this many, chosen from its number and DOVRANE_ALLOC_SEED (the same seed
//                         fails the same numbers)
//   DOVRANE_FAULT_HIT     this file is made when the fault happens; it holds the offset of the
//                         calling instruction in that file, for addr2line
//   DOVRANE_ALLOC_COUNT   the number of counted allocations is written to this file at exit
// The blocks come from malloc (the sanitizer's, when the host has one), and go back to free.

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<long> gCount{0};
std::atomic<std::uintptr_t> gModuleStart{0};
std::atomic<std::uintptr_t> gModuleEnd{0};
// The address the module was loaded at, for the offset in the hit file.
std::atomic<std::uintptr_t> gModuleBase{0};

int FindModule(dl_phdr_info* info, std::size_t, void* wanted) {
    if (info->dlpi_name == nullptr ||
        std::strstr(info->dlpi_name, static_cast<const char*>(wanted)) == nullptr)
        return 0;
    std::uintptr_t start = UINTPTR_MAX;
    std::uintptr_t end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const std::uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        if (from < start) start = from;
        if (from + segment.p_memsz > end) end = from + segment.p_memsz;
    }
    if (end == 0) return 0;
    gModuleBase.store(info->dlpi_addr);
    gModuleStart.store(start);
    gModuleEnd.store(end);
    return 1;
}

// Whether the caller's address lies in the module's code; the module is looked for until found.
bool FromModule(const void* caller) {
    if (gModuleEnd.load(std::memory_order_relaxed) == 0) {
        const char* module = std::getenv("DOVRANE_ALLOC_MODULE");
        if (module == nullptr) return false;
        ::dl_iterate_phdr(&FindModule, const_cast<char*>(module));
        if (gModuleEnd.load() == 0) return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    return address >= gModuleStart.load(std::memory_order_relaxed) &&
           address < gModuleEnd.load(std::memory_order_relaxed);
}

bool Armed() {
    const char* arm = std::getenv("DOVRANE_FAULT_ARM");
    return arm != nullptr && ::syscall(SYS_faccessat, AT_FDCWD, arm, F_OK, 0) == 0;
}

void MarkHit(const void* caller) {
    const char* hit = std::getenv("DOVRANE_FAULT_HIT");
    if (hit == nullptr) return;
    const long fd = ::syscall(SYS_openat, AT_FDCWD, hit, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[32];
    const int length = std::snprintf(
        line, sizeof line, "0x%lx\n",
        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(caller) - gModuleBase.load()));
    ::syscall(SYS_write, fd, line, static_cast<std::size_t>(length));
    // The calls that led here, as offsets in the module where they are its own (for addr2line), to be
    // looked at in a kept world: the first line alone names the failing site.
    void* frames[24];
    const int count = ::backtrace(frames, 24);
    for (int i = 1; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        const bool own = address >= gModuleStart.load() && address < gModuleEnd.load();
        const int written = std::snprintf(line, sizeof line, own ? "  0x%lx\n" : "  (0x%lx)\n",
                                          static_cast<unsigned long>(own ? address - gModuleBase.load() : address));
        ::syscall(SYS_write, fd, line, static_cast<std::size_t>(written));
    }
    ::syscall(SYS_close, fd);
}

// Whether the allocation numbered `number` is one of those failed at random (DOVRANE_ALLOC_ONE_IN).
bool FailsAtRandom(long number) {
    const char* oneIn = std::getenv("DOVRANE_ALLOC_ONE_IN");
    const long n = oneIn != nullptr ? std::atol(oneIn) : 0;
    if (n <= 0) return false;
    const char* seed = std::getenv("DOVRANE_ALLOC_SEED");
    // splitmix64 of the seed and the number.
    std::uint64_t x = seed != nullptr ? std::strtoull(seed, nullptr, 10) : 0;
    x += static_cast<std::uint64_t>(number) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x % static_cast<std::uint64_t>(n) == 0;
}

// Whether this allocation, called from `caller`, is the one to fail.
bool Fails(const void* caller) {
    if (!FromModule(caller) || !Armed()) return false;
    if (std::getenv("DOVRANE_ALLOC_HOST_THREAD") != nullptr && ::syscall(SYS_gettid) != ::getpid()) return false;
    const long number = gCount.fetch_add(1) + 1;
    const char* at = std::getenv("DOVRANE_ALLOC_AT");
    if (at == nullptr ? !FailsAtRandom(number) : std::atol(at) != number) return false;
    MarkHit(caller);
    return true;
}

void* Block(std::size_t size) {
    return std::malloc(size != 0 ? size : 1);
}

void* AlignedBlock(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// Writes the count at exit.
struct stcCountWriter {
    ~stcCountWriter() {
        const char* file = std::getenv("DOVRANE_ALLOC_COUNT");
        if (file == nullptr) return;
        const long fd = ::syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        char line[32];
        const int length = std::snprintf(line, sizeof line, "%ld\n", gCount.load());
        ::syscall(SYS_write, fd, line, static_cast<std::size_t>(length));
        ::syscall(SYS_close, fd);
    }
} gCountWriter;

}  // namespace

#define SHIM_EXPORT __attribute__((visibility("default"), noinline))
#define CALLER __builtin_return_address(0)

SHIM_EXPORT void* operator new(std::size_t size) {
    if (Fails(CALLER)) throw std::bad_alloc();
    if (void* block = Block(size)) return block;
    throw std::bad_alloc();
}

SHIM_EXPORT void* operator new[](std::size_t size) {
    if (Fails(CALLER)) throw std::bad_alloc();
    if (void* block = Block(size)) return block;
    throw std::bad_alloc();
}

SHIM_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Fails(CALLER) ? nullptr : Block(size);
}

SHIM_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Fails(CALLER) ? nullptr : Block(size);
}

SHIM_EXPORT void* operator new(std::size_t size, std::align_val_t alignment) {
    if (Fails(CALLER)) throw std::bad_alloc();
    if (void* block = AlignedBlock(size, alignment)) return block;
    throw std::bad_alloc();
}

SHIM_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (Fails(CALLER)) throw std::bad_alloc();
    if (void* block = AlignedBlock(size, alignment)) return block;
    throw std::bad_alloc();
}

SHIM_EXPORT void operator delete(void* block) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete[](void* block) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
SHIM_EXPORT void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
