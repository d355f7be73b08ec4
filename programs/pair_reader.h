// A queue pair read a piece at a time, read-only: the index a block of
// records at a time, one text at a time, so that the queue tool's memory
// stays the same at any size of the pair.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "queue/queue_record.h"

namespace wandr {

class PairReader {
public:
    PairReader() = default;
    ~PairReader();
    PairReader(const PairReader&) = delete;
    PairReader& operator=(const PairReader&) = delete;

    // Opens stem.PAR and stem.DAT and takes their sizes; on a failure the
    // result code, and `failedFile` names the file.
    platform::ResultCode Open(const std::string& stem, std::string& failedFile);

    std::int64_t IndexBytes() const { return indexBytes_; }
    std::int64_t TextBytes() const { return textBytes_; }
    std::int64_t Records() const { return indexBytes_ / static_cast<std::int64_t>(QueueIndexRecord::kSize); }

    // Record n (below Records()), through a block of records read around it.
    platform::ResultCode Record(std::int64_t n, QueueIndexRecord& record);
    // The record's text when it lies inside the text file, in the reader's
    // buffer until the next call; none when it does not.
    platform::ResultCode Text(const QueueIndexRecord& record, std::optional<std::span<const std::uint8_t>>& text);
    // Exactly into.size() bytes of the text file from byte `at` on.
    platform::ResultCode TextBytesAt(std::int64_t at, std::span<std::uint8_t> into)
    {
        return ReadExactly(text_, at, into);
    }
    // Exactly into.size() bytes of an open file from byte `at` on.
    static platform::ResultCode ReadExactly(platform::Handle handle, std::int64_t at, std::span<std::uint8_t> into);

private:
    platform::ResultCode OpenFile(const std::string& name, platform::Handle& handle, std::int64_t& size);

    static constexpr std::int64_t kBlockRecords = 256;
    platform::Handle index_, text_;
    std::int64_t indexBytes_ = 0, textBytes_ = 0;
    std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(kBlockRecords * QueueIndexRecord::kSize);
    std::int64_t blockFirst_ = 0, blockRecords_ = 0;
    // Holds the longest text a record can name (TextLength is 16 bits).
    std::vector<std::uint8_t> textBuffer_ = std::vector<std::uint8_t>(65535);
};

}  // namespace wandr
