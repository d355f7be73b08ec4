// A run's end as a value: the helpers of a run hand it back to the one
// entry that ends the program with it.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "runtime/exit_status.h"
#include "runtime/program_end.h"

namespace wandr {

// A name the run would write through is a symbolic link.
struct LinkRefusal {
    std::string name;
};

// A stop with its lines, a fatal error found on the way, or a refusal at a
// symbolic link.
using RunEnd = std::variant<RunStop, Fault, LinkRefusal>;

// What a step of a run gives back: nothing when the run goes on, else its end.
using Step = std::optional<RunEnd>;

// A fault found by a check of the run time (FaultOf, RangeFault) as a step.
inline Step AsStep(std::optional<Fault> fault)
{
    if (!fault) return std::nullopt;
    return RunEnd(std::move(*fault));
}

// A file operation's result as a step: nothing for 0, else its fault at
// this call site (inlined, so that the report points into the caller).
[[gnu::always_inline]] inline Step IoStep(std::uint16_t result)
{
    if (result == 0) return std::nullopt;
    return AsStep(FaultOf(result));
}

// A stop with one or two lines, each the concatenation of its items.
RunStop StopWith(std::uint8_t status, std::initializer_list<std::string_view> line,
                 std::initializer_list<std::string_view> second = {});

// The stop with its line on the standard error: the file concerned (a DOS
// name, or empty), what happened and the next step.
RunStop Explained(RunStop stop, std::string_view file, std::string_view what, std::string_view next);

// The stop's lines on the screen and in the log (and, for a status other
// than 0, its line on the standard error), then the end with its
// status; the fatal end of a fault; the refusal's line and status 73.
[[noreturn]] void End(const RunEnd& end);

}  // namespace wandr
