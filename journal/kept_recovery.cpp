// The kept commands' change and its recovery: the journal must name this
// installation's pairs; before the replacement began the destination is
// put back, after it the replacement is finished.
#include "journal/kept_recovery.h"

#include <algorithm>

#include "framework/module_registry.h"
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

bool HoldsPrefix(const std::vector<std::uint8_t>& now, std::int64_t before, const std::vector<std::uint8_t>& ours)
{
    if (static_cast<std::int64_t>(now.size()) < before) return false;
    const std::size_t extra = now.size() - static_cast<std::size_t>(before);
    return extra <= ours.size() && std::equal(now.begin() + before, now.end(), ours.begin());
}

RunStop RefuseJournal()
{
    return StopWith(kDataErrorStatus,
                    {"Journal der Behalten-Queue passt nicht zu den Queues, nichts ver\x84ndert: ", KeptJournalName()});
}

bool InRange(const FileSum& f) { return f.bytes >= 0 && f.bytes <= kMaxRecordedBytes && (f.exists || f.bytes == 0); }

// The journal names only the pairs this installation's command would touch.
bool KeptJournalFits(const KeptJournal& j)
{
    if (j.keptStem != KeptStem() || j.tempStem != KeptTempStem()) return false;
    for (const FileSum* f : {&j.keptIndex, &j.keptText, &j.newIndex, &j.newText})
        if (!InRange(*f)) return false;
    if (!j.keptIndex.exists || EndsInPartialRecord(j.keptIndex.bytes) || EndsInPartialRecord(j.newIndex.bytes))
        return false;
    if (j.destIndexBytes < 0 || j.destTextBytes < 0 || j.destIndexBytes > kMaxRecordedBytes ||
        j.destTextBytes > kMaxRecordedBytes || (!j.destExisted && (j.destIndexBytes != 0 || j.destTextBytes != 0)))
        return false;
    const auto records = static_cast<std::uint64_t>(j.keptIndex.bytes / QueueIndexRecord::kSize);
    if (j.selected.empty() || !std::is_sorted(j.selected.begin(), j.selected.end()) ||
        std::adjacent_find(j.selected.begin(), j.selected.end()) != j.selected.end() || j.selected.back() >= records)
        return false;
    if (FindBox(j.from) == 0 || FindBox(j.to) == 0) return false;
    if (j.action == KeptJournal::Action::Delete) return j.destStem.empty() && j.target.empty();
    const std::uint8_t box = FindBox(j.target);
    return box != 0 && j.destStem == QueueStem(FindBox(j.from), box).str();
}

// The destination put back as it was before the command, when it holds
// nothing but a prefix of the command's appends; `undone` false otherwise.
Step UndoDestination(const KeptJournal& j, const KeptPlan& plan, bool& undone)
{
    undone = true;
    if (j.action == KeptJournal::Action::Delete) return {};
    undone = false;
    PairBytes dest;
    if (Step end = ReadPair(j.destStem, dest)) return end;
    if (j.destExisted && (!dest.indexExists || !dest.textExists)) return {};
    if (!HoldsPrefix(dest.index, j.destIndexBytes, plan.destIndex) ||
        !HoldsPrefix(dest.text, j.destTextBytes, plan.destText))
        return {};
    undone = true;
    if (!j.destExisted) {
        if (Step end = EraseDurably(PairFileName(j.destStem, ".PAR"))) return end;
        return EraseDurably(PairFileName(j.destStem, ".DAT"));
    }
    if (Step end = CutFileTo(PairFileName(j.destStem, ".PAR"), j.destIndexBytes)) return end;
    if (Step end = CutFileTo(PairFileName(j.destStem, ".DAT"), j.destTextBytes)) return end;
    return SyncDirectory();
}

bool OldOrNewOrGone(const FileSum& now, const FileSum& old, const FileSum& fresh)
{
    return !now.exists || now == old || (fresh.exists && now == fresh);
}

Step EraseTemporaryPair()
{
    if (Step end = EraseDurably(PairFileName(KeptTempStem(), ".PAR"))) return end;
    return EraseDurably(PairFileName(KeptTempStem(), ".DAT"));
}

// Not yet replaced: the old pair is whole; the destination goes back.
Step Undo(const KeptJournal& j, const ReplayKept& replay)
{
    PairBytes kept;
    if (Step end = ReadPair(KeptStem(), kept)) return end;
    KeptPlan plan;
    if (Step end = replay(j, kept, plan)) return end;
    if (SumOf(!plan.newIndex.empty(), plan.newIndex) != j.newIndex) return RefuseJournal();
    bool undone = false;
    if (Step end = UndoDestination(j, plan, undone)) return end;
    if (!undone) return RefuseJournal();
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
    if (index == j.keptIndex && text == j.keptText) return Undo(j, replay);
    // Replacing had begun, so the appends and the new pair are durable.
    FileSum tempIndex, tempText;
    if (Step end = SumOfFile(PairFileName(KeptTempStem(), ".PAR"), tempIndex)) return end;
    if (Step end = SumOfFile(PairFileName(KeptTempStem(), ".DAT"), tempText)) return end;
    const FileSum none;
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

}  // namespace

std::string KeptStem() { return std::string(NetIOPath().view()) + std::string(kKeptPairName); }
std::string KeptTempStem() { return KeptStem() + "-NEU"; }

FileSum SumOf(bool exists, std::span<const std::uint8_t> bytes)
{
    if (!exists) return {};
    return {true, static_cast<std::int64_t>(bytes.size()), Crc32(bytes)};
}

Step KeptOperationPending(bool& pending) { return FilePresent(KeptJournalName(), pending); }

Step RecoverKeptOperation(const ReplayKept& replay)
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
    if (!journal || !KeptJournalFits(*journal)) return RefuseJournal();
    return Recover(*journal, replay);
}

Step ReplaceKeptPair(const KeptPlan& plan)
{
    if (!plan.newIndex.empty()) {
        if (Step end = EraseTemporaryPair()) return end;
        if (Step end = WriteNewFile(PairFileName(KeptTempStem(), ".DAT"), plan.newText)) return end;
        if (Step end = WriteNewFile(PairFileName(KeptTempStem(), ".PAR"), plan.newIndex)) return end;
        if (Step end = SyncDirectory()) return end;
    }
    // The old index goes first: no state holds it without its texts.
    if (Step end = EraseDurably(PairFileName(KeptStem(), ".PAR"))) return end;
    if (Step end = EraseDurably(PairFileName(KeptStem(), ".DAT"))) return end;
    if (Step end = MoveNewPairIn()) return end;
    return RemoveKeptJournal();
}

}  // namespace wandr
