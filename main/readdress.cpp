// The readdressing run: every personal message queued for the WandrFrom box
// is moved into the queue for the WandrTo box, the others it cannot move are
// kept in the kept pair, then the source is deleted. One run at a time; a
// journal lets the next run undo or finish an interrupted one.
#include "main/readdress.h"

#include <memory>
#include <string>

#include "config/config.h"
#include "log/netlog.h"
#include "main/exit_status.h"
#include "main/journal.h"
#include "main/kept_mail.h"
#include "main/mover.h"
#include "main/planted_links.h"
#include "main/queue.h"
#include "main/queue_check.h"
#include "main/recovery.h"
#include "main/rewrite.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/dos_names.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "runtime/heap.h"
#include "runtime/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/dry_run_notes.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "util/text.h"

namespace wandr {

namespace {

constexpr std::uint32_t kMessageBufferSize = 32768;
constexpr std::int64_t kRewriteGrowth = 255;  // the most a header block adds

Str255 wandrFrom;
Str255 wandrTo;
std::uint8_t fromNumber = 0;
std::uint8_t toNumber = 0;
Str255 sourceStem;
Str255 destStem;
std::string keptStem;
QueuePair sourcePair;
QueuePair destPair;
QueuePair keptPair;
FarPtr messageBuffer;

[[noreturn]] void Stop(std::uint8_t status, std::initializer_list<std::string_view> line,
                       std::initializer_list<std::string_view> second = {})
{
    ConsoleOut().WriteLn(line);
    if (second.size() != 0) ConsoleOut().WriteLn(second);
    NormalExit(status);
}

std::span<std::uint8_t> Buffer() { return HeapBytes(messageBuffer, kMessageBufferSize); }

void LoadBoxTable()
{
    FarPtr table = GetMem(kBoxTableSize);
    InstallBoxTable(table);
    LoadNetDefinitions({.boxTable = table});
}

// The box of one setting, or the stop naming the setting and the box.
std::uint8_t BoxOfSetting(std::string_view key, Str255& value)
{
    if (value.empty())
        Stop(kConfigErrorStatus, {"Boxangaben im Config nicht korrekt."}, {key, ": kein Boxname angegeben."});
    UpCaseInPlace(value);
    std::uint8_t box = FindBox(value);
    if (box == 0)
        Stop(kConfigErrorStatus, {"Boxangaben im Config nicht korrekt."}, {key, ": Box '", value, "' nicht gefunden."});
    return box;
}

void ReadBoxSettings()
{
    wandrFrom = ConfigString(Requester::Readdress, 255, "WandrFrom", "");
    wandrTo = ConfigString(Requester::Readdress, 255, "WandrTo", "");
    fromNumber = BoxOfSetting("WandrFrom", wandrFrom);
    toNumber = BoxOfSetting("WandrTo", wandrTo);
}

// A queue name part from the box table must not lead out of NetIOPath.
void RefuseEscapingName(std::uint8_t box)
{
    const std::string part(QueueNamePart(box).view());
    if (part.find_first_of(std::string("\\/:\0", 4)) == std::string::npos) return;
    Stop(kConfigErrorStatus,
         {"Box ", BoxName(box).view(), ": Name taugt nicht f\x81r Queue-Dateien, nichts ver\x84ndert."});
}

// Two stems that name the same files would make the run append to the
// index it is reading; such a configuration is refused untouched.
void FormStems()
{
    RefuseEscapingName(fromNumber);
    RefuseEscapingName(toNumber);
    sourceStem = QueueStem(toNumber, fromNumber);
    destStem = QueueStem(fromNumber, toNumber);
    keptStem = std::string(NetIOPath().view()) + std::string(kKeptPairName);
    if (platform::SameNameIgnoringCase(sourceStem, destStem))
        Stop(kConfigErrorStatus, {"Quell- und Ziel-Queue sind dieselbe: ", sourceStem, ".PAR/DAT"});
}

std::string LockName() { return std::string(NetIOPath().view()) + "WANDRPM.LCK"; }

void TakeLock()
{
    platform::ResultCode code = 0;
    switch (platform::TakeProcessLock(LockName(), code)) {
    case platform::LockResult::Taken: return;
    case platform::LockResult::Busy:
        Stop(kLockBusyStatus, {"Ein anderer WandrPM-Lauf ist aktiv, nichts ver\x84ndert: ", LockName()});
    case platform::LockResult::Failed: NoteFileFailure(LockName(), code); FatalExit(platform::ExitCodeOf(code));
    }
}

// Names that differ as text may still reach one host file (links, "\" and
// "/"): every file of the three pairs must be a file of its own.
void RefuseSharedFiles()
{
    const std::string names[] = {PairFileName(sourceStem, ".PAR"), PairFileName(sourceStem, ".DAT"),
                                 PairFileName(destStem, ".PAR"),   PairFileName(destStem, ".DAT"),
                                 PairFileName(keptStem, ".PAR"),   PairFileName(keptStem, ".DAT")};
    platform::FileIdentity ids[6];
    bool exists[6] = {};
    for (int i = 0; i < 6; ++i) {
        exists[i] = platform::IdentityOfName(names[i], ids[i]) == platform::kOk;
        for (int k = 0; k < i; ++k)
            if (exists[i] && exists[k] && ids[i] == ids[k])
                Stop(kConfigErrorStatus, {"Queue-Dateien sind dieselbe Datei: ", names[k], " = ", names[i]});
    }
}

// A case-sensitive disk may hold a queue file in two spellings; the run
// works on one and names the others, which stay for a later run.
void NameOtherSpellings()
{
    for (std::string_view stem : {sourceStem.view(), destStem.view(), std::string_view(keptStem)})
        for (std::string_view extension : {".PAR", ".DAT"}) {
            const std::string name = PairFileName(stem, extension);
            for (const std::string& other : platform::OtherSpellings(name))
                ConsoleOut().WriteLn({name, ": weitere Schreibweise ", other, " bleibt liegen."});
        }
}

// Missing (2, 3): nothing to do, and nothing left of an interrupted run to
// double. Any other failure is a fatal end.
void OpenSource(bool journalLeft = false)
{
    std::uint16_t code = 0;
    if (OpenPairForReading(sourcePair, sourceStem, &code)) return;
    if (code == platform::kFileNotFound || code == platform::kPathNotFound) {
        if (journalLeft) RemoveJournal();
        Stop(0, {sourceStem, ".PAR/DAT nicht vorhanden."});
    }
    FatalExit(platform::ExitCodeOf(code));
}

[[noreturn]] void RefuseDamage(std::string_view file, std::string_view what)
{
    Stop(kDataErrorStatus, {file, ": ", what, ", Queue bleibt unver\x84ndert."});
}

// The records [first, end) of the source: the text of every personal message
// inside the text file. Returns the most the moved texts can add.
std::int64_t CheckRecords(std::int64_t first, std::int64_t end)
{
    const std::int64_t textBytes = TextBytes(sourcePair);
    std::int64_t growth = 0;
    IndexBlocks blocks(sourcePair.index, first, end);
    QueueIndexRecord r;
    while (blocks.Next(r)) {
        if (r.kind != QueueIndexRecord::kPersonal) continue;
        if (TextOutsideFile(r, textBytes))
            RefuseDamage(sourcePair.text.Name(), "Text eines Satzes liegt au\xE1"
                                                 "erhalb der Datei");
        growth += r.textLength + kRewriteGrowth;
    }
    return growth;
}

void CheckWholeIndex(QueuePair& pair = sourcePair)
{
    if (EndsInPartialRecord(IndexBytes(pair))) RefuseDamage(pair.index.Name(), "unvollst\x84ndiger Satz am Ende");
}

// What would make the end fail or a rerun double messages is refused before
// the first append: a damaged index, a source that cannot be deleted, a
// TextOffset that would reach 2^31 (201).
void CheckSource(std::int64_t destText, std::int64_t keptText)
{
    CheckWholeIndex();
    const std::int64_t growth = CheckRecords(0, sourcePair.index.Size());
    if (!platform::DirectoryWritable(sourcePair.index.Name()))
        Stop(kNoPermissionStatus,
             {sourcePair.index.Name(), ": Quell-Queue kann nicht gel\x94scht werden, nichts ver\x84ndert."});
    if (std::max(destText, keptText) + growth <= INT32_MAX) return;
    CountingSink exact(destText, keptText);
    MoveQueue({sourcePair, wandrFrom, wandrTo, Buffer()}, 0, sourcePair.index.Size(), DiscardChannel(), exact);
    if (exact.OffsetOverflow()) CheckRange(INT64_C(1) << 31, 0, INT32_MAX);
}

// Opens a target pair for appending without creating it; its state before.
// A partial last record is refused as in the source: an append would hide it.
PairSizes ProbeTarget(QueuePair& pair, std::string_view stem)
{
    PairSizes before;
    before.existed = OpenPairForAppending(pair, stem);
    if (before.existed) {
        CheckWholeIndex(pair);
        before.indexBytes = IndexBytes(pair);
        before.textBytes = TextBytes(pair);
    }
    return before;
}

PairSizes SizesNow(QueuePair& pair)
{
    if (!pair.index.IsOpen()) return {};
    return {true, IndexBytes(pair), TextBytes(pair)};
}

platform::FileIdentity IdentityOf(BinaryFile& file)
{
    platform::FileIdentity id;
    if (platform::ResultCode code = platform::IdentityOfHandle(file.HostHandle(), id); code != platform::kOk)
        FatalExit(platform::ExitCodeOf(code));
    return id;
}

Journal JournalOfRun(const PairSizes& dest, const PairSizes& kept, const RecoveryResult& recovered)
{
    Journal j;
    j.sourceStem = sourceStem.str();
    j.destStem = destStem.str();
    j.keptStem = keptStem;
    j.from = wandrFrom.str();
    j.to = wandrTo.str();
    j.forwardLine = ForwardLine().str();
    j.sourceIndexId = IdentityOf(sourcePair.index);
    j.sourceTextId = IdentityOf(sourcePair.text);
    j.sourceIndexBytes = IndexBytes(sourcePair);
    j.sourceTextBytes = TextBytes(sourcePair);
    j.sourceIndexCrc = IndexCrc(sourcePair, j.sourceIndexBytes / static_cast<std::int64_t>(QueueIndexRecord::kSize));
    j.dest = dest;
    j.kept = kept;
    j.destDone = recovered.destDone;
    j.keptDone = recovered.keptDone;
    j.deduplicate = recovered.deduplicate;
    return j;
}

// The kept pair is created with the first message it keeps.
class AppendSink : public MoveSink {
public:
    void Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text) override
    {
        if (target == Target::Kept && !keptPair.index.IsOpen()) CreatePair(keptPair, keptStem);
        AppendMessage(target == Target::Destination ? destPair : keptPair, record, text);
    }
};

// On any end, what the targets have gathered goes to their files, texts
// before records; a failure here only drops the rest (the end has its code).
ExitHandler previousExit = nullptr;

void WriteGatheredOnExit()
{
    SetExitChainHead(previousExit);
    WriteGathered(destPair, Check::Off);
    WriteGathered(keptPair, Check::Off);
}

// Records appended to the source while it was moved are moved too, until
// its index stays as it is while the targets are put on stable storage:
// the appended messages must be on disk before their source goes.
MoveCounts MoveAll(MoveSink& sink)
{
    auto check = [](std::int64_t first, std::int64_t end) {
        WriteGathered(destPair);
        WriteGathered(keptPair);
        CheckWholeIndex();
        CheckRecords(first, end);
    };
    MoveCounts total;
    do {
        if (total.end > 0) check(total.end, sourcePair.index.Size());  // grown while the targets were synced
        const MoveCounts c =
            MoveUntilStable({sourcePair, wandrFrom, wandrTo, Buffer()}, total.end, ConsoleOut(), sink, check);
        total.moved += c.moved;
        total.kept += c.kept;
        total.end = c.end;
        SyncPair(destPair);
        if (keptPair.index.IsOpen()) SyncPair(keptPair);
        CheckWholeIndex();
    } while (sourcePair.index.Size() != total.end);
    return total;
}

// The target names must still reach the files that were appended to.
void CheckTargetStillThere(QueuePair& pair)
{
    for (BinaryFile* file : {&pair.index, &pair.text}) {
        platform::FileIdentity byName;
        if (platform::IdentityOfName(file->Name(), byName) != platform::kOk || !(byName == IdentityOf(*file)))
            Stop(kDataErrorStatus, {file->Name(), " ist nicht mehr die beschriebene Datei, nichts gel\x94scht."});
    }
}

// Deletes the target pair when its index holds no record.
void CloseTarget(QueuePair& pair)
{
    const bool empty = IndexRecordCount(pair) == 0;
    ClosePair(pair);
    if (!empty) return;
    pair.index.Erase();
    pair.text.Erase();
}

// The source goes last: a log that cannot be written stops the run first.
// The journal says first that the appends are durable, so that a deletion
// cut short is finished, not undone.
void CleanUp(Journal& journal)
{
    NetLogWriteThrough();
    CheckTargetStillThere(destPair);
    if (keptPair.index.IsOpen()) CheckTargetStillThere(keptPair);
    journal.phase = JournalPhase::Moved;
    journal.destAfter = SizesNow(destPair);
    journal.keptAfter = SizesNow(keptPair);
    WriteJournal(journal);
    ClosePair(sourcePair);
    sourcePair.text.Erase();
    sourcePair.index.Erase();
    SyncQueueDirectory(sourcePair.index.Name());
    CloseTarget(destPair);
    if (keptPair.index.IsOpen()) CloseTarget(keptPair);
    SyncQueueDirectory(destPair.index.Name());
    RemoveJournal();
}

void CountLine(std::string_view prefix, const MoveCounts& c, std::string_view verbMoved, std::string_view verbKept)
{
    ConsoleOut().WriteLn({prefix, DecStr(static_cast<std::int32_t>(c.moved)), " PM ", verbMoved, ", ",
                          DecStr(static_cast<std::int32_t>(c.kept)), " PM ", verbKept, "."});
}

// What a run would do, changing no file: the report lines and the counts.
// The DOS and host names of a pair's two files, and whether they exist.
void ShowPair(std::string_view role, std::string_view stem)
{
    for (std::string_view extension : {".PAR", ".DAT"}) {
        const std::string name = PairFileName(stem, extension);
        ConsoleOut().WriteLn(
            {role, name, HostSuffix(name), platform::EntryExists(name, false) ? " vorhanden." : " nicht vorhanden."});
    }
}

[[noreturn]] void DryRunReport(const RunQueues& queues)
{
    RefusePlantedLinks({sourceStem.view(), destStem.view(), keptStem});
    ShowPair("Quell-Queue ", sourceStem);
    ShowPair("Ziel-Queue ", destStem);
    ShowPair("Behalten-Queue ", keptStem);
    if (platform::ProcessLockHeld(LockName()))
        ConsoleOut().WriteLn({"Ein anderer WandrPM-Lauf ist aktiv: ", LockName()});
    else
        ConsoleOut().WriteLn({"Kein anderer WandrPM-Lauf aktiv: ", LockName(), HostSuffix(LockName())});
    if (JournalExists() || JournalTemporaryExists()) {
        ConsoleOut().WriteLn({"Wiederherstellung eines unterbrochenen Laufs steht an: ", JournalName()});
        switch (ShowRecoveryPlan(queues)) {
        case RecoveryKind::Refuse: NormalExit(kDataErrorStatus);
        case RecoveryKind::Finish: NormalExit(0);
        default: break;
        }
    } else
        ConsoleOut().WriteLn({"Keine Wiederherstellung offen: ", JournalName(), HostSuffix(JournalName())});
    OpenSource();
    CheckWholeIndex();
    CheckRecords(0, sourcePair.index.Size());
    CountingSink count(0, 0);
    MoveCounts c =
        MoveQueue({sourcePair, wandrFrom, wandrTo, Buffer()}, 0, sourcePair.index.Size(), ConsoleOut(), count);
    CountLine("Probelauf: ", c, "w\x81rden weitergeleitet", "behalten");
    NormalExit(0);
}

}  // namespace

void ResetReaddressForTests()
{
    wandrFrom = Str255();
    wandrTo = Str255();
    fromNumber = 0;
    toNumber = 0;
    sourceStem = Str255();
    destStem = Str255();
    keptStem.clear();
    sourcePair = QueuePair{};
    destPair = QueuePair{};
    keptPair = QueuePair{};
    messageBuffer = FarPtr{};
    previousExit = nullptr;
    platform::ReleaseProcessLockForTests();
}

void ReaddressRun()
{
    LoadBoxTable();
    ReadBoxSettings();
    ConsoleOut().WriteLn({"WandrPM Version 1.2 ", wandrFrom, " -> ", wandrTo});
    FormStems();
    messageBuffer = GetMem(kMessageBufferSize);
    BuildForwardLines(wandrFrom, wandrTo);
    const RunQueues queues{sourceStem.view(), destStem.view(), keptStem, wandrFrom.view(), wandrTo.view(), Buffer()};
    if (DryRun()) DryRunReport(queues);
    TakeLock();
    RefusePlantedLinks({sourceStem.view(), destStem.view(), keptStem});
    RecoverKeptOperation();
    const RecoveryResult recovered = RecoverInterruptedRun(queues);
    RefuseSharedFiles();
    NameOtherSpellings();
    OpenSource(recovered.journalLeft);
    const PairSizes dest = ProbeTarget(destPair, destStem);
    const PairSizes kept = ProbeTarget(keptPair, keptStem);
    CheckSource(dest.textBytes, kept.textBytes);
    Journal journal = JournalOfRun(dest, kept, recovered);
    WriteJournal(journal);
    std::unique_ptr<TargetMessages> there;
    if (recovered.deduplicate) there = std::make_unique<TargetMessages>(queues, dest, kept);
    if (!dest.existed) CreatePair(destPair, destStem);
    previousExit = InstallExitHandler(&WriteGatheredOnExit);
    AppendSink append;
    PassOverSink sink(append, recovered.destDone, recovered.keptDone, there.get());
    MoveCounts counts = MoveAll(sink);
    there.reset();
    CleanUp(journal);
    if (sink.PassedOver() > 0)
        ConsoleOut().WriteLn({DecStr(static_cast<std::int32_t>(sink.PassedOver())),
                              " PM waren schon in den Queues und wurden nicht noch einmal angeh\x84ngt."});
    CountLine("", counts, "weitergeleitet", "behalten");
    NormalExit(0);
}

}  // namespace wandr
