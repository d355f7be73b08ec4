// The rules of a journaled change that the run and the kept commands share.
#include "journal/change.h"

#include <algorithm>

#include "platform/dos_files.h"
#include "platform/file_identity.h"
#include "runtime/error_text.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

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
    read = size == 0;
    if (size == 0) return {};
    FileNow now;
    if (Step end = Look(name, now)) return end;
    if (!now.exists || now.size < size) return {};
    BinaryFile file;
    if (Step end = OpenForReading(file, name)) return end;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(std::min(size, kTailBytes)));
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
    return line.size() == head + kStampLength && line.starts_with(kForwardPrefix) &&
           line.substr(kForwardPrefix.size(), to.size()) == to && line.substr(head, 2) == " (" && line.back() == ')' &&
           line.find('\r') == std::string_view::npos;
}

bool PlausiblePair(const PairSizes& p)
{
    if (p.indexBytes < 0 || p.indexBytes > kMaxIndexBytes || p.indexBytes % kRecord != 0) return false;
    if (p.textBytes < 0 || p.textBytes > INT32_MAX) return false;
    return p.existed || (p.indexBytes == 0 && p.textBytes == 0 && p.indexTail == 0 && p.textTail == 0);
}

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
    PairSizes now = recorded;
    bool indexRead = false, textRead = false;
    if (Step end = TailOf(PairFileName(stem, ".PAR"), recorded.indexBytes, now.indexTail, indexRead)) return end;
    if (Step end = TailOf(PairFileName(stem, ".DAT"), recorded.textBytes, now.textTail, textRead)) return end;
    FileNow index, text;
    if (Step end = LookAtPair(stem, index, text)) return end;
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
    if (at < 0 || at + static_cast<std::int64_t>(out.size()) > size) return {};
    read = true;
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
    ourTextEnd_ = before_.textBytes;
    if (before_.existed) damaged_ = !index.exists || !text.exists;
    if (index.exists && !text.exists && index.size > 0) damaged_ = true;
    if (indexNow_ < before_.indexBytes || textNow_ < before_.textBytes) damaged_ = true;
    if (damaged_) return {};
    if (indexNow_ > before_.indexBytes)
        if (Step end = OpenForReading(index_, PairFileName(stem, ".PAR"))) return end;
    if (textNow_ > before_.textBytes) return OpenForReading(text_, PairFileName(stem, ".DAT"));
    return {};
}

Step TargetCompare::Take(QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    const std::int64_t textAt = before_.textBytes + textDone_;
    // No append of ours could have had an offset of 2^31 or more.
    if (textAt > INT32_MAX) damaged_ = true;
    record.textOffset = static_cast<std::int32_t>(std::min<std::int64_t>(textAt, INT32_MAX));
    textDone_ += static_cast<std::int64_t>(text.size());
    bool textWhole = false;
    if (Step end = CompareText(textAt, text, textWhole)) return end;
    if (damaged_ || !matching_) return {};
    const QueueIndexRecord::Bytes expected = record.Encode();
    const std::int64_t indexAt = before_.indexBytes + kRecord * matched_;
    const auto rest = static_cast<std::size_t>(std::min<std::int64_t>(indexNow_ - indexAt, kRecord));
    matching_ = false;
    if (rest == static_cast<std::size_t>(kRecord))
        if (Step end = SameBytes(index_, indexNow_, indexAt, expected, matching_)) return end;
    if (matching_ && !textWhole) damaged_ = true;  // our record, but not our text behind it
    if (matching_) ++matched_;
    // Where the index ends inside this record, what is left must begin it.
    tornIndex_ = rest > 0 && rest < static_cast<std::size_t>(kRecord);
    if (!tornIndex_) return {};
    bool same = false;
    if (Step end = SameBytes(index_, indexNow_, indexAt, std::span(expected).first(rest), same)) return end;
    if (!same) damaged_ = true;
    return {};
}

Step TargetCompare::Classify(Tail& tail)
{
    tail = Tail::Damaged;
    if (damaged_) return {};
    const std::int64_t indexAt = before_.indexBytes + kRecord * matched_;
    if (indexAt == indexNow_ || tornIndex_) {
        if (textIntact_ && textNow_ <= before_.textBytes + textDone_) tail = Tail::Ours;
        return {};
    }
    if ((indexNow_ - indexAt) % kRecord != 0) return {};
    // Another writer's records, each with its text behind ours.
    for (std::int64_t at = indexAt; at + kRecord <= indexNow_; at += kRecord) {
        QueueIndexRecord::Bytes b{};
        bool read = false;
        if (Step end = ReadAt(index_, indexNow_, at, b, read)) return end;
        if (!read || QueueIndexRecord::Decode(b).textOffset < ourTextEnd_) return {};
    }
    tail = Tail::Foreign;
    return {};
}

Step TargetCompare::Close()
{
    if (Step end = CloseIfOpen(index_)) return end;
    return CloseIfOpen(text_);
}

Step TargetCompare::SameBytes(BinaryFile& file, std::int64_t size, std::int64_t at,
                              std::span<const std::uint8_t> expected, bool& same)
{
    actual_.resize(expected.size());
    bool read = false;
    if (Step end = ReadAt(file, size, at, actual_, read)) return end;
    same = read && std::equal(actual_.begin(), actual_.end(), expected.begin());
    return {};
}

// Follows how far the text file holds the recomputed texts one after
// another; `whole` when this text is there whole.
Step TargetCompare::CompareText(std::int64_t at, std::span<const std::uint8_t> text, bool& whole)
{
    whole = false;
    if (damaged_ || !textIntact_) return {};
    const auto n =
        static_cast<std::size_t>(std::clamp<std::int64_t>(textNow_ - at, 0, static_cast<std::int64_t>(text.size())));
    actual_.resize(n);
    bool read = false;
    if (Step end = ReadAt(text_, textNow_, at, actual_, read)) return end;
    if (!read) return {};
    const auto differs = std::mismatch(actual_.begin(), actual_.end(), text.begin()).first;
    ourTextEnd_ = at + (differs - actual_.begin());
    textIntact_ = differs == actual_.end();
    whole = textIntact_ && n == text.size();
    return {};
}

Step CutBack(std::string_view stem, const PairSizes& before)
{
    if (!before.existed) return ErasePair(stem);
    if (Step end = CutFileTo(PairFileName(stem, ".PAR"), before.indexBytes)) return end;
    return CutFileTo(PairFileName(stem, ".DAT"), before.textBytes);
}

}  // namespace wandr
