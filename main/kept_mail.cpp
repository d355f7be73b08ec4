// The kept mail commands and their recovery. A command reads the kept pair
// whole, works out what it appends to the destination and the new kept pair,
// journals that, appends and syncs, writes the new pair under a temporary
// stem and puts it in place of the old one a file at a time, each step made
// durable before the next.
#include "main/kept_mail.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "log/netlog.h"
#include "main/box_settings.h"
#include "main/exit_status.h"
#include "main/journal.h"
#include "main/kept_journal.h"
#include "main/kept_reason.h"
#include "main/mover.h"
#include "main/queue.h"
#include "main/queue_check.h"
#include "main/run_lock.h"
#include "main/rewrite.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/dos_names.h"
#include "platform/file_lock.h"
#include "runtime/dry_run_notes.h"
#include "framework/module_registry.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace wandr {

namespace {

// Sends chosen kept messages to another box's queue or deletes them, and brings an interrupted
// command of this kind to an end. Control runs from KeptMail through TargetOfCommand to either
// DryRunReport, which only reports, or RunCommand, which locks, recovers, selects, plans, journals
// and then changes the files. MakePlan is the shared core: it builds the new bytes in memory, and
// Undo runs it again from the journal's values to learn what the command would have appended. A
// Step comes back empty to go on; a filled one ends the command and is passed up at once.
constexpr std::size_t kMessageBufferSize = 32768;
// A size in a journal above 2^40 bytes is refused by InRange or KeptTargetOf before recovery
// calculates with it.
constexpr std::int64_t kMaxRecordedBytes = INT64_C(1) << 40;

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

std::string KeptStem() { return std::string(NetIOPath().view()) + std::string(kKeptPairName); }
// Lies in the kept pair's directory, so a new file gets into place by a rename and SyncDirectory
// covers both stems.
std::string TempStem() { return KeptStem() + "-NEU"; }
std::string Number(std::int64_t n) { return std::to_string(n); }

struct PairBytes {
    bool indexExists = false, textExists = false;
    std::vector<std::uint8_t> index, text;
};

// A whole file; `exists` false when there is no file of that name.
Step ReadWhole(const std::string& name, std::vector<std::uint8_t>& bytes, bool& exists)
{
    bytes.clear();
    if (Step end = FilePresent(name, exists)) return end;
    if (!exists) return {};
    std::optional<std::vector<std::uint8_t>> read;
    if (Step end = ReadWholeFile(name, INT64_MAX, read)) return end;
    // The result is empty for a file over the limit, which INT64_MAX rules out; that the file
    // exists was tested above.
    bytes = std::move(*read);
    return {};
}

Step ReadPair(const std::string& stem, PairBytes& p)
{
    p = {};
    if (Step end = ReadWhole(PairFileName(stem, ".PAR"), p.index, p.indexExists)) return end;
    return ReadWhole(PairFileName(stem, ".DAT"), p.text, p.textExists);
}

// An absent file gives the default sum, which differs from that of an empty file in `exists`.
// Recovery needs this difference to tell a missing text file from one that holds no text.
FileSum SumOf(bool exists, std::span<const std::uint8_t> bytes)
{
    if (!exists) return {};
    return {true, static_cast<std::int64_t>(bytes.size()), Crc32(bytes)};
}

Step SumOfFile(const std::string& name, FileSum& sum)
{
    std::vector<std::uint8_t> bytes;
    bool exists = false;
    if (Step end = ReadWhole(name, bytes, exists)) return end;
    sum = SumOf(exists, bytes);
    return {};
}

// Yields whole records only: an index of two records and five more bytes gives two. RefuseDamage
// turns such an index away before a command uses it.
std::vector<QueueIndexRecord> RecordsOf(const PairBytes& p)
{
    std::vector<QueueIndexRecord> records;
    for (std::size_t at = 0; at + QueueIndexRecord::kSize <= p.index.size(); at += QueueIndexRecord::kSize)
        records.push_back(QueueIndexRecord::DecodeAt(p.index, at));
    return records;
}

// The record's text when it lies inside the text file (an empty one always does).
std::optional<std::span<const std::uint8_t>> TextIn(const PairBytes& p, const QueueIndexRecord& r)
{
    if (r.textLength == 0) return std::span<const std::uint8_t>();
    // The sign is tested first, because the cast would turn a negative offset into a huge one. In
    // a text file of 500 bytes, offset 450 with length 50 just fits, length 51 does not.
    if (r.textOffset < 0 || static_cast<std::size_t>(r.textOffset) + r.textLength > p.text.size()) return std::nullopt;
    return std::span<const std::uint8_t>(p.text).subspan(static_cast<std::size_t>(r.textOffset), r.textLength);
}

// What a command does, as far as it depends on the configuration.
struct KeptTarget {
    KeptJournal::Action action = KeptJournal::Action::Delete;
    std::string from, to, box;  // upper-cased; box: the receiving box of Send
    std::string destStem;
    ForwardLines lines;  // the run's header lines, for a message sent to WandrTo
};

// What a command appends to the destination and what stays in the kept pair.
struct Plan {
    std::vector<std::uint8_t> destIndex, destText;
    std::vector<std::uint8_t> newIndex, newText;
    std::int64_t taken = 0, stays = 0;
};

// Adds a record and its text together, so that the record's offset points to where its text will
// lie. `textStart` is the size of the text file before these bytes: at 500, with 30 bytes already
// gathered, the record gets offset 530. An offset beyond INT32_MAX stops before either vector
// changes.
Step Append(std::vector<std::uint8_t>& index, std::vector<std::uint8_t>& text, QueueIndexRecord record,
            std::span<const std::uint8_t> bytes, std::int64_t textStart)
{
    const std::int64_t offset = textStart + static_cast<std::int64_t>(text.size());
    if (Step end = AsStep(RangeFault(offset, 0, INT32_MAX))) return end;
    record.textOffset = static_cast<std::int32_t>(offset);
    text.insert(text.end(), bytes.begin(), bytes.end());
    const QueueIndexRecord::Bytes encoded = record.Encode();
    index.insert(index.end(), encoded.begin(), encoded.end());
    return {};
}

// A message sent on to the WandrTo box gets the run's three lines when the
// run would move it now; any other goes unchanged. Both get Status 0.
Step SendOne(const KeptTarget& t, const QueueIndexRecord& r, std::span<const std::uint8_t> text, TextChannel& report,
             std::int64_t destTextBytes, std::span<std::uint8_t> buffer, Plan& plan)
{
    QueueIndexRecord out = r;
    std::span<const std::uint8_t> bytes = text;
    // The tests run from left to right with RewriteMessage last, so it is called only for a
    // movable personal message going to the run's own target box. When it succeeds, the text is
    // taken from the buffer with the length in `out`; otherwise the kept text goes out. One buffer
    // serves all messages, which works because Append copies the bytes before the next message is
    // handled.
    if (r.kind == QueueIndexRecord::kPersonal && t.box == t.to &&
        DecideKept(r, text, t.from, t.to).reason == KeptReason::Movable &&
        RewriteMessage(report, out, text, buffer, t.lines, t.from, t.to))
        bytes = std::span<const std::uint8_t>(buffer).first(out.textLength);
    out.status = 0;
    return Append(plan.destIndex, plan.destText, out, bytes, destTextBytes);
}

// DecideKept is asked about personal messages only; any other kind gets the fixed text.
std::string ReasonText(const QueueIndexRecord& r, std::span<const std::uint8_t> text, const KeptTarget& t)
{
    if (r.kind != QueueIndexRecord::kPersonal) return "keine PM";
    return std::string(ReasonKey(DecideKept(r, text, t.from, t.to).reason));
}

// Splits the kept pair by record number. With texts of 100, 50 and 80 bytes and number 1 selected,
// records 0 and 2 stay with offsets 0 and 100 in a new text of 180 bytes; sent to a destination
// holding 500 bytes of text, record 1 gets offset 500. The same input must give the same bytes
// each time, because Undo compares a repeated plan with the journal and the destination.
Step MakePlan(const PairBytes& kept, const std::vector<std::uint32_t>& selected, const KeptTarget& t,
              std::int64_t destTextBytes, TextChannel& report, bool dryRun, Plan& plan)
{
    plan = {};
    std::vector<std::uint8_t> buffer(kMessageBufferSize);  // the run's message buffer
    const std::vector<QueueIndexRecord> records = RecordsOf(kept);
    for (std::size_t n = 0; n < records.size(); ++n) {
        const QueueIndexRecord& r = records[n];
        const std::optional<std::span<const std::uint8_t>> text = TextIn(kept, r);
        // The search needs ascending numbers: Select delivers them so, and KeptTargetOf refuses a
        // journal whose list is not sorted.
        if (!std::binary_search(selected.begin(), selected.end(), static_cast<std::uint32_t>(n))) {
            ++plan.stays;
            if (text) {
                // The start is 0 because newText becomes a file of its own; the space of the texts
                // taken out closes up and the offsets move with it.
                if (Step end = Append(plan.newIndex, plan.newText, r, *text, 0)) return end;
            } else {
                // A record that is no personal message may point anywhere; it stays as it is.
                const QueueIndexRecord::Bytes encoded = r.Encode();
                plan.newIndex.insert(plan.newIndex.end(), encoded.begin(), encoded.end());
            }
            continue;
        }
        ++plan.taken;
        const std::span<const std::uint8_t> bytes = text.value_or(std::span<const std::uint8_t>());
        const std::string head = "Behaltene PM " + Number(static_cast<std::int64_t>(n)) + " (" +
                                 ReasonText(r, bytes, t) + ") " + (dryRun ? "w\x81rde " : "");
        const Str255 address = TrimRight(AddressText(r.addrUser, r.addrBox).view());
        if (t.action == KeptJournal::Action::Send) {
            if (Step end = SendOne(t, r, bytes, report, destTextBytes, buffer, plan)) return end;
            report.WriteLn({head, "weitergegeben an ", t.box, ": P", address});
        } else {
            report.WriteLn({head, "gel\x94scht: P", address});
        }
    }
    return {};
}

// The numbers a selection names, ascending; a number beyond the pair stops.
Step Select(const std::string& selection, const PairBytes& kept, const KeptTarget& t,
            std::vector<std::uint32_t>& chosen)
{
    const std::vector<QueueIndexRecord> records = RecordsOf(kept);
    chosen.clear();
    // A reason key or "alle" is tried before the list of numbers. "alle" takes records of every
    // kind, while a reason key takes personal messages only, since no reason is worked out for the
    // others.
    const std::optional<KeptReason> reason = ReasonOfKey(selection);
    if (selection == "alle" || reason) {
        for (std::size_t n = 0; n < records.size(); ++n) {
            const QueueIndexRecord& r = records[n];
            const auto text = TextIn(kept, r).value_or(std::span<const std::uint8_t>());
            if (!reason ||
                (r.kind == QueueIndexRecord::kPersonal && DecideKept(r, text, t.from, t.to).reason == *reason))
                chosen.push_back(static_cast<std::uint32_t>(n));
        }
        return {};
    }
    // The loop also runs when `at` equals the length, so an empty selection or a trailing comma
    // gives an empty piece, which does not parse and stops the command. With six records or more,
    // "5,2,2" collects 5, 2, 2 and ends as 2, 5.
    for (std::size_t at = 0; at <= selection.size();) {
        const std::size_t comma = std::min(selection.find(',', at), selection.size());
        std::uint64_t n = 0;
        const auto parsed = std::from_chars(selection.data() + at, selection.data() + comma, n);
        if (parsed.ec != std::errc() || n >= records.size())
            return StopWith(kDataErrorStatus, {"Behalten-Queue ", KeptStem(), ": kein Satz ",
                                               selection.substr(at, comma - at), ", nichts ver\x84ndert."});
        chosen.push_back(static_cast<std::uint32_t>(n));
        at = comma + 1;
    }
    // MakePlan's search and the journal check in KeptTargetOf both depend on this order, and the
    // check refuses duplicates too.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return {};
}

// The run's refusal of a damaged queue, for the kept pair.
Step RefuseDamage(const PairBytes& kept)
{
    const std::string stem = KeptStem();
    // Tested before the records are decoded: RecordsOf passes over a partial record without a
    // word, and the rewritten index would then lack its bytes.
    if (EndsInPartialRecord(static_cast<std::int64_t>(kept.index.size())))
        return StopWith(kDataErrorStatus, {PairFileName(stem, ".PAR"),
                                           ": unvollst\x84ndiger Satz am Ende, Queue bleibt unver\x84ndert."});
    for (const QueueIndexRecord& r : RecordsOf(kept))
        if (TextOutsideFile(r, static_cast<std::int64_t>(kept.text.size())))
            return StopWith(kDataErrorStatus,
                            {PairFileName(stem, ".DAT"), ": Text eines Satzes liegt au\xE1"
                                                         "erhalb der Datei, Queue bleibt unver\x84ndert."});
    return {};
}

Step SyncDirectory() { return SyncQueueDirectory(PairFileName(KeptStem(), ".PAR")); }

// The new name lasts only once the directory is synced as well. The contents must have been synced
// before, as WriteNewFile does.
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
    // Messages without text can leave nothing to write. The file is still created with length 0,
    // because the journal then records it as existing.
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
        // An absent file is passed over, so this can run again after a stop between the two
        // renames: with .DAT already in place, only .PAR is moved. When no message stays,
        // ReplaceKeptPair writes no temporary pair and there is nothing to move.
        if (Step end = FilePresent(PairFileName(TempStem(), extension), present)) return end;
        if (present)
            if (Step end = RenameDurably(PairFileName(TempStem(), extension), PairFileName(KeptStem(), extension)))
                return end;
    }
    return {};
}

// The destination's bytes beyond the recorded sizes are a prefix of ours.
bool HoldsPrefix(const std::vector<std::uint8_t>& now, std::int64_t before, const std::vector<std::uint8_t>& ours)
{
    // With 500 bytes before and 50 of ours, a file of 530 must hold our first 30 behind the old
    // ones, and one of exactly 500 passes with nothing appended. 499 or 551 bytes fail. The size
    // is tested first because `extra` would otherwise wrap around.
    if (static_cast<std::int64_t>(now.size()) < before) return false;
    const std::size_t extra = now.size() - static_cast<std::size_t>(before);
    return extra <= ours.size() && std::equal(now.begin() + before, now.end(), ours.begin());
}

RunStop RefuseJournal()
{
    return StopWith(kDataErrorStatus,
                    {"Journal der Behalten-Queue passt nicht zu den Queues, nichts ver\x84ndert: ", KeptJournalName()});
}

// A file recorded as absent must also have size 0.
bool InRange(const FileSum& f) { return f.bytes >= 0 && f.bytes <= kMaxRecordedBytes && (f.exists || f.bytes == 0); }

// The journal names only the pairs this installation's command would touch.
std::optional<KeptTarget> KeptTargetOf(const KeptJournal& j)
{
    // Recovery erases, renames and cuts files by name, so the stored stems must equal the ones
    // worked out here.
    if (j.keptStem != KeptStem() || j.tempStem != TempStem()) return std::nullopt;
    for (const FileSum* f : {&j.keptIndex, &j.keptText, &j.newIndex, &j.newText})
        if (!InRange(*f)) return std::nullopt;
    // The kept index must have existed: without records nothing can be selected, and RunCommand
    // stops before the journal when the selection is empty.
    if (!j.keptIndex.exists || EndsInPartialRecord(j.keptIndex.bytes) || EndsInPartialRecord(j.newIndex.bytes))
        return std::nullopt;
    if (j.destIndexBytes < 0 || j.destTextBytes < 0 || j.destIndexBytes > kMaxRecordedBytes ||
        j.destTextBytes > kMaxRecordedBytes || (!j.destExisted && (j.destIndexBytes != 0 || j.destTextBytes != 0)))
        return std::nullopt;
    // An index of three records allows the numbers 0 to 2. As the list is sorted, testing its last
    // entry covers the others.
    const auto records = static_cast<std::uint64_t>(j.keptIndex.bytes / QueueIndexRecord::kSize);
    if (j.selected.empty() || !std::is_sorted(j.selected.begin(), j.selected.end()) ||
        std::adjacent_find(j.selected.begin(), j.selected.end()) != j.selected.end() || j.selected.back() >= records)
        return std::nullopt;
    // The header lines are rebuilt from the stored line with the command's own stamp. Fresh ones
    // could differ, and the repeated plan would then not match the bytes already appended.
    KeptTarget t{j.action, j.from, j.to, j.target, "", RestoreForwardLines(j.forwardLine, j.from, j.to)};
    if (FindBox(j.from) == 0 || FindBox(j.to) == 0) return std::nullopt;
    if (j.action == KeptJournal::Action::Delete) {
        if (!j.destStem.empty() || !j.target.empty()) return std::nullopt;
        return t;
    }
    const std::uint8_t box = FindBox(j.target);
    // The destination's stem is worked out again from the two box names, and the stored one has to
    // agree with it.
    if (box == 0 || j.destStem != QueueStem(FindBox(j.from), box).str()) return std::nullopt;
    t.destStem = j.destStem;
    return t;
}

// The destination put back as it was before the command, when it holds
// nothing but a prefix of the command's appends; `undone` false otherwise.
Step UndoDestination(const KeptJournal& j, const Plan& plan, bool& undone)
{
    undone = true;
    if (j.action == KeptJournal::Action::Delete) return {};
    // Stays false through the early returns below, which leave the destination untouched and make
    // Undo refuse the journal.
    undone = false;
    PairBytes dest;
    if (Step end = ReadPair(j.destStem, dest)) return end;
    if (j.destExisted && (!dest.indexExists || !dest.textExists)) return {};
    if (!HoldsPrefix(dest.index, j.destIndexBytes, plan.destIndex) ||
        !HoldsPrefix(dest.text, j.destTextBytes, plan.destText))
        return {};
    undone = true;
    // A pair that the command created is removed, one that existed is cut back to its recorded
    // sizes. The index goes first either way, so a stop in between leaves no record pointing at
    // text that is gone. A second attempt passes the checks above again, since zero extra bytes
    // are a prefix too.
    if (!j.destExisted) {
        if (Step end = EraseDurably(PairFileName(j.destStem, ".PAR"))) return end;
        return EraseDurably(PairFileName(j.destStem, ".DAT"));
    }
    if (Step end = CutFileTo(PairFileName(j.destStem, ".PAR"), j.destIndexBytes)) return end;
    if (Step end = CutFileTo(PairFileName(j.destStem, ".DAT"), j.destTextBytes)) return end;
    return SyncDirectory();
}

// During the replacement a file may be missing, old or new; any other contents do not belong to
// this command.
bool OldOrNewOrGone(const FileSum& now, const FileSum& old, const FileSum& fresh)
{
    return !now.exists || now == old || (fresh.exists && now == fresh);
}

Step EraseTemporaryPair()
{
    if (Step end = EraseDurably(PairFileName(TempStem(), ".PAR"))) return end;
    return EraseDurably(PairFileName(TempStem(), ".DAT"));
}

// Not yet replaced: the old pair is whole; the destination goes back.
Step Undo(const KeptJournal& j, const KeptTarget& t)
{
    PairBytes kept;
    if (Step end = ReadPair(KeptStem(), kept)) return end;
    Plan plan;
    TextChannel discard = DiscardingChannel();
    // Repeats the command's plan with the destination's former text size, so that the offsets come
    // out as they did then; the report lines are discarded.
    if (Step end = MakePlan(kept, j.selected, t, j.destTextBytes, discard, false, plan)) return end;
    // A different index means that the plan is not the journaled one. The command's appends could
    // not be recognised with it, so the files stay as they are.
    if (SumOf(!plan.newIndex.empty(), plan.newIndex) != j.newIndex) return RefuseJournal();
    bool undone = false;
    if (Step end = UndoDestination(j, plan, undone)) return end;
    if (!undone) return RefuseJournal();
    // The journal is removed last: after a stop before that, the next recovery finds it and starts
    // over.
    if (Step end = EraseTemporaryPair()) return end;
    if (Step end = RemoveKeptJournal()) return end;
    // The literal is split because the "c" would otherwise be read as a further digit of the hex
    // escape.
    Line({"Unterbrochene Bearbeitung der Behalten-Queue zur\x81"
          "ckgenommen."});
    return {};
}

Step Recover(const KeptJournal& j, const KeptTarget& t)
{
    FileSum index, text;
    if (Step end = SumOfFile(PairFileName(KeptStem(), ".PAR"), index)) return end;
    if (Step end = SumOfFile(PairFileName(KeptStem(), ".DAT"), text)) return end;
    // Both files unchanged means that ReplaceKeptPair had not yet erased the old index, whatever
    // had been appended or written under the temporary stem by then.
    if (index == j.keptIndex && text == j.keptText) return Undo(j, t);
    // Replacing had begun, so the appends and the new pair are durable.
    FileSum tempIndex, tempText;
    if (Step end = SumOfFile(PairFileName(TempStem(), ".PAR"), tempIndex)) return end;
    if (Step end = SumOfFile(PairFileName(TempStem(), ".DAT"), tempText)) return end;
    const FileSum none;
    // Files in place must be missing, old or new, temporary ones missing or new, and new contents
    // named by the journal must be found in one of the two places. If the stop came just after
    // both old files were erased, nothing is in place but both temporary files match, and recovery
    // goes on. A state that fails is refused before any file is changed.
    if (!OldOrNewOrGone(index, j.keptIndex, j.newIndex) || !OldOrNewOrGone(text, j.keptText, j.newText) ||
        !(tempIndex == none || tempIndex == j.newIndex) || !(tempText == none || tempText == j.newText) ||
        (j.newIndex.exists && index != j.newIndex && tempIndex != j.newIndex) ||
        (j.newText.exists && text != j.newText && tempText != j.newText))
        return RefuseJournal();
    if (index == j.keptIndex)
        if (Step end = EraseDurably(PairFileName(KeptStem(), ".PAR"))) return end;
    if (text == j.keptText)
        if (Step end = EraseDurably(PairFileName(KeptStem(), ".DAT"))) return end;
    if (Step end = MoveNewPairIn()) return end;
    if (Step end = RemoveKeptJournal()) return end;
    Line({"Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen."});
    return {};
}

// For Delete, `box` and `destStem` stay empty, the form KeptTargetOf demands of a Delete journal.
// For Send the name is upper-cased, because SendOne compares it with `to`, and it must belong to a
// known box before a stem is built from it.
Step TargetOfCommand(const KeptCommand& c, const BoxSettings& b, KeptTarget& t)
{
    t = {};
    t.from = b.from.str();
    t.to = b.to.str();
    if (c.action == KeptCommand::Action::Delete) return {};
    t.action = KeptJournal::Action::Send;
    Str255 name = UpCaseStr(c.target);
    const std::uint8_t box = FindBox(name);
    if (box == 0) return StopWith(kConfigErrorStatus, {"--to: Box '", name, "' nicht gefunden."});
    if (Step stop = RefuseEscapingName(box)) return stop;
    t.box = name.str();
    t.destStem = QueueStem(b.fromNumber, box).str();
    return {};
}

// Two sent and one staying give "2 behaltene PM weitergegeben, 1 PM bleiben behalten."; the dry
// run puts "Probelauf: " in front and changes the verbs.
void CountLine(const KeptCommand& c, const Plan& plan, bool dryRun)
{
    const bool send = c.action == KeptCommand::Action::Send;
    const std::string verb = dryRun ? (send ? "w\x81rden weitergegeben" : "w\x81rden gel\x94scht")
                                    : (send ? "weitergegeben" : "gel\x94scht");
    Line({dryRun ? "Probelauf: " : "", Number(plan.taken), " behaltene PM ", verb, ", ", Number(plan.stays), " PM ",
          dryRun ? "blieben" : "bleiben", " behalten."});
}

void ShowPairState(std::string_view role, const std::string& stem)
{
    for (std::string_view extension : {".PAR", ".DAT"}) {
        const std::string name = PairFileName(stem, extension);
        Line({role, name, HostSuffix(name), platform::EntryExists(name, false) ? " vorhanden." : " nicht vorhanden."});
    }
}

// The kept pair as read whole, checked, and the numbers the selection names.
Step ReadSelection(const KeptCommand& c, const KeptTarget& t, PairBytes& kept, std::vector<std::uint32_t>& selected)
{
    if (Step end = ReadPair(KeptStem(), kept)) return end;
    if (Step end = RefuseDamage(kept)) return end;
    return Select(c.selection, kept, t, selected);
}

// Takes no lock and recovers nothing: waiting journals are only named, and the kept pair is read
// as it stands.
Step DryRunReport(const KeptCommand& c, const KeptTarget& t)
{
    ShowPairState("Behalten-Queue ", KeptStem());
    if (!t.destStem.empty()) ShowPairState("Ziel-Queue ", t.destStem);
    ShowRunLock();
    bool pending = false;
    if (Step end = KeptOperationPending(pending)) return end;
    if (pending) Line({"Wiederherstellung einer Bearbeitung der Behalten-Queue steht an: ", KeptJournalName()});
    bool journal = false;
    if (Step end = JournalExists(journal)) return end;
    if (journal) Line({"Wiederherstellung eines unterbrochenen Laufs steht an: ", JournalName()});
    PairBytes kept;
    std::vector<std::uint32_t> selected;
    if (Step end = ReadSelection(c, t, kept, selected)) return end;
    Plan plan;
    // The destination is not opened here, so 0 stands in for its text size. Only the report lines
    // and the counts of this plan are used, not its offsets.
    if (Step end = MakePlan(kept, selected, t, 0, ConsoleOut(), true, plan)) return end;
    CountLine(c, plan, true);
    return RunStop{0, {}};
}

// The destination's state before the command: its sizes, for the journal.
Step ProbeDestination(const KeptTarget& t, QueuePair& dest, KeptJournal& j)
{
    if (t.action != KeptJournal::Action::Send) return {};
    if (Step end = OpenPairForAppending(dest, t.destStem, j.destExisted)) return end;
    // The sizes stay 0 for a pair still to be created; KeptTargetOf refuses a journal that says
    // otherwise.
    if (!j.destExisted) return {};
    if (Step end = IndexBytes(dest, j.destIndexBytes)) return end;
    if (Step end = TextBytes(dest, j.destTextBytes)) return end;
    if (EndsInPartialRecord(j.destIndexBytes))
        return StopWith(kDataErrorStatus,
                        {dest.index.Name(), ": unvollst\x84ndiger Satz am Ende, Queue bleibt unver\x84ndert."});
    return {};
}

// The sent messages at the destination's ends, made durable.
Step AppendToDestination(const KeptJournal& j, const KeptTarget& t, const Plan& plan, QueuePair& dest)
{
    if (t.action != KeptJournal::Action::Send) return {};
    // The pair is created only now, when the journal with `destExisted` false is already durable;
    // from that, UndoDestination knows to remove the pair instead of cutting it.
    if (!j.destExisted)
        if (Step end = CreatePair(dest, t.destStem)) return end;
    if (Step end = IoStep(dest.text.Seek(j.destTextBytes, Check::Off))) return end;
    if (Step end = IoStep(dest.text.Write(plan.destText, Check::Off))) return end;
    // The index is positioned by record, the text by byte. An index of three records gives
    // position 3, just behind the last one; ProbeDestination has already refused a size that is
    // not a whole number of records.
    const std::int64_t records = j.destIndexBytes / static_cast<std::int64_t>(QueueIndexRecord::kSize);
    if (Step end = IoStep(dest.index.Seek(records, Check::Off))) return end;
    if (Step end = IoStep(dest.index.Write(plan.destIndex, Check::Off))) return end;
    if (Step end = SyncPair(dest)) return end;
    return ClosePair(dest);
}

// The new kept pair under its temporary stem, then in place of the old one.
Step ReplaceKeptPair(const Plan& plan)
{
    // The temporary pair has to be complete and synced before the old index is erased, because
    // Recover takes a changed kept pair as the sign that the new one can be relied on. If no
    // message stays, no new pair is written and the old one is only erased.
    if (!plan.newIndex.empty()) {
        if (Step end = EraseTemporaryPair()) return end;
        if (Step end = WriteNewFile(PairFileName(TempStem(), ".DAT"), plan.newText)) return end;
        if (Step end = WriteNewFile(PairFileName(TempStem(), ".PAR"), plan.newIndex)) return end;
        if (Step end = SyncDirectory()) return end;
    }
    // The old index goes first: no state holds it without its texts.
    if (Step end = EraseDurably(PairFileName(KeptStem(), ".PAR"))) return end;
    if (Step end = EraseDurably(PairFileName(KeptStem(), ".DAT"))) return end;
    if (Step end = MoveNewPairIn()) return end;
    return RemoveKeptJournal();
}

// Leaves the destination's sizes and the sums of the new pair unset: ProbeDestination fills in the
// former, RunCommand the latter once the plan exists.
KeptJournal JournalOf(const KeptTarget& t, const PairBytes& kept, const std::vector<std::uint32_t>& selected)
{
    KeptJournal j;
    j.action = t.action;
    j.keptStem = KeptStem();
    j.tempStem = TempStem();
    j.destStem = t.destStem;
    j.from = t.from;
    j.to = t.to;
    j.target = t.box;
    j.forwardLine = t.lines.forward.str();
    j.selected = selected;
    j.keptIndex = SumOf(kept.indexExists, kept.index);
    j.keptText = SumOf(kept.textExists, kept.text);
    return j;
}

Step RunCommand(const KeptCommand& c, const KeptTarget& t)
{
    // The order matters. The lock comes first because recovery changes files, and recovery comes
    // before the reading because the kept pair may be half replaced. A run's own journal is not
    // handled here; it stops the command.
    if (Step busy = TakeRunLock()) return busy;
    if (Step end = RecoverKeptOperation()) return end;
    bool journalLeft = false;
    if (Step end = JournalExists(journalLeft)) return end;
    if (journalLeft)
        return StopWith(
            kLockBusyStatus,
            {"Wiederherstellung eines unterbrochenen Laufs steht an, nichts ver\x84ndert: ", JournalName()});
    PairBytes kept;
    std::vector<std::uint32_t> selected;
    if (Step end = ReadSelection(c, t, kept, selected)) return end;
    if (selected.empty()) return StopWith(0, {"Keine behaltene PM ausgew\x84hlt, nichts ver\x84ndert."});
    KeptJournal j = JournalOf(t, kept, selected);
    QueuePair dest;
    if (Step end = ProbeDestination(t, dest, j)) return end;
    Plan plan;
    // Must follow ProbeDestination, whose text size sets the offsets of the sent messages.
    if (Step end = MakePlan(kept, selected, t, j.destTextBytes, ConsoleOut(), false, plan)) return end;
    j.newIndex = SumOf(!plan.newIndex.empty(), plan.newIndex);
    // Whether the text file exists follows from the index, not from the text: messages that stay
    // may all be empty, and ReplaceKeptPair still writes a text file for them.
    j.newText = SumOf(!plan.newIndex.empty(), plan.newText);
    NetLogWriteThrough();
    // From here on an error return leaves the journal behind, and the next RecoverKeptOperation
    // undoes or finishes the work.
    if (Step end = WriteKeptJournal(j)) return end;
    if (Step end = AppendToDestination(j, t, plan, dest)) return end;
    if (Step end = ReplaceKeptPair(plan)) return end;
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
    // Built once for the whole command, so that the journal stores the same forward line that the
    // sent messages are given.
    t.lines = BuildForwardLines(t.from, t.to);
    Step end = DryRun() ? DryRunReport(c, t) : RunCommand(c, t);
    return end ? *end : RunEnd(RunStop{0, {}});
}

}  // namespace

Step KeptOperationPending(bool& pending) { return FilePresent(KeptJournalName(), pending); }

Step RecoverKeptOperation()
{
    // A temporary journal alone: nothing had been touched yet.
    if (Step end = EraseDurably(KeptJournalTempName())) return end;
    bool pending = false;
    if (Step end = KeptOperationPending(pending)) return end;
    if (!pending) return {};
    std::optional<std::vector<std::uint8_t>> bytes;
    if (Step end = ReadKeptJournalBytes(bytes)) return end;
    std::optional<KeptJournal> journal;
    if (bytes) journal = DecodeKeptJournal(*bytes);
    std::optional<KeptTarget> target;
    if (journal) target = KeptTargetOf(*journal);
    // Three failures end here alike: a journal over the size limit, one that does not decode, and
    // one whose names, sizes or numbers KeptTargetOf does not accept.
    if (!target) return RefuseJournal();
    return Recover(*journal, *target);
}

void KeptMailRun(const KeptCommand& c) { End(KeptMail(c)); }

}  // namespace wandr
