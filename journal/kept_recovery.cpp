// The kept commands' change and its recovery: the journal must name this
// installation's pairs; before the replacement began the destination is
// put back, after it the replacement is finished.
#include "journal/kept_recovery.h"

#include <algorithm>

#include "framework/module_registry.h"
#include "journal/box_settings.h"
#include "journal/change.h"
#include "journal/planted_links.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "queue/queue.h"
#include "queue/queue_check.h"
#include "runtime/exit_status.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

constexpr std::int64_t kMaxRecordedBytes = INT64_C(1) << 40;

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

Step SumOfFile(const std::string& name, FileSum& sum)
{
    std::vector<std::uint8_t> bytes;
    bool exists = false;
    if (Step end = ReadWhole(name, bytes, exists)) return end;
    sum = SumOf(exists, bytes);
    return {};
}

Step SyncDirectory() { return SyncQueueDirectory(PairFileName(KeptStem(), ".PAR")); }

Step RenameDurably(const std::string& from, const std::string& to)
{
    BinaryFile file;
    file.Assign(from);
    if (Step end = IoStep(file.Rename(to, Check::Off))) return end;
    return SyncDirectory();
}

Step WriteNewFile(const std::string& name, std::span<const std::uint8_t> bytes)
{
    BinaryFile file;
    file.Assign(name);
    if (Step end = IoStep(file.Rewrite(1, Check::Off))) return end;
    if (!bytes.empty())
        if (Step end = IoStep(file.Write(bytes, Check::Off))) return end;
    if (Step end = IoStep(file.Sync(Check::Off))) return end;
    return IoStep(file.Close(Check::Off));
}

// The new pair's files take the places of the old ones, which are gone:
// the texts first, so that no state holds an index whose texts are missing.
Step MoveNewPairIn()
{
    for (std::string_view extension : {".DAT", ".PAR"}) {
        bool present = false;
        if (Step end = FilePresent(PairFileName(KeptTempStem(), extension), present)) return end;
        if (present)
            if (Step end = RenameDurably(PairFileName(KeptTempStem(), extension), PairFileName(KeptStem(), extension)))
                return end;
    }
    return {};
}

RunStop RefuseJournal(std::string_view reason)
{
    RunStop stop{kDataErrorStatus, {}};
    if (!reason.empty()) stop.lines.push_back("Journal passt nicht: " + std::string(reason) + ".");
    stop.lines.push_back("Journal der Behalten-Queue passt nicht zu den Queues, nichts ver\x84ndert: " +
                         KeptJournalName());
    stop.lines.push_back("Nach Pr\x81"
                         "fung der Queues: wandrpm --discard-journal");
    return stop;
}

bool InRange(const FileSum& f) { return f.bytes >= 0 && f.bytes <= kMaxRecordedBytes && (f.exists || f.bytes == 0); }

bool PlausibleSums(const KeptJournal& j)
{
    for (const FileSum* f : {&j.keptIndex, &j.keptText, &j.newIndex, &j.newText})
        if (!InRange(*f)) return false;
    if (!j.keptIndex.exists || EndsInPartialRecord(j.keptIndex.bytes) || EndsInPartialRecord(j.newIndex.bytes))
        return false;
    if (!PlausiblePair(j.dest)) return false;
    const auto records = static_cast<std::uint64_t>(j.keptIndex.bytes / QueueIndexRecord::kSize);
    return !j.selected.empty() && std::is_sorted(j.selected.begin(), j.selected.end()) &&
           std::adjacent_find(j.selected.begin(), j.selected.end()) == j.selected.end() && j.selected.back() < records;
}

Step EraseTemporaryPair()
{
    if (Step end = EraseDurably(PairFileName(KeptTempStem(), ".PAR"))) return end;
    return EraseDurably(PairFileName(KeptTempStem(), ".DAT"));
}

// The planned appends to the destination, one message at a time.
template <class Each>
Step ForEachPlanned(const KeptJournal& j, const KeptPlan& plan, std::int64_t first, Each each)
{
    for (std::size_t at = static_cast<std::size_t>(first) * QueueIndexRecord::kSize;
         at + QueueIndexRecord::kSize <= plan.destIndex.size(); at += QueueIndexRecord::kSize) {
        QueueIndexRecord r = QueueIndexRecord::DecodeAt(plan.destIndex, at);
        const auto from = static_cast<std::size_t>(r.textOffset - j.dest.textBytes);
        if (Step end = each(r, std::span<const std::uint8_t>(plan.destText).subspan(from, r.textLength))) return end;
    }
    return {};
}

// The planned appends from the `first` on, at the destination's ends as
// they are now: texts put on the disk before the records that name them.
Step AppendPlanned(const KeptJournal& j, const KeptPlan& plan, std::int64_t first)
{
    if (j.action != KeptJournal::Action::Send) return {};
    QueuePair dest;
    bool existed = false;
    if (Step end = OpenPairForAppending(dest, j.destStem, existed)) return end;
    if (!existed)
        if (Step end = CreatePair(dest, j.destStem)) return end;
    if (Step end = ForEachPlanned(j, plan, first, [&dest](QueueIndexRecord& r, std::span<const std::uint8_t> text) {
            return AppendMessage(dest, r, text);
        }))
        return end;
    if (Step end = SyncPair(dest)) return end;
    return ClosePair(dest);
}

// How far the destination holds the planned appends beyond its recorded sizes.
Step CompareDestination(const KeptJournal& j, const KeptPlan& plan, TargetCompare::Tail& tail, std::int64_t& matched)
{
    tail = TargetCompare::Tail::Ours;
    matched = 0;
    if (j.action != KeptJournal::Action::Send) return {};
    TargetCompare dest(j.dest);
    if (Step end = dest.Open(j.destStem)) return end;
    if (Step end = ForEachPlanned(j, plan, 0, [&dest](QueueIndexRecord& r, std::span<const std::uint8_t> text) {
            return dest.Take(r, text);
        }))
        return end;
    if (Step end = dest.Classify(tail)) return end;
    matched = dest.Matched();
    if (Step end = dest.Close()) return end;
    return {};
}

// Whether what is left of the plan still fits below the 2^31 offsets after
// another writer's records.
Step RestFits(const KeptJournal& j, const KeptPlan& plan, std::int64_t first, bool& fits)
{
    FileNow text;
    if (Step end = Look(PairFileName(j.destStem, ".DAT"), text)) return end;
    std::int64_t end = text.size;
    fits = true;
    return ForEachPlanned(j, plan, first, [&](QueueIndexRecord&, std::span<const std::uint8_t> bytes) -> Step {
        if (end > INT32_MAX) fits = false;
        end += static_cast<std::int64_t>(bytes.size());
        return {};
    });
}

bool OldOrNewOrGone(const FileSum& now, const FileSum& old, const FileSum& fresh)
{
    return !now.exists || now == old || (fresh.exists && now == fresh);
}

// The appends and the new pair are durable: the replacement is finished.
Step FinishReplacement(const KeptJournal& j, const FileSum& index, const FileSum& text)
{
    FileSum tempIndex, tempText;
    if (Step end = SumOfFile(PairFileName(KeptTempStem(), ".PAR"), tempIndex)) return end;
    if (Step end = SumOfFile(PairFileName(KeptTempStem(), ".DAT"), tempText)) return end;
    const FileSum none;
    if (!OldOrNewOrGone(index, j.keptIndex, j.newIndex) || !OldOrNewOrGone(text, j.keptText, j.newText) ||
        !(tempIndex == none || tempIndex == j.newIndex) || !(tempText == none || tempText == j.newText) ||
        (j.newIndex.exists && index != j.newIndex && tempIndex != j.newIndex) ||
        (j.newText.exists && text != j.newText && tempText != j.newText))
        return RefuseJournal(misfit::kTargets);
    if (index == j.keptIndex)
        if (Step end = EraseDurably(PairFileName(KeptStem(), ".PAR"))) return end;
    if (text == j.keptText)
        if (Step end = EraseDurably(PairFileName(KeptStem(), ".DAT"))) return end;
    if (Step end = MoveNewPairIn()) return end;
    if (Step end = RemoveKeptJournal()) return end;
    Line({"Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen."});
    return {};
}

// The old pair is whole: the appends are compared with the destination.
// Only ours there: they are cut back and the command is undone. Ours, then
// another writer's whole records: the rest is appended behind them and the
// command finished.
Step RecoverMoving(KeptJournal j, const ReplayKept& replay)
{
    bool holds = true;
    if (j.action == KeptJournal::Action::Send && j.version >= 2)
        if (Step end = PairHolds(j.destStem, j.dest, holds)) return end;
    if (!holds) return RefuseJournal(misfit::kTargets);
    PairBytes kept;
    if (Step end = ReadPair(KeptStem(), kept)) return end;
    KeptPlan plan;
    if (Step end = replay(j, kept, plan)) return end;
    if (plan.offsetOverflow) return RefuseJournal(misfit::kSizes);
    const bool newPair = !plan.newIndex.empty();
    if (SumOf(newPair, plan.newIndex) != j.newIndex || SumOf(newPair, plan.newText) != j.newText)
        return RefuseJournal(misfit::kTargets);
    TargetCompare::Tail tail = TargetCompare::Tail::Damaged;
    std::int64_t matched = 0;
    if (Step end = CompareDestination(j, plan, tail, matched)) return end;
    if (tail == TargetCompare::Tail::Damaged) return RefuseJournal(misfit::kTargets);
    if (tail == TargetCompare::Tail::Foreign) {
        bool fits = false;
        if (Step end = RestFits(j, plan, matched, fits)) return end;
        if (!fits) return RefuseJournal(misfit::kSizes);
        if (Step end = CarryOutKeptChange(j, plan, matched)) return end;
        Line({"Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen, fremde S\x84tze dahinter bleiben."});
        return {};
    }
    if (j.action == KeptJournal::Action::Send) {
        if (Step end = CutBack(j.destStem, j.dest)) return end;
        if (Step end = SyncDirectory()) return end;
    }
    if (Step end = EraseTemporaryPair()) return end;
    if (Step end = RemoveKeptJournal()) return end;
    Line({"Unterbrochene Bearbeitung der Behalten-Queue zur\x81"
          "ckgenommen."});
    return {};
}

Step Recover(const KeptJournal& j, const ReplayKept& replay)
{
    FileSum index, text;
    if (Step end = SumOfFile(PairFileName(KeptStem(), ".PAR"), index)) return end;
    if (Step end = SumOfFile(PairFileName(KeptStem(), ".DAT"), text)) return end;
    const bool oldWhole = index == j.keptIndex && text == j.keptText;
    const bool moving = j.phase == KeptJournal::Phase::Moving || (j.phase == KeptJournal::Phase::Unknown && oldWhole);
    if (!moving) return FinishReplacement(j, index, text);
    if (!oldWhole) return RefuseJournal(misfit::kTargets);
    return RecoverMoving(j, replay);
}

}  // namespace

std::string KeptStem() { return std::string(NetIOPath().view()) + std::string(kKeptPairName); }
std::string KeptTempStem() { return KeptStem() + "-NEU"; }

FileSum SumOf(bool exists, std::span<const std::uint8_t> bytes)
{
    if (!exists) return {};
    return {true, static_cast<std::int64_t>(bytes.size()), Crc32(bytes)};
}

std::string_view KeptJournalMisfit(const KeptJournal& j, const KeptExpectation& boxes)
{
    if (j.keptStem != KeptStem() || j.tempStem != KeptTempStem()) return misfit::kKept;
    if (j.from != boxes.from || j.to != boxes.to) return misfit::kBoxes;
    if (j.action == KeptJournal::Action::Delete) {
        if (!j.destStem.empty() || !j.target.empty()) return misfit::kDestination;
    } else {
        const std::uint8_t box = j.target.empty() ? 0 : FindBox(j.target);
        if (box == 0 || NameEscapes(box) || j.destStem != QueueStem(boxes.fromNumber, box).str())
            return misfit::kDestination;
    }
    if (!PlausibleSums(j)) return misfit::kSizes;
    if (!PlausibleForwardLine(j.forwardLine, j.to)) return misfit::kForwardLine;
    return {};
}

Step KeptOperationPending(bool& pending) { return FilePresent(KeptJournalName(), pending); }

Step RecoverKeptOperation(const KeptExpectation& boxes, const ReplayKept& replay)
{
    // A temporary journal alone claims nothing: the journal it was to
    // replace, or none, holds.
    if (Step end = EraseDurably(KeptJournalTempName())) return end;
    bool pending = false;
    if (Step end = KeptOperationPending(pending)) return end;
    if (!pending) return {};
    std::optional<std::vector<std::uint8_t>> bytes;
    if (Step end = ReadKeptJournalBytes(bytes)) return end;
    std::string_view why = misfit::kChecksum;
    std::optional<KeptJournal> journal;
    if (bytes) journal = DecodeKeptJournal(*bytes, &why);
    if (!journal) return RefuseJournal(why);
    if (std::string_view reason = KeptJournalMisfit(*journal, boxes); !reason.empty()) return RefuseJournal(reason);
    // Every name the recovery may change, before it changes any.
    if (Step end = RefusePlantedLinks({KeptStem(), KeptTempStem(), journal->destStem})) return end;
    return Recover(*journal, replay);
}

Step CarryOutKeptChange(KeptJournal& j, const KeptPlan& plan, std::int64_t first)
{
    if (Step end = AppendPlanned(j, plan, first)) return end;
    if (!plan.newIndex.empty()) {
        if (Step end = EraseTemporaryPair()) return end;
        if (Step end = WriteNewFile(PairFileName(KeptTempStem(), ".DAT"), plan.newText)) return end;
        if (Step end = WriteNewFile(PairFileName(KeptTempStem(), ".PAR"), plan.newIndex)) return end;
        if (Step end = SyncDirectory()) return end;
    }
    j.phase = KeptJournal::Phase::Moved;
    if (Step end = WriteKeptJournal(j)) return end;
    // The old index goes first: no state holds it without its texts.
    if (Step end = EraseDurably(PairFileName(KeptStem(), ".PAR"))) return end;
    if (Step end = EraseDurably(PairFileName(KeptStem(), ".DAT"))) return end;
    if (Step end = MoveNewPairIn()) return end;
    return RemoveKeptJournal();
}

}  // namespace wandr
