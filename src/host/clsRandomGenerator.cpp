#include "host/clsRandomGenerator.h"
#include "os/RecordedMutex.h"
#include "os/Lasting.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>

namespace {

struct RandomState {
    os::Mutex lock;
    std::mt19937_64 engine{1};
    clsRandomGenerator::Clock clock;
    clsRandomGenerator::Source source;
};

// Lasting: a worker left behind may draw a number while the process's exit runs.
RandomState& State() {
    static os::Lasting<RandomState> state;
    return state.Get();
}

// The system's clock in 64 bits on every target (the C++ library's clock of a 32-bit build runs out in
// 2038).
std::int64_t SystemSeconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec);
}

// 64 bits from the kernel's random source; when it cannot answer, the process id, the address of
// this frame and the monotonic clock's nanoseconds, which still differ between two processes.
std::uint64_t ProcessRandomValue() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    auto nanos = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return nanos ^ (static_cast<std::uint64_t>(getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&value);
}

}  // namespace

void clsRandomGenerator::SeedFromClock() {
    Clock clock;
    {
        std::lock_guard<os::Mutex> guard(State().lock);
        clock = State().clock;
    }
    Seed(clock ? clock() : SystemSeconds(), ProcessRandomValue());
}

void clsRandomGenerator::Seed(std::int64_t seconds, std::uint64_t processValue) {
    std::seed_seq sequence{static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(seconds >> 32),
                           static_cast<std::uint32_t>(processValue),
                           static_cast<std::uint32_t>(processValue >> 32)};
    std::lock_guard<os::Mutex> guard(State().lock);
    State().engine.seed(sequence);
}

int clsRandomGenerator::Next() {
    std::lock_guard<os::Mutex> guard(State().lock);
    RandomState& state = State();
    if (state.source) {
        int value = state.source();
        return value < 0 ? 0 : (value > kMaxValue ? kMaxValue : value);
    }
    return static_cast<int>(state.engine() >> 49);  // the top 15 bits
}

void clsRandomGenerator::SetClock(Clock clock) {
    std::lock_guard<os::Mutex> guard(State().lock);
    State().clock = std::move(clock);
}

void clsRandomGenerator::SetSource(Source source) {
    std::lock_guard<os::Mutex> guard(State().lock);
    State().source = std::move(source);
}
