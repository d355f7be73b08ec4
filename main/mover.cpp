// The move loop: reads the index in blocks, rewrites each personal message
// in the message buffer and hands it on to a sink.
#include "main/mover.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "main/rewrite.h"

namespace wandr {

namespace {

// A text too long for the message buffer is kept; it is read here instead.
std::span<const std::uint8_t> LongText(QueuePair& pair, const QueueIndexRecord& record)
{
    static std::vector<std::uint8_t> longBuffer(UINT16_MAX);
    return TextOf(pair, record, longBuffer);
}

void MoveOne(const MoveSource& source, QueueIndexRecord record, TextChannel& report, MoveSink& sink, MoveCounts& counts)
{
    if (record.textLength > source.buffer.size()) {
        ReportTooLong(report, record, record.textLength);
        sink.Take(Target::Kept, record, LongText(source.pair, record));
        ++counts.kept;
        return;
    }
    // The text stays where it was read; only a moved one is copied, once.
    const std::span<const std::uint8_t> text = TextOf(source.pair, record, source.buffer);
    QueueIndexRecord original = record;
    if (!RewriteMessage(report, record, text, source.buffer, source.lines, source.from, source.to)) {
        sink.Take(Target::Kept, original, text);
        ++counts.kept;
        return;
    }
    record.status = 0;
    sink.Take(Target::Destination, record, source.buffer.first(record.textLength));
    ++counts.moved;
}

}  // namespace

MoveCounts MoveQueue(const MoveSource& source, std::int64_t first, std::int64_t end, TextChannel& report,
                     MoveSink& sink)
{
    MoveCounts counts;
    counts.end = end;
    IndexBlocks blocks(source.pair.index, first, end);
    QueueIndexRecord record;
    while (blocks.Next(record)) {
        if (record.kind != QueueIndexRecord::kPersonal) continue;
        MoveOne(source, record, report, sink, counts);
    }
    return counts;
}

MoveCounts MoveUntilStable(const MoveSource& source, std::int64_t first, TextChannel& report, MoveSink& sink,
                           const std::function<bool(std::int64_t, std::int64_t)>& checkMore)
{
    MoveCounts total;
    total.end = first;
    for (bool grown = false;; grown = true) {
        const std::int64_t end = source.pair.index.Size();
        if (end <= total.end) return total;
        if (grown && !checkMore(total.end, end)) {
            total.stopped = true;
            return total;
        }
        const MoveCounts c = MoveQueue(source, total.end, end, report, sink);
        total.moved += c.moved;
        total.kept += c.kept;
        total.end = end;
    }
}

TextChannel& DiscardChannel()
{
    static TextChannel channel = [] {
        TextChannel c;
        c.AssignDevice({});
        c.Rewrite();
        return c;
    }();
    return channel;
}

CountingSink::CountingSink(std::int64_t destTextBytes, std::int64_t keptTextBytes) : ends_{destTextBytes, keptTextBytes}
{
}

void CountingSink::Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    std::int64_t& end = ends_[target == Target::Destination ? 0 : 1];
    if (end > INT32_MAX) overflow_ = true;
    end += static_cast<std::int64_t>(text.size());
    (void)record;
}

}  // namespace wandr
