// Queue pairs read whole.
#include "queue/whole_pair.h"

#include "queue/queue.h"

namespace wandr {

// Loads a queue pair's two files into memory and picks records and their texts out of the bytes.
// ReadPair fills a PairBytes through ReadWhole, index first; RecordsOf decodes that index, and
// TextIn finds one record's text. The spans TextIn returns point into the PairBytes, which must
// outlive them.
Step ReadWhole(const std::string& name, std::vector<std::uint8_t>& bytes, bool& exists)
{
    bytes.clear();
    if (Step end = FilePresent(name, exists)) return end;
    if (!exists) return {};
    std::optional<std::vector<std::uint8_t>> read;
    if (Step end = ReadWholeFile(name, INT64_MAX, read)) return end;
    bytes = std::move(*read);
    return {};
}

Step ReadPair(const std::string& stem, PairBytes& p)
{
    p = {};
    if (Step end = ReadWhole(PairFileName(stem, ".PAR"), p.index, p.indexExists)) return end;
    return ReadWhole(PairFileName(stem, ".DAT"), p.text, p.textExists);
}

std::vector<QueueIndexRecord> RecordsOf(const PairBytes& p)
{
    std::vector<QueueIndexRecord> records;
    // A tail shorter than kSize is dropped: two records and kSize - 1 bytes more still give two.
    for (std::size_t at = 0; at + QueueIndexRecord::kSize <= p.index.size(); at += QueueIndexRecord::kSize)
        records.push_back(QueueIndexRecord::DecodeAt(p.index, at));
    return records;
}

std::optional<std::span<const std::uint8_t>> TextIn(const PairBytes& p, const QueueIndexRecord& r)
{
    if (r.textLength == 0) return std::span<const std::uint8_t>();
    // The sign is tested first, because a negative offset would become huge in the cast.
    if (r.textOffset < 0 || static_cast<std::size_t>(r.textOffset) + r.textLength > p.text.size()) return std::nullopt;
    return std::span<const std::uint8_t>(p.text).subspan(static_cast<std::size_t>(r.textOffset), r.textLength);
}

}  // namespace wandr
