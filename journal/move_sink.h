// Where a change's messages go, one at a time and in order: the real
// appends, the recovery's comparison, a count. The run's move and a kept
// command hand their messages to a sink, so that one recomputation serves
// the change and its recovery.
#pragma once

#include <cstdint>
#include <span>

#include "framework/run_end.h"
#include "queue/queue_record.h"

namespace wandr {

enum class Target { Destination, Kept };

class MoveSink {
public:
    virtual ~MoveSink() = default;
    // The record as it is to be appended (its TextOffset not yet set) and
    // its TextLength bytes of text.
    // A failure is the run's end, handed back through the move.
    [[nodiscard]] virtual Step Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text) = 0;
};

}  // namespace wandr
