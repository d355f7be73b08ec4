// Queue pairs: the 48-byte index record and the operations the readdressing
// run performs on a pair.
#include "main/queue.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "main/journal_codec.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"

namespace wandr {

namespace {

constexpr std::size_t kGatherBytes = 1 << 20;  // text gathered before a write
// Records gathered before their texts are synced and they are written: an
// index never points to text that is not on the disk.
constexpr std::size_t kGatherIndexBytes = 8192 * QueueIndexRecord::kSize;
constexpr std::size_t kTextWindow = 256 * 1024;  // source text read ahead

void ForgetTextWindow(QueuePair& pair)
{
    pair.textHeld = 0;
    pair.textAt = -1;
    pair.textReadEnd = -1;
}

bool InTextWindow(const QueuePair& pair, std::int64_t offset, std::int64_t length)
{
    return pair.textAt >= 0 && offset >= pair.textAt &&
           offset + length <= pair.textAt + static_cast<std::int64_t>(pair.textHeld);
}

std::int64_t ByteSize(BinaryFile& file)
{
    std::int64_t size = 0;
    if (platform::ResultCode code = platform::FileSize(file.HostHandle(), size); code != platform::kOk)
        FatalExit(platform::ExitCodeOf(code));
    return size;
}

}  // namespace

std::string PairFileName(std::string_view stem, std::string_view extension)
{
    return std::string(stem) + std::string(extension);
}

std::int64_t IndexBytes(QueuePair& pair)
{
    WriteGathered(pair);
    return ByteSize(pair.index);
}

std::int64_t TextBytes(QueuePair& pair)
{
    WriteGathered(pair);
    return ByteSize(pair.text);
}

namespace {

// The pair's two files named after the stem, with nothing read ahead or gathered.
void BindPair(QueuePair& pair, std::string_view stem)
{
    ForgetTextWindow(pair);
    pair.gathered = GatheredAppends{};
    pair.index.Assign(PairFileName(stem, ".PAR"));
    pair.text.Assign(PairFileName(stem, ".DAT"));
}

}  // namespace

bool OpenPairForReading(QueuePair& pair, std::string_view stem, std::uint16_t* code)
{
    BindPair(pair, stem);
    std::uint16_t result = pair.index.Reset(QueueIndexRecord::kSize, Check::Off);
    if (result == 0) result = pair.text.Reset(1, Check::Off);
    if (code != nullptr) *code = result;
    return result == 0;
}

bool OpenPairForAppending(QueuePair& pair, std::string_view stem)
{
    BindPair(pair, stem);
    if (const std::uint16_t code = pair.index.Reset(QueueIndexRecord::kSize, Check::Off); code != 0) {
        if (code == platform::kFileNotFound) return false;
        FatalExit(platform::ExitCodeOf(code));
    }
    pair.index.Seek(pair.index.Size());
    pair.text.Reset(1);
    pair.text.Seek(pair.text.Size());
    return true;
}

void CreatePair(QueuePair& pair, std::string_view stem)
{
    BindPair(pair, stem);
    // The text file is in the directory for good before its index appears.
    pair.text.Rewrite(1);
    SyncQueueDirectory(pair.text.Name());
    pair.index.Rewrite(QueueIndexRecord::kSize);
}

bool IndexBlocks::Next(QueueIndexRecord& record)
{
    if (pos_ == count_ && !Fill()) return false;
    std::span<const std::uint8_t, QueueIndexRecord::kSize> bytes(block_.data() + pos_ * QueueIndexRecord::kSize,
                                                                 QueueIndexRecord::kSize);
    record = QueueIndexRecord::Decode(bytes);
    ++pos_;
    return true;
}

bool IndexBlocks::Fill()
{
    if (next_ >= end_) return false;
    count_ = static_cast<std::size_t>(std::min(kBlockRecords, end_ - next_));
    index_.Seek(next_);
    const std::span<std::uint8_t> bytes(block_.data(), count_ * QueueIndexRecord::kSize);
    index_.Read(bytes);
    crc_ = Crc32(bytes, crc_);
    next_ += static_cast<std::int64_t>(count_);
    pos_ = 0;
    return true;
}

bool AtIndexEnd(QueuePair& pair) { return pair.index.Eof(); }

QueueIndexRecord ReadNextRecord(QueuePair& pair)
{
    QueueIndexRecord::Bytes bytes{};
    pair.index.Read(bytes);
    return QueueIndexRecord::Decode(bytes);
}

std::span<const std::uint8_t> TextOf(QueuePair& pair, const QueueIndexRecord& record, std::span<std::uint8_t> buffer)
{
    CheckRange(record.textLength, 0, static_cast<std::int64_t>(buffer.size()));
    // An empty text reads no byte, wherever its offset points.
    if (record.textLength == 0) return buffer.first(0);
    const std::int64_t offset = record.textOffset;
    const std::int64_t length = record.textLength;
    // Texts mostly follow one another: they are read ahead in one window, with
    // no seek to where the file already is.
    if (!InTextWindow(pair, offset, length)) {
        if (offset != pair.textReadEnd) pair.text.Seek(offset);
        ForgetTextWindow(pair);
        pair.textWindow.resize(kTextWindow);
        const std::size_t got = pair.text.ReadSome(pair.textWindow);
        pair.textHeld = got;
        pair.textAt = offset;
        pair.textReadEnd = offset + static_cast<std::int64_t>(got);
    }
    if (InTextWindow(pair, offset, length))
        return std::span<const std::uint8_t>(pair.textWindow)
            .subspan(static_cast<std::size_t>(offset - pair.textAt), record.textLength);
    // The file ends inside the text: the exact read gives the failure (or
    // the text, when the file has grown meanwhile).
    ForgetTextWindow(pair);
    pair.text.Seek(offset);
    pair.text.Read(buffer.first(record.textLength));
    return buffer.first(record.textLength);
}

namespace {

// Writes the gathered text; false when that failed (Check::Off).
bool WriteGatheredText(QueuePair& pair, Check check)
{
    GatheredAppends& g = pair.gathered;
    if (g.text.empty()) return true;
    // Taken out first: a failure ends the program, and its exit path must
    // not write these bytes again.
    std::vector<std::uint8_t> text;
    text.swap(g.text);
    g.textLost = true;
    if (pair.text.Seek(g.textEnd - static_cast<std::int64_t>(text.size()), check) != 0) return false;
    if (pair.text.Write(text, check) != 0) return false;
    g.textLost = false;
    g.textSynced = false;
    text.clear();  // the storage is kept for the next block
    g.text.swap(text);
    return true;
}

// A full block of text is written and handed to the disk at once: the disk
// writes while the run goes on, and the syncs find little left to do. Its
// records wait until enough are gathered.
void WriteFullBlock(QueuePair& pair)
{
    const auto length = static_cast<std::int64_t>(pair.gathered.text.size());
    const std::int64_t start = pair.gathered.textEnd - length;
    WriteGatheredText(pair, Check::Auto);
    pair.text.StartWriteBack(start, length);
    if (pair.gathered.index.size() >= kGatherIndexBytes) WriteGathered(pair);
}

}  // namespace

void AppendMessage(QueuePair& pair, QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    GatheredAppends& g = pair.gathered;
    if (g.textEnd < 0) {
        g.textEnd = pair.text.Size();
        g.indexEnd = pair.index.Size();
    }
    const std::int64_t end = CheckRange(g.textEnd, 0, INT32_MAX);
    const std::span<const std::uint8_t> bytes = text.first(record.textLength);
    if (!g.text.empty() && g.text.size() + bytes.size() > kGatherBytes) WriteFullBlock(pair);
    record.textOffset = static_cast<std::int32_t>(end);
    g.text.insert(g.text.end(), bytes.begin(), bytes.end());
    const QueueIndexRecord::Bytes encoded = record.Encode();
    g.index.insert(g.index.end(), encoded.begin(), encoded.end());
    g.textEnd += static_cast<std::int64_t>(bytes.size());
    ++g.indexEnd;
}

void WriteGathered(QueuePair& pair, Check check)
{
    GatheredAppends& g = pair.gathered;
    if (g.textLost || !WriteGatheredText(pair, check) || g.index.empty()) return;
    std::vector<std::uint8_t> index;
    index.swap(g.index);
    const auto records = static_cast<std::int64_t>(index.size() / QueueIndexRecord::kSize);
    // The texts the records point to reach the disk before the records.
    if (pair.text.Sync(check) != 0) return;
    g.textSynced = true;
    if (pair.index.Seek(g.indexEnd - records, check) != 0) return;
    if (pair.index.Write(index, check) != 0) return;
    index.clear();  // the storage is kept for the next records
    g.index.swap(index);
}

void ClosePair(QueuePair& pair)
{
    WriteGathered(pair);
    pair.text.Close();
    pair.index.Close();
}

std::int64_t IndexRecordCount(QueuePair& pair)
{
    WriteGathered(pair);
    return pair.index.Size();
}

bool FilePresent(std::string_view name)
{
    bool exists = false;
    if (const platform::ResultCode code = platform::LookUpEntry(name, true, exists); code != platform::kOk) {
        NoteFileFailure(name, code);
        FatalExit(platform::ExitCodeOf(code));
    }
    return exists;
}

void EraseIfPresent(std::string_view name)
{
    BinaryFile file;
    file.Assign(name);
    if (const std::uint16_t code = file.Erase(Check::Off); code != 0 && code != platform::kFileNotFound)
        FatalExit(platform::ExitCodeOf(code));
}

void EraseDurably(std::string_view name)
{
    if (!FilePresent(name)) return;
    EraseIfPresent(name);
    SyncQueueDirectory(name);
}

void ErasePair(std::string_view stem)
{
    const std::string index = PairFileName(stem, ".PAR");
    EraseIfPresent(index);
    SyncQueueDirectory(index);
    EraseIfPresent(PairFileName(stem, ".DAT"));
}

void CutFileTo(std::string_view name, std::int64_t bytes)
{
    BinaryFile file;
    file.Assign(name);
    file.Reset(1);
    file.Seek(bytes);
    if (platform::ResultCode code = platform::TruncateFile(file.HostHandle()); code != platform::kOk)
        FatalExit(platform::ExitCodeOf(code));
    file.Sync();
    file.Close();
}

void SyncQueueDirectory(std::string_view name)
{
    if (platform::ResultCode code = platform::SyncDirectoryOf(name); code != platform::kOk)
        FatalExit(platform::ExitCodeOf(code));
}

void SyncPair(QueuePair& pair)
{
    WriteGathered(pair);
    if (!pair.gathered.textSynced) pair.text.Sync();
    pair.index.Sync();
    SyncQueueDirectory(pair.index.Name());
}

}  // namespace wandr
