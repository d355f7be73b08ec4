// The move loop: reads the index in blocks, rewrites each personal message
// in the message buffer and hands it on to a sink.
#include "main/mover.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "main/rewrite.h"

#include "platform/host.h"

namespace wandr {

namespace {

Step MoveOne(const MoveSource& source, QueueIndexRecord record, TextChannel& report, MoveSink& sink, MoveCounts& counts)
{
    std::span<const std::uint8_t> text;
    if (record.textLength > source.buffer.size()) {
        // A text too long for the message buffer is kept; it is read here instead.
        ReportTooLong(report, record, record.textLength);
        std::vector<std::uint8_t> longBuffer(record.textLength);
        if (Step end = TextOf(source.pair, record, longBuffer, text)) return end;
        ++counts.kept;
        return sink.Take(Target::Kept, record, text);
    }
    // The text stays where it was read; only a moved one is copied, once.
    if (Step end = TextOf(source.pair, record, source.buffer, text)) return end;
    QueueIndexRecord original = record;
    if (!RewriteMessage(report, record, text, source.buffer, source.lines, source.from, source.to)) {
        ++counts.kept;
        return sink.Take(Target::Kept, original, text);
    }
    record.status = 0;
    ++counts.moved;
    return sink.Take(Target::Destination, record, source.buffer.first(record.textLength));
}

}  // namespace

Step MoveQueue(const MoveSource& source, std::int64_t first, std::int64_t end, TextChannel& report, MoveSink& sink,
               MoveCounts& counts)
{
    counts = {};
    counts.end = end;
    IndexBlocks blocks(source.pair.index, first, end);
    for (;;) {
        std::optional<QueueIndexRecord> record;
        if (Step stop = blocks.Next(record)) return stop;
        if (!record) return {};
        if (record->kind != QueueIndexRecord::kPersonal) continue;
        if (Step stop = MoveOne(source, *record, report, sink, counts)) return stop;
    }
}

Step MoveUntilStable(const MoveSource& source, std::int64_t first, TextChannel& report, MoveSink& sink,
                     const std::function<Step(std::int64_t, std::int64_t)>& checkMore, MoveCounts& total)
{
    total = {};
    total.end = first;
    for (bool grown = false;; grown = true) {
        std::int64_t end = 0;
        if (Step stop = IoStep(source.pair.index.Size(end, Check::Off))) return stop;
        if (end <= total.end) return {};
        if (grown)
            if (Step stop = checkMore(total.end, end)) return stop;
        MoveCounts c;
        Step stop = MoveQueue(source, total.end, end, report, sink, c);
        total.moved += c.moved;
        total.kept += c.kept;
        if (stop) return stop;
        total.end = end;
    }
}

TextChannel DiscardingChannel()
{
    TextChannel c;
    c.AssignDevice({});
    // A device of its own whose opening cannot fail.
    if (c.Rewrite(Check::Off) != 0) platform::InternalError("device channel not opened");
    return c;
}

CountingSink::CountingSink(std::int64_t destTextBytes, std::int64_t keptTextBytes) : ends_{destTextBytes, keptTextBytes}
{
}

Step CountingSink::Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    std::int64_t& end = ends_[target == Target::Destination ? 0 : 1];
    if (end > INT32_MAX) overflow_ = true;
    end += static_cast<std::int64_t>(text.size());
    (void)record;
    return {};
}

}  // namespace wandr
