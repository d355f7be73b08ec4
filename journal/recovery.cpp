// Recovery from the journal: the journal must fit this run; then the
// interrupted run's appends are recomputed by the same move loop and
// compared, byte for byte, with what the targets hold beyond their recorded
// sizes. Device and inode numbers decide nothing: a restored or copied
// installation recovers like the original.
#include "journal/recovery.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "framework/module_registry.h"
#include "journal/change.h"
#include "platform/dos_files.h"
#include "queue/queue.h"
#include "runtime/exit_status.h"
#include "runtime/run_mode.h"
#include "text/text.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(QueueIndexRecord::kSize);
constexpr std::string_view kForwardPrefix = "Weitergegeben von: WandrPM @ ";

Step LookAtPair(std::string_view stem, FileNow& index, FileNow& text)
{
    if (Step end = Look(PairFileName(stem, ".PAR"), index)) return end;
    return Look(PairFileName(stem, ".DAT"), text);
}

// CRC-32 of the first `bytes` bytes of the named file.
Step ChecksumOfStart(const std::string& name, std::int64_t bytes, std::uint32_t& crc)
{
    crc = 0;
    BinaryFile file;
    if (Step end = OpenForReading(file, name)) return end;
    std::vector<std::uint8_t> block(64 * 1024);
    for (std::int64_t at = 0; at < bytes;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(bytes - at, static_cast<std::int64_t>(block.size())));
        if (Step end = IoStep(file.Read(std::span<std::uint8_t>(block).first(n), Check::Off))) return end;
        crc = Crc32(std::span<const std::uint8_t>(block).first(n), crc);
        at += static_cast<std::int64_t>(n);
    }
    return IoStep(file.Close(Check::Off));
}

// The source as the journal recorded it: its index begins with the recorded
// bytes (records appended since may follow) and its text is at least as long.
Step SourceAsRecorded(const RecoveryPlan& plan, bool& recorded)
{
    const Journal& j = plan.journal;
    recorded = false;
    FileNow index, text;
    if (Step end = LookAtPair(plan.sourceStem, index, text)) return end;
    if (!index.exists || !text.exists || index.size < j.sourceIndexBytes || text.size < j.sourceTextBytes) return {};
    std::uint32_t crc = 0;
    if (Step end = ChecksumOfStart(PairFileName(plan.sourceStem, ".PAR"), j.sourceIndexBytes, crc)) return end;
    recorded = crc == j.sourceIndexCrc;
    return {};
}

class CompareSink : public MoveSink {
public:
    CompareSink(TargetCompare& dest, TargetCompare& kept) : dest_(dest), kept_(kept) {}
    Step Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text) override
    {
        return (target == Target::Destination ? dest_ : kept_).Take(record, text);
    }

private:
    TargetCompare& dest_;
    TargetCompare& kept_;
};

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

JournalExpectation ExpectationOf(const RunQueues& q)
{
    return {q.sourceStem, q.destStem, q.keptStem, q.from, q.to, q.takenStem};
}

// Recomputes the interrupted run's appends into the two comparisons.
Step RecomputeAppends(const RunQueues& q, const RecoveryPlan& plan, TargetCompare& dest, TargetCompare& kept)
{
    const Journal& j = plan.journal;
    QueuePair source;
    if (!OpenPairForReading(source, plan.sourceStem)) return RunEnd(FaultHere(platform::kAccessDenied));
    std::unique_ptr<TargetMessages> there;
    if (j.deduplicate)
        if (Step end = TargetMessages::Load(q, j.dest, j.kept, there)) return end;
    CompareSink compare(dest, kept);
    PassOverSink sink(compare, j.destDone, j.keptDone, there.get());
    std::int64_t records = 0;
    if (Step end = IoStep(source.index.Size(records, Check::Off))) return end;
    if (Step end = q.replay(j, source, records, sink)) return end;
    if (there)
        if (Step end = there->Close()) return end;
    if (Step end = IoStep(source.text.Close(Check::Off))) return end;
    return IoStep(source.index.Close(Check::Off));
}

// The interrupted run's appends recomputed and compared with the targets.
Step CompareTargets(const RunQueues& q, RecoveryPlan& plan)
{
    const Journal& j = plan.journal;
    TargetCompare dest(j.dest);
    TargetCompare kept(j.kept);
    if (Step end = dest.Open(j.destStem)) return end;
    if (Step end = kept.Open(j.keptStem)) return end;
    if (Step end = RecomputeAppends(q, plan, dest, kept)) return end;
    TargetCompare::Tail destTail = TargetCompare::Tail::Damaged;
    TargetCompare::Tail keptTail = TargetCompare::Tail::Damaged;
    if (Step end = dest.Classify(destTail)) return end;
    if (Step end = kept.Classify(keptTail)) return end;
    if (Step end = dest.Close()) return end;
    if (Step end = kept.Close()) return end;
    if (destTail == TargetCompare::Tail::Damaged || keptTail == TargetCompare::Tail::Damaged) {
        plan.kind = RecoveryKind::Refuse;
        return {};
    }
    plan.destForeign = destTail == TargetCompare::Tail::Foreign;
    plan.keptForeign = keptTail == TargetCompare::Tail::Foreign;
    plan.kind = plan.destForeign || plan.keptForeign ? RecoveryKind::Continue : RecoveryKind::CutBack;
    plan.destDone = j.destDone + (plan.destForeign ? dest.Matched() : 0);
    plan.keptDone = j.keptDone + (plan.keptForeign ? kept.Matched() : 0);
    return {};
}

// Moved: the appends are durable, so nothing is appended again and the
// targets decide nothing (the mailbox software may have sent and emptied
// them since). What is left of the recorded source is deleted; records
// appended to it since are moved by this run; a queue that is not the
// recorded one under its name is the next queue and stays.
Step PlanFinish(RecoveryPlan& plan)
{
    const Journal& j = plan.journal;
    plan.kind = RecoveryKind::Finish;
    FileNow index, text;
    const std::string& stem = plan.sourceStem;
    if (Step end = Look(PairFileName(stem, ".PAR"), index)) return end;
    if (Step end = Look(PairFileName(stem, ".DAT"), text)) return end;
    if (!index.exists) {
        // Its index is gone: its text file goes too when it is the recorded
        // one; under the private name it can be no other.
        const bool recorded = text.size == j.sourceTextBytes || stem != j.sourceStem;
        if (!text.exists)
            plan.finish = SourceFinish::Delete;
        else
            plan.finish = recorded ? SourceFinish::DeleteText : SourceFinish::Keep;
        return {};
    }
    std::uint32_t crc = 0;
    if (index.size >= j.sourceIndexBytes)
        if (Step end = ChecksumOfStart(PairFileName(stem, ".PAR"), j.sourceIndexBytes, crc)) return end;
    if (index.size < j.sourceIndexBytes || crc != j.sourceIndexCrc)
        plan.finish = SourceFinish::Keep;
    else if (index.size > j.sourceIndexBytes)
        plan.finish = SourceFinish::MoveRest;
    else
        plan.finish = SourceFinish::Delete;
    return {};
}

// A target left empty is deleted, as the end of a run deletes it.
Step EraseIfEmpty(std::string_view stem)
{
    FileNow index;
    if (Step end = Look(PairFileName(stem, ".PAR"), index)) return end;
    if (index.exists && index.size > 0) return {};
    return ErasePair(stem);
}

Step FinishDeletion(const RunQueues& q, const RecoveryPlan& plan)
{
    const std::string& stem = plan.sourceStem;
    if (plan.finish == SourceFinish::Delete) {
        if (Step end = ErasePair(stem)) return end;
    } else if (plan.finish == SourceFinish::DeleteText) {
        if (Step end = EraseIfPresent(PairFileName(stem, ".DAT"))) return end;
    }
    if (Step end = SyncQueueDirectory(PairFileName(stem, ".PAR"))) return end;
    if (Step end = EraseIfEmpty(q.destStem)) return end;
    if (Step end = EraseIfEmpty(q.keptStem)) return end;
    return SyncQueueDirectory(PairFileName(q.destStem, ".PAR"));
}

// How the run goes on after the recovery of the plan: the messages to pass
// over and the source records moved already; the run and its dry run alike.
RecoveryResult GoesOnAfter(const RecoveryPlan& plan)
{
    switch (plan.kind) {
    case RecoveryKind::None: return {};
    case RecoveryKind::Refuse: return {.deduplicate = DiscardJournal(), .journalLeft = DiscardJournal()};
    case RecoveryKind::CutBack:
    case RecoveryKind::Continue:
        return {.destDone = plan.destDone,
                .keptDone = plan.keptDone,
                .sourceFirst = plan.journal.sourceFirst,
                .deduplicate = plan.journal.deduplicate,
                .journalLeft = true};
    case RecoveryKind::Finish:
        if (plan.finish != SourceFinish::MoveRest) return {};
        return {.sourceFirst = plan.journal.sourceIndexBytes / kRecord, .journalLeft = true};
    }
    return {};
}

// The refusal's stop, or with --discard-journal the run that passes over
// what the targets hold.
Step Refuse(const RecoveryPlan& plan, RecoveryResult& result)
{
    if (DiscardJournal()) {
        // Replaced by the run's own journal, or removed when there is no source.
        Line({"Journal verworfen, die Queues bleiben, wie sie sind: ", JournalName()});
        result = GoesOnAfter(plan);
        return {};
    }
    RunStop refused{kDataErrorStatus, {}};
    if (!plan.misfit.empty()) refused.lines.push_back("Journal passt nicht: " + std::string(plan.misfit) + ".");
    refused.lines.insert(refused.lines.end(), plan.detail.begin(), plan.detail.end());
    refused.lines.push_back("Unterbrochener Lauf nicht wiederherstellbar, nichts ver\x84ndert: " + JournalName());
    refused.lines.push_back("Nach Pr\x81"
                            "fung der Queues: wandrpm --discard-journal");
    return RunEnd(Explained(std::move(refused), JournalName(),
                            "the journal of an interrupted run does not fit: " +
                                std::string(EnglishMisfit(plan.misfit)) + ", nothing changed",
                            "check the queues with wandrq, then run wandrpm --discard-journal"));
}

std::string Count(std::int64_t n) { return std::string(DecStr(static_cast<std::int32_t>(n)).view()); }

}  // namespace

Step PlanRecovery(const RunQueues& q, RecoveryPlan& plan)
{
    plan = {};
    if (Step end = JournalTemporaryExists(plan.temporaryLeft)) return end;
    bool journalThere = false;
    if (Step end = JournalExists(journalThere)) return end;
    if (!journalThere) return {};
    plan.kind = RecoveryKind::Refuse;
    DecodedJournal decoded;
    if (Step end = ReadJournal(decoded)) return end;
    if (!decoded.journal) {
        plan.misfit = decoded.misfit;
        return {};
    }
    plan.journal = std::move(*decoded.journal);
    plan.misfit = JournalMisfit(plan.journal, ExpectationOf(q));
    if (!plan.misfit.empty()) {
        plan.detail = JournalMisfitDetail(plan.journal, ExpectationOf(q), plan.misfit);
        return {};
    }
    if (Step end = SourceStemNow(q.sourceStem, q.takenStem, plan.sourceStem)) return end;
    if (plan.journal.phase == JournalPhase::Moved) return PlanFinish(plan);
    // The targets must still hold what they held before the appends.
    bool destHolds = false, keptHolds = false;
    if (Step end = PairHolds(plan.journal.destStem, plan.journal.dest, destHolds)) return end;
    if (Step end = PairHolds(plan.journal.keptStem, plan.journal.kept, keptHolds)) return end;
    if (plan.journal.version >= 3 && !(destHolds && keptHolds)) {
        plan.misfit = misfit::kTargets;
        for (const auto& [holds, role, stem, sizes] :
             {std::tuple{destHolds, "Ziel-Queue", plan.journal.destStem, plan.journal.dest},
              std::tuple{keptHolds, "Behalten-Queue", plan.journal.keptStem, plan.journal.kept}}) {
            if (holds) continue;
            std::string line;
            if (Step end = PairSizesLine(role, stem, sizes.indexBytes, sizes.textBytes, line)) return end;
            plan.detail.push_back(line + " Die aufgezeichneten Bytes fehlen oder sind ge\x84ndert.");
        }
        return {};
    }
    bool recorded = false;
    if (Step end = SourceAsRecorded(plan, recorded)) return end;
    if (!recorded) {
        std::string line;
        if (Step end = PairSizesLine("Quell-Queue", plan.sourceStem, plan.journal.sourceIndexBytes,
                                     plan.journal.sourceTextBytes, line))
            return end;
        plan.detail.push_back(line + " Die aufgezeichneten S\x84tze fehlen oder sind ge\x84ndert.");
        return {};
    }
    return CompareTargets(q, plan);
}

Step RecoverInterruptedRun(const RunQueues& q, RecoveryResult& result)
{
    result = {};
    RecoveryPlan plan;
    if (Step end = PlanRecovery(q, plan)) return end;
    // A temporary was never renamed into place: it claims nothing. Nothing
    // is removed before a refusal, though.
    if (plan.kind == RecoveryKind::Refuse)
        if (Step end = Refuse(plan, result)) return end;
    if (plan.temporaryLeft) {
        if (Step end = RemoveJournalTemporary()) return end;
        Line({"Unvollst\x84ndiges Journal verworfen: ", JournalTemporaryName()});
    }
    switch (plan.kind) {
    case RecoveryKind::None:
    case RecoveryKind::Refuse: return {};
    case RecoveryKind::CutBack: {
        // The journal stays until the run replaces it with its own, which
        // carries the counts of messages to pass over on.
        if (Step end = CutBack(q.destStem, plan.journal.dest)) return end;
        if (Step end = CutBack(q.keptStem, plan.journal.kept)) return end;
        if (Step end = SyncQueueDirectory(PairFileName(q.destStem, ".PAR"))) return end;
        Line({"Unterbrochener Lauf zur\x81"
              "ckgenommen, die Queue wird neu bearbeitet."});
        result = GoesOnAfter(plan);
        return {};
    }
    case RecoveryKind::Continue: {
        // A target without foreign records is cut back; the other keeps its
        // records, ours and the foreign ones behind them.
        if (!plan.destForeign)
            if (Step end = CutBack(q.destStem, plan.journal.dest)) return end;
        if (!plan.keptForeign)
            if (Step end = CutBack(q.keptStem, plan.journal.kept)) return end;
        if (Step end = SyncQueueDirectory(PairFileName(q.destStem, ".PAR"))) return end;
        Line({"Unterbrochener Lauf wird fortgesetzt, ", Count(plan.destDone + plan.keptDone),
              plan.destDone + plan.keptDone == 1 ? " PM ist" : " PM sind",
              " schon in den Queues, fremde S\x84tze dahinter bleiben."});
        result = GoesOnAfter(plan);
        return {};
    }
    case RecoveryKind::Finish:
        if (plan.finish == SourceFinish::MoveRest) {
            // The journal stays until the run replaces it with its own.
            Line({"Unterbrochener Lauf wird fortgesetzt, neue S\x84tze der Quell-Queue werden bearbeitet."});
            result = GoesOnAfter(plan);
            return {};
        }
        if (Step end = FinishDeletion(q, plan)) return end;
        if (Step end = RemoveJournal()) return end;
        Line({plan.finish == SourceFinish::Keep ? "Unterbrochener Lauf abgeschlossen, neue Quell-Queue bleibt."
                                                : "Unterbrochener Lauf abgeschlossen, Quell-Queue gel\x94scht."});
        return {};
    }
    return {};
}

Step ShowRecoveryPlan(const RunQueues& q, RecoveryKind& kind, RecoveryResult& goesOn)
{
    RecoveryPlan plan;
    if (Step end = PlanRecovery(q, plan)) return end;
    kind = plan.kind;
    goesOn = GoesOnAfter(plan);
    if (plan.temporaryLeft)
        Line({"Probelauf: unvollst\x84ndiges Journal w\x81rde verworfen: ", JournalTemporaryName()});
    switch (plan.kind) {
    case RecoveryKind::None: break;
    case RecoveryKind::Refuse:
        if (!plan.misfit.empty()) Line({"Journal passt nicht: ", plan.misfit, "."});
        for (const std::string& line : plan.detail) Line({line});
        if (DiscardJournal()) {
            kind = RecoveryKind::None;
            return {};
        }
        Line({"Probelauf: Wiederherstellung w\x81rde abgelehnt, der Lauf endete mit 65."});
        break;
    case RecoveryKind::CutBack:
        Line({"Probelauf: die Anh\x84nge des unterbrochenen Laufs w\x81rden zur\x81"
              "ckgenommen."});
        break;
    case RecoveryKind::Continue:
        Line({"Probelauf: der unterbrochene Lauf w\x81rde fortgesetzt, ", Count(plan.destDone + plan.keptDone),
              plan.destDone + plan.keptDone == 1 ? " PM ist" : " PM sind", " schon in den Queues."});
        break;
    case RecoveryKind::Finish:
        if (plan.finish == SourceFinish::MoveRest)
            Line({"Probelauf: der unterbrochene Lauf w\x81rde fortgesetzt, neue S\x84tze der Quell-Queue w\x81rden "
                  "bearbeitet."});
        else if (plan.finish == SourceFinish::Keep)
            Line({"Probelauf: der unterbrochene Lauf w\x81rde abgeschlossen, neue Quell-Queue bliebe."});
        else
            Line({"Probelauf: das L\x94schen der Quell-Queue w\x81rde abgeschlossen."});
        break;
    }
    return {};
}

Step PassOverSink::Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text)
{
    std::int64_t& left = left_[target == Target::Destination ? 0 : 1];
    if (left > 0) {
        --left;
        ++passed_;
        return {};
    }
    bool there = false;
    if (there_ != nullptr)
        if (Step end = there_->Consume(target, record, text, there)) return end;
    if (there) {
        ++passed_;
        return {};
    }
    return next_.Take(target, record, text);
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

    Step Load(Target target, const std::string& stem, const PairSizes& sizes)
    {
        const int t = target == Target::Destination ? 0 : 1;
        if (!sizes.existed || sizes.indexBytes == 0) return {};
        BinaryFile index;
        index.Assign(PairFileName(stem, ".PAR"));
        if (Step end = IoStep(index.Reset(QueueIndexRecord::kSize, Check::Off))) return end;
        if (Step end = OpenForReading(text[t], PairFileName(stem, ".DAT"))) return end;
        IndexBlocks blocks(index, 0, sizes.indexBytes / kRecord);
        for (;;) {
            std::optional<QueueIndexRecord> r;
            if (Step end = blocks.Next(r)) return end;
            if (!r) break;
            if (r->kind != QueueIndexRecord::kPersonal) continue;
            bytes.resize(r->textLength);
            bool read = false;
            if (Step end = ReadAt(text[t], sizes.textBytes, r->textOffset, bytes, read)) return end;
            if (!read) continue;
            const std::string_view keyed = KeyedText(target, bytes);
            if (target == Target::Destination && keyed.data() == nullptr) continue;
            messages[t].emplace(Key(keyed), Where{r->textOffset, r->textLength});
        }
        return IoStep(index.Close(Check::Off));
    }
};

TargetMessages::TargetMessages() : index_(std::make_unique<Index>()) {}

TargetMessages::~TargetMessages() = default;

Step TargetMessages::Load(RunQueues queues, const PairSizes& dest, const PairSizes& kept,
                          std::unique_ptr<TargetMessages>& loaded)
{
    loaded.reset(new TargetMessages());
    Index& ix = *loaded->index_;
    ix.forwardHead = std::string(kForwardPrefix) + std::string(queues.to) + " (";
    if (Step end = ix.Load(Target::Destination, std::string(queues.destStem), dest)) return end;
    return ix.Load(Target::Kept, std::string(queues.keptStem), kept);
}

Step TargetMessages::Close()
{
    for (BinaryFile& f : index_->text)
        if (Step end = CloseIfOpen(f)) return end;
    return {};
}

Step TargetMessages::Consume(Target target, const QueueIndexRecord& record, std::span<const std::uint8_t> text,
                             bool& found)
{
    found = false;
    Index& ix = *index_;
    const int t = target == Target::Destination ? 0 : 1;
    const std::string_view keyed = ix.KeyedText(target, text.first(record.textLength));
    auto [first, last] = ix.messages[t].equal_range(Index::Key(keyed));
    for (auto it = first; it != last; ++it) {
        ix.bytes.resize(it->second.length);
        bool read = false;
        std::int64_t size = 0;
        if (Step end = IoStep(ix.text[t].Size(size, Check::Off))) return end;
        if (Step end = ReadAt(ix.text[t], size, it->second.textOffset, ix.bytes, read)) return end;
        if (!read || ix.KeyedText(target, ix.bytes) != keyed) continue;
        ix.messages[t].erase(it);
        found = true;
        return {};
    }
    return {};
}

Step SourceStemNow(std::string_view sourceStem, std::string_view takenStem, std::string& stem)
{
    FileNow index, text;
    if (Step end = LookAtPair(takenStem, index, text)) return end;
    stem = std::string(index.exists || text.exists ? takenStem : sourceStem);
    return {};
}

namespace {

// A new index under the old name without its text file: its records point
// into the text file that was taken (the mailbox software appended the
// text before the take, the record after it); that file gets the old name
// back beside the private one.
Step GiveTextBack(std::string_view sourceStem, std::string_view takenStem)
{
    FileNow index, text;
    if (Step end = LookAtPair(sourceStem, index, text)) return end;
    if (!index.exists || text.exists) return {};
    return IoStep(platform::LinkFile(PairFileName(takenStem, ".DAT"), PairFileName(sourceStem, ".DAT")));
}

Step Rename(std::string_view stem, std::string_view to, std::string_view extension)
{
    return IoStep(platform::RenameFile(PairFileName(stem, extension), PairFileName(to, extension)));
}

}  // namespace

Step TakeSource(std::string_view sourceStem, std::string_view takenStem)
{
    // The index's new name is durable first: a cut never leaves the text
    // file taken without its index.
    if (Step end = Rename(sourceStem, takenStem, ".PAR")) return end;
    if (Step end = SyncQueueDirectory(PairFileName(takenStem, ".PAR"))) return end;
    if (Step end = Rename(sourceStem, takenStem, ".DAT")) return end;
    if (Step end = GiveTextBack(sourceStem, takenStem)) return end;
    return SyncQueueDirectory(PairFileName(takenStem, ".PAR"));
}

Step FinishTakingSource(std::string_view sourceStem, std::string_view takenStem)
{
    FileNow index, text, oldText;
    if (Step end = LookAtPair(takenStem, index, text)) return end;
    if (!index.exists) return {};
    if (Step end = Look(PairFileName(sourceStem, ".DAT"), oldText)) return end;
    if (!text.exists && !oldText.exists) return {};
    if (!text.exists)
        if (Step end = Rename(sourceStem, takenStem, ".DAT")) return end;
    if (Step end = GiveTextBack(sourceStem, takenStem)) return end;
    return SyncQueueDirectory(PairFileName(takenStem, ".PAR"));
}

}  // namespace wandr
