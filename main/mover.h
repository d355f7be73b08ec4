// The move of one source queue: every personal message is either rewritten
// for the destination box or kept as it was; each goes to a sink in file
// order. Real appends, the recovery's comparison, the dry run's count and
// the offset check are sinks, so the same loop decides for all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "journal/move_sink.h"
#include "main/rewrite.h"
#include "queue/queue.h"
#include "runtime/files.h"

namespace wandr {

struct MoveSource {
    QueuePair& pair;
    std::string_view from;  // upper-cased box names
    std::string_view to;
    const ForwardLines& lines;       // the header lines moved messages get
    std::span<std::uint8_t> buffer;  // the message buffer
};

struct MoveCounts {
    std::int64_t moved = 0;
    std::int64_t kept = 0;
    std::int64_t end = 0;  // the index record the move stopped before
};

// Moves the records [first, end) of the source index (counted in records),
// writing the report lines to `report`; the counts so far in `counts`.
[[nodiscard]] Step MoveQueue(const MoveSource& source, std::int64_t first, std::int64_t end, TextChannel& report,
                             MoveSink& sink, MoveCounts& counts);

// Moves from record `first` to the end of the index and on, while the index
// grows during the move (other programs of the box append without a lock),
// until its size stays. `checkMore(first, end)` examines each range added
// meanwhile before it is moved; its end stops the move there.
[[nodiscard]] Step MoveUntilStable(const MoveSource& source, std::int64_t first, TextChannel& report, MoveSink& sink,
                                   const std::function<Step(std::int64_t, std::int64_t)>& checkMore, MoveCounts& total);

// A channel, open, that takes the report lines and drops them.
TextChannel DiscardingChannel();

// Counts what a move would append and checks that every appended record's
// TextOffset stays below 2^31 when the targets' texts start at the given sizes.
class CountingSink : public MoveSink {
public:
    CountingSink(std::int64_t destTextBytes, std::int64_t keptTextBytes);
    Step Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text) override;
    bool OffsetOverflow() const { return overflow_; }

private:
    std::int64_t ends_[2];
    bool overflow_ = false;
};

}  // namespace wandr
