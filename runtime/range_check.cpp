// Range checks: a value outside its declared bounds is recorded with the
// bounds and ends the program with 201 at the call site of the check.
#include "runtime/range_check.h"

#include "runtime/program_end.h"

namespace wandr {
namespace {

constexpr std::uint8_t kRangeError = 201;

RangeCheckRecord record;

bool Outside(std::int64_t v, std::int64_t low, std::int64_t high) { return v < low || v > high; }

void Capture(std::int64_t v, std::int64_t low, std::int64_t high)
{
    record = {static_cast<std::int32_t>(v), static_cast<std::int32_t>(low), static_cast<std::int32_t>(high)};
}

}  // namespace

void RangeCheckHookStartup() { record = RangeCheckRecord{0, 1, -1}; }

const RangeCheckRecord& LastRangeCheck() { return record; }

// Each check raises the error itself, so the address is its caller's call site.
[[gnu::noinline]] std::int64_t CheckRange(std::int64_t v, std::int64_t low, std::int64_t high)
{
    if (Outside(v, low, high)) {
        Capture(v, low, high);
        FatalExitFromCaller(kRangeError);
    }
    return v;
}

[[gnu::noinline]] std::optional<Fault> RangeFault(std::int64_t v, std::int64_t low, std::int64_t high)
{
    if (!Outside(v, low, high)) return std::nullopt;
    Capture(v, low, high);
    std::optional<Fault> fault = FaultFromCaller(kRangeError);
    asm volatile("" ::: "memory");  // no sibling call: the caller's frame is the site
    return fault;
}

[[gnu::noinline]] std::uint8_t CheckByte(std::int64_t v)
{
    if (Outside(v, 0, 255)) {
        Capture(v, 0, 255);
        FatalExitFromCaller(kRangeError);
    }
    return static_cast<std::uint8_t>(v);
}

[[gnu::noinline]] std::uint16_t CheckWord(std::int64_t v)
{
    if (Outside(v, 0, 65535)) {
        Capture(v, 0, 65535);
        FatalExitFromCaller(kRangeError);
    }
    return static_cast<std::uint16_t>(v);
}

[[gnu::noinline]] std::int16_t CheckInteger(std::int64_t v)
{
    if (Outside(v, -32768, 32767)) {
        Capture(v, -32768, 32767);
        FatalExitFromCaller(kRangeError);
    }
    return static_cast<std::int16_t>(v);
}

[[gnu::noinline]] std::size_t CheckIndex(std::int64_t index, std::int64_t low, std::int64_t high)
{
    if (Outside(index, low, high)) {
        Capture(index, low, high);
        FatalExitFromCaller(kRangeError);
    }
    return static_cast<std::size_t>(index - low);
}

void ResetRangeCheckForTests() { record = RangeCheckRecord{}; }

}  // namespace wandr
