// The queue tool's reader of a pair: seeks and exact reads through the host
// layer, a block of index records held at a time.
#include "programs/pair_reader.h"

#include <algorithm>

#include "queue/queue.h"

namespace wandr {

// Gives the queue tool records and texts of a pair through buffers of fixed size. Open must
// succeed first, since it sets the handles and the sizes that Record and Text measure against.
// Both then read through ReadExactly, Record only when the wanted record is not in the held block.
// The handles stay open until the destructor closes them.
PairReader::~PairReader()
{
    // Files opened read-only: a failed close loses nothing.
    for (const platform::Handle h : {index_, text_})
        if (!h.IsNone()) (void)platform::CloseFile(h);
}

platform::ResultCode PairReader::OpenFile(const std::string& name, platform::Handle& handle, std::int64_t& size)
{
    if (const platform::ResultCode code = platform::OpenFile(name, platform::kOpenRead, handle)) return code;
    return platform::FileSize(handle, size);
}

platform::ResultCode PairReader::Open(const std::string& stem, std::string& failedFile)
{
    // Set before each open, so on a failure it names the file at fault; an index already open is
    // left to the destructor.
    failedFile = PairFileName(stem, ".PAR");
    if (const platform::ResultCode code = OpenFile(failedFile, index_, indexBytes_)) return code;
    failedFile = PairFileName(stem, ".DAT");
    return OpenFile(failedFile, text_, textBytes_);
}

platform::ResultCode PairReader::ReadExactly(platform::Handle handle, std::int64_t at, std::span<std::uint8_t> into)
{
    if (const platform::ResultCode code = platform::SeekFile(handle, at)) return code;
    // One read may return fewer bytes than asked for, so the loop goes on from where the last one
    // stopped.
    for (std::size_t total = 0; total < into.size();) {
        std::size_t got = 0;
        if (const platform::ResultCode code = platform::ReadFile(handle, into.subspan(total), got)) return code;
        if (got == 0) return platform::kReadPastEnd;  // the file shrank since it was opened
        total += got;
    }
    return 0;
}

platform::ResultCode PairReader::Record(std::int64_t n, QueueIndexRecord& record)
{
    if (n < blockFirst_ || n >= blockFirst_ + blockRecords_) {
        // Blocks start at multiples of 256: of 300 records, number 299 loads the block from 256
        // with min(256, 44) = 44 records and is decoded from slot 43.
        blockFirst_ = n - n % kBlockRecords;
        blockRecords_ = std::min(kBlockRecords, Records() - blockFirst_);
        const auto bytes = static_cast<std::size_t>(blockRecords_) * QueueIndexRecord::kSize;
        const auto at = blockFirst_ * static_cast<std::int64_t>(QueueIndexRecord::kSize);
        if (const platform::ResultCode code = ReadExactly(index_, at, std::span(block_).first(bytes))) {
            // The failed read may have overwritten part of the block; a count of 0 makes the next
            // call load it again.
            blockRecords_ = 0;
            return code;
        }
    }
    record = QueueIndexRecord::DecodeAt(block_, static_cast<std::size_t>(n - blockFirst_) * QueueIndexRecord::kSize);
    return 0;
}

platform::ResultCode PairReader::Text(const QueueIndexRecord& record,
                                      std::optional<std::span<const std::uint8_t>>& text)
{
    text.reset();
    if (record.textLength == 0) {
        // An empty text counts as present whatever its offset, unlike one outside the file, which
        // leaves `text` without a value.
        text.emplace();
        return 0;
    }
    // The sum is taken in 64 bits so that a large offset cannot wrap round and pass. A bad range
    // is the record's damage, not a read failure, hence 0.
    if (record.textOffset < 0 || static_cast<std::int64_t>(record.textOffset) + record.textLength > textBytes_)
        return 0;
    const std::span<std::uint8_t> into = std::span(textBuffer_).first(record.textLength);
    if (const platform::ResultCode code = ReadExactly(text_, record.textOffset, into)) return code;
    text = into;
    return 0;
}

}  // namespace wandr
