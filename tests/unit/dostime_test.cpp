/*
 * Checks the date arithmetic and the clock texts against fixed values, the std::chrono calendar
 * and the host's clock. Day numbers count from 31 December 1977 as day 0, and the conversions
 * between text, number, weekday and packed DOS date are tested without the clock. The clock tests
 * share one snapshot that the code under test keeps between calls, so their fixture clears it
 * before and after each test. Values out of range end the program with status 201, which arrives
 * here as an exception.
 */
#include "framework/dostime.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "runtime/range_check.h"
#include "test_support.h"

namespace {

using namespace wandr;
namespace chr = std::chrono;

// Indexed by c_encoding of std::chrono::weekday, which is 0 for Sunday and 6 for Saturday.
const char* const kWeekdays[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

// Takes the full year and keeps its last two digits, so 2026 becomes 26 and 2000 becomes 00.
std::string Dmy(unsigned d, unsigned m, unsigned yy)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02u.%02u.%02u", d, m, yy % 100);
    return b;
}

// Days since 31 December 1977, from the calendar.
int DaysSince1977(chr::year_month_day ymd)
{
    // 1 January 1980 gives 365 + 365 + 1 = 731, the number that also appears in the tables below.
    return (chr::sys_days(ymd) - chr::sys_days(chr::year(1977) / 12 / 31)).count();
}

// The date fills the upper word: years since 1980 from bit 9, the month from bit 5, the day in the
// lowest five bits. 3 April 1996 gives 16 * 512 + 4 * 32 + 3 = 8323. The year must not be below
// 1980, or the unsigned subtraction wraps.
std::uint32_t PackedDate(unsigned d, unsigned m, unsigned year, std::uint16_t time = 0)
{
    return (static_cast<std::uint32_t>(((year - 1980) << 9) | (m << 5) | d) << 16) | time;
}

TEST(DayNumber, CountsFromTheEndOf1977)
{
    // The year counts from 1900, so 100 is 2000 and 126 is 2026. The last two cases fix what
    // impossible dates give: month 13 adds no days for earlier months, 6209 + 24 = 6233, and day 0
    // is the day before the first.
    struct {
        // Plain int, so that a failure prints numbers; std::uint8_t would print as characters.
        int d, m, y;
        int expected;
    } const cases[] = {
        {1, 1, 80, 731},   {31, 12, 79, 730},    {29, 2, 80, 790},   {1, 3, 80, 791},   {24, 12, 95, 6567},
        {1, 1, 100, 8036}, {23, 12, 126, 17889}, {24, 13, 95, 6233}, {0, 12, 95, 6543},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            DayNumber(static_cast<std::uint8_t>(c.d), static_cast<std::uint8_t>(c.m), static_cast<std::uint8_t>(c.y)),
            c.expected)
            << c.d << "." << c.m << "." << c.y;
}

TEST(DayNumberOfText, ReadsDdMmYy)
{
    // Two-digit years below 80 belong to the 2000s, so 31.12.79 is the highest date, 37255. A year
    // that cannot be read gives 731 whatever the day and month are, while an unreadable day counts
    // as 0. The separators are not checked, and text after the year is ignored.
    struct {
        const char* text;
        int expected;
    } const cases[] = {
        {"24.12.95", 6567}, {"01.01.80", 731},        {"23.12.26", 17889}, {"01.01.00", 8036}, {"31.12.79", 37255},
        {"xx.12.95", 6543}, {"24.12.ab", 731},        {"24.12", 731},      {"24.12.-5", 731},  {"", 731},
        {" 1- 1/80", 731},  {"24.12.95 10:00", 6567}, {"24.13.95", 6233},
    };
    for (const auto& c : cases) EXPECT_EQ(DayNumberOfText(c.text), c.expected) << c.text;
}

TEST(WeekdayOfDayNumber, DayOneIsASunday)
{
    // The remainder by 7 decides: 731 leaves 3, the third day from Sunday, Tuesday. 32767 and
    // 32768 lie on both sides of the signed 16-bit limit, and 65535 is the largest number
    // accepted.
    struct {
        int n;
        const char* expected;
    } const cases[] = {{1, "So"},     {7, "Sa"},     {731, "Di"},   {6567, "So"},  {8036, "Sa"},
                       {17889, "Mi"}, {32767, "Sa"}, {32768, "So"}, {37255, "So"}, {65535, "So"}};
    for (const auto& c : cases) EXPECT_EQ(WeekdayOfDayNumber(c.n).str(), c.expected) << c.n;
}

// Every day from 1980 to 2079: the text reads back to the calendar's day
// count, the weekday matches, and the packed DOS date gives the same text.
TEST(DateTexts, AgreeWithTheCalendarFrom1980To2079)
{
    for (chr::sys_days day = chr::sys_days(chr::year(1980) / 1 / 1); day <= chr::sys_days(chr::year(2079) / 12 / 31);
         day += chr::days(1)) {
        const chr::year_month_day ymd(day);
        const unsigned d = static_cast<unsigned>(ymd.day());
        const unsigned m = static_cast<unsigned>(ymd.month());
        const unsigned y = static_cast<unsigned>(static_cast<int>(ymd.year()));
        const std::string text = Dmy(d, m, y);
        const std::uint16_t n = DayNumberOfText(text);
        ASSERT_EQ(n, DaysSince1977(ymd)) << text;
        ASSERT_EQ(WeekdayOfDayNumber(n).str(), kWeekdays[chr::weekday(day).c_encoding()]) << text;
        // The time in the lower word is filled with bits to show that none of them reach the date.
        ASSERT_EQ(PackedDateText(PackedDate(d, m, y, 0xBEEF)).str(), text);
    }
}

TEST(PackedDateText, ShowsTwoDigitYears)
{
    EXPECT_EQ(PackedDateText(PackedDate(3, 4, 1996)).str(), "03.04.96");
    EXPECT_EQ(PackedDateText(PackedDate(23, 12, 2026, 0x7FFF)).str(), "23.12.26");
    EXPECT_EQ(PackedDateText(PackedDate(1, 1, 2000)).str(), "01.01.00");
}

TEST(TwoDigits, TextAndValue)
{
    EXPECT_EQ(TwoDigitText(5).str(), "05");
    EXPECT_EQ(TwoDigitText(0).str(), "00");
    EXPECT_EQ(TwoDigitText(99).str(), "99");
    EXPECT_EQ(TwoDigitText(126).str(), "12");  // a longer number keeps its first two digits

    // Only the first two characters count, so "123" gives 12, and a sign takes up one of them. One
    // character that does not belong makes the whole value 0: "1a" is 0 and not 1.
    struct {
        const char* text;
        int expected;
    } const cases[] = {{"12", 12},  {"07", 7}, {" 5", 5}, {"5", 5}, {"-5", -5}, {"+5", 5},
                       {"123", 12}, {"ab", 0}, {"1a", 0}, {"", 0},  {"  ", 0},  {"-", 0}};
    for (const auto& c : cases) EXPECT_EQ(TwoDigitValue(c.text), c.expected) << '"' << c.text << '"';
}

class ClockTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        ResetClockForTests();
    }
    void TearDown() override
    {
        ResetClockForTests();
        DosTest::TearDown();
    }

    // Runs f until one run falls within a single BIOS tick; the time the
    // tests take is never asserted on.
    template <typename F>
    void WithinOneTick(F f)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Each attempt starts from an empty snapshot. Since f may run several times, it must
            // set its results anew and not add to them.
            ResetClockForTests();
            const std::uint32_t before = BiosTickCount();
            f();
            if (BiosTickCount() == before) return;
        }
        FAIL() << "the tick count never held still";
    }

    // Expects a 201 end with the given range check record.
    template <typename F>
    void ExpectRangeError(F f, std::int32_t value, std::int32_t low, std::int32_t high)
    {
        try {
            f();
            // Reached only when f returns, that is, when the range check did not end the program.
            ADD_FAILURE() << "no end";
        } catch (const testing_support::ProcessEnded& e) {
            EXPECT_EQ(e.status, 201);
            EXPECT_EQ(LastRangeCheck().value, value);
            EXPECT_EQ(LastRangeCheck().low, low);
            EXPECT_EQ(LastRangeCheck().high, high);
        }
        // Clears the recorded program end so that the next call in the same test starts afresh.
        ResetProgramEndForTests();
    }
};

TEST_F(ClockTest, TwoTextsInOneTickReadTheClockOnce)
{
    std::uint64_t first = 0, second = 0;
    WithinOneTick([&] {
        // Taken inside the lambda because the count runs on over repeated attempts.
        const std::uint64_t start = platform::ClockReadCount();
        DateText();
        first = platform::ClockReadCount() - start;
        DateText();
        TimeText();
        TodayNumber();
        second = platform::ClockReadCount() - start;
    });
    // Without this, the comparison below would also hold if no call had read the clock at all.
    EXPECT_GT(first, 0u);
    EXPECT_EQ(second, first);
}

TEST_F(ClockTest, WeekdayTextUsesTheSnapshotOnly)
{
    const std::uint64_t start = platform::ClockReadCount();
    EXPECT_EQ(WeekdayText().str(), "So");  // empty snapshot: day 0
    EXPECT_EQ(platform::ClockReadCount(), start);

    WithinOneTick([&] {
        const std::uint16_t today = TodayNumber();
        // This holds even in an attempt that crosses a tick, because WeekdayText does not refresh
        // the snapshot TodayNumber took.
        EXPECT_EQ(WeekdayText(), WeekdayOfDayNumber(today));
    });
}

TEST_F(ClockTest, TextsShowTheHostsLocalClock)
{
    // Passing midnight between the readings would only change the day.
    const platform::LocalDateTime before = platform::Now();
    const std::string date = DateText().str();
    const std::string time = TimeText().str();
    const std::uint16_t today = TodayNumber();
    const platform::LocalDateTime after = platform::Now();

    const std::string dateBefore = Dmy(before.day, before.month, before.year);
    const std::string dateAfter = Dmy(after.day, after.month, after.year);
    EXPECT_TRUE(date == dateBefore || date == dateAfter) << date;
    // The snapshot counts years from 1900, so 126 stands for 2026.
    EXPECT_EQ(CurrentSnapshot().year + 1900, date == dateBefore ? before.year : after.year);

    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    char b[16];
    std::snprintf(b, sizeof b, "%02u:%02u", before.hour, before.minute);
    // Copied because b is written again for the later reading. Only hours and minutes are
    // compared, as the seconds may move on between the readings.
    const std::string hmBefore = b;
    std::snprintf(b, sizeof b, "%02u:%02u", after.hour, after.minute);
    EXPECT_TRUE(time.substr(0, 5) == hmBefore || time.substr(0, 5) == b) << time;

    EXPECT_EQ(today, DayNumberOfText(date));
    const platform::LocalDateTime& n = date == dateBefore ? before : after;
    EXPECT_EQ(today, DaysSince1977(chr::year(n.year) / n.month / n.day));
}

TEST_F(ClockTest, StartupRecordsTheStartDate)
{
    MarkProgramBody();
    TimeStartup();
    const std::string date = DateText().str();
    // If midnight passes after the start-up, the two dates differ and today's number may rightly
    // differ too; the checks that follow hold in either case.
    if (date == StartDate().str()) {
        EXPECT_EQ(StartDayNumber(), TodayNumber());
    }
    EXPECT_EQ(StartDayNumber(), DayNumberOfText(StartDate()));
    EXPECT_EQ(StartDate().size(), 8u);
}

TEST_F(ClockTest, OutOfRangeValuesEndWith201)
{
    ExpectRangeError([] { WeekdayOfDayNumber(0); }, 0, 1, 65535);
    ExpectRangeError([] { WeekdayOfDayNumber(-6); }, -6, 1, 65535);
    ExpectRangeError([] { WeekdayOfDayNumber(65536); }, 65536, 1, 65535);
    // A negative day or month is read as a number and then fails the byte range 0 to 255, unlike
    // the negative year above, which gives 731.
    ExpectRangeError([] { DayNumberOfText("-1.12.95"); }, -1, 0, 255);
    ExpectRangeError([] { DayNumberOfText("24.-2.95"); }, -2, 0, 255);
}

}  // namespace
