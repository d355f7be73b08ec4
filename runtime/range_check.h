// Range checks: every value stored into a variable of restricted range and
// every array index goes through these helpers; a failure records value and
// bounds and ends the program with 201 at the call site of the helper.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/program_end.h"

namespace wandr {

struct RangeCheckRecord {
    std::int32_t value = 0;
    std::int32_t low = 1;
    std::int32_t high = -1;
};

// Start-up: the record gets its initial empty range (0, 1, -1).
void RangeCheckHookStartup();
// Tests: forgets the captured check.
void ResetRangeCheckForTests();
const RangeCheckRecord& LastRangeCheck();

// Returns v when low <= v <= high; otherwise records (v, low, high) and ends
// the program with 201. Values beyond 32 bits are recorded truncated to them.
std::int64_t CheckRange(std::int64_t v, std::int64_t low, std::int64_t high);

// The same as a value: nothing when low <= v <= high; otherwise records
// (v, low, high) and gives the fault 201 at the call site of RangeFault.
[[nodiscard]] std::optional<Fault> RangeFault(std::int64_t v, std::int64_t low, std::int64_t high);

// Typed forms for the usual declarations.
std::uint8_t CheckByte(std::int64_t v);     // 0..255
std::uint16_t CheckWord(std::int64_t v);    // 0..65535
std::int16_t CheckInteger(std::int64_t v);  // -32768..32767
// An index into an array declared low..high; returns the 0-based offset.
std::size_t CheckIndex(std::int64_t index, std::int64_t low, std::int64_t high);

}  // namespace wandr
