// Module q7time: one snapshot of the host clock, read again only when the
// BIOS tick count has moved, and the date, time and day-number texts built
// from it. Two-digit years show the year modulo 100; in date texts the years
// 00..79 stand for 2000..2079.
#include "framework/dostime.h"

#include <array>
#include <optional>
#include <string>

#include "platform/host.h"
#include "framework/module_registry.h"
#include "runtime/range_check.h"

namespace wandr {

namespace {

constexpr std::array<const char*, 7> kWeekdayNames = {
    "Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag",
};

// Days before each month of a common year, index 1..13.
constexpr std::array<std::uint16_t, 14> kMonthStartDays = {
    0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365,
};

ClockSnapshot snapshot;
std::uint32_t lastTickCount = 0;
// The tick count is 0 at midnight, so "never read" cannot be told by it.
bool snapshotTaken = false;

CappedString<8> startDate;
std::uint16_t startDayNumber = 0;

void ReadDate()
{
    platform::LocalDateTime now = platform::Now();
    snapshot.year = now.year;
    snapshot.month = now.month;
    snapshot.day = now.day;
    snapshot.dayOfWeek = now.dayOfWeek;
}

void ReadTime()
{
    platform::LocalDateTime now = platform::Now();
    snapshot.hour = now.hour;
    snapshot.minute = now.minute;
    snapshot.second = now.second;
    snapshot.hundredths = now.hundredths;
}

CappedString<2> WeekdayAbbreviation(std::int32_t index)
{
    return CappedString<2>(kWeekdayNames[CheckIndex(index, 0, 6)]);
}

// Val on at most two characters: leading blanks, an optional sign, digits.
std::optional<std::int16_t> ParseTwoDigits(std::string_view text)
{
    std::string_view v = text.substr(0, 2);
    std::size_t k = 0;
    while (k < v.size() && v[k] == ' ') ++k;
    bool negative = false;
    if (k < v.size() && (v[k] == '+' || v[k] == '-')) negative = v[k++] == '-';
    if (k == v.size()) return std::nullopt;
    std::int16_t value = 0;
    for (; k < v.size(); ++k) {
        if (v[k] < '0' || v[k] > '9') return std::nullopt;
        value = static_cast<std::int16_t>(value * 10 + (v[k] - '0'));
    }
    return negative ? static_cast<std::int16_t>(-value) : value;
}

std::string_view Field(std::string_view text, std::size_t pos)
{
    return pos < text.size() ? text.substr(pos, 2) : std::string_view();
}

}  // namespace

void TimeStartup()
{
    TraceModuleInit("q7time");
    startDate = DateText();
    startDayNumber = DayNumberOfText(startDate.view());
}

const ClockSnapshot& CurrentSnapshot() { return snapshot; }

std::uint32_t BiosTickCount() { return platform::BiosTicks(); }

void RefreshClock()
{
    std::uint32_t t = BiosTickCount();
    if (snapshotTaken && t == lastTickCount) return;
    ReadDate();
    std::uint16_t dayOfWeek = 0;
    do {
        ReadTime();
        dayOfWeek = snapshot.dayOfWeek;
        ReadDate();
    } while (snapshot.dayOfWeek != dayOfWeek);
    snapshot.year = static_cast<std::uint16_t>(snapshot.year - 1900);
    lastTickCount = t;
    snapshotTaken = true;
}

CappedString<8> DateText()
{
    RefreshClock();
    CappedString<8> r(TwoDigitText(CheckByte(snapshot.day)));
    r += ".";
    r += TwoDigitText(CheckByte(snapshot.month)).view();
    r += ".";
    r += TwoDigitText(static_cast<std::uint8_t>(snapshot.year % 100)).view();
    return r;
}

namespace {

// The time the last TimeText gave, for the snapshot fields it was built from.
struct LastTimeText {
    bool valid = false;
    std::uint16_t hour = 0, minute = 0, second = 0;
    CappedString<8> text;
};
LastTimeText lastTime;

CappedString<8> BuildTimeText()
{
    CappedString<8> r(TwoDigitText(CheckByte(snapshot.hour)));
    r += ":";
    r += TwoDigitText(CheckByte(snapshot.minute)).view();
    r += ":";
    r += TwoDigitText(CheckByte(snapshot.second)).view();
    return r;
}

}  // namespace

CappedString<8> TimeText()
{
    RefreshClock();
    // The text changes once a second at most: it is built again only then.
    if (lastTime.valid && lastTime.hour == snapshot.hour && lastTime.minute == snapshot.minute &&
        lastTime.second == snapshot.second)
        return lastTime.text;
    lastTime.text = BuildTimeText();
    lastTime.valid = true;
    lastTime.hour = snapshot.hour;
    lastTime.minute = snapshot.minute;
    lastTime.second = snapshot.second;
    return lastTime.text;
}

CappedString<2> WeekdayText() { return WeekdayAbbreviation(snapshot.dayOfWeek); }

std::uint16_t TodayNumber()
{
    RefreshClock();
    std::uint8_t d = CheckByte(snapshot.day);
    std::uint8_t m = CheckByte(snapshot.month);
    return DayNumber(d, m, CheckByte(snapshot.year));
}

std::uint16_t DayNumber(std::uint8_t day, std::uint8_t month, std::uint8_t year)
{
    // 16-bit arithmetic: years before 78 wrap around, as the count always did.
    std::uint16_t n = static_cast<std::uint16_t>(day + (year - 78) * 365);
    for (int i = 80; i <= year; ++i)
        if (i % 4 == 0) ++n;
    if (year % 4 == 0 && month < 3) --n;
    if (month >= 1 && month <= 12) n = static_cast<std::uint16_t>(n + kMonthStartDays[month]);
    return n;
}

std::uint16_t DayNumberOfText(std::string_view text)
{
    std::string_view date = text.substr(0, 8);
    std::optional<std::int16_t> year = ParseTwoDigits(Field(date, 6));
    if (!year || *year < 0) {
        date = "01.01.80";
        year = 80;
    }
    // Two-digit years below 80 belong to the 21st century.
    std::int32_t y = *year < 80 ? *year + 100 : *year;
    std::uint8_t d = CheckByte(TwoDigitValue(Field(date, 0)));
    std::uint8_t m = CheckByte(TwoDigitValue(Field(date, 3)));
    return DayNumber(d, m, CheckByte(y));
}

CappedString<2> WeekdayOfDayNumber(std::int32_t n)
{
    CheckRange(n, 1, UINT16_MAX);
    return WeekdayAbbreviation((n - 1) % 7);
}

CappedString<8> PackedDateText(std::uint32_t packed)
{
    std::uint16_t date = static_cast<std::uint16_t>(packed >> 16);
    std::uint8_t day = date & 0x1F;
    std::uint8_t month = (date >> 5) & 0x0F;
    std::uint8_t years = static_cast<std::uint8_t>(((date >> 9) + 80) % 100);
    CappedString<8> r(TwoDigitText(day));
    r += ".";
    r += TwoDigitText(month).view();
    r += ".";
    r += TwoDigitText(years).view();
    return r;
}

CappedString<2> TwoDigitText(std::uint8_t v)
{
    // Two digits with a leading zero; of three digits the first two.
    const int high = v >= 100 ? v / 100 : v / 10;
    const int low = v >= 100 ? v / 10 % 10 : v % 10;
    const char digits[2] = {static_cast<char>('0' + high), static_cast<char>('0' + low)};
    return CappedString<2>(std::string_view(digits, 2));
}

std::int16_t TwoDigitValue(std::string_view text) { return ParseTwoDigits(text).value_or(0); }

const CappedString<8>& StartDate() { return startDate; }
std::uint16_t StartDayNumber() { return startDayNumber; }

void ResetClockForTests()
{
    snapshot = ClockSnapshot();
    lastTickCount = 0;
    snapshotTaken = false;
    startDate = CappedString<8>();
    startDayNumber = 0;
}

}  // namespace wandr
