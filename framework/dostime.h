// Module q7time: date and time texts (dd.mm.yy, hh:mm:ss), weekday names and
// day numbers, from a clock snapshot refreshed at most once per BIOS tick.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/capped_string.h"

namespace wandr {

struct ClockSnapshot {
    std::uint16_t year = 0;  // calendar year minus 1900
    std::uint16_t month = 0, day = 0, dayOfWeek = 0;
    std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

void TimeStartup();
const ClockSnapshot& CurrentSnapshot();

std::uint32_t BiosTickCount();
void RefreshClock();
CappedString<8> DateText();
CappedString<8> TimeText();
CappedString<2> WeekdayText();
std::uint16_t TodayNumber();
std::uint16_t DayNumber(std::uint8_t day, std::uint8_t month, std::uint8_t year);
std::uint16_t DayNumberOfText(std::string_view text);
// Day numbers run to 65535 so that weekdays stay right through 2079.
CappedString<2> WeekdayOfDayNumber(std::int32_t n);
CappedString<8> PackedDateText(std::uint32_t packed);
CappedString<2> TwoDigitText(std::uint8_t v);
std::int16_t TwoDigitValue(std::string_view text);

const CappedString<8>& StartDate();
std::uint16_t StartDayNumber();

// Forgets the snapshot and the start date (tests only).
void ResetClockForTests();

}  // namespace wandr
