// Queue pairs: the 48-byte index record and the operations the readdressing
// run performs on a pair.
#include "queue/queue.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/dos_names.h"
#include "util/byte_codec.h"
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

Step ByteSize(BinaryFile& file, std::int64_t& size)
{
    size = 0;
    return IoStep(platform::FileSize(file.HostHandle(), size));
}

}  // namespace

std::string PairFileName(std::string_view stem, std::string_view extension)
{
    const std::size_t slash = stem.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? stem : stem.substr(slash + 1);
    if (platform::SameNameIgnoringCase(name, kKeptPairName) ||
        platform::SameNameIgnoringCase(name, kKeptTempPairName)) {
        if (extension == ".PAR") extension = ".IDX";
        if (extension == ".DAT") extension = ".TXT";
    }
    return std::string(stem) + std::string(extension);
}

Step IndexBytes(QueuePair& pair, std::int64_t& bytes)
{
    if (Step end = WriteGathered(pair)) return end;
    return ByteSize(pair.index, bytes);
}

Step TextBytes(QueuePair& pair, std::int64_t& bytes)
{
    if (Step end = WriteGathered(pair)) return end;
    return ByteSize(pair.text, bytes);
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

// Another program of the box may append to a target at any time: every
// write goes to the end as the file is then, never over what it wrote.
Step WriteBothAtEnd(QueuePair& pair)
{
    if (Step end = IoStep(platform::WriteAtEnd(pair.index.HostHandle()))) return end;
    return IoStep(platform::WriteAtEnd(pair.text.HostHandle()));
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

Step OpenPairForAppending(QueuePair& pair, std::string_view stem, bool& opened)
{
    BindPair(pair, stem);
    opened = false;
    if (const std::uint16_t code = pair.index.Reset(QueueIndexRecord::kSize, Check::Off); code != 0) {
        if (code == platform::kFileNotFound) return {};
        return IoStep(code);
    }
    if (Step end = IoStep(pair.text.Reset(1, Check::Off))) return end;
    if (Step end = WriteBothAtEnd(pair)) return end;
    opened = true;
    return {};
}

Step CreatePair(QueuePair& pair, std::string_view stem)
{
    // The mailbox software may have made the pair since it was looked at.
    bool opened = false;
    if (Step end = OpenPairForAppending(pair, stem, opened)) return end;
    if (opened) return {};
    // The text file is in the directory for good before its index appears.
    // Neither is ever cut: a text file without its index may hold the text
    // another program is about to write the record of; the appends go behind
    // whatever it holds.
    if (Step end = IoStep(pair.text.ResetAppending(1, Check::Off))) return end;
    if (Step end = SyncQueueDirectory(pair.text.Name())) return end;
    return IoStep(pair.index.ResetAppending(QueueIndexRecord::kSize, Check::Off));
}

Step IndexBlocks::Next(std::optional<QueueIndexRecord>& record)
{
    record.reset();
    if (pos_ == count_) {
        bool filled = false;
        if (Step end = Fill(filled)) return end;
        if (!filled) return {};
    }
    std::span<const std::uint8_t, QueueIndexRecord::kSize> bytes(block_.data() + pos_ * QueueIndexRecord::kSize,
                                                                 QueueIndexRecord::kSize);
    record = QueueIndexRecord::Decode(bytes);
    ++pos_;
    return {};
}

Step IndexBlocks::Fill(bool& filled)
{
    filled = false;
    if (next_ >= end_) return {};
    count_ = static_cast<std::size_t>(std::min(kBlockRecords, end_ - next_));
    pos_ = 0;
    if (Step end = IoStep(index_.Seek(next_, Check::Off))) return end;
    const std::span<std::uint8_t> bytes(block_.data(), count_ * QueueIndexRecord::kSize);
    if (Step end = IoStep(index_.Read(bytes, Check::Off))) return end;
    crc_ = Crc32(bytes, crc_);
    next_ += static_cast<std::int64_t>(count_);
    filled = true;
    return {};
}

Step AtIndexEnd(QueuePair& pair, bool& atEnd) { return IoStep(pair.index.Eof(atEnd, Check::Off)); }

Step ReadNextRecord(QueuePair& pair, QueueIndexRecord& record)
{
    QueueIndexRecord::Bytes bytes{};
    if (Step end = IoStep(pair.index.Read(bytes, Check::Off))) return end;
    record = QueueIndexRecord::Decode(bytes);
    return {};
}

Step TextOf(QueuePair& pair, const QueueIndexRecord& record, std::span<std::uint8_t> buffer,
            std::span<const std::uint8_t>& text)
{
    text = {};
    if (Step end = AsStep(RangeFault(record.textLength, 0, static_cast<std::int64_t>(buffer.size())))) return end;
    // An empty text reads no byte, wherever its offset points.
    if (record.textLength == 0) return {};
    const std::int64_t offset = record.textOffset;
    const std::int64_t length = record.textLength;
    // Texts mostly follow one another: they are read ahead in one window, with
    // no seek to where the file already is.
    if (!InTextWindow(pair, offset, length)) {
        if (offset != pair.textReadEnd)
            if (Step end = IoStep(pair.text.Seek(offset, Check::Off))) return end;
        ForgetTextWindow(pair);
        pair.textWindow.resize(kTextWindow);
        std::size_t got = 0;
        if (Step end = IoStep(pair.text.ReadSome(pair.textWindow, got, Check::Off))) return end;
        pair.textHeld = got;
        pair.textAt = offset;
        pair.textReadEnd = offset + static_cast<std::int64_t>(got);
    }
    if (InTextWindow(pair, offset, length)) {
        text = std::span<const std::uint8_t>(pair.textWindow)
                   .subspan(static_cast<std::size_t>(offset - pair.textAt), record.textLength);
        return {};
    }
    // The file ends inside the text: the exact read gives the failure (or
    // the text, when the file has grown meanwhile).
    ForgetTextWindow(pair);
    if (Step end = IoStep(pair.text.Seek(offset, Check::Off))) return end;
    if (Step end = IoStep(pair.text.Read(buffer.first(record.textLength), Check::Off))) return end;
    text = buffer.first(record.textLength);
    return {};
}

namespace {

// The records of the block just landed at `start` get their offsets; false
// when one would lie beyond 2^31 - 1 (they stay unwritten).
bool PlaceRecords(GatheredAppends& g, std::int64_t start, std::int64_t& beyond)
{
    constexpr std::size_t kAt = QueueIndexRecord::kTextOffsetAt;
    for (std::size_t at = g.unplaced; at < g.index.size(); at += QueueIndexRecord::kSize) {
        const std::int64_t offset = start + GetU32(std::span<const std::uint8_t>(g.index).subspan(at), kAt);
        if (offset > INT32_MAX) {
            beyond = offset;
            return false;
        }
        PutU32(std::span<std::uint8_t>(g.index).subspan(at), kAt, static_cast<std::uint32_t>(offset));
    }
    g.unplaced = g.index.size();
    return true;
}

// Writes the gathered text at the file's end and places its records; its
// result code, and in `beyond` an offset too large for a record (no record
// of the block may be written then).
ResultCode WriteGatheredText(QueuePair& pair, std::int64_t& beyond)
{
    GatheredAppends& g = pair.gathered;
    beyond = -1;
    if (g.text.empty()) return 0;
    // Taken out first: a failure ends the program, and its exit path must
    // not write these bytes again.
    std::vector<std::uint8_t> text;
    text.swap(g.text);
    g.textLost = true;
    // The block's disk blocks allocated at once, not page by page as it is written.
    if (ResultCode code = pair.text.ReserveAtEnd(static_cast<std::int64_t>(text.size()), Check::Off)) return code;
    if (ResultCode code = pair.text.Write(text, Check::Off)) return code;
    // A write on a regular file is whole unless the disk is full (which
    // fails it), so the block lies just before the position it left.
    std::int64_t end = 0;
    if (ResultCode code = platform::FilePosition(pair.text.HostHandle(), end)) return code;
    const std::int64_t start = end - static_cast<std::int64_t>(text.size());
    g.textLanded.push_back({start, end});
    if (!PlaceRecords(g, start, beyond)) return 0;
    g.textLost = false;
    g.textSynced = false;
    text.clear();  // the storage is kept for the next block
    g.text.swap(text);
    return 0;
}

// Writes the placed records at the index's end after their texts are
// synced; its result code.
ResultCode WriteGatheredRecords(QueuePair& pair)
{
    GatheredAppends& g = pair.gathered;
    if (g.textLost || g.unplaced == 0) return 0;
    std::vector<std::uint8_t> index(g.index.begin(), g.index.begin() + static_cast<std::ptrdiff_t>(g.unplaced));
    g.index.erase(g.index.begin(), g.index.begin() + static_cast<std::ptrdiff_t>(g.unplaced));
    g.unplaced = 0;
    // The texts the records point to reach the disk before the records.
    if (ResultCode code = pair.text.Sync(Check::Off)) return code;
    g.textSynced = true;
    if (ResultCode code = pair.index.Write(index, Check::Off)) return code;
    std::int64_t end = 0;
    if (ResultCode code = platform::FilePosition(pair.index.HostHandle(), end)) return code;
    g.indexLanded.push_back({end - static_cast<std::int64_t>(index.size()), end});
    return 0;
}

Step WriteText(QueuePair& pair)
{
    std::int64_t beyond = -1;
    if (Step end = IoStep(WriteGatheredText(pair, beyond))) return end;
    if (beyond >= 0) return AsStep(RangeFault(beyond, 0, INT32_MAX));
    return {};
}

// A full block of text is written and handed to the disk at once: the disk
// writes while the run goes on, and the syncs find little left to do. Its
// records wait until enough are gathered.
Step WriteFullBlock(QueuePair& pair)
{
    if (Step end = WriteText(pair)) return end;
    const ByteRange landed = pair.gathered.textLanded.back();
    if (Step end = IoStep(pair.text.StartWriteBack(landed.first, landed.end - landed.first, Check::Off))) return end;
    if (pair.gathered.index.size() >= kGatherIndexBytes) return WriteGathered(pair);
    return {};
}

void Gather(std::vector<std::uint8_t>& to, std::span<const std::uint8_t> bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

Step AppendMessage(QueuePair& pair, QueueIndexRecord& record, std::span<const std::uint8_t> text,
                   std::span<const std::uint8_t> prefix)
{
    GatheredAppends& g = pair.gathered;
    const std::span<const std::uint8_t> bytes = text.first(record.textLength);
    if (!g.text.empty() && g.text.size() + prefix.size() + bytes.size() > kGatherBytes)
        if (Step end = WriteFullBlock(pair)) return end;
    Gather(g.text, prefix);
    // Counted from the block's start until the block has landed.
    record.textOffset = static_cast<std::int32_t>(g.text.size());
    Gather(g.text, bytes);
    Gather(g.index, record.Encode());
    return {};
}

Step WriteGathered(QueuePair& pair)
{
    if (pair.gathered.textLost) return {};
    if (Step end = WriteText(pair)) return end;
    return IoStep(WriteGatheredRecords(pair));
}

void WriteGatheredOnEnd(QueuePair& pair)
{
    std::int64_t beyond = -1;
    if (pair.gathered.textLost || WriteGatheredText(pair, beyond) != 0) return;
    (void)WriteGatheredRecords(pair);
}

Step ClosePair(QueuePair& pair)
{
    if (Step end = WriteGathered(pair)) return end;
    if (Step end = IoStep(pair.text.Close(Check::Off))) return end;
    return IoStep(pair.index.Close(Check::Off));
}

Step IndexRecordCount(QueuePair& pair, std::int64_t& records)
{
    records = 0;
    if (Step end = WriteGathered(pair)) return end;
    return IoStep(pair.index.Size(records, Check::Off));
}

Step FilePresent(std::string_view name, bool& present)
{
    present = false;
    if (const platform::ResultCode code = platform::LookUpEntry(name, true, present); code != platform::kOk) {
        NoteFileFailure(name, code);
        return IoStep(code);
    }
    return {};
}

Step EraseIfPresent(std::string_view name)
{
    BinaryFile file;
    file.Assign(name);
    if (const std::uint16_t code = file.Erase(Check::Off); code != 0 && code != platform::kFileNotFound)
        return IoStep(code);
    return {};
}

Step EraseDurably(std::string_view name)
{
    bool present = false;
    if (Step end = FilePresent(name, present)) return end;
    if (!present) return {};
    if (Step end = EraseIfPresent(name)) return end;
    return SyncQueueDirectory(name);
}

Step ErasePair(std::string_view stem)
{
    const std::string index = PairFileName(stem, ".PAR");
    if (Step end = EraseIfPresent(index)) return end;
    if (Step end = SyncQueueDirectory(index)) return end;
    return EraseIfPresent(PairFileName(stem, ".DAT"));
}

Step ReadWholeFile(std::string_view name, std::int64_t limit, std::optional<std::vector<std::uint8_t>>& bytes)
{
    bytes.reset();
    BinaryFile file;
    file.Assign(name);
    if (Step end = IoStep(file.Reset(1, Check::Off))) return end;
    std::int64_t size = 0;
    if (Step end = IoStep(file.Size(size, Check::Off))) return end;
    if (size > limit) return IoStep(file.Close(Check::Off));
    std::vector<std::uint8_t> read(static_cast<std::size_t>(size));
    if (!read.empty())
        if (Step end = IoStep(file.Read(read, Check::Off))) return end;
    if (Step end = IoStep(file.Close(Check::Off))) return end;
    bytes = std::move(read);
    return {};
}

Step CutFileTo(std::string_view name, std::int64_t bytes)
{
    BinaryFile file;
    file.Assign(name);
    if (Step end = IoStep(file.Reset(1, Check::Off))) return end;
    if (Step end = IoStep(file.Seek(bytes, Check::Off))) return end;
    if (Step end = IoStep(platform::TruncateFile(file.HostHandle()))) return end;
    if (Step end = IoStep(file.Sync(Check::Off))) return end;
    return IoStep(file.Close(Check::Off));
}

Step ForeignTextOverlaps(QueuePair& pair, std::int64_t from, bool& overlaps)
{
    overlaps = false;
    const std::vector<ByteRange>& ours = pair.gathered.textLanded;
    if (ours.empty()) return {};
    std::int64_t records = 0;
    if (Step end = IndexRecordCount(pair, records)) return end;
    constexpr auto kRecord = static_cast<std::int64_t>(QueueIndexRecord::kSize);
    // The gaps between the index blocks this program wrote hold the others' records.
    std::vector<ByteRange> gaps;
    std::int64_t at = from;
    for (const ByteRange& written : pair.gathered.indexLanded) {
        if (written.first > at) gaps.push_back({at, written.first});
        at = std::max(at, written.end);
    }
    if (records * kRecord > at) gaps.push_back({at, records * kRecord});
    for (const ByteRange& gap : gaps) {
        IndexBlocks blocks(pair.index, gap.first / kRecord, gap.end / kRecord);
        for (;;) {
            std::optional<QueueIndexRecord> r;
            if (Step end = blocks.Next(r)) return end;
            if (!r) break;
            const ByteRange text{r->textOffset, static_cast<std::int64_t>(r->textOffset) + r->textLength};
            if (text.first == text.end) continue;
            for (const ByteRange& our : ours)
                if (text.first < our.end && our.first < text.end) overlaps = true;
        }
    }
    return {};
}

Step SyncQueueDirectory(std::string_view name) { return IoStep(platform::SyncDirectoryOf(name)); }

Step SyncPair(QueuePair& pair)
{
    if (Step end = WriteGathered(pair)) return end;
    if (!pair.gathered.textSynced)
        if (Step end = IoStep(pair.text.Sync(Check::Off))) return end;
    if (Step end = IoStep(pair.index.Sync(Check::Off))) return end;
    return SyncQueueDirectory(pair.index.Name());
}

}  // namespace wandr
