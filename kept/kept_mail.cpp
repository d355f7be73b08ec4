// The kept mail commands. A command reads the kept pair
// whole, works out what it appends to the destination and the new kept pair,
// journals that, appends and syncs, writes the new pair under a temporary
// stem and puts it in place of the old one a file at a time, each step made
// durable before the next.
#include "kept/kept_mail.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "framework/module_registry.h"
#include "journal/box_settings.h"
#include "journal/journal.h"
#include "journal/kept_journal.h"
#include "journal/kept_recovery.h"
#include "journal/planted_links.h"
#include "journal/queue_locks.h"
#include "journal/change.h"
#include "journal/run_lock.h"
#include "log/netlog.h"
#include "main/kept_plan.h"
#include "main/kept_reason.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "queue/queue.h"
#include "queue/queue_check.h"
#include "queue/whole_pair.h"
#include "runtime/dry_run_notes.h"
#include "runtime/exit_status.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace wandr {

namespace {

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

std::string Number(std::int64_t n) { return std::to_string(n); }

// The identities a selection names that are in the kept pair, ascending;
// one that is not is reported, and the others are taken. A reason or "alle"
// names the messages of that reason as they are now.
void Select(const std::string& selection, const PairBytes& kept, const KeptIds& ids, const KeptTarget& t,
            std::vector<std::uint64_t>& chosen)
{
    const std::vector<QueueIndexRecord> records = RecordsOf(kept);
    chosen.clear();
    const std::optional<KeptReason> reason = ReasonOfKey(selection);
    if (selection == "alle" || reason) {
        for (std::size_t n = 0; n < records.size(); ++n) {
            const QueueIndexRecord& r = records[n];
            const auto text = TextIn(kept, r).value_or(std::span<const std::uint8_t>());
            if (!reason ||
                (r.kind == QueueIndexRecord::kPersonal && DecideKept(r, text, t.from, t.to).reason == *reason))
                chosen.push_back(IdentityOf(ids, n));
        }
        return;
    }
    std::vector<std::uint64_t> there;
    for (std::size_t n = 0; n < records.size(); ++n) there.push_back(IdentityOf(ids, n));
    for (std::size_t at = 0; at <= selection.size();) {
        const std::size_t comma = std::min(selection.find(',', at), selection.size());
        std::uint64_t id = 0;
        const auto parsed = std::from_chars(selection.data() + at, selection.data() + comma, id);
        if (parsed.ec == std::errc() && std::binary_search(there.begin(), there.end(), id))
            chosen.push_back(id);
        else
            Line({"Behaltene PM ", selection.substr(at, comma - at), " ist nicht (mehr) in der Behalten-Queue."});
        at = comma + 1;
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
}

// The run's refusal of a damaged queue.
RunStop Damaged(const std::string& file, std::string_view what, std::string_view english)
{
    return Explained(StopWith(kDataErrorStatus, {file, ": ", what, ", Queue bleibt unver\x84ndert."}), file,
                     std::string(english) + ", queue left unchanged",
                     "check it with wandrq check, repair or remove the pair, then run again");
}

// The run's refusal of a damaged queue, for the kept pair.
Step RefuseDamage(const PairBytes& kept)
{
    const std::string stem = KeptStem();
    if (EndsInPartialRecord(static_cast<std::int64_t>(kept.index.size())))
        return Damaged(PairFileName(stem, ".PAR"), "unvollst\x84ndiger Satz am Ende", "partial last index record");
    for (const QueueIndexRecord& r : RecordsOf(kept))
        if (TextOutsideFile(r, static_cast<std::int64_t>(kept.text.size())))
            return Damaged(PairFileName(stem, ".DAT"),
                           "Text eines Satzes liegt au\xE1"
                           "erhalb der Datei",
                           "a text lies outside the text file");
    return {};
}

Step TargetOfCommand(const KeptCommand& c, const BoxSettings& b, KeptTarget& t)
{
    t = {};
    t.from = b.from.str();
    t.to = b.to.str();
    if (c.action == KeptCommand::Action::Delete) return {};
    t.action = KeptJournal::Action::Send;
    Str255 name = UpCaseStr(c.target);
    // The box as the run takes its boxes: named, in the box table; and not
    // WandrFrom, whose own queue no run moves.
    const std::uint8_t box = name.empty() ? 0 : FindBox(name);
    if (box == 0)
        return Explained(StopWith(kConfigErrorStatus, {"--to: Box '", name, "' nicht gefunden."}), "",
                         "--to: box '" + name.str() + "' not in the box table, nothing changed",
                         "name a box of NET-ALL.DAT");
    if (box == b.fromNumber)
        return Explained(StopWith(kConfigErrorStatus, {"--to: Box '", name, "' ist WandrFrom, nichts ver\x84ndert."}),
                         "", "--to: box '" + name.str() + "' is WandrFrom itself, nothing changed",
                         "name another box of NET-ALL.DAT");
    if (Step stop = RefuseEscapingName(box)) return stop;
    t.box = name.str();
    t.destStem = QueueStem(b.fromNumber, box).str();
    return {};
}

void CountLine(const KeptCommand& c, const KeptPlan& plan, bool dryRun)
{
    const bool send = c.action == KeptCommand::Action::Send;
    const std::string would = plan.taken == 1 ? "w\x81rde " : "w\x81rden ";
    const std::string verb = (dryRun ? would : "") + (send ? "weitergegeben" : "gel\x94scht");
    const bool one = plan.stays == 1;
    Line({dryRun ? "Probelauf: " : "", Number(plan.taken), " behaltene PM ", verb, ", ", Number(plan.stays), " PM ",
          dryRun ? (one ? "bliebe" : "blieben") : (one ? "bleibt" : "bleiben"), " behalten."});
}

void ShowPairState(std::string_view role, const std::string& stem)
{
    for (std::string_view extension : {".PAR", ".DAT"}) {
        const std::string name = PairFileName(stem, extension);
        Line({role, name, HostSuffix(name), platform::EntryExists(name, false) ? " vorhanden." : " nicht vorhanden."});
    }
}

// The kept pair as read whole, checked, with its identities, and those the
// selection names; none is the command's end with 0.
Step ReadSelection(const KeptCommand& c, const KeptTarget& t, PairBytes& kept, KeptIds& ids,
                   std::vector<std::uint64_t>& selected)
{
    if (Step end = ReadKeptPair(KeptStem(), kept)) return end;
    if (Step end = RefuseDamage(kept)) return end;
    const std::optional<KeptIds> known = KeptIdsOf(kept);
    if (!known) {
        const std::string name = KeptIdsName(KeptStem());
        return Explained(
            StopWith(kDataErrorStatus, {name, ": Kennungen passen nicht zur Behalten-Queue, nichts ver\x84ndert."}),
            name, "the identities do not belong to the kept pair, nothing changed",
            "check the kept pair with wandrq check; removing the file numbers the kept messages anew");
    }
    ids = *known;
    Select(c.selection, kept, ids, t, selected);
    if (selected.empty()) return StopWith(0, {"Keine behaltene PM ausgew\x84hlt, nichts ver\x84ndert."});
    return {};
}

Step DryRunReport(const KeptCommand& c, const KeptTarget& t, const KeptExpectation& boxes)
{
    SetFileMode(platform::kOpenRead);  // nothing is opened for writing
    if (Step end = TakeOverOldKeptPair(true)) return end;
    if (Step end = RefusePlantedLinks({KeptStem(), KeptTempStem(), t.destStem})) return end;
    ShowPairState("Behalten-Queue ", KeptStem());
    if (!t.destStem.empty()) ShowPairState("Ziel-Queue ", t.destStem);
    ShowRunLock();
    bool pending = false;
    if (Step end = KeptOperationPending(pending)) return end;
    if (pending) {
        Line({"Wiederherstellung einer Bearbeitung der Behalten-Queue steht an: ", KeptJournalName()});
        KeptRecoveryKind kind = KeptRecoveryKind::None;
        if (Step end = ShowKeptRecoveryPlan(boxes, KeptReplay(), kind)) return end;
    }
    bool journal = false;
    if (Step end = JournalExists(journal)) return end;
    if (journal) Line({"Wiederherstellung eines unterbrochenen Laufs steht an: ", JournalName()});
    PairBytes kept;
    KeptIds ids;
    std::vector<std::uint64_t> selected;
    if (Step end = ReadSelection(c, t, kept, ids, selected)) return end;
    KeptPlan plan;
    if (Step end = MakeKeptPlan(kept, {ids, selected}, t, 0, ConsoleOut(), true, plan)) return end;
    CountLine(c, plan, true);
    return RunStop{0, {}};
}

// The destination's state before the command, for the journal: its sizes
// and the bytes before them.
Step ProbeDestination(const KeptTarget& t, KeptJournal& j)
{
    if (t.action != KeptJournal::Action::Send) return {};
    QueuePair dest;
    if (Step end = OpenPairForAppending(dest, t.destStem, j.dest.existed)) return end;
    if (!j.dest.existed) return {};
    if (Step end = IndexBytes(dest, j.dest.indexBytes)) return end;
    if (Step end = TextBytes(dest, j.dest.textBytes)) return end;
    if (Step end = ClosePair(dest)) return end;
    if (EndsInPartialRecord(j.dest.indexBytes))
        return Damaged(PairFileName(t.destStem, ".PAR"), "unvollst\x84ndiger Satz am Ende",
                       "partial last index record");
    return RecordTails(t.destStem, j.dest);
}

KeptJournal JournalOf(const KeptTarget& t, const PairBytes& kept, const std::vector<std::uint64_t>& selected)
{
    KeptJournal j;
    j.action = t.action;
    j.keptStem = KeptStem();
    j.tempStem = KeptTempStem();
    j.destStem = t.destStem;
    j.from = t.from;
    j.to = t.to;
    j.target = t.box;
    j.forwardLine = t.lines.forward.str();
    j.selected = selected;
    j.keptIndex = SumOf(kept.indexExists, kept.index);
    j.keptText = SumOf(kept.textExists, kept.text);
    j.keptIds = SumOf(kept.idsExist, kept.ids);
    return j;
}

Step RunCommand(const KeptCommand& c, const KeptTarget& t, const KeptExpectation& boxes)
{
    if (Step busy = TakeRunLock()) return busy;
    if (Step end = TakeOverOldKeptPair(false)) return end;
    // Every name the command may change, before it changes any.
    if (Step end = RefusePlantedLinks({KeptStem(), KeptTempStem(), t.destStem})) return end;
    QueueLocks locks;
    if (Step end = locks.Take({KeptStem(), KeptTempStem(), t.destStem})) return end;
    if (Step end = RecoverKeptOperation(boxes, KeptReplay())) return end;
    bool journalLeft = false;
    if (Step end = JournalExists(journalLeft)) return end;
    if (journalLeft)
        return Explained(
            StopWith(kLockBusyStatus,
                     {"Wiederherstellung eines unterbrochenen Laufs steht an, nichts ver\x84ndert: ", JournalName()}),
            JournalName(), "the recovery of an interrupted run is pending, nothing changed",
            "run wandrpm first, then the command again");
    PairBytes kept;
    KeptIds ids;
    std::vector<std::uint64_t> selected;
    if (Step end = ReadSelection(c, t, kept, ids, selected)) return end;
    KeptJournal j = JournalOf(t, kept, selected);
    if (Step end = ProbeDestination(t, j)) return end;
    KeptPlan plan;
    if (Step end = MakeKeptPlan(kept, {ids, selected}, t, j.dest.textBytes, ConsoleOut(), false, plan)) return end;
    if (plan.offsetOverflow) return AsStep(RangeFault(INT64_C(1) << 31, 0, INT32_MAX));
    j.newIndex = SumOf(!plan.newIndex.empty(), plan.newIndex);
    j.newText = SumOf(!plan.newIndex.empty(), plan.newText);
    j.newIds = SumOf(!plan.newIds.empty(), plan.newIds);
    NetLogWriteThrough();
    if (Step end = WriteKeptJournal(j)) return end;
    if (Step end = CarryOutKeptChange(j, plan, 0)) return end;
    CountLine(c, plan, false);
    return RunStop{0, {}};
}

RunEnd KeptMail(const KeptCommand& c)
{
    BoxSettings boxes;
    if (Step end = LoadBoxSettings(boxes)) return *end;
    Line({"WandrPM Version 1.2 ", boxes.from, " -> ", boxes.to});
    KeptTarget t;
    if (Step end = TargetOfCommand(c, boxes, t)) return *end;
    t.lines = BuildForwardLines(t.from, t.to);
    const KeptExpectation expected{boxes.from.view(), boxes.to.view(), boxes.fromNumber};
    Step end = DryRun() ? DryRunReport(c, t, expected) : RunCommand(c, t, expected);
    return end ? *end : RunEnd(RunStop{0, {}});
}

}  // namespace

void KeptMailRun(const KeptCommand& c) { End(KeptMail(c)); }

}  // namespace wandr
