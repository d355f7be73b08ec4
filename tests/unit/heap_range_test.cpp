// The heap (first fit, merging, exhaustion with 203) and the range checks
// with their record of value and bounds (201).
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/heap.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "test_support.h"

namespace {

using testing_support::Distance;
using testing_support::EndStatus;
using testing_support::Probe;

using namespace wandr;
using testing_support::ProcessEnded;

// The whole heap in bytes. A freshly reset heap must report exactly this as its largest block, and
// a fully released one must return to it.
constexpr std::uint32_t kHeapSize = platform::kHeapEnd - platform::kHeapStart;

// The heap is shared by the whole process, so it is reset before and after each test; blocks left
// over would shift the addresses and sizes the next test expects.
class HeapTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        ResetHeapForTests();
    }
    void TearDown() override
    {
        ResetHeapForTests();
        DosTest::TearDown();
    }
};

TEST_F(HeapTest, BlocksAreTakenFirstFitInEightByteUnitsAndZeroFilled)
{
    EXPECT_EQ(MaxAvail(), kHeapSize);
    const FarPtr a = GetMem(1);
    // The first block begins at the very start of the heap and one byte costs exactly 8, so no
    // block header is kept inside the heap's own space.
    EXPECT_EQ(a, FarPtr(platform::kHeapStart));
    EXPECT_EQ(MemAvail(), kHeapSize - 8);
    const FarPtr b = GetMem(100);
    EXPECT_EQ(b, a + 8);

    auto bytes = HeapBytes(b, 100);
    // Dirties the block first; otherwise the zero check below could pass merely because the memory
    // had never been used.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xEE});
    FreeMem(b, 100);
    const FarPtr again = GetMem(50);  // first fit: the freed place
    EXPECT_EQ(again, b);
    for (std::uint8_t byte : HeapBytes(again, 50)) ASSERT_EQ(byte, 0);
}

TEST_F(HeapTest, MaxAvailIsTheLargestHoleAndFreeingMergesNeighbours)
{
    const FarPtr a = GetMem(1000);
    const FarPtr b = GetMem(64);
    const FarPtr c = GetMem(2000);
    // Takes all the space behind the three blocks, so that only the holes made below count in the
    // figures.
    const FarPtr rest = GetMem(MaxAvail());
    EXPECT_EQ(MemAvail(), 0u);

    FreeMem(a, 1000);
    FreeMem(c, 2000);
    // The holes of 1000 and 2000 bytes are kept apart by b, so the largest is 2000 while the total
    // is 3000. All sizes are multiples of 8, so rounding does not affect the sums.
    EXPECT_EQ(MaxAvail(), 2000u);
    EXPECT_EQ(MemAvail(), 3000u);

    FreeMem(b, 64);  // joins both holes
    EXPECT_EQ(MaxAvail(), 3064u);
    EXPECT_EQ(GetMem(3064), a);

    FreeMem(a, 3064);
    FreeMem(rest, kHeapSize - 3064);
    EXPECT_EQ(MaxAvail(), kHeapSize);
}

TEST_F(HeapTest, AnAllocationThatDoesNotFitEndsWith203AtItsCallSite)
{
    const FarPtr a = GetMem(600);
    // A separator: without it the freed 600 bytes would join the free space behind them.
    GetMem(8);
    FreeMem(a, 600);
    GetMem(MaxAvail());  // only the 600-byte hole is left
    CodeAddress probe{};
    EXPECT_EQ(EndStatus([&] {
                  Probe(probe);
                  // 600 is 75 units of 8 bytes, so one byte more needs a 76th unit and no longer
                  // fits.
                  GetMem(601);
              }),
              203);
    EXPECT_EQ(ErrorCode(), 203);
    // The probe marks a code address just before the failing call. An error address a few bytes
    // behind it shows that the caller is reported and not a place inside the heap code.
    const std::int64_t d = Distance(ErrorAddress().value(), probe);
    EXPECT_GT(d, 0);
    EXPECT_LT(d, 64);
}

// An address and a size are of different types: swapped, they do not compile.
static_assert(std::is_invocable_v<decltype(&FreeMem), FarPtr, std::uint32_t>);
static_assert(!std::is_invocable_v<decltype(&FreeMem), std::uint32_t, FarPtr>);
static_assert(!std::is_invocable_v<decltype(&HeapBytes), std::uint32_t, std::uint32_t>);

TEST_F(HeapTest, MisuseStopsTheProgramWithAMessage)
{
    const FarPtr a = GetMem(40);
    const auto internalError = testing::ExitedWithCode(204);
    // Each of these runs in a child process, so the failing calls leave this process's heap
    // untouched and the 40-byte block can still be freed normally below.
    EXPECT_EXIT(FreeMem(a, 48), internalError, "^wandrpm: heap misuse: .*size other than the allocated one");
    EXPECT_EXIT(FreeMem(a + 8, 32), internalError, "^wandrpm: heap misuse: .*not a heap block");
    EXPECT_EXIT(HeapBytes(a, 41), internalError, "^wandrpm: heap misuse: .*beyond the end");
    FreeMem(FarPtr{}, 10);  // the null pointer is ignored
    FreeMem(a, 40);
}

// ---- range checks ----

class RangeCheckTest : public testing_support::DosTest {};

// A low bound above the high one is a range no value can satisfy, which marks the record as unused
// since the start-up.
TEST_F(RangeCheckTest, StartupSetsTheEmptyRange)
{
    RangeCheckHookStartup();
    EXPECT_EQ(LastRangeCheck().value, 0);
    EXPECT_EQ(LastRangeCheck().low, 1);
    EXPECT_EQ(LastRangeCheck().high, -1);
}

// Each case goes just past a bound or far beyond it, and the record must hold the refused value
// with both bounds.
TEST_F(RangeCheckTest, AFailedCheckRecordsValueAndBoundsAndEndsWith201)
{
    struct Case {
        const char* what;
        std::function<void()> check;
        RangeCheckRecord expected;
    };
    const std::vector<Case> cases = {
        {"byte 300", [] { CheckByte(300); }, {300, 0, 255}},
        {"byte -1", [] { CheckByte(-1); }, {-1, 0, 255}},
        {"word 65536", [] { CheckWord(65536); }, {65536, 0, 65535}},
        {"integer -32769", [] { CheckInteger(-32769); }, {-32769, -32768, 32767}},
        {"index -1 of 1..15", [] { CheckIndex(-1, 1, 15); }, {-1, 1, 15}},
        {"index 16 of 1..15", [] { CheckIndex(16, 1, 15); }, {16, 1, 15}},
        {"range cut to 32 bits", [] { CheckRange((std::int64_t{1} << 32) + 5, 0, 4); }, {5, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both resets are needed for each case: a stale record could satisfy the next comparison,
        // and the previous end of the program must not carry over.
        RangeCheckHookStartup();
        ResetProgramEndForTests();
        EXPECT_EQ(EndStatus(c.check), 201);
        EXPECT_EQ(LastRangeCheck().value, c.expected.value);
        EXPECT_EQ(LastRangeCheck().low, c.expected.low);
        EXPECT_EQ(LastRangeCheck().high, c.expected.high);
        TakeOut();
    }
}

// Values lying exactly on a bound pass. CheckIndex returns the distance from the low bound, so 15
// of 1..15 gives 14 and can index an array directly.
TEST_F(RangeCheckTest, PassingChecksReturnTheValueAndRecordNothing)
{
    RangeCheckHookStartup();
    EXPECT_EQ(CheckByte(255), 255);
    EXPECT_EQ(CheckWord(0), 0);
    EXPECT_EQ(CheckInteger(-32768), -32768);
    EXPECT_EQ(CheckRange(-5, -5, 5), -5);
    EXPECT_EQ(CheckIndex(1, 1, 15), 0u);
    EXPECT_EQ(CheckIndex(15, 1, 15), 14u);
    // The empty start-up range is still there, so passing checks wrote nothing.
    EXPECT_EQ(LastRangeCheck().low, 1);
    EXPECT_EQ(LastRangeCheck().high, -1);
}

TEST_F(RangeCheckTest, TheErrorIsRaisedAtTheCallSiteOfTheCheck)
{
    CodeAddress probe{};
    EndStatus([&] {
        Probe(probe);
        CheckByte(300);
    });
    const std::int64_t d = Distance(ErrorAddress().value(), probe);
    EXPECT_GT(d, 0);
    EXPECT_LT(d, 64);
}

#ifdef WANDR_HEAP_ASAN
// With the guarded heap, AddressSanitizer sees an access past a block's
// requested size, into a gap between blocks or into a released block.
TEST(GuardedHeapTest, AccessesOutsideTheTakenBytesAreReported)
{
    // Resets the heap itself because this test does not use the fixture.
    wandr::ResetHeapForTests();
    const wandr::FarPtr a = wandr::GetMem(10);
    const wandr::FarPtr b = wandr::GetMem(16);
    wandr::FreeMem(b, 16);
    // The 10-byte block takes up 16, so a + 10 and a + 15 lie in its unused tail, while b and b +
    // 15 are the two ends of the released block. Each write happens in a child process.
    for (const wandr::FarPtr at : {a + 10, a + 15, b, b + 15})
        EXPECT_DEATH(wandr::platform::MemoryAt(at, 1)[0] = 1, "use-after-poison") << at.linear() - a.linear();
    wandr::platform::MemoryAt(a + 9, 1)[0] = 1;  // the last requested byte is fine
    wandr::ResetHeapForTests();
}
#endif

}  // namespace
