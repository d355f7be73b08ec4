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

#include "config/config.h"
#include "log/netlog.h"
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
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace wandr {

namespace {

constexpr std::size_t kMessageBufferSize = 32768;
constexpr std::int64_t kMaxRecordedBytes = INT64_C(1) << 40;

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

[[noreturn]] void Stop(std::uint8_t status, std::initializer_list<std::string_view> line)
{
    Line(line);
    NormalExit(status);
}

std::string KeptStem() { return std::string(NetIOPath().view()) + std::string(kKeptPairName); }
std::string TempStem() { return KeptStem() + "-NEU"; }
std::string Number(std::int64_t n) { return std::to_string(n); }

struct PairBytes {
    bool indexExists = false, textExists = false;
    std::vector<std::uint8_t> index, text;
};

// A whole file, or false when there is no file of that name.
bool ReadWhole(const std::string& name, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    if (!FilePresent(name)) return false;
    BinaryFile file;
    file.Assign(name);
    file.Reset(1);
    bytes.resize(static_cast<std::size_t>(file.Size()));
    if (!bytes.empty()) file.Read(bytes);
    file.Close();
    return true;
}

PairBytes ReadPair(const std::string& stem)
{
    PairBytes p;
    p.indexExists = ReadWhole(PairFileName(stem, ".PAR"), p.index);
    p.textExists = ReadWhole(PairFileName(stem, ".DAT"), p.text);
    return p;
}

FileSum SumOf(bool exists, std::span<const std::uint8_t> bytes)
{
    if (!exists) return {};
    return {true, static_cast<std::int64_t>(bytes.size()), Crc32(bytes)};
}

FileSum SumOfFile(const std::string& name)
{
    std::vector<std::uint8_t> bytes;
    const bool exists = ReadWhole(name, bytes);
    return SumOf(exists, bytes);
}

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

void Append(std::vector<std::uint8_t>& index, std::vector<std::uint8_t>& text, QueueIndexRecord record,
            std::span<const std::uint8_t> bytes, std::int64_t textStart)
{
    record.textOffset =
        static_cast<std::int32_t>(CheckRange(textStart + static_cast<std::int64_t>(text.size()), 0, INT32_MAX));
    text.insert(text.end(), bytes.begin(), bytes.end());
    const QueueIndexRecord::Bytes encoded = record.Encode();
    index.insert(index.end(), encoded.begin(), encoded.end());
}

// A message sent on to the WandrTo box gets the run's three lines when the
// run would move it now; any other goes unchanged. Both get Status 0.
void SendOne(const KeptTarget& t, const QueueIndexRecord& r, std::span<const std::uint8_t> text, TextChannel& report,
             std::int64_t destTextBytes, Plan& plan)
{
    static std::vector<std::uint8_t> buffer(kMessageBufferSize);
    QueueIndexRecord out = r;
    std::span<const std::uint8_t> bytes = text;
    if (r.kind == QueueIndexRecord::kPersonal && t.box == t.to &&
        DecideKept(r, text, t.from, t.to).reason == KeptReason::Movable &&
        RewriteMessage(report, out, text, buffer, t.lines, t.from, t.to))
        bytes = std::span<const std::uint8_t>(buffer).first(out.textLength);
    out.status = 0;
    Append(plan.destIndex, plan.destText, out, bytes, destTextBytes);
}

std::string ReasonText(const QueueIndexRecord& r, std::span<const std::uint8_t> text, const KeptTarget& t)
{
    if (r.kind != QueueIndexRecord::kPersonal) return "keine PM";
    return std::string(ReasonKey(DecideKept(r, text, t.from, t.to).reason));
}

Plan MakePlan(const PairBytes& kept, const std::vector<std::uint32_t>& selected, const KeptTarget& t,
              std::int64_t destTextBytes, TextChannel& report, bool dryRun)
{
    Plan plan;
    const std::vector<QueueIndexRecord> records = RecordsOf(kept);
    for (std::size_t n = 0; n < records.size(); ++n) {
        const QueueIndexRecord& r = records[n];
        const std::optional<std::span<const std::uint8_t>> text = TextIn(kept, r);
        if (!std::binary_search(selected.begin(), selected.end(), static_cast<std::uint32_t>(n))) {
            ++plan.stays;
            if (text) {
                Append(plan.newIndex, plan.newText, r, *text, 0);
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
            SendOne(t, r, bytes, report, destTextBytes, plan);
            report.WriteLn({head, "weitergegeben an ", t.box, ": P", address});
        } else {
            report.WriteLn({head, "gel\x94scht: P", address});
        }
    }
    return plan;
}

// The numbers a selection names, ascending; a number beyond the pair stops.
std::vector<std::uint32_t> Select(const std::string& selection, const PairBytes& kept, const KeptTarget& t)
{
    const std::vector<QueueIndexRecord> records = RecordsOf(kept);
    std::vector<std::uint32_t> chosen;
    const std::optional<KeptReason> reason = ReasonOfKey(selection);
    if (selection == "alle" || reason) {
        for (std::size_t n = 0; n < records.size(); ++n) {
            const QueueIndexRecord& r = records[n];
            const auto text = TextIn(kept, r).value_or(std::span<const std::uint8_t>());
            if (!reason ||
                (r.kind == QueueIndexRecord::kPersonal && DecideKept(r, text, t.from, t.to).reason == *reason))
                chosen.push_back(static_cast<std::uint32_t>(n));
        }
        return chosen;
    }
    for (std::size_t at = 0; at <= selection.size();) {
        const std::size_t comma = std::min(selection.find(',', at), selection.size());
        std::uint64_t n = 0;
        const auto parsed = std::from_chars(selection.data() + at, selection.data() + comma, n);
        if (parsed.ec != std::errc() || n >= records.size())
            Stop(kDataErrorStatus, {"Behalten-Queue ", KeptStem(), ": kein Satz ", selection.substr(at, comma - at),
                                    ", nichts ver\x84ndert."});
        chosen.push_back(static_cast<std::uint32_t>(n));
        at = comma + 1;
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

// The run's refusal of a damaged queue, for the kept pair.
void RefuseDamage(const PairBytes& kept)
{
    const std::string stem = KeptStem();
    if (EndsInPartialRecord(static_cast<std::int64_t>(kept.index.size())))
        Stop(kDataErrorStatus,
             {PairFileName(stem, ".PAR"), ": unvollst\x84ndiger Satz am Ende, Queue bleibt unver\x84ndert."});
    for (const QueueIndexRecord& r : RecordsOf(kept))
        if (TextOutsideFile(r, static_cast<std::int64_t>(kept.text.size())))
            Stop(kDataErrorStatus, {PairFileName(stem, ".DAT"), ": Text eines Satzes liegt au\xE1"
                                                                "erhalb der Datei, Queue bleibt unver\x84ndert."});
}

void SyncDirectory() { SyncQueueDirectory(PairFileName(KeptStem(), ".PAR")); }

void RenameDurably(const std::string& from, const std::string& to)
{
    BinaryFile file;
    file.Assign(from);
    file.Rename(to);
    SyncDirectory();
}

void WriteNewFile(const std::string& name, std::span<const std::uint8_t> bytes)
{
    BinaryFile file;
    file.Assign(name);
    file.Rewrite(1);
    if (!bytes.empty()) file.Write(bytes);
    file.Sync();
    file.Close();
}

// The new pair's files take the places of the old ones, which are gone:
// the texts first, so that no state holds an index whose texts are missing.
void MoveNewPairIn()
{
    if (FilePresent(PairFileName(TempStem(), ".DAT")))
        RenameDurably(PairFileName(TempStem(), ".DAT"), PairFileName(KeptStem(), ".DAT"));
    if (FilePresent(PairFileName(TempStem(), ".PAR")))
        RenameDurably(PairFileName(TempStem(), ".PAR"), PairFileName(KeptStem(), ".PAR"));
}

// The destination's bytes beyond the recorded sizes are a prefix of ours.
bool HoldsPrefix(const std::vector<std::uint8_t>& now, std::int64_t before, const std::vector<std::uint8_t>& ours)
{
    if (static_cast<std::int64_t>(now.size()) < before) return false;
    const std::size_t extra = now.size() - static_cast<std::size_t>(before);
    return extra <= ours.size() && std::equal(now.begin() + before, now.end(), ours.begin());
}

[[noreturn]] void RefuseJournal()
{
    Stop(kDataErrorStatus,
         {"Journal der Behalten-Queue passt nicht zu den Queues, nichts ver\x84ndert: ", KeptJournalName()});
}

bool InRange(const FileSum& f) { return f.bytes >= 0 && f.bytes <= kMaxRecordedBytes && (f.exists || f.bytes == 0); }

// The journal names only the pairs this installation's command would touch.
std::optional<KeptTarget> KeptTargetOf(const KeptJournal& j)
{
    if (j.keptStem != KeptStem() || j.tempStem != TempStem()) return std::nullopt;
    for (const FileSum* f : {&j.keptIndex, &j.keptText, &j.newIndex, &j.newText})
        if (!InRange(*f)) return std::nullopt;
    if (!j.keptIndex.exists || EndsInPartialRecord(j.keptIndex.bytes) || EndsInPartialRecord(j.newIndex.bytes))
        return std::nullopt;
    if (j.destIndexBytes < 0 || j.destTextBytes < 0 || j.destIndexBytes > kMaxRecordedBytes ||
        j.destTextBytes > kMaxRecordedBytes || (!j.destExisted && (j.destIndexBytes != 0 || j.destTextBytes != 0)))
        return std::nullopt;
    const auto records = static_cast<std::uint64_t>(j.keptIndex.bytes / QueueIndexRecord::kSize);
    if (j.selected.empty() || !std::is_sorted(j.selected.begin(), j.selected.end()) ||
        std::adjacent_find(j.selected.begin(), j.selected.end()) != j.selected.end() || j.selected.back() >= records)
        return std::nullopt;
    KeptTarget t{j.action, j.from, j.to, j.target, "", RestoreForwardLines(j.forwardLine, j.from, j.to)};
    if (FindBox(j.from) == 0 || FindBox(j.to) == 0) return std::nullopt;
    if (j.action == KeptJournal::Action::Delete) {
        if (!j.destStem.empty() || !j.target.empty()) return std::nullopt;
        return t;
    }
    const std::uint8_t box = FindBox(j.target);
    if (box == 0 || j.destStem != QueueStem(FindBox(j.from), box).str()) return std::nullopt;
    t.destStem = j.destStem;
    return t;
}

// The destination put back as it was before the command, when it holds
// nothing but a prefix of the command's appends.
bool UndoDestination(const KeptJournal& j, const Plan& plan)
{
    if (j.action == KeptJournal::Action::Delete) return true;
    const PairBytes dest = ReadPair(j.destStem);
    if (j.destExisted && (!dest.indexExists || !dest.textExists)) return false;
    if (!HoldsPrefix(dest.index, j.destIndexBytes, plan.destIndex) ||
        !HoldsPrefix(dest.text, j.destTextBytes, plan.destText))
        return false;
    if (!j.destExisted) {
        EraseDurably(PairFileName(j.destStem, ".PAR"));
        EraseDurably(PairFileName(j.destStem, ".DAT"));
        return true;
    }
    CutFileTo(PairFileName(j.destStem, ".PAR"), j.destIndexBytes);
    CutFileTo(PairFileName(j.destStem, ".DAT"), j.destTextBytes);
    SyncDirectory();
    return true;
}

bool OldOrNewOrGone(const FileSum& now, const FileSum& old, const FileSum& fresh)
{
    return !now.exists || now == old || (fresh.exists && now == fresh);
}

void Recover(const KeptJournal& j, const KeptTarget& t)
{
    const FileSum index = SumOfFile(PairFileName(KeptStem(), ".PAR"));
    const FileSum text = SumOfFile(PairFileName(KeptStem(), ".DAT"));
    if (index == j.keptIndex && text == j.keptText) {
        // Not yet replaced: the old pair is whole; the destination goes back.
        const PairBytes kept = ReadPair(KeptStem());
        const Plan plan = MakePlan(kept, j.selected, t, j.destTextBytes, DiscardChannel(), false);
        if (SumOf(!plan.newIndex.empty(), plan.newIndex) != j.newIndex || !UndoDestination(j, plan)) RefuseJournal();
        EraseDurably(PairFileName(TempStem(), ".PAR"));
        EraseDurably(PairFileName(TempStem(), ".DAT"));
        RemoveKeptJournal();
        Line({"Unterbrochene Bearbeitung der Behalten-Queue zur\x81"
              "ckgenommen."});
        return;
    }
    // Replacing had begun, so the appends and the new pair are durable.
    const FileSum tempIndex = SumOfFile(PairFileName(TempStem(), ".PAR"));
    const FileSum tempText = SumOfFile(PairFileName(TempStem(), ".DAT"));
    const FileSum none;
    if (!OldOrNewOrGone(index, j.keptIndex, j.newIndex) || !OldOrNewOrGone(text, j.keptText, j.newText) ||
        !(tempIndex == none || tempIndex == j.newIndex) || !(tempText == none || tempText == j.newText) ||
        (j.newIndex.exists && index != j.newIndex && tempIndex != j.newIndex) ||
        (j.newText.exists && text != j.newText && tempText != j.newText))
        RefuseJournal();
    if (index == j.keptIndex) EraseDurably(PairFileName(KeptStem(), ".PAR"));
    if (text == j.keptText) EraseDurably(PairFileName(KeptStem(), ".DAT"));
    MoveNewPairIn();
    RemoveKeptJournal();
    Line({"Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen."});
}

// Box table and box settings as the run has them; the stops are the run's.
struct Boxes {
    std::string from, to;
    std::uint8_t fromNumber = 0, toNumber = 0;
};

std::uint8_t BoxOf(std::string_view key, Str255& value)
{
    if (value.empty()) {
        Line({"Boxangaben im Config nicht korrekt."});
        Stop(kConfigErrorStatus, {key, ": kein Boxname angegeben."});
    }
    UpCaseInPlace(value);
    const std::uint8_t box = FindBox(value);
    if (box == 0) {
        Line({"Boxangaben im Config nicht korrekt."});
        Stop(kConfigErrorStatus, {key, ": Box '", value, "' nicht gefunden."});
    }
    return box;
}

Boxes LoadBoxes()
{
    const FarPtr table = GetMem(kBoxTableSize);
    InstallBoxTable(table);
    LoadNetDefinitions({.boxTable = table});
    Str255 from = ConfigString(Requester::Readdress, 255, "WandrFrom", "");
    Str255 to = ConfigString(Requester::Readdress, 255, "WandrTo", "");
    Boxes b;
    b.fromNumber = BoxOf("WandrFrom", from);
    b.toNumber = BoxOf("WandrTo", to);
    b.from = from.str();
    b.to = to.str();
    return b;
}

KeptTarget TargetOfCommand(const KeptCommand& c, const Boxes& b)
{
    KeptTarget t;
    t.from = b.from;
    t.to = b.to;
    if (c.action == KeptCommand::Action::Delete) return t;
    t.action = KeptJournal::Action::Send;
    Str255 name = UpCaseStr(c.target);
    const std::uint8_t box = FindBox(name);
    if (box == 0) Stop(kConfigErrorStatus, {"--to: Box '", name, "' nicht gefunden."});
    const std::string part(QueueNamePart(box).view());
    if (part.find_first_of(std::string("\\/:\0", 4)) != std::string::npos)
        Stop(kConfigErrorStatus,
             {"Box ", BoxName(box).view(), ": Name taugt nicht f\x81r Queue-Dateien, nichts ver\x84ndert."});
    t.box = name.str();
    t.destStem = QueueStem(b.fromNumber, box).str();
    return t;
}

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

[[noreturn]] void DryRunReport(const KeptCommand& c, const KeptTarget& t)
{
    ShowPairState("Behalten-Queue ", KeptStem());
    if (!t.destStem.empty()) ShowPairState("Ziel-Queue ", t.destStem);
    ShowRunLock();
    if (KeptOperationPending())
        Line({"Wiederherstellung einer Bearbeitung der Behalten-Queue steht an: ", KeptJournalName()});
    if (JournalExists()) Line({"Wiederherstellung eines unterbrochenen Laufs steht an: ", JournalName()});
    const PairBytes kept = ReadPair(KeptStem());
    RefuseDamage(kept);
    const std::vector<std::uint32_t> selected = Select(c.selection, kept, t);
    const Plan plan = MakePlan(kept, selected, t, 0, ConsoleOut(), true);
    CountLine(c, plan, true);
    NormalExit(0);
}

}  // namespace

bool KeptOperationPending() { return FilePresent(KeptJournalName()); }

void RecoverKeptOperation()
{
    // A temporary journal alone: nothing had been touched yet.
    EraseDurably(KeptJournalTempName());
    if (!KeptOperationPending()) return;
    const std::optional<std::vector<std::uint8_t>> bytes = ReadKeptJournalBytes();
    std::optional<KeptJournal> journal;
    if (bytes) journal = DecodeKeptJournal(*bytes);
    std::optional<KeptTarget> target;
    if (journal) target = KeptTargetOf(*journal);
    if (!target) RefuseJournal();
    Recover(*journal, *target);
}

void KeptMailRun(const KeptCommand& c)
{
    const Boxes boxes = LoadBoxes();
    Line({"WandrPM Version 1.2 ", boxes.from, " -> ", boxes.to});
    KeptTarget t = TargetOfCommand(c, boxes);
    t.lines = BuildForwardLines(t.from, t.to);
    if (DryRun()) DryRunReport(c, t);
    if (const std::optional<RunStop> busy = TakeRunLock()) {
        Line({busy->lines.front()});
        NormalExit(busy->status);
    }
    RecoverKeptOperation();
    if (JournalExists())
        Stop(kLockBusyStatus,
             {"Wiederherstellung eines unterbrochenen Laufs steht an, nichts ver\x84ndert: ", JournalName()});
    const PairBytes kept = ReadPair(KeptStem());
    RefuseDamage(kept);
    const std::vector<std::uint32_t> selected = Select(c.selection, kept, t);
    if (selected.empty()) Stop(0, {"Keine behaltene PM ausgew\x84hlt, nichts ver\x84ndert."});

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
    QueuePair dest;
    if (t.action == KeptJournal::Action::Send) {
        j.destExisted = OpenPairForAppending(dest, t.destStem);
        if (j.destExisted) {
            j.destIndexBytes = IndexBytes(dest);
            j.destTextBytes = TextBytes(dest);
            if (EndsInPartialRecord(j.destIndexBytes))
                Stop(kDataErrorStatus,
                     {dest.index.Name(), ": unvollst\x84ndiger Satz am Ende, Queue bleibt unver\x84ndert."});
        }
    }
    const Plan plan = MakePlan(kept, selected, t, j.destTextBytes, ConsoleOut(), false);
    j.newIndex = SumOf(!plan.newIndex.empty(), plan.newIndex);
    j.newText = SumOf(!plan.newIndex.empty(), plan.newText);
    NetLogWriteThrough();
    WriteKeptJournal(j);
    if (t.action == KeptJournal::Action::Send) {
        if (!j.destExisted) CreatePair(dest, t.destStem);
        dest.text.Seek(j.destTextBytes);
        dest.text.Write(plan.destText);
        dest.index.Seek(j.destIndexBytes / static_cast<std::int64_t>(QueueIndexRecord::kSize));
        dest.index.Write(plan.destIndex);
        SyncPair(dest);
        ClosePair(dest);
    }
    if (!plan.newIndex.empty()) {
        EraseDurably(PairFileName(TempStem(), ".PAR"));
        EraseDurably(PairFileName(TempStem(), ".DAT"));
        WriteNewFile(PairFileName(TempStem(), ".DAT"), plan.newText);
        WriteNewFile(PairFileName(TempStem(), ".PAR"), plan.newIndex);
        SyncDirectory();
    }
    // The old index goes first: no state holds it without its texts.
    EraseDurably(PairFileName(KeptStem(), ".PAR"));
    EraseDurably(PairFileName(KeptStem(), ".DAT"));
    MoveNewPairIn();
    RemoveKeptJournal();
    CountLine(c, plan, false);
    NormalExit(0);
}

}  // namespace wandr
