// Queue pairs: the 48-byte index record and the operations the readdressing
// run performs on a pair.
#include "main/queue.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "util/le_bytes.h"

namespace wandr {

namespace {

std::string Name(std::string_view stem, std::string_view extension) { return PairFileName(stem, extension); }

std::int64_t ByteSize(BinaryFile& file)
{
    std::int64_t size = 0;
    if (int code = platform::FileSize(file.HostHandle(), size); code != platform::kOk)
        FatalExit(static_cast<std::uint8_t>(code));
    return size;
}

}  // namespace

std::string PairFileName(std::string_view stem, std::string_view extension)
{
    return std::string(stem) + std::string(extension);
}

std::int64_t IndexBytes(QueuePair& pair) { return ByteSize(pair.index); }
std::int64_t TextBytes(QueuePair& pair) { return ByteSize(pair.text); }

QueueIndexRecord::Bytes QueueIndexRecord::Encode() const
{
    Bytes b{};
    b[0] = kind;
    PutU16(b, 1, addrUser);
    b[3] = addrBox;
    std::copy(rest4.begin(), rest4.end(), b.begin() + 4);
    b[37] = status;
    PutU32(b, 38, static_cast<std::uint32_t>(textOffset));
    PutU16(b, 42, textLength);
    std::copy(rest44.begin(), rest44.end(), b.begin() + 44);
    return b;
}

QueueIndexRecord QueueIndexRecord::Decode(std::span<const std::uint8_t, kSize> b)
{
    QueueIndexRecord r;
    r.kind = b[0];
    r.addrUser = GetU16(b, 1);
    r.addrBox = b[3];
    std::copy(b.begin() + 4, b.begin() + 37, r.rest4.begin());
    r.status = b[37];
    r.textOffset = static_cast<std::int32_t>(GetU32(b, 38));
    r.textLength = GetU16(b, 42);
    std::copy(b.begin() + 44, b.end(), r.rest44.begin());
    return r;
}

bool OpenPairForReading(QueuePair& pair, std::string_view stem, std::uint16_t* code)
{
    std::uint16_t result = 0;
    pair.index.Assign(Name(stem, ".PAR"));
    pair.index.Reset(QueueIndexRecord::kSize, Check::Off);
    result = IoResult();
    if (result == 0) {
        pair.text.Assign(Name(stem, ".DAT"));
        pair.text.Reset(1, Check::Off);
        result = IoResult();
    }
    if (code != nullptr) *code = result;
    return result == 0;
}

bool OpenPairForAppending(QueuePair& pair, std::string_view stem)
{
    pair.index.Assign(Name(stem, ".PAR"));
    pair.text.Assign(Name(stem, ".DAT"));
    pair.index.Reset(QueueIndexRecord::kSize, Check::Off);
    if (std::uint16_t code = IoResult(); code != 0) {
        if (code == platform::kFileNotFound) return false;
        FatalExit(static_cast<std::uint8_t>(code));
    }
    pair.index.Seek(pair.index.Size());
    pair.text.Reset(1);
    pair.text.Seek(pair.text.Size());
    return true;
}

void CreatePair(QueuePair& pair, std::string_view stem)
{
    pair.index.Assign(Name(stem, ".PAR"));
    pair.text.Assign(Name(stem, ".DAT"));
    pair.index.Rewrite(QueueIndexRecord::kSize);
    pair.text.Rewrite(1);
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
    index_.Read(std::span<std::uint8_t>(block_.data(), count_ * QueueIndexRecord::kSize));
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

void ReadText(QueuePair& pair, const QueueIndexRecord& record, std::span<std::uint8_t> buffer)
{
    CheckRange(record.textLength, 0, static_cast<std::int64_t>(buffer.size()));
    pair.text.Seek(record.textOffset);
    pair.text.Read(buffer.first(record.textLength));
}

void AppendMessage(QueuePair& pair, QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    std::int64_t end = CheckRange(pair.text.Size(), 0, INT32_MAX);
    record.textOffset = static_cast<std::int32_t>(end);
    pair.text.Seek(end);
    pair.text.Write(text.first(record.textLength));
    pair.index.Seek(pair.index.Size());
    pair.index.Write(record.Encode());
}

std::int64_t IndexRecordCount(QueuePair& pair) { return pair.index.Size(); }

void EraseIfPresent(std::string_view name)
{
    BinaryFile file;
    file.Assign(name);
    file.Erase(Check::Off);
    if (std::uint16_t code = IoResult(); code != 0 && code != platform::kFileNotFound)
        FatalExit(static_cast<std::uint8_t>(code));
}

void SyncQueueDirectory(std::string_view name)
{
    if (int code = platform::SyncDirectoryOf(name); code != platform::kOk) FatalExit(static_cast<std::uint8_t>(code));
}

void SyncPair(QueuePair& pair)
{
    pair.text.Sync();
    pair.index.Sync();
    SyncQueueDirectory(pair.index.Name());
}

}  // namespace wandr
