/*
 * Masks the floating-point exceptions of the calling thread. On x86 it sets the six mask bits of
 * both the x87 control word and MXCSR; elsewhere it uses fedisableexcept. The check reads the same
 * registers.
 */
#include "host/FloatingPoint.h"

#include <cfenv>
#include <cstdint>

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr std::uint16_t kX87Masks = 0x3F;       // control word: the six exception masks
// The MXCSR mask bits are 7 through 12, so 0x3F << 7 is 0x1F80.
constexpr std::uint32_t kSseMasks = 0x3F << 7;  // MXCSR: the six exception masks

std::uint16_t ReadX87Control() {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

std::uint32_t ReadMxcsr() {
    std::uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}
#endif

}  // namespace

void MaskFloatingPointExceptions() {
#if defined(__x86_64__) || defined(__i386__)
    std::uint16_t control = ReadX87Control();
    // Each register is reloaded only when one of its mask bits is clear, so a thread that is
    // already masked has nothing written.
    if ((control & kX87Masks) != kX87Masks) {
        control |= kX87Masks;
        asm volatile("fldcw %0" : : "m"(control));
    }
    std::uint32_t mxcsr = ReadMxcsr();
    if ((mxcsr & kSseMasks) != kSseMasks) {
        mxcsr |= kSseMasks;
        asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    }
#else
    fedisableexcept(FE_ALL_EXCEPT);
#endif
}

bool FloatingPointExceptionsMasked() {
#if defined(__x86_64__) || defined(__i386__)
    return (ReadX87Control() & kX87Masks) == kX87Masks && (ReadMxcsr() & kSseMasks) == kSseMasks;
#else
    return fegetexcept() == 0;
#endif
}
