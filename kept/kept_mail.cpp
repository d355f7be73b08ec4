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
#include "runtime/dry_run_notes.h"
#include "runtime/exit_status.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace wandr {

namespace {

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

std::string Number(std::int64_t n) { return std::to_string(n); }

// How a command chooses: all, by a reason, or the identities it names
// that are in the kept pair.
struct Selection {
    bool all = false;
    std::optional<KeptReason> reason;
    std::vector<std::uint64_t> ids;  // ascending
    bool Empty() const { return !all && !reason && ids.empty(); }
};

// The selection as the command line gives it; an identity that is not in
// the kept pair is reported, and the others are taken. A reason or "alle"
// names the messages of that reason as they are when the command runs.
Selection Select(const std::string& text, const KeptIds& ids, std::int64_t records)
{
    Selection s;
    s.reason = ReasonOfKey(text);
    if (text == "alle" || s.reason) {
        s.all = !s.reason;
        return s;
    }
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        std::uint64_t id = 0;
        const auto parsed = std::from_chars(text.data() + at, text.data() + comma, id);
        if (parsed.ec == std::errc() && RecordOfIdentity(ids, static_cast<std::size_t>(records), id))
            s.ids.push_back(id);
        else
            Line({"Behaltene PM ", text.substr(at, comma - at), " ist nicht (mehr) in der Behalten-Queue."});
        at = comma + 1;
    }
    std::sort(s.ids.begin(), s.ids.end());
    s.ids.erase(std::unique(s.ids.begin(), s.ids.end()), s.ids.end());
    return s;
}

KeptChooser ChooserOf(const Selection& s, const KeptTarget& t)
{
    return [&s, &t](std::uint64_t id, const QueueIndexRecord& r, std::optional<std::span<const std::uint8_t>> text) {
        if (s.all) return true;
        if (s.reason)
            return r.kind == QueueIndexRecord::kPersonal &&
                   DecideKept(r, text.value_or(std::span<const std::uint8_t>()), t.from, t.to).reason == *s.reason;
        return std::binary_search(s.ids.begin(), s.ids.end(), id);
    };
}

// The run's refusal of a damaged queue.
RunStop Damaged(const std::string& file, std::string_view what, std::string_view english)
{
    return Explained(StopWith(kDataErrorStatus, {file, ": ", what, ", Queue bleibt unver\x84ndert."}), file,
                     std::string(english) + ", queue left unchanged",
                     "check it with wandrq check, repair or remove the pair, then run again");
}

// The run's refusal of a damaged queue, for the kept pair; and of
// identities that do not belong to it.
Step RefuseDamage(const KeptPairState& kept)
{
    const std::string stem = KeptStem();
    if (kept.partialRecord)
        return Damaged(PairFileName(stem, ".PAR"), "unvollst\x84ndiger Satz am Ende", "partial last index record");
    if (kept.textOutside)
        return Damaged(PairFileName(stem, ".DAT"),
                       "Text eines Satzes liegt au\xE1"
                       "erhalb der Datei",
                       "a text lies outside the text file");
    if (kept.numbers) return {};
    const std::string name = KeptIdsName(stem);
    return Explained(
        StopWith(kDataErrorStatus, {name, ": Kennungen passen nicht zur Behalten-Queue, nichts ver\x84ndert."}), name,
        "the identities do not belong to the kept pair, nothing changed",
        "check the kept pair with wandrq check; removing the file numbers the kept messages anew");
}

RunStop NothingChosen() { return StopWith(0, {"Keine behaltene PM ausgew\x84hlt, nichts ver\x84ndert."}); }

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

void CountLine(const KeptCommand& c, const NewKeptPair& plan, bool dryRun)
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

// The kept pair looked at and checked, and the selection; none chosen by
// identity is the command's end with 0.
Step ReadSelection(const KeptCommand& c, KeptPairState& kept, Selection& selection)
{
    if (Step end = LookAtKeptPair(kept, false)) return end;
    if (Step end = RefuseDamage(kept)) return end;
    selection = Select(c.selection, *kept.numbers, kept.records);
    if (selection.Empty()) return NothingChosen();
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
    KeptPairState kept;
    Selection selection;
    if (Step end = ReadSelection(c, kept, selection)) return end;
    NewKeptPair plan(*kept.numbers, kept.records, 0, false, true);
    const KeptChooser chosen = ChooserOf(selection, t);
    if (Step end = WalkKept({t, *kept.numbers, chosen, true, ConsoleOut(), true, nullptr, nullptr}, plan)) return end;
    if (Step end = plan.Finish()) return end;
    if (plan.taken == 0) return NothingChosen();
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

KeptJournal JournalOf(const KeptTarget& t, const KeptPairState& kept)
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
    j.keptIndex = kept.index;
    j.keptText = kept.text;
    j.keptIds = kept.idsFile;
    return j;
}

// The new kept pair written under the temporary stem, a message at a time,
// with the messages taken out counted: what the journal then records.
Step WriteNewPair(const KeptTarget& t, const KeptPairState& kept, const Selection& selection, KeptJournal& j,
                  NewKeptPair& plan)
{
    if (Step end = EraseTemporaryKeptPair()) return end;
    const KeptChooser chosen = ChooserOf(selection, t);
    FileSum oldText;
    std::uint32_t stayingCrc = 0;
    if (Step end = WalkKept({t, *kept.numbers, chosen, true, ConsoleOut(), false, &oldText, &stayingCrc}, plan))
        return end;
    if (Step end = plan.Finish()) return end;
    // The texts' sums came with the walk where they follow one another;
    // else both text files are read once more.
    j.keptText = oldText;
    plan.text.crc = stayingCrc;
    if (!oldText.exists) {
        if (Step end = SumOfKeptText(j.keptText)) return end;
        if (Step end = SumOfNewKeptText(plan.text)) return end;
    }
    if (plan.taken == 0 || plan.offsetOverflow)
        if (Step end = EraseTemporaryKeptPair()) return end;
    if (plan.taken == 0) return NothingChosen();
    if (plan.offsetOverflow) return AsStep(RangeFault(INT64_C(1) << 31, 0, INT32_MAX));
    j.selected = plan.takenRanges;
    j.newIndex = plan.index;
    j.newText = plan.text;
    j.newIds = plan.ids;
    return {};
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
    KeptPairState kept;
    Selection selection;
    if (Step end = ReadSelection(c, kept, selection)) return end;
    KeptJournal j = JournalOf(t, kept);
    if (Step end = ProbeDestination(t, j)) return end;
    NewKeptPair plan(*kept.numbers, kept.records, j.dest.textBytes, true, true, false);
    if (Step end = WriteNewPair(t, kept, selection, j, plan)) return end;
    NetLogWriteThrough();
    if (Step end = WriteKeptJournal(j)) return end;
    if (Step end = CarryOutKeptChange(j, *kept.numbers, KeptReplay(), 0, true)) return end;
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
