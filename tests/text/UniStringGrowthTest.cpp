// How a text grows and how it fails: appends cost O(log n) allocations for n units, and a text that
// cannot be made throws std::bad_alloc and leaves the text it was to replace as it was. This program's
// own operator new counts the allocations of the thread that asks it to, and fails one on request.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "text/UniString.h"
#include "text/UniStringList.h"

namespace {

thread_local bool tCounting = false;
thread_local long tAllocations = 0;
// The number of the counted allocation to fail (from 1); 0 for none.
thread_local long tFailAt = 0;

void* Allocate(std::size_t size) {
    if (tCounting && ++tAllocations == tFailAt) throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

// Counts the allocations of the calling thread while it lives; `failAt` fails that one.
class CountedAllocations {
public:
    explicit CountedAllocations(long failAt = 0) {
        tAllocations = 0;
        tFailAt = failAt;
        tCounting = true;
    }
    ~CountedAllocations() { Stop(); }
    long Stop() {
        tCounting = false;
        tFailAt = 0;
        return tAllocations;
    }
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Blocks the sanitizer's run-time library made with its own operator new may reach this program's
// operator delete, which frees them with free: the pairing is this program's choice.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0";
}
#endif

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// At most this many allocations for n appends: growth by half again needs log(n) / log(1.5) of them.
long GrowthBound(long n) {
    return static_cast<long>(std::ceil(std::log(static_cast<double>(n)) / std::log(1.5))) + 2;
}

TEST(UniStringGrowthTest, AppendingNUnitsMakesLogarithmicallyManyAllocations) {
    for (long n : {1000L, 100000L, 1L << 20}) {
        const UniString piece(u"abc");
        UniString byUnit, byPiece, byOperator;
        long unitAllocations = 0, pieceAllocations = 0, operatorAllocations = 0;
        {
            CountedAllocations counted;
            for (long i = 0; i < n; ++i) byUnit.Append(static_cast<char16_t>(u'a' + i % 26));
            unitAllocations = counted.Stop();
        }
        {
            CountedAllocations counted;
            for (long i = 0; i < n / 3; ++i) byPiece.Append(piece.Buffer + 1, piece.Length);
            pieceAllocations = counted.Stop();
        }
        {
            CountedAllocations counted;
            for (long i = 0; i < n / 3; ++i) byOperator += piece;
            operatorAllocations = counted.Stop();
        }
        EXPECT_LE(unitAllocations, GrowthBound(n)) << n;
        EXPECT_LE(pieceAllocations, GrowthBound(n)) << n;
        EXPECT_LE(operatorAllocations, GrowthBound(n)) << n;
        ASSERT_EQ(byUnit.Length, n);
        ASSERT_EQ(byPiece.Length, n / 3 * 3);
        EXPECT_TRUE(byPiece == byOperator);
        // The units are all there, in order, with the length unit and the terminator the layout keeps.
        for (long i = 0; i < n; i += 997)
            ASSERT_EQ(byUnit.Buffer[i + 1], static_cast<char16_t>(u'a' + i % 26));
        EXPECT_EQ(byUnit.Buffer[0], 511);
        EXPECT_EQ(byUnit.Buffer[n + 1], 0);
    }
}

TEST(UniStringGrowthTest, AppendsAndAssignsFromTheTextItself) {
    UniString text(u"ab");
    for (int i = 0; i < 4; ++i) text += text;
    EXPECT_EQ(text.Length, 32);
    EXPECT_TRUE(text == UniString(u"abababababababababababababababab"));
    text.Append(text.Buffer + 1, 3);
    EXPECT_TRUE(text.SubString(31) == UniString(u"ababa"));
    // A shorter text fits the buffer the longer one left; what it replaces is gone from the text.
    text.Assign(text.Buffer + 2, 2);
    EXPECT_TRUE(text == UniString(u"ba"));
    EXPECT_EQ(text.Buffer[0], 2);
    EXPECT_EQ(text.Buffer[3], 0);
    UniString copy(text);
    copy.Append(u'!');
    EXPECT_TRUE(copy == UniString(u"ba!"));
    EXPECT_TRUE(text == UniString(u"ba"));
}

// Each way of making a text, with its first allocation failing: std::bad_alloc, and the text it was
// to become or to change keeps its value.
TEST(UniStringGrowthTest, ATextThatCannotBeMadeThrowsAndLeavesTheOldText) {
    const UniString source(u"source text");
    struct stcCase {
        const char* Name;
        void (*Make)(UniString& target, const UniString& source);
    };
    const stcCase cases[] = {
        {"copy assignment", [](UniString& target, const UniString& source) { target = source; }},
        {"assign",
         [](UniString& target, const UniString& source) { target.Assign(source.Buffer + 1, source.Length); }},
        {"append", [](UniString& target, const UniString& source) { target += source; }},
        {"append a unit", [](UniString& target, const UniString&) { target.Append(u'x'); }},
        {"concatenation", [](UniString& target, const UniString& source) { target = target + source; }},
        {"part", [](UniString& target, const UniString& source) { target = source.SubString(2, 3); }},
        {"upper case", [](UniString& target, const UniString& source) { target = source.UpperCase(); }},
        {"from UTF-8", [](UniString& target, const UniString&) { target = UniString("bytes", ucsUTF8); }},
        {"fill", [](UniString& target, const UniString&) { target = UniString::Fill(u'-', 4); }},
        {"joined list",
         [](UniString& target, const UniString& source) {
             UniStringList list;
             list.Add(source);
             list.Add(source);
             target = list.Join(leCRLF, UniString());
         }},
    };
    for (const stcCase& c : cases) {
        // The target is full (no room left), so that every change of it needs a new buffer.
        UniString target(u"old");
        bool thrown = false;
        long made = 0;
        {
            // The first allocation that each case makes fails in turn, until the case runs whole.
            for (long failAt = 1; failAt < 20; ++failAt) {
                UniString attempt(target);
                CountedAllocations counted(failAt);
                try {
                    c.Make(attempt, source);
                    made = failAt;
                    break;
                } catch (const std::bad_alloc&) {
                    counted.Stop();
                    thrown = true;
                    EXPECT_TRUE(attempt == UniString(u"old")) << c.Name << ", allocation " << failAt;
                }
            }
        }
        EXPECT_TRUE(thrown) << c.Name << " made no allocation that could fail";
        EXPECT_GT(made, 0) << c.Name << " never ran whole";
    }
}

TEST(UniStringGrowthTest, ATextLongerThanAnIntCountsIsRefusedAsOutOfMemory) {
    UniString text(u"x");
    // A length near the limit is not allocated: the count check comes first.
    text.Length = 0x7FFFFFF0;
    try {
        text.Append(u"0123456789abcdefghij", 20);
        text.Length = 1;
        FAIL() << "no exception";
    } catch (const std::bad_alloc&) {
        text.Length = 1;
    }
    EXPECT_TRUE(text == UniString(u"x"));
}

}  // namespace
