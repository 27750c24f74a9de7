/*
 * Replaces the C library's malloc family with wrappers that end the process when the calling
 * thread is the one stored in gTrappedThread, and otherwise pass the call on to the __libc_ entry
 * points. SetAllocationTrap stores or clears that thread. In address- or thread-sanitizer builds
 * the wrappers are left out, and SetAllocationTrap only answers false.
 */
#include "AllocationTrap.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace {

// The thread whose allocations are trapped (none: 0).
std::atomic<pthread_t> gTrappedThread{};

// A default pthread_t means no thread is trapped. Only the thread that stored its own id can match
// pthread_self, so every other thread passes straight through.
bool IsTrapped() {
    const pthread_t trapped = gTrappedThread.load(std::memory_order_relaxed);
    return trapped != pthread_t{} && pthread_equal(trapped, pthread_self());
}

// Uses write and _exit rather than stdio or exit, which could allocate and so call back into the
// trapped allocator.
[[noreturn]] void Trapped() {
    static const char kText[] = "heap allocation while allocations are trapped\n";
    (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
    ::_exit(kAllocationTrappedStatus);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

bool SetAllocationTrap(bool) {
    return false;
}

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
    if (IsTrapped()) Trapped();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (IsTrapped()) Trapped();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    if (IsTrapped()) Trapped();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    if (IsTrapped()) Trapped();
    return __libc_memalign(alignment, size);
}
// aligned_alloc and posix_memalign go through memalign, so they share its trap check.
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* pointer = memalign(alignment, size);
    // When memalign fails, this answers ENOMEM and leaves *out untouched.
    if (pointer == nullptr) return 12;  // ENOMEM
    *out = pointer;
    return 0;
}
void free(void* pointer) {
    // Freeing null stays allowed while the trap is set.
    if (pointer != nullptr && IsTrapped()) Trapped();
    __libc_free(pointer);
}
}

bool SetAllocationTrap(bool on) {
    // A later call from another thread replaces the trapped thread; storing pthread_t{} clears the
    // trap.
    gTrappedThread.store(on ? pthread_self() : pthread_t{});
    return true;
}

#endif
