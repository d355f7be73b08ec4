// Recovery from the journal: the journal must fit this run; then the
// interrupted run's appends are recomputed by the same move loop and
// compared, byte for byte, with what the targets hold beyond their recorded
// sizes. Device and inode numbers decide nothing: a restored or copied
// installation recovers like the original.
#include "main/recovery.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "main/exit_status.h"
#include "main/journal_codec.h"
#include "main/queue.h"
#include "main/rewrite.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace wandr {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(QueueIndexRecord::kSize);
constexpr std::string_view kForwardPrefix = "Weitergegeben von: WandrPM @ ";

struct FileNow {
    bool exists = false;
    std::int64_t size = 0;
};

FileNow Look(const std::string& name)
{
    FileNow f;
    platform::FileIdentity id;
    platform::ResultCode code = platform::IdentityOfName(name, id, &f.size);
    if (code == platform::kFileNotFound || code == platform::kPathNotFound) return f;
    if (code != platform::kOk) FatalExit(platform::ExitCodeOf(code));
    f.exists = true;
    return f;
}

// Bytes [at, at + out.size()) of an open file; false when the file ends first.
bool ReadAt(BinaryFile& file, std::int64_t size, std::int64_t at, std::span<std::uint8_t> out)
{
    if (at < 0 || at + static_cast<std::int64_t>(out.size()) > size) return false;
    if (out.empty()) return true;
    file.Seek(at);
    file.Read(out);
    return true;
}

void OpenForReading(BinaryFile& file, const std::string& name)
{
    file.Assign(name);
    file.Reset(1);
}

// CRC-32 of the first `bytes` bytes of the named file.
std::uint32_t ChecksumOfStart(const std::string& name, std::int64_t bytes)
{
    BinaryFile file;
    OpenForReading(file, name);
    std::vector<std::uint8_t> block(64 * 1024);
    std::uint32_t crc = 0;
    for (std::int64_t at = 0; at < bytes;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(bytes - at, static_cast<std::int64_t>(block.size())));
        file.Read(std::span<std::uint8_t>(block).first(n));
        crc = Crc32(std::span<const std::uint8_t>(block).first(n), crc);
        at += static_cast<std::int64_t>(n);
    }
    file.Close();
    return crc;
}

// The source as the journal recorded it: its index begins with the recorded
// bytes (records appended since may follow) and its text is at least as long.
bool SourceAsRecorded(const Journal& j)
{
    const FileNow index = Look(PairFileName(j.sourceStem, ".PAR"));
    const FileNow text = Look(PairFileName(j.sourceStem, ".DAT"));
    if (!index.exists || !text.exists || index.size < j.sourceIndexBytes || text.size < j.sourceTextBytes) return false;
    return ChecksumOfStart(PairFileName(j.sourceStem, ".PAR"), j.sourceIndexBytes) == j.sourceIndexCrc;
}

// One target pair during the comparison: what it held before the run, what
// it holds now, and how far the bytes beyond are the recomputed appends.
class TargetCompare {
public:
    enum class Tail { Ours, Foreign, Damaged };

    TargetCompare(const std::string& stem, const PairSizes& before) : before_(before)
    {
        const FileNow index = Look(PairFileName(stem, ".PAR"));
        const FileNow text = Look(PairFileName(stem, ".DAT"));
        indexNow_ = index.exists ? index.size : 0;
        textNow_ = text.exists ? text.size : 0;
        ourTextEnd_ = before.textBytes;
        if (before.existed) damaged_ = !index.exists || !text.exists;
        if (index.exists && !text.exists && index.size > 0) damaged_ = true;
        if (indexNow_ < before.indexBytes || textNow_ < before.textBytes) damaged_ = true;
        if (damaged_) return;
        if (indexNow_ > before.indexBytes) OpenForReading(index_, PairFileName(stem, ".PAR"));
        if (textNow_ > before.textBytes) OpenForReading(text_, PairFileName(stem, ".DAT"));
    }

    // The next recomputed append: its record (TextOffset set here) and text.
    void Take(QueueIndexRecord& record, std::span<const std::uint8_t> text)
    {
        const std::int64_t textAt = before_.textBytes + textDone_;
        record.textOffset = static_cast<std::int32_t>(textAt);
        textDone_ += static_cast<std::int64_t>(text.size());
        const bool textWhole = CompareText(textAt, text);
        if (damaged_ || !matching_) return;
        const QueueIndexRecord::Bytes expected = record.Encode();
        const std::int64_t indexAt = before_.indexBytes + kRecord * matched_;
        const auto rest = static_cast<std::size_t>(std::min<std::int64_t>(indexNow_ - indexAt, kRecord));
        matching_ = rest == static_cast<std::size_t>(kRecord) && SameBytes(index_, indexNow_, indexAt, expected);
        if (matching_ && !textWhole) damaged_ = true;  // our record, but not our text behind it
        if (matching_) ++matched_;
        // Where the index ends inside this record, what is left must begin it.
        tornIndex_ = rest > 0 && rest < static_cast<std::size_t>(kRecord);
        if (tornIndex_ && !SameBytes(index_, indexNow_, indexAt, std::span(expected).first(rest))) damaged_ = true;
    }

    // Ours: beyond the recorded sizes only (a prefix of) the recomputed
    // appends. Foreign: our first Matched() appends, then whole records of
    // another writer whose texts lie behind ours.
    Tail Classify()
    {
        if (damaged_) return Tail::Damaged;
        const std::int64_t indexAt = before_.indexBytes + kRecord * matched_;
        if (indexAt == indexNow_ || tornIndex_)
            return textIntact_ && textNow_ <= before_.textBytes + textDone_ ? Tail::Ours : Tail::Damaged;
        if ((indexNow_ - indexAt) % kRecord != 0) return Tail::Damaged;
        IndexRecords(indexAt, [&](const QueueIndexRecord& r) {
            if (r.textOffset < ourTextEnd_) damaged_ = true;
        });
        return damaged_ ? Tail::Damaged : Tail::Foreign;
    }
    std::int64_t Matched() const { return matched_; }

    void Close()
    {
        if (index_.IsOpen()) index_.Close();
        if (text_.IsOpen()) text_.Close();
    }

private:
    bool SameBytes(BinaryFile& file, std::int64_t size, std::int64_t at, std::span<const std::uint8_t> expected)
    {
        actual_.resize(expected.size());
        return ReadAt(file, size, at, actual_) && std::equal(actual_.begin(), actual_.end(), expected.begin());
    }

    // Follows how far the text file holds the recomputed texts one after
    // another; true when this text is there whole.
    bool CompareText(std::int64_t at, std::span<const std::uint8_t> text)
    {
        if (damaged_ || !textIntact_) return false;
        const auto n = static_cast<std::size_t>(
            std::clamp<std::int64_t>(textNow_ - at, 0, static_cast<std::int64_t>(text.size())));
        actual_.resize(n);
        if (!ReadAt(text_, textNow_, at, actual_)) return false;
        const auto differs = std::mismatch(actual_.begin(), actual_.end(), text.begin()).first;
        ourTextEnd_ = at + (differs - actual_.begin());
        textIntact_ = differs == actual_.end();
        return textIntact_ && n == text.size();
    }

    void IndexRecords(std::int64_t from, const std::function<void(const QueueIndexRecord&)>& each)
    {
        for (std::int64_t at = from; at + kRecord <= indexNow_; at += kRecord) {
            QueueIndexRecord::Bytes b{};
            if (!ReadAt(index_, indexNow_, at, b)) return;
            each(QueueIndexRecord::Decode(b));
        }
    }

    PairSizes before_;
    std::int64_t indexNow_ = 0, textNow_ = 0;
    std::int64_t matched_ = 0, textDone_ = 0;
    std::int64_t ourTextEnd_ = 0;  // the recomputed texts lie in the file up to here
    bool damaged_ = false;
    bool matching_ = true;
    bool tornIndex_ = false;
    bool textIntact_ = true;
    BinaryFile index_, text_;
    std::vector<std::uint8_t> actual_;
};

// Puts a target pair back as it was before the run, durably (the directory
// is synced by the caller).
void CutBack(std::string_view stem, const PairSizes& before)
{
    if (!before.existed) {
        ErasePair(stem);
        return;
    }
    CutFileTo(PairFileName(stem, ".PAR"), before.indexBytes);
    CutFileTo(PairFileName(stem, ".DAT"), before.textBytes);
}

class CompareSink : public MoveSink {
public:
    CompareSink(TargetCompare& dest, TargetCompare& kept) : dest_(dest), kept_(kept) {}
    void Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text) override
    {
        (target == Target::Destination ? dest_ : kept_).Take(record, text);
    }

private:
    TargetCompare& dest_;
    TargetCompare& kept_;
};

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

JournalExpectation ExpectationOf(const RunQueues& q) { return {q.sourceStem, q.destStem, q.keptStem, q.from, q.to}; }

// The interrupted run's appends recomputed and compared with the targets.
RecoveryPlan CompareTargets(const RunQueues& q, RecoveryPlan plan)
{
    const Journal& j = plan.journal;
    TargetCompare dest(j.destStem, j.dest);
    TargetCompare kept(j.keptStem, j.kept);
    QueuePair source;
    if (!OpenPairForReading(source, j.sourceStem)) FatalExit(static_cast<std::uint8_t>(platform::kAccessDenied));
    {
        std::unique_ptr<TargetMessages> there;
        if (j.deduplicate) there = std::make_unique<TargetMessages>(q, j.dest, j.kept);
        CompareSink compare(dest, kept);
        PassOverSink sink(compare, j.destDone, j.keptDone, there.get());
        const ForwardLines lines = RestoreForwardLines(j.forwardLine, j.from, j.to);
        MoveQueue({source, j.from, j.to, lines, q.buffer}, 0, source.index.Size(), DiscardChannel(), sink);
    }
    source.text.Close();
    source.index.Close();
    const TargetCompare::Tail destTail = dest.Classify();
    const TargetCompare::Tail keptTail = kept.Classify();
    dest.Close();
    kept.Close();
    if (destTail == TargetCompare::Tail::Damaged || keptTail == TargetCompare::Tail::Damaged) {
        plan.kind = RecoveryKind::Refuse;
        return plan;
    }
    plan.destForeign = destTail == TargetCompare::Tail::Foreign;
    plan.keptForeign = keptTail == TargetCompare::Tail::Foreign;
    plan.kind = plan.destForeign || plan.keptForeign ? RecoveryKind::Continue : RecoveryKind::CutBack;
    plan.destDone = j.destDone + (plan.destForeign ? dest.Matched() : 0);
    plan.keptDone = j.keptDone + (plan.keptForeign ? kept.Matched() : 0);
    return plan;
}

// A target must hold at least what the journal says was made durable; one
// left without records may have been removed as the end of a run removes it.
bool HoldsAtLeast(const std::string& stem, const PairSizes& after)
{
    if (!after.existed || after.indexBytes == 0) return true;
    const FileNow index = Look(PairFileName(stem, ".PAR"));
    const FileNow text = Look(PairFileName(stem, ".DAT"));
    return index.exists && text.exists && index.size >= after.indexBytes && text.size >= after.textBytes;
}

// Moved: what is left of the source is deleted, unless it is no longer the
// source the journal recorded (a new queue under the old name).
RecoveryPlan PlanFinish(RecoveryPlan plan)
{
    const Journal& j = plan.journal;
    const std::string indexName = PairFileName(j.sourceStem, ".PAR");
    const FileNow index = Look(indexName);
    const bool sourceStays = index.exists && (index.size != j.sourceIndexBytes ||
                                              ChecksumOfStart(indexName, j.sourceIndexBytes) != j.sourceIndexCrc);
    const bool targetsHold = HoldsAtLeast(j.destStem, j.destAfter) && HoldsAtLeast(j.keptStem, j.keptAfter);
    plan.kind = sourceStays || !targetsHold ? RecoveryKind::Refuse : RecoveryKind::Finish;
    return plan;
}

// A target left empty is deleted, as the end of a run deletes it.
void EraseIfEmpty(std::string_view stem)
{
    const FileNow index = Look(PairFileName(stem, ".PAR"));
    if (index.exists && index.size > 0) return;
    ErasePair(stem);
}

void FinishDeletion(const RunQueues& q)
{
    EraseIfPresent(PairFileName(q.sourceStem, ".DAT"));
    EraseIfPresent(PairFileName(q.sourceStem, ".PAR"));
    SyncQueueDirectory(PairFileName(q.sourceStem, ".PAR"));
    EraseIfEmpty(q.destStem);
    EraseIfEmpty(q.keptStem);
    SyncQueueDirectory(PairFileName(q.destStem, ".PAR"));
}

RecoveryResult Refuse(const RecoveryPlan& plan)
{
    if (DiscardJournal()) {
        // Replaced by the run's own journal, or removed when there is no source.
        Line({"Journal verworfen, die Queues bleiben, wie sie sind: ", JournalName()});
        return {.deduplicate = true, .journalLeft = true, .refused = {}};
    }
    RunStop refused{kDataErrorStatus, {}};
    if (!plan.misfit.empty()) refused.lines.push_back("Journal passt nicht: " + std::string(plan.misfit) + ".");
    refused.lines.push_back("Unterbrochener Lauf nicht wiederherstellbar, nichts ver\x84ndert: " + JournalName());
    refused.lines.push_back("Nach Pr\x81"
                            "fung der Queues: wandrpm --discard-journal");
    return {.refused = std::move(refused)};
}

std::string Count(std::int64_t n) { return std::string(DecStr(static_cast<std::int32_t>(n)).view()); }

}  // namespace

RecoveryPlan PlanRecovery(const RunQueues& q)
{
    RecoveryPlan plan;
    plan.temporaryLeft = JournalTemporaryExists();
    if (!JournalExists()) return plan;
    plan.kind = RecoveryKind::Refuse;
    DecodedJournal decoded = ReadJournal();
    if (!decoded.journal) {
        plan.misfit = decoded.misfit;
        return plan;
    }
    plan.journal = std::move(*decoded.journal);
    plan.misfit = JournalMisfit(plan.journal, ExpectationOf(q));
    if (!plan.misfit.empty()) return plan;
    if (plan.journal.phase == JournalPhase::Moved) return PlanFinish(std::move(plan));
    if (!SourceAsRecorded(plan.journal)) return plan;
    return CompareTargets(q, std::move(plan));
}

RecoveryResult RecoverInterruptedRun(const RunQueues& q)
{
    const RecoveryPlan plan = PlanRecovery(q);
    // A temporary was never renamed into place: it claims nothing. Nothing
    // is removed before a refusal, though.
    const RecoveryResult discarded = plan.kind == RecoveryKind::Refuse ? Refuse(plan) : RecoveryResult{};
    if (discarded.refused) return discarded;
    if (plan.temporaryLeft) {
        RemoveJournalTemporary();
        Line({"Unvollst\x84ndiges Journal verworfen: ", JournalTemporaryName()});
    }
    switch (plan.kind) {
    case RecoveryKind::None: return {};
    case RecoveryKind::Refuse: return discarded;
    case RecoveryKind::CutBack: {
        // The journal stays until the run replaces it with its own, which
        // carries the counts of messages to pass over on.
        CutBack(q.destStem, plan.journal.dest);
        CutBack(q.keptStem, plan.journal.kept);
        SyncQueueDirectory(PairFileName(q.destStem, ".PAR"));
        Line({"Unterbrochener Lauf zur\x81"
              "ckgenommen, die Queue wird neu bearbeitet."});
        return {plan.destDone, plan.keptDone, plan.journal.deduplicate, true, {}};
    }
    case RecoveryKind::Continue: {
        // A target without foreign records is cut back; the other keeps its
        // records, ours and the foreign ones behind them.
        if (!plan.destForeign) CutBack(q.destStem, plan.journal.dest);
        if (!plan.keptForeign) CutBack(q.keptStem, plan.journal.kept);
        SyncQueueDirectory(PairFileName(q.destStem, ".PAR"));
        Line({"Unterbrochener Lauf wird fortgesetzt, ", Count(plan.destDone + plan.keptDone),
              " PM sind schon in den Queues, fremde S\x84tze dahinter bleiben."});
        return {plan.destDone, plan.keptDone, plan.journal.deduplicate, true, {}};
    }
    case RecoveryKind::Finish:
        FinishDeletion(q);
        RemoveJournal();
        Line({"Unterbrochener Lauf abgeschlossen, Quell-Queue gel\x94scht."});
        return {};
    }
    return {};
}

RecoveryKind ShowRecoveryPlan(const RunQueues& q)
{
    const RecoveryPlan plan = PlanRecovery(q);
    if (plan.temporaryLeft)
        Line({"Probelauf: unvollst\x84ndiges Journal w\x81rde verworfen: ", JournalTemporaryName()});
    switch (plan.kind) {
    case RecoveryKind::None: break;
    case RecoveryKind::Refuse:
        if (!plan.misfit.empty()) Line({"Journal passt nicht: ", plan.misfit, "."});
        if (DiscardJournal()) return RecoveryKind::None;
        Line({"Probelauf: Wiederherstellung w\x81rde abgelehnt, der Lauf endete mit 65."});
        break;
    case RecoveryKind::CutBack:
        Line({"Probelauf: die Anh\x84nge des unterbrochenen Laufs w\x81rden zur\x81"
              "ckgenommen."});
        break;
    case RecoveryKind::Continue:
        Line({"Probelauf: der unterbrochene Lauf w\x81rde fortgesetzt, ", Count(plan.destDone + plan.keptDone),
              " PM sind schon in den Queues."});
        break;
    case RecoveryKind::Finish: Line({"Probelauf: das L\x94schen der Quell-Queue w\x81rde abgeschlossen."}); break;
    }
    return plan.kind;
}

void PassOverSink::Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    std::int64_t& left = left_[target == Target::Destination ? 0 : 1];
    if (left > 0) {
        --left;
        ++passed_;
        return;
    }
    if (there_ != nullptr && there_->Consume(target, record, text)) {
        ++passed_;
        return;
    }
    next_.Take(target, record, text);
}

// The messages of the targets by their text. For the destination only
// records whose text carries a forwarded-by line of this program for the
// box count, and their text without that line (its stamp differs from run
// to run); a kept message is its text as it was.
struct TargetMessages::Index {
    struct Where {
        std::int64_t textOffset;
        std::size_t length;
    };
    std::string forwardHead;
    BinaryFile text[2];
    std::unordered_multimap<std::size_t, Where> messages[2];
    std::vector<std::uint8_t> bytes;

    std::string_view KeyedText(Target target, std::span<const std::uint8_t> t) const
    {
        std::string_view s(reinterpret_cast<const char*>(t.data()), t.size());
        if (target == Target::Kept) return s;
        if (!s.starts_with(forwardHead)) return {};
        const auto cr = s.find('\r');
        return cr == std::string_view::npos ? std::string_view() : s.substr(cr + 1);
    }

    static std::size_t Key(std::string_view text) { return std::hash<std::string_view>()(text); }

    void Load(Target target, const std::string& stem, const PairSizes& sizes)
    {
        const int t = target == Target::Destination ? 0 : 1;
        if (!sizes.existed || sizes.indexBytes == 0) return;
        BinaryFile index;
        index.Assign(PairFileName(stem, ".PAR"));
        index.Reset(QueueIndexRecord::kSize);
        OpenForReading(text[t], PairFileName(stem, ".DAT"));
        IndexBlocks blocks(index, 0, sizes.indexBytes / kRecord);
        QueueIndexRecord r;
        while (blocks.Next(r)) {
            if (r.kind != QueueIndexRecord::kPersonal) continue;
            bytes.resize(r.textLength);
            if (!ReadAt(text[t], sizes.textBytes, r.textOffset, bytes)) continue;
            const std::string_view keyed = KeyedText(target, bytes);
            if (target == Target::Destination && keyed.data() == nullptr) continue;
            messages[t].emplace(Key(keyed), Where{r.textOffset, r.textLength});
        }
        index.Close();
    }
};

TargetMessages::TargetMessages(RunQueues queues, const PairSizes& dest, const PairSizes& kept)
    : index_(std::make_unique<Index>())
{
    index_->forwardHead = std::string(kForwardPrefix) + std::string(queues.to) + " (";
    index_->Load(Target::Destination, std::string(queues.destStem), dest);
    index_->Load(Target::Kept, std::string(queues.keptStem), kept);
}

TargetMessages::~TargetMessages()
{
    for (BinaryFile& f : index_->text)
        if (f.IsOpen()) f.Close();
}

bool TargetMessages::Consume(Target target, const QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    Index& ix = *index_;
    const int t = target == Target::Destination ? 0 : 1;
    const std::string_view keyed = ix.KeyedText(target, text.first(record.textLength));
    auto [first, last] = ix.messages[t].equal_range(Index::Key(keyed));
    for (auto it = first; it != last; ++it) {
        ix.bytes.resize(it->second.length);
        if (!ReadAt(ix.text[t], ix.text[t].Size(), it->second.textOffset, ix.bytes)) continue;
        if (ix.KeyedText(target, ix.bytes) != keyed) continue;
        ix.messages[t].erase(it);
        return true;
    }
    return false;
}

}  // namespace wandr
