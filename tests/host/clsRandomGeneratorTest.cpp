/*
 * Tests clsRandomGenerator. Next answers numbers from 0 to 32767, and Seed with two values fixes
 * the sequence. Seeding from the clock differs even within one second, an injected source is
 * clipped into the range, and threads draw from one shared sequence.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/clsRandomGenerator.h"

namespace {

std::vector<int> Draw(int count) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) values.push_back(clsRandomGenerator::Next());
    return values;
}

class RandomGeneratorTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Clears the injected clock and source so the next test uses the defaults.
        clsRandomGenerator::SetClock(nullptr);
        clsRandomGenerator::SetSource(nullptr);
    }
};

TEST_F(RandomGeneratorTest, NumbersStayWithinRangeAndSpreadOverIt) {
    clsRandomGenerator::Seed(1700000000, 42);
    int low = 0, high = 0;
    for (int value : Draw(4000)) {
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
        (value < 16384 ? low : high)++;
    }
    // Over 4000 draws, each half of the range gets more than 1500.
    EXPECT_GT(low, 1500);
    EXPECT_GT(high, 1500);
}

TEST_F(RandomGeneratorTest, TwoSeedingsInTheSameSecondDrawDifferentSequences) {
    clsRandomGenerator::SetClock([] { return std::int64_t{1700000000}; });
    clsRandomGenerator::SeedFromClock();
    std::vector<int> first = Draw(8);
    clsRandomGenerator::SeedFromClock();
    // Two clock seedings in the same second still give different sequences.
    EXPECT_NE(Draw(8), first);

    // The same pair of seed values gives the same sequence.
    clsRandomGenerator::Seed(1700000000, 7);
    first = Draw(8);
    clsRandomGenerator::Seed(1700000000, 7);
    EXPECT_EQ(Draw(8), first);
}

TEST_F(RandomGeneratorTest, AnInjectedSourceIsClippedToTheRange) {
    std::vector<int> answers = {5, -3, 40000, 32767};
    size_t next = 0;
    clsRandomGenerator::SetSource([&] { return answers[next++]; });
    // -3 is raised to 0, and 40000 is lowered to 32767.
    EXPECT_EQ(Draw(4), (std::vector<int>{5, 0, 32767, 32767}));
}

TEST_F(RandomGeneratorTest, ThreadsShareTheGenerator) {
    clsRandomGenerator::Seed(1, 2);
    std::vector<int> expected = Draw(4000);
    clsRandomGenerator::Seed(1, 2);
    std::vector<std::vector<int>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& out : drawn) threads.emplace_back([&out] { out = Draw(1000); });
    for (auto& t : threads) t.join();
    // Together the threads drew exactly the sequence, each number once.
    std::vector<int> all;
    for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    // Once sorted, the threads' draws match the single-thread sequence, so no number was drawn
    // twice or lost.
    EXPECT_EQ(all, expected);
}

}  // namespace
