// The rules of a journaled change that the run and the kept commands share.
#include "journal/change.h"

#include <algorithm>

#include "platform/dos_files.h"
#include "platform/file_identity.h"
#include "runtime/error_text.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

// Tests a journal's claims about queue pairs against the files on disk and puts a pair back to its
// recorded sizes. RecordTails takes a pair's fingerprint, PairHolds compares it later, and CutBack
// undoes the appends. TargetCompare sorts out what was added since: call Open, then Take for each
// recomputed append in the order of writing, then Classify, then Close. Take collects the found
// positions and the missing texts from which Classify judges the rest. A failed file operation
// goes back to the caller as a Step at once.
constexpr std::int64_t kRecord = static_cast<std::int64_t>(QueueIndexRecord::kSize);
// No queue index comes near this; larger sizes are forged or torn.
constexpr std::int64_t kMaxIndexBytes = INT64_C(1) << 48;

Step LookAtPair(std::string_view stem, FileNow& index, FileNow& text)
{
    if (Step end = Look(PairFileName(stem, ".PAR"), index)) return end;
    return Look(PairFileName(stem, ".DAT"), text);
}

// CRC-32 of the bytes [max(0, size - kTailBytes), size) of the named file;
// `read` false when the file is shorter.
Step TailOf(const std::string& name, std::int64_t size, std::uint32_t& crc, bool& read)
{
    crc = 0;
    // A size of 0 counts as read even when the file is missing, so callers must test existence
    // themselves.
    read = size == 0;
    if (size == 0) return {};
    FileNow now;
    if (Step end = Look(name, now)) return end;
    if (!now.exists || now.size < size) return {};
    BinaryFile file;
    if (Step end = OpenForReading(file, name)) return end;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(std::min(size, kTailBytes)));
    // Measured against the recorded size, not the present one, so later appends do not change the
    // CRC. A size of 10000 reads bytes 5904 to 9999, one of 100 the whole 100.
    if (Step end = ReadAt(file, size, size - static_cast<std::int64_t>(tail.size()), tail, read)) return end;
    crc = Crc32(tail);
    return IoStep(file.Close(Check::Off));
}

constexpr std::string_view kForwardPrefix = "Weitergegeben von: WandrPM @ ";
constexpr std::size_t kStampLength = 21;  // " (Mo, 25.12.95 18:30)"

}  // namespace

std::string_view EnglishMisfit(std::string_view reason)
{
    static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
        {misfit::kChecksum, "wrong checksum"},
        {misfit::kVersion, "unknown magic or version"},
        {misfit::kFields, "fields incomplete"},
        {misfit::kSource, "another source queue"},
        {misfit::kDestination, "another destination queue"},
        {misfit::kKept, "another kept pair"},
        {misfit::kBoxes, "other box names"},
        {misfit::kSizes, "sizes out of range"},
        {misfit::kForwardLine, "forwarded-by line not of this program"},
        {misfit::kTargets, "a queue no longer holds what was recorded"},
    };
    for (const auto& [german, english] : kTexts)
        if (german == reason) return english;
    return "the queues hold bytes no run of this program wrote";
}

bool PlausibleForwardLine(std::string_view line, std::string_view to)
{
    const std::size_t head = kForwardPrefix.size() + to.size();
    // The length is compared first, which keeps the substr positions inside the line; a position
    // past the end would throw. For a box name of 3 characters head is 32 and the line has 53.
    return line.size() == head + kStampLength && line.starts_with(kForwardPrefix) &&
           line.substr(kForwardPrefix.size(), to.size()) == to && line.substr(head, 2) == " (" && line.back() == ')' &&
           line.find('\r') == std::string_view::npos;
}

bool PlausiblePair(const PairSizes& p)
{
    if (p.indexBytes < 0 || p.indexBytes > kMaxIndexBytes || p.indexBytes % kRecord != 0) return false;
    if (p.textBytes < 0 || p.textBytes > INT32_MAX) return false;
    // Tails count too: with no files there were no bytes to sum, so a CRC other than 0 contradicts
    // the claim.
    return p.existed || (p.indexBytes == 0 && p.textBytes == 0 && p.indexTail == 0 && p.textTail == 0);
}

// The caller sets both sizes beforehand; only the tails are filled in here. A file shorter than
// its size leaves a tail of 0 and is no stop.
Step RecordTails(std::string_view stem, PairSizes& sizes)
{
    bool read = false;
    if (Step end = TailOf(PairFileName(stem, ".PAR"), sizes.indexBytes, sizes.indexTail, read)) return end;
    return TailOf(PairFileName(stem, ".DAT"), sizes.textBytes, sizes.textTail, read);
}

Step PairHolds(std::string_view stem, const PairSizes& recorded, bool& holds)
{
    holds = true;
    if (!recorded.existed) return {};
    // Starts as a copy, so that the final comparison can differ only in the two tails computed
    // below.
    PairSizes now = recorded;
    bool indexRead = false, textRead = false;
    if (Step end = TailOf(PairFileName(stem, ".PAR"), recorded.indexBytes, now.indexTail, indexRead)) return end;
    if (Step end = TailOf(PairFileName(stem, ".DAT"), recorded.textBytes, now.textTail, textRead)) return end;
    FileNow index, text;
    if (Step end = LookAtPair(stem, index, text)) return end;
    // Existence is asked separately because a recorded size of 0 counts as read without a file.
    // The read flags cover files shorter than recorded; longer ones pass.
    holds = index.exists && text.exists && indexRead && textRead && now == recorded;
    return {};
}

Step WriteJournalFile(const std::string& name, const std::string& temporary, std::span<const std::uint8_t> bytes)
{
    // A temporary left by an interrupted write held no claim yet.
    if (Step end = EraseDurably(temporary)) return end;
    BinaryFile file;
    file.Assign(temporary);
    if (Step end = IoStep(file.Rewrite(1, Check::Off))) return end;
    if (Step end = IoStep(file.Write(bytes, Check::Off))) return end;
    if (Step end = IoStep(file.Sync(Check::Off))) return end;
    if (Step end = IoStep(file.Close(Check::Off))) return end;
    // The contents are synced before the rename gives them the real name, so a crash leaves the
    // old journal or the whole new one. Syncing the directory then makes the rename itself last.
    if (Step end = IoStep(platform::ReplaceFile(temporary, name))) return end;
    return IoStep(platform::SyncDirectoryOf(name));
}

Step ReadJournalFile(const std::string& name, std::int64_t limit, std::optional<std::vector<std::uint8_t>>& bytes)
{
    return ReadWholeFile(name, limit, bytes);
}

std::string RecordedLine(std::string_view what, std::string_view recorded, std::string_view foundWord,
                         std::string_view found)
{
    // What a journal records may hold any bytes: control bytes are shown escaped.
    std::string line = "  Im Journal: ";
    line.append(what)
        .append(" ")
        .append(PrintablePath(recorded))
        .append("; ")
        .append(foundWord)
        .append(": ")
        .append(found)
        .append(".");
    return line;
}

namespace {

std::string SizesText(std::int64_t indexBytes, std::int64_t textBytes)
{
    std::string s = "Index ";
    s.append(std::to_string(indexBytes)).append(", Text ").append(std::to_string(textBytes)).append(" Bytes");
    return s;
}

}  // namespace

Step PairSizesLine(std::string_view role, const std::string& stem, std::int64_t indexBytes, std::int64_t textBytes,
                   std::string& line)
{
    FileNow index, text;
    if (Step end = LookAtPair(stem, index, text)) return end;
    const std::string found = index.exists && text.exists ? SizesText(index.size, text.size)
                              : index.exists              ? "Index " + std::to_string(index.size) + " Bytes, kein Text"
                                                          : std::string("nicht vorhanden");
    std::string what(role);
    what.append(" ").append(stem);
    line = RecordedLine(what, SizesText(indexBytes, textBytes), "vorgefunden", found);
    return {};
}

Step Look(const std::string& name, FileNow& f)
{
    f = {};
    platform::FileIdentity id;
    platform::ResultCode code = platform::IdentityOfName(name, id, &f.size);
    if (code == platform::kFileNotFound || code == platform::kPathNotFound) return {};
    if (Step end = IoStep(code)) return end;
    f.exists = true;
    return {};
}

Step ReadAt(BinaryFile& file, std::int64_t size, std::int64_t at, std::span<std::uint8_t> out, bool& read)
{
    read = false;
    // A range past the end is no fault, only read false: 20 bytes at 90 of a 100-byte file.
    if (at < 0 || at + static_cast<std::int64_t>(out.size()) > size) return {};
    read = true;
    // An empty range touches no file, so it works on one that was not opened, as text_ is when the
    // text has not grown.
    if (out.empty()) return {};
    if (Step end = IoStep(file.Seek(at, Check::Off))) return end;
    return IoStep(file.Read(out, Check::Off));
}

Step OpenForReading(BinaryFile& file, const std::string& name)
{
    file.Assign(name);
    return IoStep(file.Reset(1, Check::Off));
}

Step CloseIfOpen(BinaryFile& file) { return file.IsOpen() ? IoStep(file.Close(Check::Off)) : Step{}; }

Step TargetCompare::Open(const std::string& stem)
{
    FileNow index, text;
    if (Step end = LookAtPair(stem, index, text)) return end;
    indexNow_ = index.exists ? index.size : 0;
    textNow_ = text.exists ? text.size : 0;
    scanAt_ = before_.indexBytes;
    if (before_.existed) damaged_ = !index.exists || !text.exists;
    if (index.exists && !text.exists && index.size > 0) damaged_ = true;
    if (indexNow_ < before_.indexBytes || textNow_ < before_.textBytes) damaged_ = true;
    if (damaged_) return {};
    // Only grown files are opened: without growth no later read needs bytes from them.
    if (indexNow_ > before_.indexBytes)
        if (Step end = OpenForReading(index_, PairFileName(stem, ".PAR"))) return end;
    if (textNow_ > before_.textBytes) return OpenForReading(text_, PairFileName(stem, ".DAT"));
    return {};
}

Step TargetCompare::RecordAt(std::int64_t at, QueueIndexRecord::Bytes& bytes, bool& read)
{
    return ReadAt(index_, indexNow_, at, bytes, read);
}

// The record at `at` is the recomputed one, its text behind the recorded
// size and equal to ours.
Step TargetCompare::IsOurs(std::int64_t at, const QueueIndexRecord& record, std::span<const std::uint8_t> text,
                           std::int32_t& offset, bool& ours)
{
    ours = false;
    QueueIndexRecord::Bytes bytes{};
    bool read = false;
    if (Step end = RecordAt(at, bytes, read)) return end;
    const QueueIndexRecord found = QueueIndexRecord::Decode(bytes);
    QueueIndexRecord expected = record;
    // The place of the text depended on the file's end at the time of the append, so the offset
    // found is taken over and the remaining bytes must match exactly.
    expected.textOffset = found.textOffset;
    if (!read || expected.Encode() != bytes || found.textOffset < before_.textBytes) return {};
    actual_.resize(text.size());
    if (Step end = ReadAt(text_, textNow_, found.textOffset, actual_, read)) return end;
    ours = read && std::equal(actual_.begin(), actual_.end(), text.begin());
    offset = found.textOffset;
    return {};
}

// Where the index ends inside a record, the part there must begin the
// recomputed one (its offset aside, which is not known).
Step TargetCompare::TornTail(const QueueIndexRecord& record)
{
    // End of the last whole record beyond the recorded size. With 2 records recorded and 3 and a
    // half present, it is the end of the third.
    const std::int64_t whole = indexNow_ - (indexNow_ - before_.indexBytes) % kRecord;
    if (whole == indexNow_) return {};
    const QueueIndexRecord::Bytes expected = record.Encode();
    actual_.resize(static_cast<std::size_t>(indexNow_ - whole));
    bool read = false;
    if (Step end = ReadAt(index_, indexNow_, whole, actual_, read)) return end;
    for (std::size_t i = 0; i < actual_.size(); ++i) {
        const bool offsetByte = i >= QueueIndexRecord::kTextOffsetAt && i < QueueIndexRecord::kTextOffsetAt + 4;
        if (!offsetByte && actual_[i] != expected[i]) read = false;
    }
    if (read) torn_ = true;
    return {};
}

namespace {

std::uint64_t TextKey(std::span<const std::uint8_t> text)
{
    // Length in the upper half, CRC in the lower: 5 bytes with CRC 0x1234 give 0x500001234.
    return static_cast<std::uint64_t>(text.size()) << 32 | Crc32(text);
}

}  // namespace

Step TargetCompare::Take(QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    if (damaged_) return {};
    // Once an append is missing, the later ones are not searched for, as the writing went in
    // order; they are only noted for Classify.
    if (!matching_) {
        missing_.insert(TextKey(text));
        return {};
    }
    // Our records were written in order: the next one lies behind the last
    // one found, past another writer's records perhaps.
    for (std::int64_t at = scanAt_; at + kRecord <= indexNow_; at += kRecord) {
        bool ours = false;
        std::int32_t offset = 0;
        if (Step end = IsOurs(at, record, text, offset, ours)) return end;
        if (!ours) continue;
        record.textOffset = offset;
        ++matched_;
        scanAt_ = at + kRecord;
        oursAt_.push_back(at);
        const ByteRange placed{offset, offset + static_cast<std::int64_t>(text.size())};
        // Texts of one block follow one another: one range holds them.
        if (!ourTexts_.empty() && ourTexts_.back().end == placed.first)
            ourTexts_.back().end = placed.end;
        else
            ourTexts_.push_back(placed);
        return {};
    }
    matching_ = false;
    missing_.insert(TextKey(text));
    // Only the first missing append is compared with a cut-off record, as it was the next to be
    // written.
    return TornTail(record);
}

Step TargetCompare::Classify(Tail& tail)
{
    // Set first, so that each early return below means Damaged. Call this after the last Take, or
    // records of ours not yet matched would count as foreign.
    tail = Tail::Damaged;
    if (damaged_) return {};
    const std::int64_t whole = indexNow_ - (indexNow_ - before_.indexBytes) % kRecord;
    if (whole != indexNow_ && !torn_) return {};
    bool foreign = false;
    std::size_t next = 0;  // the next of our records
    for (std::int64_t at = before_.indexBytes; at < whole; at += kRecord) {
        // oursAt_ is ascending, as Take only moves forward, so one cursor walks both lists.
        if (next < oursAt_.size() && oursAt_[next] == at) {
            ++next;
            continue;
        }
        foreign = true;
        QueueIndexRecord::Bytes b{};
        bool read = false;
        if (Step end = RecordAt(at, b, read)) return end;
        const QueueIndexRecord r = QueueIndexRecord::Decode(b);
        const ByteRange text{r.textOffset, static_cast<std::int64_t>(r.textOffset) + r.textLength};
        if (!read || text.first < 0 || text.end > textNow_) return {};
        for (const ByteRange& our : ourTexts_)
            if (text.first < our.end && our.first < text.end && text.first < text.end) return {};
        // With no append missing there is nothing to compare, and a text starting below the
        // recorded size is not matched against the missing ones.
        if (missing_.empty() || text.first < before_.textBytes) continue;
        actual_.resize(r.textLength);
        if (Step end = ReadAt(text_, textNow_, text.first, actual_, read)) return end;
        if (read && missing_.contains(TextKey(actual_))) return {};
    }
    // A record of ours cut short is cut off with the rest of ours; behind
    // another writer's it is left to the operator.
    if (foreign && torn_) return {};
    tail = foreign ? Tail::Foreign : Tail::Ours;
    return {};
}

Step TargetCompare::Close()
{
    if (Step end = CloseIfOpen(index_)) return end;
    return CloseIfOpen(text_);
}

Step CutBack(std::string_view stem, const PairSizes& before)
{
    if (!before.existed) return ErasePair(stem);
    // The index is cut first. If the run breaks off between the two cuts, surplus text without a
    // record remains, not a record whose text is gone.
    if (Step end = CutFileTo(PairFileName(stem, ".PAR"), before.indexBytes)) return end;
    return CutFileTo(PairFileName(stem, ".DAT"), before.textBytes);
}

}  // namespace wandr
