#pragma once

#include <cstdint>
#include <functional>

// The plug-in's pseudo-random generator: one for the whole process, shared by every thread under a
// lock, giving numbers from 0 to 32767. Start-up seeds it from the current time in seconds mixed with
// a value drawn from the system's random source at that moment, so two processes started in the same
// second draw different sequences. Tests can replace the numbers with a source of their own.
// Every member may be called from any thread.
class clsRandomGenerator {
public:
    static constexpr int kMaxValue = 32767;

    // Answers the current time in seconds since the epoch.
    using Clock = std::function<std::int64_t()>;
    // Answers the next number; used in place of the generator while set.
    using Source = std::function<int()>;

    // Seeds the generator from the clock's seconds and a fresh value of the system's random source.
    static void SeedFromClock();
    // Seeds the generator with exactly these values (the same pair gives the same sequence).
    static void Seed(std::int64_t seconds, std::uint64_t processValue);
    // The next number, 0 to 32767; an injected source's answer is clipped to that range.
    static int Next();

    // Replaces the clock used by SeedFromClock; an empty function restores the system clock.
    static void SetClock(Clock clock);
    // Replaces the numbers with the source's; an empty function restores the generator.
    static void SetSource(Source source);
};
