// The kept commands' change and its recovery: the journal must name this
// installation's pairs and boxes; while the old kept pair is whole the
// destination is compared with the command's appends, recomputed, and put
// back or completed; once the appends are durable the replacement is
// finished. A refused journal is settled by --discard-journal.
#include "journal/kept_recovery.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "framework/module_registry.h"
#include "journal/box_settings.h"
#include "journal/change.h"
#include "journal/planted_links.h"
#include "net/netdef.h"
#include "platform/dos_files.h"
#include "net/netnames.h"
#include "queue/queue.h"
#include "queue/queue_check.h"
#include "queue/whole_pair.h"
#include "runtime/exit_status.h"
#include "runtime/run_mode.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

constexpr std::int64_t kMaxRecordedBytes = INT64_C(1) << 40;
constexpr std::string_view kJournalWayOut = "check the queues with wandrq, then run wandrpm --discard-journal";

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

Step SyncDirectory() { return SyncQueueDirectory(PairFileName(KeptStem(), ".PAR")); }

Step RenameDurably(const std::string& from, const std::string& to)
{
    BinaryFile file;
    file.Assign(from);
    if (Step end = IoStep(file.Rename(to, Check::Off))) return end;
    return SyncDirectory();
}

// Both visitors in turn.
class BothVisitors : public KeptVisitor {
public:
    BothVisitors(KeptVisitor& a, KeptVisitor& b) : a_(a), b_(b) {}
    Step Stays(const QueueIndexRecord& r, const std::optional<KeptText>& text, std::uint64_t id) override
    {
        if (Step end = a_.Stays(r, text, id)) return end;
        return b_.Stays(r, text, id);
    }
    bool WantsStayingTexts() const override { return a_.WantsStayingTexts() || b_.WantsStayingTexts(); }
    Step Taken(const QueueIndexRecord& r, std::span<const std::uint8_t> text, std::uint64_t id) override
    {
        if (Step end = a_.Taken(r, text, id)) return end;
        return b_.Taken(r, text, id);
    }

private:
    KeptVisitor& a_;
    KeptVisitor& b_;
};

// The messages taken out, from the `first` on, appended to the destination.
class DestinationAppends : public KeptVisitor {
public:
    DestinationAppends(QueuePair& dest, std::int64_t first) : dest_(dest), skip_(first) {}
    Step Stays(const QueueIndexRecord&, const std::optional<KeptText>&, std::uint64_t) override { return {}; }
    Step Taken(const QueueIndexRecord& r, std::span<const std::uint8_t> text, std::uint64_t) override
    {
        if (skip_ > 0) {
            --skip_;
            return {};
        }
        QueueIndexRecord out = r;
        return AppendMessage(dest_, out, text);
    }

private:
    QueuePair& dest_;
    std::int64_t skip_;
};

// The messages taken out, as the destination must hold them behind its
// recorded sizes.
class DestinationCompare : public KeptVisitor {
public:
    explicit DestinationCompare(TargetCompare& dest) : dest_(dest) {}
    Step Stays(const QueueIndexRecord&, const std::optional<KeptText>&, std::uint64_t) override { return {}; }
    Step Taken(const QueueIndexRecord& r, std::span<const std::uint8_t> text, std::uint64_t) override
    {
        QueueIndexRecord out = r;
        return dest_.Take(out, text);
    }

private:
    TargetCompare& dest_;
};

// The texts taken out from the `first` on: whether each still begins below
// 2^31 behind `end`.
class RestOffsets : public KeptVisitor {
public:
    RestOffsets(std::int64_t end, std::int64_t first) : end_(end), skip_(first) {}
    Step Stays(const QueueIndexRecord&, const std::optional<KeptText>&, std::uint64_t) override { return {}; }
    Step Taken(const QueueIndexRecord&, std::span<const std::uint8_t> text, std::uint64_t) override
    {
        if (skip_ > 0) {
            --skip_;
            return {};
        }
        if (end_ > INT32_MAX) fits = false;
        end_ += static_cast<std::int64_t>(text.size());
        return {};
    }
    bool fits = true;

private:
    std::int64_t end_;
    std::int64_t skip_;
};

// The new pair's files take the places of the old ones, whose index is
// gone: the texts and identities first, so that no state holds an index
// without them.
Step MoveNewPairIn()
{
    const std::string names[][2] = {
        {PairFileName(KeptTempStem(), ".DAT"), PairFileName(KeptStem(), ".DAT")},
        {KeptIdsName(KeptTempStem()), KeptIdsName(KeptStem())},
        {PairFileName(KeptTempStem(), ".PAR"), PairFileName(KeptStem(), ".PAR")},
    };
    for (const auto& [from, to] : names) {
        bool present = false;
        if (Step end = FilePresent(from, present)) return end;
        if (!present) continue;
        // What is left under the name is the old pair's: the new file holds.
        if (Step end = EraseDurably(to)) return end;
        if (Step end = RenameDurably(from, to)) return end;
    }
    return {};
}

// The dry run's end where the real one would refuse a kept journal.
RunStop WouldRefuseJournal()
{
    return Explained(RunStop{kDataErrorStatus, {}}, KeptJournalName(),
                     "a run would refuse the journal of an interrupted kept command", kJournalWayOut);
}

RunStop RefuseJournal(std::string_view reason, const std::vector<std::string>& detail)
{
    RunStop stop{kDataErrorStatus, {}};
    if (!reason.empty()) stop.lines.push_back("Journal passt nicht: " + std::string(reason) + ".");
    stop.lines.insert(stop.lines.end(), detail.begin(), detail.end());
    stop.lines.push_back("Journal der Behalten-Queue passt nicht zu den Queues, nichts ver\x84ndert: " +
                         KeptJournalName());
    stop.lines.push_back("Nach Pr\x81"
                         "fung der Queues: wandrpm --discard-journal");
    return Explained(std::move(stop), KeptJournalName(),
                     "the journal of an interrupted kept command does not fit: " + std::string(EnglishMisfit(reason)) +
                         ", nothing changed",
                     kJournalWayOut);
}

bool InRange(const FileSum& f) { return f.bytes >= 0 && f.bytes <= kMaxRecordedBytes && (f.exists || f.bytes == 0); }

bool PlausibleSums(const KeptJournal& j)
{
    for (const FileSum* f : {&j.keptIndex, &j.keptText, &j.newIndex, &j.newText, &j.keptIds, &j.newIds})
        if (!InRange(*f)) return false;
    if (!j.keptIndex.exists || EndsInPartialRecord(j.keptIndex.bytes) || EndsInPartialRecord(j.newIndex.bytes))
        return false;
    if (!PlausiblePair(j.dest)) return false;
    const auto records = static_cast<std::uint64_t>(j.keptIndex.bytes / QueueIndexRecord::kSize);
    // Ranges ascending and apart, of identities above 0.
    if (j.selected.empty() || j.selected.size() > records || j.selected.front().first == 0) return false;
    for (std::size_t i = 0; i < j.selected.size(); ++i)
        if (j.selected[i].first > j.selected[i].last || (i > 0 && j.selected[i - 1].last >= j.selected[i].first))
            return false;
    return true;
}

// The journal's appends from the `first` on, walked again, at the
// destination's ends as they are now: texts put on the disk before the
// records that name them.
Step AppendTaken(const KeptJournal& j, const KeptIds& ids, const ReplayKept& replay, std::int64_t first)
{
    if (j.action != KeptJournal::Action::Send) return {};
    QueuePair dest;
    bool existed = false;
    if (Step end = OpenPairForAppending(dest, j.destStem, existed)) return end;
    if (!existed)
        if (Step end = CreatePair(dest, j.destStem)) return end;
    DestinationAppends appends(dest, first);
    if (Step end = replay(j, ids, appends)) return end;
    if (Step end = SyncPair(dest)) return end;
    return ClosePair(dest);
}

// Whether what is left of the appends still fits below the 2^31 offsets
// after another writer's records.
Step RestFits(const KeptJournal& j, const KeptIds& ids, const ReplayKept& replay, std::int64_t first, bool& fits)
{
    FileNow text;
    if (Step end = Look(PairFileName(j.destStem, ".DAT"), text)) return end;
    RestOffsets rest(text.size, first);
    if (Step end = replay(j, ids, rest)) return end;
    fits = rest.fits;
    return {};
}

constexpr std::string_view kForwardPrefix = "Weitergegeben von: WandrPM @ ";

// A text as it is compared with what a destination holds: without its
// forwarded-by line, whose stamp differs from command to command.
std::string Keyed(std::span<const std::uint8_t> text)
{
    std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
    if (!s.starts_with(kForwardPrefix)) return std::string(s);
    const std::size_t cr = s.find('\r');
    return std::string(cr == std::string_view::npos ? s : s.substr(cr + 1));
}

// The untrusted journal aside, the kept pair is whichever is whole: the
// kept pair while its index is there (the new one beside it is unfinished),
// else the new one, moved into place.
Step SettleKeptFiles()
{
    bool index = false, newText = false;
    if (Step end = FilePresent(PairFileName(KeptStem(), ".PAR"), index)) return end;
    if (index) return EraseTemporaryKeptPair();
    if (Step end = FilePresent(PairFileName(KeptTempStem(), ".DAT"), newText)) return end;
    if (newText)
        if (Step end = EraseDurably(PairFileName(KeptStem(), ".DAT"))) return end;
    return MoveNewPairIn();
}

// Marks the kept messages whose text, as a send would append it, a
// destination holds (each of its texts once), in walk order.
class HeldThere : public KeptVisitor {
public:
    HeldThere(std::map<std::string, int>& there, std::vector<bool>& found) : there_(there), found_(found) {}
    Step Stays(const QueueIndexRecord&, const std::optional<KeptText>&, std::uint64_t) override
    {
        ++n_;
        return {};
    }
    Step Taken(const QueueIndexRecord&, std::span<const std::uint8_t> text, std::uint64_t) override
    {
        auto it = there_.find(Keyed(text));
        if (n_ < found_.size() && !found_[n_] && it != there_.end() && it->second > 0) {
            --it->second;
            found_[n_] = true;
        }
        ++n_;
        return {};
    }

private:
    std::map<std::string, int>& there_;
    std::vector<bool>& found_;
    std::size_t n_ = 0;
};

// The kept messages that a queue from WandrFrom already holds, by text:
// what sending each there would have appended, its forwarded-by line aside.
Step AlreadySent(const KeptExpectation& boxes, const ReplayKept& replay, const KeptPairState& kept,
                 std::vector<IdRange>& sent, std::int64_t& count)
{
    sent.clear();
    count = 0;
    const KeptIds& ids = *kept.numbers;
    std::vector<bool> found(static_cast<std::size_t>(kept.records), false);
    for (unsigned box = 1; box <= BoxCount(); ++box) {
        const auto b = static_cast<std::uint8_t>(box);
        if (b == boxes.fromNumber || BoxName(b).empty() || NameEscapes(b)) continue;
        const std::string stem = QueueStem(boxes.fromNumber, b).str();
        PairBytes dest;
        if (Step end = ReadPair(stem, dest)) return end;
        if (!dest.indexExists) continue;
        std::map<std::string, int> there;
        for (const QueueIndexRecord& r : RecordsOf(dest))
            if (const auto text = TextIn(dest, r)) ++there[Keyed(*text)];
        KeptJournal j;
        j.action = KeptJournal::Action::Send;
        j.from = std::string(boxes.from);
        j.to = std::string(boxes.to);
        j.target = std::string(BoxName(b).view());
        j.destStem = stem;
        j.forwardLine = std::string(kForwardPrefix) + j.to + " (Mo, 01.01.00 00:00)";
        j.selected = {{1, UINT64_MAX}};
        HeldThere held(there, found);
        if (Step end = replay(j, ids, held)) return end;
    }
    for (std::size_t n = 0; n < found.size(); ++n)
        if (found[n]) {
            AddToRanges(sent, IdentityOf(ids, n), n > 0 && found[n - 1]);
            ++count;
        }
    return {};
}

// The new pair of the journal's command written under the temporary stem,
// and its sums in the journal.
Step WriteNewPair(KeptJournal& j, const KeptIds& ids, std::int64_t records, const ReplayKept& replay)
{
    if (Step end = EraseTemporaryKeptPair()) return end;
    NewKeptPair fresh(ids, records, j.dest.textBytes, true, j.version >= 3);
    if (Step end = replay(j, ids, fresh)) return end;
    if (Step end = fresh.Finish()) return end;
    j.newIndex = fresh.index;
    j.newText = fresh.text;
    j.newIds = fresh.ids;
    return {};
}

// --discard-journal with a kept journal that does not fit: the kept pair as
// it is, less the messages a queue already holds, so that none is doubled
// and none lost; the change that takes them out is journaled as any other.
Step DiscardKeptJournal(const KeptExpectation& boxes, const ReplayKept& replay)
{
    if (Step end = RefusePlantedLinks({KeptStem(), KeptTempStem()})) return end;
    Line({"Journal der Behalten-Queue verworfen: ", KeptJournalName()});
    if (Step end = EraseDurably(KeptJournalTempName())) return end;
    if (Step end = SettleKeptFiles()) return end;
    KeptPairState kept;
    if (Step end = LookAtKeptPair(kept)) return end;
    std::vector<IdRange> sent;
    std::int64_t count = 0;
    if (kept.indexExists && !kept.partialRecord && kept.numbers)
        if (Step end = AlreadySent(boxes, replay, kept, sent, count)) return end;
    if (sent.empty()) return RemoveKeptJournal();
    KeptJournal j;
    j.action = KeptJournal::Action::Delete;
    j.keptStem = KeptStem();
    j.tempStem = KeptTempStem();
    j.from = std::string(boxes.from);
    j.to = std::string(boxes.to);
    j.forwardLine = std::string(kForwardPrefix) + j.to + " (Mo, 01.01.00 00:00)";
    j.selected = sent;
    j.keptIndex = kept.index;
    j.keptText = kept.text;
    j.keptIds = kept.idsFile;
    if (Step end = WriteNewPair(j, *kept.numbers, kept.records, replay)) return end;
    if (Step end = WriteKeptJournal(j)) return end;
    if (Step end = CarryOutKeptChange(j, *kept.numbers, replay, 0, true)) return end;
    Line({std::to_string(count),
          count == 1 ? " behaltene PM war schon weitergegeben und wurde"
                     : " behaltene PM waren schon weitergegeben und wurden",
          " aus der Behalten-Queue genommen."});
    return {};
}

bool OldOrNewOrGone(const FileSum& now, const FileSum& old, const FileSum& fresh)
{
    return !now.exists || now == old || (fresh.exists && now == fresh);
}

// The appends and the new pair are durable: the pair as found must be the
// old, the new or none, file by file, for the replacement to be finished.
// The file at its name and under the temporary stem: the old, the new or
// none, and the new one in one of the two places.
bool Settles(const FileSum& now, const FileSum& temp, const FileSum& old, const FileSum& fresh)
{
    const FileSum none;
    return OldOrNewOrGone(now, old, fresh) && (temp == none || temp == fresh) &&
           !(fresh.exists && now != fresh && temp != fresh);
}

Step PlanFinish(KeptRecoveryPlan& p, const FileSum& index, const FileSum& text, const FileSum& ids)
{
    const KeptJournal& j = p.journal;
    FileSum tempIndex, tempText, tempIds;
    if (Step end = SumOfFile(PairFileName(KeptTempStem(), ".PAR"), tempIndex)) return end;
    if (Step end = SumOfFile(PairFileName(KeptTempStem(), ".DAT"), tempText)) return end;
    if (Step end = SumOfFile(KeptIdsName(KeptTempStem()), tempIds)) return end;
    // Before version 3 the identities were not recorded, nor written.
    const bool idsSettle = j.version < 3 || Settles(ids, tempIds, j.keptIds, j.newIds);
    const bool fits = Settles(index, tempIndex, j.keptIndex, j.newIndex) &&
                      Settles(text, tempText, j.keptText, j.newText) && idsSettle;
    p.kind = fits ? KeptRecoveryKind::Finish : KeptRecoveryKind::Refuse;
    if (!fits) p.misfit = misfit::kTargets;
    p.oldIndexLeft = index == j.keptIndex;
    p.oldTextLeft = text == j.keptText;
    return {};
}

Step RefusedPlan(KeptRecoveryPlan& p, std::string_view reason)
{
    p.kind = KeptRecoveryKind::Refuse;
    p.misfit = reason;
    return {};
}

// The old pair is whole: the command's appends, recomputed from it, are
// compared with the destination. Only ours there: undo. Ours, then another
// writer's whole records: the rest goes behind them and the command is
// finished.
Step PlanMoving(KeptRecoveryPlan& p, const ReplayKept& replay, const KeptPairState& kept)
{
    const KeptJournal& j = p.journal;
    bool holds = true;
    if (j.action == KeptJournal::Action::Send && j.version >= 2)
        if (Step end = PairHolds(j.destStem, j.dest, holds)) return end;
    if (!holds) return RefusedPlan(p, misfit::kTargets);
    // Before version 3 the pair had no identities: record n had n + 1.
    const bool numbered = j.version >= 3;
    if (numbered && !kept.numbers) return RefusedPlan(p, misfit::kTargets);
    p.ids = numbered ? *kept.numbers : KeptIds{};
    const bool send = j.action == KeptJournal::Action::Send;
    NewKeptPair sums(p.ids, kept.records, j.dest.textBytes, false, numbered);
    TargetCompare dest(j.dest);
    DestinationCompare compare(dest);
    BothVisitors both(sums, compare);
    if (send)
        if (Step end = dest.Open(j.destStem)) return end;
    if (Step end = replay(j, p.ids, send ? static_cast<KeptVisitor&>(both) : sums)) return end;
    if (Step end = sums.Finish()) return end;
    TargetCompare::Tail tail = TargetCompare::Tail::Ours;
    if (send) {
        if (Step end = dest.Classify(tail)) return end;
        p.matched = dest.Matched();
        if (Step end = dest.Close()) return end;
    }
    if (sums.offsetOverflow) return RefusedPlan(p, misfit::kSizes);
    if (sums.index != j.newIndex || sums.text != j.newText || sums.ids != j.newIds)
        return RefusedPlan(p, misfit::kTargets);
    if (tail == TargetCompare::Tail::Damaged) return RefusedPlan(p, misfit::kTargets);
    p.kind = KeptRecoveryKind::Undo;
    if (tail != TargetCompare::Tail::Foreign) return {};
    bool fits = false;
    if (Step end = RestFits(j, p.ids, replay, p.matched, fits)) return end;
    if (!fits) return RefusedPlan(p, misfit::kSizes);
    p.kind = KeptRecoveryKind::Complete;
    p.records = kept.records;
    return {};
}

std::string SumText(const FileSum& f)
{
    if (!f.exists) return "nicht vorhanden";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", f.crc);
    return std::to_string(f.bytes) + " Bytes, CRC-32 " + crc;
}

// What the refused journal records against what is expected or found.
Step DetailOf(KeptRecoveryPlan& p, const KeptExpectation& boxes, const FileSum& index, const FileSum& text)
{
    const KeptJournal& j = p.journal;
    if (p.misfit == misfit::kKept)
        p.detail.push_back(RecordedLine("Behalten-Queue", j.keptStem, "erwartet", KeptStem()));
    if (p.misfit == misfit::kBoxes)
        p.detail.push_back(RecordedLine("Boxen", j.from + " -> " + j.to, "erwartet",
                                        std::string(boxes.from) + " -> " + std::string(boxes.to)));
    if (p.misfit == misfit::kDestination)
        p.detail.push_back(RecordedLine("Ziel", "'" + j.target + "', " + j.destStem, "erwartet",
                                        "eine Box der Boxtabelle und ihre Queue"));
    if (p.misfit != misfit::kTargets) return {};
    p.detail.push_back(RecordedLine("Behalten-Queue " + KeptStem(),
                                    "Index " + SumText(j.keptIndex) + ", Text " + SumText(j.keptText), "vorgefunden",
                                    "Index " + SumText(index) + ", Text " + SumText(text)));
    if (j.action != KeptJournal::Action::Send) return {};
    std::string line;
    if (Step end = PairSizesLine("Ziel-Queue", j.destStem, j.dest.indexBytes, j.dest.textBytes, line)) return end;
    p.detail.push_back(line);
    return {};
}

// The journal checked against the configuration and the queues.
Step PlanFromJournal(const KeptExpectation& boxes, const ReplayKept& replay, KeptRecoveryPlan& p)
{
    std::optional<std::vector<std::uint8_t>> bytes;
    if (Step end = ReadKeptJournalBytes(bytes)) return end;
    std::string_view why = misfit::kChecksum;
    std::optional<KeptJournal> journal;
    if (bytes) journal = DecodeKeptJournal(*bytes, &why);
    if (journal) {
        // A journal of the program before names the pairs as they were called then.
        journal->keptStem = TakenOverStem(journal->keptStem);
        journal->tempStem = TakenOverStem(journal->tempStem);
        why = KeptJournalMisfit(*journal, boxes);
    }
    if (!journal) return RefusedPlan(p, why);
    if (!why.empty()) {
        p.journal = std::move(*journal);
        RefusedPlan(p, why);
        return DetailOf(p, boxes, {}, {});
    }
    p.journal = std::move(*journal);
    const KeptJournal& j = p.journal;
    // Every name the recovery may change, before any is read or changed.
    if (Step end = RefusePlantedLinks({KeptStem(), KeptTempStem(), j.destStem})) return end;
    // The kept pair is read once: its checksums decide, its records replay.
    KeptPairState kept;
    if (Step end = LookAtKeptPair(kept)) return end;
    const FileSum& index = kept.index;
    const FileSum& text = kept.text;
    const FileSum& ids = kept.idsFile;
    const bool oldWhole = index == j.keptIndex && text == j.keptText && (j.version < 3 || ids == j.keptIds);
    const bool moving = j.phase == KeptJournal::Phase::Moving || (j.phase == KeptJournal::Phase::Unknown && oldWhole);
    if (Step end = !moving    ? PlanFinish(p, index, text, ids)
                   : oldWhole ? PlanMoving(p, replay, kept)
                              : RefusedPlan(p, misfit::kTargets))
        return end;
    if (p.kind == KeptRecoveryKind::Refuse) return DetailOf(p, boxes, index, text);
    return {};
}

Step CarryOut(KeptRecoveryPlan& p, const ReplayKept& replay)
{
    KeptJournal& j = p.journal;
    switch (p.kind) {
    case KeptRecoveryKind::None:
    case KeptRecoveryKind::Refuse: return {};
    case KeptRecoveryKind::Undo:
        if (j.action == KeptJournal::Action::Send) {
            if (Step end = CutBack(j.destStem, j.dest)) return end;
            if (Step end = SyncDirectory()) return end;
        }
        if (Step end = EraseTemporaryKeptPair()) return end;
        if (Step end = RemoveKeptJournal()) return end;
        Line({"Unterbrochene Bearbeitung der Behalten-Queue zur\x81"
              "ckgenommen."});
        return {};
    case KeptRecoveryKind::Complete:
        if (Step end = CarryOutKeptChange(j, p.ids, replay, p.matched, false)) return end;
        Line({"Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen, fremde S\x84tze dahinter bleiben."});
        return {};
    case KeptRecoveryKind::Finish:
        if (p.oldIndexLeft)
            if (Step end = EraseDurably(PairFileName(KeptStem(), ".PAR"))) return end;
        if (p.oldTextLeft)
            if (Step end = EraseDurably(PairFileName(KeptStem(), ".DAT"))) return end;
        if (Step end = MoveNewPairIn()) return end;
        if (Step end = RemoveKeptJournal()) return end;
        Line({"Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen."});
        return {};
    }
    return {};
}

}  // namespace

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

Step TakeOverOldKeptPair(bool preview)
{
    // Texts before their index, the journal last: an interrupted takeover
    // is finished by the next one.
    const std::string names[][2] = {
        {PairFileName(OldKeptStem(), ".DAT"), PairFileName(KeptStem(), ".DAT")},
        {PairFileName(OldKeptStem(), ".PAR"), PairFileName(KeptStem(), ".PAR")},
        {PairFileName(OldKeptTempStem(), ".DAT"), PairFileName(KeptTempStem(), ".DAT")},
        {PairFileName(OldKeptTempStem(), ".PAR"), PairFileName(KeptTempStem(), ".PAR")},
        {OldKeptJournalTempName(), KeptJournalTempName()},
        {OldKeptJournalName(), KeptJournalName()},
    };
    for (const auto& [old, now] : names)
        if (platform::IsSymbolicLink(old)) return RunEnd(LinkRefusal{old});
    bool anyOld = false, anyNew = false;
    for (const auto& [old, now] : names) {
        bool oldThere = false, newThere = false;
        if (Step end = FilePresent(old, oldThere)) return end;
        if (Step end = FilePresent(now, newThere)) return end;
        anyNew = anyNew || newThere;
        if (!oldThere) continue;
        anyOld = true;
        if (newThere)
            return Explained(StopWith(kDataErrorStatus, {"Behalten-Queue unter altem und neuem Namen: ", old, " und ",
                                                         now, ", nichts ver\x84ndert."}),
                             old, "the kept pair is there under its old and its new name, nothing changed",
                             "keep the one that belongs to the installation and move the other away");
        if (preview) {
            Line({"Probelauf: ", old, " w\x81rde umbenannt in ", now, "."});
            continue;
        }
        BinaryFile file;
        file.Assign(old);
        if (Step end = IoStep(file.Rename(now, Check::Off))) return end;
        if (Step end = SyncDirectory()) return end;
        Line({"Behalten-Queue: ", old, " umbenannt in ", now, "."});
    }
    if (preview && anyOld && !anyNew) UseOldKeptNames();
    return {};
}

Step KeptOperationPending(bool& pending) { return FilePresent(KeptJournalName(), pending); }

Step PlanKeptRecovery(const KeptExpectation& boxes, const ReplayKept& replay, KeptRecoveryPlan& plan)
{
    plan = {};
    if (Step end = FilePresent(KeptJournalTempName(), plan.temporaryLeft)) return end;
    bool pending = false;
    if (Step end = KeptOperationPending(pending)) return end;
    if (!pending) return {};
    return PlanFromJournal(boxes, replay, plan);
}

Step RecoverKeptOperation(const KeptExpectation& boxes, const ReplayKept& replay)
{
    KeptRecoveryPlan plan;
    if (Step end = PlanKeptRecovery(boxes, replay, plan)) return end;
    if (plan.kind == KeptRecoveryKind::Refuse)
        return DiscardJournal() ? DiscardKeptJournal(boxes, replay) : RefuseJournal(plan.misfit, plan.detail);
    // A temporary journal claims nothing: the journal it was to replace, or
    // none, holds.
    if (plan.temporaryLeft)
        if (Step end = EraseDurably(KeptJournalTempName())) return end;
    // Without a journal a new pair under the temporary stem is one a
    // command did not finish writing before it journaled anything.
    if (plan.kind == KeptRecoveryKind::None) return EraseTemporaryKeptPair();
    return CarryOut(plan, replay);
}

Step ShowKeptRecoveryPlan(const KeptExpectation& boxes, const ReplayKept& replay, KeptRecoveryKind& kind)
{
    KeptRecoveryPlan plan;
    if (Step end = PlanKeptRecovery(boxes, replay, plan)) return end;
    kind = plan.kind;
    switch (plan.kind) {
    case KeptRecoveryKind::None: return {};
    case KeptRecoveryKind::Refuse:
        Line({"Journal passt nicht: ", plan.misfit, "."});
        for (const std::string& line : plan.detail) Line({line});
        if (DiscardJournal()) {
            Line({"Probelauf: Journal der Behalten-Queue w\x81rde verworfen: ", KeptJournalName()});
            kind = KeptRecoveryKind::None;
            return {};
        }
        Line({"Probelauf: Wiederherstellung der Behalten-Queue w\x81rde abgelehnt, der Lauf endete mit 65."});
        return WouldRefuseJournal();
    case KeptRecoveryKind::Undo:
        Line({"Probelauf: die unterbrochene Bearbeitung der Behalten-Queue w\x81rde zur\x81"
              "ckgenommen."});
        return {};
    case KeptRecoveryKind::Complete:
    case KeptRecoveryKind::Finish:
        Line({"Probelauf: die unterbrochene Bearbeitung der Behalten-Queue w\x81rde abgeschlossen."});
        return {};
    }
    return {};
}

Step CarryOutKeptChange(KeptJournal& j, const KeptIds& ids, const ReplayKept& replay, std::int64_t first,
                        bool newPairWritten)
{
    if (Step end = AppendTaken(j, ids, replay, first)) return end;
    if (!newPairWritten) {
        std::int64_t records = 0;
        FileNow index;
        if (Step end = Look(PairFileName(KeptStem(), ".PAR"), index)) return end;
        records = index.size / static_cast<std::int64_t>(QueueIndexRecord::kSize);
        if (Step end = WriteNewPair(j, ids, records, replay)) return end;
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
