// The readdressing run: every personal message queued for the WandrFrom box
// is moved into the queue for the WandrTo box, the others it cannot move are
// kept in the kept pair, then the source is deleted. One run at a time; a
// journal lets the next run undo or finish an interrupted one.
#include "main/readdress.h"

#include <memory>
#include <optional>
#include <string>

#include "log/netlog.h"
#include "journal/box_settings.h"
#include "journal/change.h"
#include "runtime/exit_status.h"
#include "journal/journal.h"
#include "journal/kept_journal.h"
#include "journal/kept_recovery.h"
#include "journal/queue_locks.h"
#include "main/kept_plan.h"
#include "main/mover.h"
#include "journal/planted_links.h"
#include "queue/queue.h"
#include "queue/queue_check.h"
#include "journal/recovery.h"
#include "journal/run_lock.h"
#include "main/rewrite.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/dry_run_notes.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace wandr {

namespace {

constexpr std::uint32_t kMessageBufferSize = 32768;
constexpr std::int64_t kRewriteGrowth = 255;  // the most a header block adds

// The move of an interrupted run, recomputed as it was made: its boxes and
// its forwarded-by line with the stamp it carried.
ReplayMove ReplayOf(std::span<std::uint8_t> buffer)
{
    return [buffer](const Journal& j, QueuePair& source, std::int64_t records, MoveSink& sink) -> Step {
        const ForwardLines lines = RestoreForwardLines(j.forwardLine, j.from, j.to);
        TextChannel discard = DiscardingChannel();
        MoveCounts counts;
        return MoveQueue({source, j.from, j.to, lines, buffer}, j.sourceFirst, records, discard, sink, counts);
    };
}

// One readdressing run, built once from the configuration and the box
// table: the box names and numbers, the three queue pairs, the message
// buffer and the header lines every moved message gets.
struct Run {
    BoxSettings boxes;
    Str255 sourceStem, destStem;
    std::string keptStem;
    QueueLocks locks;        // the queue files, locked for the run
    std::string takenStem;   // the source's private name while it is moved
    std::string movingStem;  // the pair the move reads: the source or its private name
    QueuePair source, dest, kept;
    std::span<std::uint8_t> buffer;
    ForwardLines lines;

    // While the run appends: on any end, what the targets have gathered goes
    // to their files, texts before records; a failure there only drops the
    // rest (the end has its code).
    std::optional<ExitAction> gatheredOnEnd;

    RunQueues Queues() const
    {
        return {sourceStem.view(), destStem.view(),  keptStem, boxes.from.view(),
                boxes.to.view(),   ReplayOf(buffer), takenStem};
    }
    MoveSource Source() { return {source, boxes.from, boxes.to, lines, buffer}; }
};

KeptExpectation KeptBoxes(const Run& run) { return {run.boxes.from.view(), run.boxes.to.view(), run.boxes.fromNumber}; }

// Two stems that name the same files would make the run append to the
// index it is reading; such a configuration is refused untouched.
Step FormStems(Run& run)
{
    if (Step stop = RefuseEscapingName(run.boxes.fromNumber)) return stop;
    if (Step stop = RefuseEscapingName(run.boxes.toNumber)) return stop;
    run.sourceStem = QueueStem(run.boxes.toNumber, run.boxes.fromNumber);
    run.destStem = QueueStem(run.boxes.fromNumber, run.boxes.toNumber);
    run.keptStem = KeptStem();
    run.takenStem = std::string(NetIOPath().view()) + std::string(kTakenSourceName);
    if (platform::SameNameIgnoringCase(run.sourceStem, run.destStem))
        return Explained(
            StopWith(kConfigErrorStatus, {"Quell- und Ziel-Queue sind dieselbe: ", run.sourceStem, ".PAR/DAT"}),
            PairFileName(run.sourceStem, ".PAR"), "source and destination are the same queue, nothing changed",
            "set WandrFrom and WandrTo to boxes whose queue names differ");
    return {};
}

// Every pair the run may create, write, rename or delete, looked at for
// symbolic links before anything is changed.
Step RefuseLinks(const Run& run)
{
    return RefusePlantedLinks(
        {run.sourceStem.view(), run.destStem.view(), run.keptStem, KeptTempStem(), run.takenStem});
}

// Names that differ as text may still reach one host file (links, "\" and
// "/"): every file of the three pairs must be a file of its own.
Step RefuseSharedFiles(const Run& run)
{
    const std::string names[] = {PairFileName(run.sourceStem, ".PAR"), PairFileName(run.sourceStem, ".DAT"),
                                 PairFileName(run.destStem, ".PAR"),   PairFileName(run.destStem, ".DAT"),
                                 PairFileName(run.keptStem, ".PAR"),   PairFileName(run.keptStem, ".DAT"),
                                 PairFileName(run.takenStem, ".PAR")};
    constexpr int kNames = static_cast<int>(std::size(names));
    platform::FileIdentity ids[kNames];
    bool exists[kNames] = {};
    for (int i = 0; i < kNames; ++i) {
        exists[i] = platform::IdentityOfName(names[i], ids[i]) == platform::kOk;
        for (int k = 0; k < i; ++k)
            if (exists[i] && exists[k] && ids[i] == ids[k])
                return Explained(
                    StopWith(kConfigErrorStatus, {"Queue-Dateien sind dieselbe Datei: ", names[k], " = ", names[i]}),
                    names[k], "the same file as " + platform::DisplayHostPath(names[i]) + ", nothing changed",
                    "give each queue file a file of its own");
    }
    return {};
}

// A case-sensitive disk may hold a queue file in two spellings; the run
// works on one and names the others, which stay for a later run.
void NameOtherSpellings(const Run& run)
{
    for (std::string_view stem : {run.sourceStem.view(), run.destStem.view(), std::string_view(run.keptStem)})
        for (std::string_view extension : {".PAR", ".DAT"}) {
            const std::string name = PairFileName(stem, extension);
            for (const std::string& other : platform::OtherSpellings(name))
                ConsoleOut().WriteLn({name, ": weitere Schreibweise ", other, " bleibt liegen."});
        }
}

// Missing (2, 3): nothing to do, and nothing left of an interrupted run to
// double. Any other failure is a fatal end.
Step OpenSource(Run& run, bool journalLeft = false)
{
    std::uint16_t code = 0;
    if (OpenPairForReading(run.source, run.movingStem, &code)) return {};
    if (code != platform::kFileNotFound && code != platform::kPathNotFound) return IoStep(code);
    if (journalLeft)
        if (Step end = RemoveJournal()) return end;
    return StopWith(0, {run.sourceStem, ".PAR/DAT nicht vorhanden."});
}

RunStop RefuseDamage(std::string_view file, std::string_view what, std::string_view english)
{
    return Explained(StopWith(kDataErrorStatus, {file, ": ", what, ", Queue bleibt unver\x84ndert."}), file,
                     std::string(english) + ", queue left unchanged",
                     "check it with wandrq check, repair or remove the pair, then run again");
}

// The records [first, end) of the source: the text of every personal message
// inside the text file. The most the moved texts can add, and the CRC-32 of
// the records read.
struct RecordsChecked {
    std::int64_t growth = 0;
    std::uint32_t crc = 0;
};

Step CheckRecords(QueuePair& source, std::int64_t first, std::int64_t end, RecordsChecked& checked)
{
    checked = {};
    std::int64_t textBytes = 0;
    if (Step stop = TextBytes(source, textBytes)) return stop;
    IndexBlocks blocks(source.index, first, end);
    for (;;) {
        std::optional<QueueIndexRecord> r;
        if (Step stop = blocks.Next(r)) return stop;
        if (!r) break;
        if (r->kind != QueueIndexRecord::kPersonal) continue;
        if (TextOutsideFile(*r, textBytes))
            return RefuseDamage(source.text.Name(),
                                "Text eines Satzes liegt au\xE1"
                                "erhalb der Datei",
                                "a text lies outside the text file");
        checked.growth += r->textLength + kRewriteGrowth;
    }
    checked.crc = blocks.Crc();
    return {};
}

Step CheckWholeIndex(QueuePair& pair)
{
    std::int64_t bytes = 0;
    if (Step stop = IndexBytes(pair, bytes)) return stop;
    if (!EndsInPartialRecord(bytes)) return {};
    return RefuseDamage(pair.index.Name(), "unvollst\x84ndiger Satz am Ende", "partial last index record");
}

// What would make the end fail or a rerun double messages is refused before
// the first append: a damaged index, a source that cannot be deleted, a
// TextOffset that would reach 2^31 (201). The source as checked, for the
// journal: its records and their CRC-32.
struct SourceChecked {
    std::int64_t records = 0;
    std::uint32_t crc = 0;
};

Step CheckSource(Run& run, std::int64_t destText, std::int64_t keptText, SourceChecked& source)
{
    if (Step stop = CheckWholeIndex(run.source)) return stop;
    if (Step stop = IoStep(run.source.index.Size(source.records, Check::Off))) return stop;
    RecordsChecked checked;
    if (Step stop = CheckRecords(run.source, 0, source.records, checked)) return stop;
    source.crc = checked.crc;
    if (!platform::DirectoryWritable(run.source.index.Name()))
        return Explained(
            StopWith(kNoPermissionStatus,
                     {run.source.index.Name(), ": Quell-Queue kann nicht gel\x94scht werden, nichts ver\x84ndert."}),
            run.source.index.Name(), "the source queue cannot be deleted, nothing changed",
            "let this user write its directory");
    if (std::max(destText, keptText) + checked.growth > INT32_MAX) {
        CountingSink exact(destText, keptText);
        MoveCounts counts;
        TextChannel discard = DiscardingChannel();
        if (Step stop = MoveQueue(run.Source(), 0, source.records, discard, exact, counts)) return stop;
        if (exact.OffsetOverflow()) return AsStep(RangeFault(INT64_C(1) << 31, 0, INT32_MAX));
    }
    return {};
}

// Opens a target pair for appending without creating it; its state before.
// A partial last record is refused as in the source: an append would hide it.
Step ProbeTarget(QueuePair& pair, std::string_view stem, PairSizes& before)
{
    before = {};
    if (Step stop = OpenPairForAppending(pair, stem, before.existed)) return stop;
    if (!before.existed) return {};
    if (Step stop = CheckWholeIndex(pair)) return stop;
    if (Step stop = IndexBytes(pair, before.indexBytes)) return stop;
    return TextBytes(pair, before.textBytes);
}

Step SizesNow(QueuePair& pair, PairSizes& sizes)
{
    sizes = {};
    if (!pair.index.IsOpen()) return {};
    sizes.existed = true;
    if (Step stop = IndexBytes(pair, sizes.indexBytes)) return stop;
    return TextBytes(pair, sizes.textBytes);
}

Step IdentityOf(BinaryFile& file, platform::FileIdentity& id)
{
    return IoStep(platform::IdentityOfHandle(file.HostHandle(), id));
}

Step JournalOfRun(Run& run, const SourceChecked& source, const PairSizes& dest, const PairSizes& kept,
                  const RecoveryResult& recovered, Journal& j)
{
    j = {};
    j.sourceStem = run.sourceStem.str();
    j.destStem = run.destStem.str();
    j.keptStem = run.keptStem;
    j.from = run.boxes.from.str();
    j.to = run.boxes.to.str();
    j.forwardLine = run.lines.forward.str();
    if (Step stop = IdentityOf(run.source.index, j.sourceIndexId)) return stop;
    if (Step stop = IdentityOf(run.source.text, j.sourceTextId)) return stop;
    j.sourceIndexBytes = source.records * static_cast<std::int64_t>(QueueIndexRecord::kSize);
    if (Step stop = TextBytes(run.source, j.sourceTextBytes)) return stop;
    j.sourceIndexCrc = source.crc;
    j.sourceFirst = recovered.sourceFirst;
    j.dest = dest;
    j.kept = kept;
    if (Step stop = RecordTails(run.destStem, j.dest)) return stop;
    if (Step stop = RecordTails(run.keptStem, j.kept)) return stop;
    j.destDone = recovered.destDone;
    j.keptDone = recovered.keptDone;
    j.deduplicate = recovered.deduplicate;
    return {};
}

// The kept pair is created with the first message it keeps.
class AppendSink : public MoveSink {
public:
    explicit AppendSink(Run& run) : run_(run) {}
    Step Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text) override
    {
        if (target == Target::Kept && !run_.kept.index.IsOpen())
            if (Step stop = CreatePair(run_.kept, run_.keptStem)) return stop;
        return AppendMessage(target == Target::Destination ? run_.dest : run_.kept, record, text);
    }

private:
    Run& run_;
};

// From record `start` on (the records before it an earlier run moved).
// Records appended to the source while it was moved are moved too, until
// its index stays as it is while the targets are put on stable storage:
// the appended messages must be on disk before their source goes.
Step MoveAll(Run& run, std::int64_t start, MoveSink& sink, MoveCounts& total)
{
    auto check = [&run](std::int64_t first, std::int64_t end) -> Step {
        if (Step stop = WriteGathered(run.dest)) return stop;
        if (Step stop = WriteGathered(run.kept)) return stop;
        RecordsChecked checked;
        if (Step stop = CheckWholeIndex(run.source)) return stop;
        return CheckRecords(run.source, first, end, checked);
    };
    total = {};
    total.end = start;
    for (;;) {
        MoveCounts c;
        if (Step stop = MoveUntilStable(run.Source(), total.end, ConsoleOut(), sink, check, c)) return stop;
        total.moved += c.moved;
        total.kept += c.kept;
        total.end = c.end;
        if (Step stop = SyncPair(run.dest)) return stop;
        if (run.kept.index.IsOpen())
            if (Step stop = SyncPair(run.kept)) return stop;
        if (Step stop = CheckWholeIndex(run.source)) return stop;
        std::int64_t records = 0;
        if (Step stop = IoStep(run.source.index.Size(records, Check::Off))) return stop;
        if (records == total.end) return {};
        // Grown while the targets were synced: checked like the rest first.
        if (Step stop = check(total.end, records)) return stop;
    }
}

// The target names must still reach the files that were appended to.
Step CheckTargetStillThere(QueuePair& pair)
{
    for (BinaryFile* file : {&pair.index, &pair.text}) {
        platform::FileIdentity byName;
        const bool named = platform::IdentityOfName(file->Name(), byName) == platform::kOk;
        platform::FileIdentity open;
        if (named)
            if (Step stop = IdentityOf(*file, open)) return stop;
        if (!named || !(byName == open))
            return Explained(StopWith(kDataErrorStatus,
                                      {file->Name(), " ist nicht mehr die beschriebene Datei, nichts gel\x94scht."}),
                             file->Name(), "no longer the file that was appended to, nothing deleted",
                             "put the file back, then run again to recover");
    }
    return {};
}

// Deletes the target pair when its index holds no record.
Step CloseTarget(QueuePair& pair, std::string_view stem)
{
    std::int64_t records = 0;
    if (Step stop = IndexRecordCount(pair, records)) return stop;
    if (Step stop = ClosePair(pair)) return stop;
    return records == 0 ? ErasePair(stem) : Step{};
}

// Another writer's record whose text overlaps one this run appended wrote
// where it had looked before, not at the end: one of the two texts is
// damaged, so nothing is deleted and the journal stays for the operator.
Step RefuseOverlaps(QueuePair& pair, const PairSizes& before)
{
    bool overlaps = false;
    if (Step stop = ForeignTextOverlaps(pair, before.indexBytes, overlaps)) return stop;
    if (!overlaps) return {};
    return Explained(
        StopWith(kDataErrorStatus, {pair.text.Name(), ": Text eines fremden Satzes \x81"
                                                      "berschneidet angeh\x84ngte Texte, nichts gel\x94scht."}),
        pair.text.Name(), "another program's record overlaps the texts this run appended, nothing deleted",
        "check the queue with wandrq check, then run again");
}

// The source goes last: a log that cannot be written stops the run first.
// The journal says first that the appends are durable, so that a deletion
// cut short is finished, not undone.
Step CleanUp(Run& run, Journal& journal)
{
    NetLogWriteThrough();
    if (Step stop = CheckTargetStillThere(run.dest)) return stop;
    if (Step stop = run.kept.index.IsOpen() ? CheckTargetStillThere(run.kept) : Step{}) return stop;
    if (Step stop = RefuseOverlaps(run.dest, journal.dest)) return stop;
    if (Step stop = run.kept.index.IsOpen() ? RefuseOverlaps(run.kept, journal.kept) : Step{}) return stop;
    journal.phase = JournalPhase::Moved;
    if (Step stop = SizesNow(run.dest, journal.destAfter)) return stop;
    if (Step stop = SizesNow(run.kept, journal.keptAfter)) return stop;
    if (Step stop = RecordTails(run.destStem, journal.destAfter)) return stop;
    if (Step stop = RecordTails(run.keptStem, journal.keptAfter)) return stop;
    if (Step stop = WriteJournal(journal)) return stop;
    // Index first, as every pair is deleted: a cut never leaves records
    // whose texts are gone.
    if (Step stop = ClosePair(run.source)) return stop;
    for (std::string_view extension : {".PAR", ".DAT"}) {
        BinaryFile file;
        file.Assign(PairFileName(run.movingStem, extension));
        if (Step stop = IoStep(file.Erase(Check::Off))) return stop;
        if (Step stop = SyncQueueDirectory(file.Name())) return stop;
    }
    if (Step stop = CloseTarget(run.dest, run.destStem)) return stop;
    if (run.kept.index.IsOpen())
        if (Step stop = CloseTarget(run.kept, run.keptStem)) return stop;
    if (Step stop = SyncQueueDirectory(run.dest.index.Name())) return stop;
    return RemoveJournal();
}

void CountLine(std::string_view prefix, const MoveCounts& c, std::string_view verbMoved, std::string_view verbKept)
{
    ConsoleOut().WriteLn({prefix, DecStr(static_cast<std::int32_t>(c.moved)), " PM ", verbMoved, ", ",
                          DecStr(static_cast<std::int32_t>(c.kept)), " PM ", verbKept, "."});
}

// The DOS and host names of a pair's two files, and whether they exist.
void ShowPair(std::string_view role, std::string_view stem)
{
    for (std::string_view extension : {".PAR", ".DAT"}) {
        const std::string name = PairFileName(stem, extension);
        ConsoleOut().WriteLn(
            {role, name, HostSuffix(name), platform::EntryExists(name, false) ? " vorhanden." : " nicht vorhanden."});
    }
}

// The verdicts on the pending journals, the kept command's first as the run
// recovers it first; a journal the run would refuse is the end with 65.
Step ShowJournals(Run& run, RecoveryKind& kind, RecoveryResult& goesOn)
{
    kind = RecoveryKind::None;
    goesOn = {};
    bool keptPending = false;
    if (Step stop = KeptOperationPending(keptPending)) return stop;
    if (keptPending) {
        ConsoleOut().WriteLn({"Wiederherstellung einer Bearbeitung der Behalten-Queue steht an: ", KeptJournalName()});
        KeptRecoveryKind keptKind = KeptRecoveryKind::None;
        if (Step stop = ShowKeptRecoveryPlan(KeptBoxes(run), KeptReplay(), keptKind)) return stop;
    }
    bool journal = false, temporary = false;
    if (Step stop = JournalExists(journal)) return stop;
    if (!journal)
        if (Step stop = JournalTemporaryExists(temporary)) return stop;
    if (!journal && !temporary) {
        ConsoleOut().WriteLn({"Keine Wiederherstellung offen: ", JournalName(), HostSuffix(JournalName())});
        return {};
    }
    ConsoleOut().WriteLn({"Wiederherstellung eines unterbrochenen Laufs steht an: ", JournalName()});
    if (Step stop = ShowRecoveryPlan(run.Queues(), kind, goesOn)) return stop;
    if (kind != RecoveryKind::Refuse) return {};
    return Explained(RunStop{kDataErrorStatus, {}}, JournalName(),
                     "a run would refuse the journal of an interrupted run",
                     "check the queues with wandrq, then run wandrpm --discard-journal");
}

// What a run would do, changing no file: the queues, the lock, a pending
// recovery and what it would do, the report lines and the counts.
Step DryRunReport(Run& run)
{
    // Nothing is opened for writing, so that a read-only copy shows what the
    // run would do to the installation it was copied from.
    SetFileMode(platform::kOpenRead);
    if (Step stop = TakeOverOldKeptPair(true)) return stop;
    run.keptStem = KeptStem();
    if (Step stop = RefuseLinks(run)) return stop;
    ShowPair("Quell-Queue ", run.sourceStem);
    ShowPair("Ziel-Queue ", run.destStem);
    ShowPair("Behalten-Queue ", run.keptStem);
    ShowRunLock();
    RecoveryKind kind = RecoveryKind::None;
    RecoveryResult goesOn;
    if (Step stop = ShowJournals(run, kind, goesOn)) return stop;
    if (kind == RecoveryKind::Finish && goesOn.sourceFirst == 0) return RunStop{0, {}};
    if (!platform::DirectoryWritable(PairFileName(run.sourceStem, ".PAR")))
        ConsoleOut().WriteLn({"Probelauf: ", NetIOPath(),
                              " ist schreibgesch\x81tzt; gezeigt wird, was der Lauf an einer beschreibbaren "
                              "Installation t\x84te."});
    if (Step stop = SourceStemNow(run.sourceStem.view(), run.takenStem, run.movingStem)) return stop;
    if (Step stop = OpenSource(run)) return stop;
    if (Step stop = CheckWholeIndex(run.source)) return stop;
    std::int64_t records = 0;
    if (Step stop = IoStep(run.source.index.Size(records, Check::Off))) return stop;
    RecordsChecked checked;
    if (Step stop = CheckRecords(run.source, 0, records, checked)) return stop;
    // The targets as the run would find them, and what it would pass over.
    PairSizes dest, kept;
    if (Step stop = ProbeTarget(run.dest, run.destStem, dest)) return stop;
    if (Step stop = ProbeTarget(run.kept, run.keptStem, kept)) return stop;
    std::unique_ptr<TargetMessages> there;
    if (goesOn.deduplicate)
        if (Step stop = TargetMessages::Load(run.Queues(), dest, kept, there)) return stop;
    CountingSink count(0, 0);
    PassOverSink sink(count, goesOn.destDone, goesOn.keptDone, there.get());
    MoveCounts c;
    if (Step stop = MoveQueue(run.Source(), goesOn.sourceFirst, records, ConsoleOut(), sink, c)) return stop;
    if (sink.PassedOver() > 0)
        ConsoleOut().WriteLn({"Probelauf: ", DecStr(static_cast<std::int32_t>(sink.PassedOver())),
                              sink.PassedOver() == 1 ? " PM w\x84re schon in den Queues und w\x81rde"
                                                     : " PM w\x84ren schon in den Queues und w\x81rden",
                              " nicht noch einmal angeh\x84ngt."});
    CountLine("Probelauf: ", c, c.moved == 1 ? "w\x81rde weitergeleitet" : "w\x81rden weitergeleitet", "behalten");
    return RunStop{0, {}};
}

// The appends: the journal first, then the move (passing over what an
// earlier run already put into the targets) and the clean-up.
Step MoveWithJournal(Run& run, const RecoveryResult& recovered, const SourceChecked& source, const PairSizes& dest,
                     const PairSizes& kept)
{
    Journal journal;
    if (Step stop = JournalOfRun(run, source, dest, kept, recovered, journal)) return stop;
    journal.takenStem = run.takenStem;
    if (Step stop = WriteJournal(journal)) return stop;
    // Out of the mailbox software's way: what it appends from now on starts
    // the next queue under the old name.
    if (run.movingStem == run.sourceStem.view()) {
        if (Step stop = TakeSource(run.sourceStem.view(), run.takenStem)) return stop;
        run.movingStem = run.takenStem;
    }
    std::unique_ptr<TargetMessages> there;
    if (recovered.deduplicate)
        if (Step stop = TargetMessages::Load(run.Queues(), dest, kept, there)) return stop;
    if (!dest.existed)
        if (Step stop = CreatePair(run.dest, run.destStem)) return stop;
    run.gatheredOnEnd.emplace([&run] {
        WriteGatheredOnEnd(run.dest);
        WriteGatheredOnEnd(run.kept);
    });
    AppendSink append(run);
    PassOverSink sink(append, recovered.destDone, recovered.keptDone, there.get());
    MoveCounts counts;
    if (Step stop = MoveAll(run, recovered.sourceFirst, sink, counts)) return stop;
    if (there)
        if (Step stop = there->Close()) return stop;
    there.reset();
    if (Step stop = CleanUp(run, journal)) return stop;
    if (sink.PassedOver() > 0)
        ConsoleOut().WriteLn({DecStr(static_cast<std::int32_t>(sink.PassedOver())),
                              sink.PassedOver() == 1 ? " PM war schon in den Queues und wurde"
                                                     : " PM waren schon in den Queues und wurden",
                              " nicht noch einmal angeh\x84ngt."});
    CountLine("", counts, "weitergeleitet", "behalten");
    return {};
}

// One source pair: the checks, the journal and the move.
Step MovePair(Run& run, const RecoveryResult& recovered)
{
    if (Step stop = RefuseSharedFiles(run)) return stop;
    NameOtherSpellings(run);
    if (Step stop = OpenSource(run, recovered.journalLeft)) return stop;
    PairSizes dest, kept;
    if (Step stop = ProbeTarget(run.dest, run.destStem, dest)) return stop;
    if (Step stop = ProbeTarget(run.kept, run.keptStem, kept)) return stop;
    SourceChecked source;
    if (Step stop = CheckSource(run, dest.textBytes, kept.textBytes, source)) return stop;
    return MoveWithJournal(run, recovered, source, dest, kept);
}

// The recovery of an interrupted run first, then the checks and the move:
// of a source an interrupted run had taken to its private name, then of
// the queue under the source's name.
Step MoveAndCleanUp(Run& run)
{
    if (Step busy = TakeRunLock()) return busy;
    if (Step stop = TakeOverOldKeptPair(false)) return stop;
    if (Step stop = RefuseLinks(run)) return stop;
    // The source locked under its name: the lock goes with it to the private one.
    if (Step stop =
            run.locks.Take({run.sourceStem.view(), run.destStem.view(), run.keptStem, KeptTempStem(), run.takenStem}))
        return stop;
    if (Step stop = RecoverKeptOperation(KeptBoxes(run), KeptReplay())) return stop;
    if (Step stop = FinishTakingSource(run.sourceStem.view(), run.takenStem)) return stop;
    RecoveryResult recovered;
    if (Step stop = RecoverInterruptedRun(run.Queues(), recovered)) return stop;
    if (Step stop = SourceStemNow(run.sourceStem.view(), run.takenStem, run.movingStem)) return stop;
    if (run.movingStem != run.sourceStem.view()) {
        if (Step stop = MovePair(run, recovered)) return stop;
        recovered = {};
        run.movingStem = run.sourceStem.str();
    }
    if (Step stop = MovePair(run, recovered)) return stop;
    return RunStop{0, {}};
}

// The run built from the configuration and the box table, up to its
// queues; `announce`: with the version line, after the box settings.
Step PrepareRun(Run& run, bool announce)
{
    if (Step stop = LoadBoxSettings(run.boxes)) return stop;
    if (announce) ConsoleOut().WriteLn({"WandrPM Version 1.2 ", run.boxes.from, " -> ", run.boxes.to});
    if (Step stop = FormStems(run)) return stop;
    run.buffer = HeapBytes(GetMem(kMessageBufferSize), kMessageBufferSize);
    run.lines = BuildForwardLines(run.boxes.from, run.boxes.to);
    return {};
}

RunEnd Readdress(Run& run)
{
    if (Step stop = PrepareRun(run, true)) return *stop;
    Step end = DryRun() ? DryRunReport(run) : MoveAndCleanUp(run);
    return end ? *end : RunEnd(RunStop{0, {}});
}

}  // namespace

Step ShowJournalVerdicts()
{
    SetFileMode(platform::kOpenRead);
    Run run;
    if (Step stop = PrepareRun(run, false)) return stop;
    if (Step stop = TakeOverOldKeptPair(true)) return stop;
    run.keptStem = KeptStem();
    if (Step stop = RefuseLinks(run)) return stop;
    RecoveryKind kind = RecoveryKind::None;
    RecoveryResult goesOn;
    return ShowJournals(run, kind, goesOn);
}

void ReaddressRun()
{
    Run run;
    End(Readdress(run));
}

}  // namespace wandr
