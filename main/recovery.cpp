// Recovery from the journal: the interrupted run's appends are recomputed
// by the same move loop and compared with what the targets hold beyond
// their recorded sizes.
#include "main/recovery.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "main/exit_status.h"
#include "main/journal.h"
#include "main/mover.h"
#include "main/queue.h"
#include "main/rewrite.h"
#include "runtime/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/run_mode.h"

namespace wandr {

namespace {

struct FileNow {
    bool exists = false;
    platform::FileIdentity id;
    std::int64_t size = 0;
};

FileNow Look(const std::string& name)
{
    FileNow f;
    platform::ResultCode code = platform::IdentityOfName(name, f.id, &f.size);
    if (code == platform::kFileNotFound || code == platform::kPathNotFound) return f;
    if (code != platform::kOk) FatalExit(platform::ExitCodeOf(code));
    f.exists = true;
    return f;
}

// One target pair during the comparison: what it held before the run and
// what it holds now; the bytes beyond must be a prefix of the recomputed ones.
class TargetCompare {
public:
    TargetCompare(const std::string& stem, const PairBefore& before) : stem_(stem), before_(before)
    {
        const FileNow index = Look(PairFileName(stem, ".PAR"));
        const FileNow text = Look(PairFileName(stem, ".DAT"));
        indexNow_ = index.size;
        textNow_ = text.size;
        if (before.existed) {
            usable_ = index.exists && text.exists && index.size >= before.indexBytes && text.size >= before.textBytes;
        } else {
            indexNow_ = index.exists ? index.size : 0;
            textNow_ = text.exists ? text.size : 0;
        }
        if (usable_ && indexNow_ > before_.indexBytes) Open(index_, ".PAR");
        if (usable_ && textNow_ > before_.textBytes) Open(text_, ".DAT");
    }
    ~TargetCompare()
    {
        if (index_.IsOpen()) index_.Close();
        if (text_.IsOpen()) text_.Close();
    }

    void Take(QueueIndexRecord& record, std::span<const std::uint8_t> text)
    {
        record.textOffset = static_cast<std::int32_t>(before_.textBytes + textDone_);
        Compare(text_, before_.textBytes + textDone_, textNow_, text);
        textDone_ += static_cast<std::int64_t>(text.size());
        const QueueIndexRecord::Bytes bytes = record.Encode();
        Compare(index_, before_.indexBytes + indexDone_, indexNow_, bytes);
        indexDone_ += static_cast<std::int64_t>(bytes.size());
    }

    // The target beyond its recorded sizes holds only a prefix of the recomputed appends.
    bool Matches() const
    {
        return usable_ && same_ && indexNow_ - before_.indexBytes <= indexDone_ &&
               textNow_ - before_.textBytes <= textDone_;
    }

    // Puts the pair back as it was before the run, durably.
    void CutBack()
    {
        if (index_.IsOpen()) index_.Close();
        if (text_.IsOpen()) text_.Close();
        if (!before_.existed) {
            EraseIfPresent(PairFileName(stem_, ".PAR"));
            EraseIfPresent(PairFileName(stem_, ".DAT"));
            return;
        }
        CutFile(".PAR", before_.indexBytes);
        CutFile(".DAT", before_.textBytes);
    }

private:
    void Open(BinaryFile& file, const char* extension)
    {
        file.Assign(PairFileName(stem_, extension));
        file.Reset(1);
    }

    void Compare(BinaryFile& file, std::int64_t at, std::int64_t size, std::span<const std::uint8_t> expected)
    {
        if (!same_ || at >= size) return;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(expected.size())));
        std::vector<std::uint8_t> actual(n);
        file.Seek(at);
        file.Read(actual);
        same_ = std::equal(actual.begin(), actual.end(), expected.begin());
    }

    void CutFile(const char* extension, std::int64_t size)
    {
        BinaryFile file;
        file.Assign(PairFileName(stem_, extension));
        file.Reset(1);
        file.Seek(size);
        if (platform::ResultCode code = platform::TruncateFile(file.HostHandle()); code != platform::kOk)
            FatalExit(platform::ExitCodeOf(code));
        file.Sync();
        file.Close();
    }

    std::string stem_;
    PairBefore before_;
    std::int64_t indexNow_ = 0, textNow_ = 0;
    std::int64_t indexDone_ = 0, textDone_ = 0;
    bool usable_ = true;
    bool same_ = true;
    BinaryFile index_, text_;
};

class CompareSink : public MoveSink {
public:
    CompareSink(TargetCompare& dest, TargetCompare& kept) : dest_(dest), kept_(kept) {}
    void Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text) override
    {
        (target == Target::Destination ? dest_ : kept_).Take(record, text);
    }

private:
    TargetCompare& dest_;
    TargetCompare& kept_;
};

void Line(std::initializer_list<std::string_view> items) { ConsoleOut().WriteLn(items); }

enum class SourceState { Whole, PartlyDeleted, Changed };

SourceState SourceStateOf(const Journal& j)
{
    const FileNow index = Look(PairFileName(j.sourceStem, ".PAR"));
    const FileNow text = Look(PairFileName(j.sourceStem, ".DAT"));
    const bool indexOurs = index.exists && index.id == j.sourceIndexId;
    const bool textOurs = text.exists && text.id == j.sourceTextId;
    if (indexOurs && textOurs && index.size >= j.sourceIndexBytes && text.size >= j.sourceTextBytes)
        return SourceState::Whole;
    if ((index.exists && !indexOurs) || (text.exists && !textOurs)) return SourceState::Changed;
    return index.exists && text.exists ? SourceState::Changed : SourceState::PartlyDeleted;
}

// Undoes the interrupted run's appends; false when the targets hold other bytes.
bool UndoAppends(const Journal& j, std::span<std::uint8_t> buffer)
{
    TargetCompare dest(j.destStem, j.dest);
    TargetCompare kept(j.keptStem, j.kept);
    QueuePair source;
    if (!OpenPairForReading(source, j.sourceStem)) FatalExit(static_cast<std::uint8_t>(platform::kAccessDenied));
    RestoreForwardLines(j.forwardLine, j.from, j.to);
    CompareSink sink(dest, kept);
    MoveQueue({source, j.from, j.to, buffer}, 0, source.index.Size(), DiscardChannel(), sink);
    source.text.Close();
    source.index.Close();
    if (!dest.Matches() || !kept.Matches()) return false;
    dest.CutBack();
    kept.CutBack();
    SyncQueueDirectory(PairFileName(j.destStem, ".PAR"));
    return true;
}

// A target left empty is deleted, as the end of a run deletes it.
void EraseIfEmpty(const std::string& stem)
{
    const FileNow index = Look(PairFileName(stem, ".PAR"));
    if (index.exists && index.size > 0) return;
    EraseIfPresent(PairFileName(stem, ".PAR"));
    EraseIfPresent(PairFileName(stem, ".DAT"));
}

void FinishDeletion(const Journal& j)
{
    EraseIfPresent(PairFileName(j.sourceStem, ".DAT"));
    EraseIfPresent(PairFileName(j.sourceStem, ".PAR"));
    SyncQueueDirectory(PairFileName(j.sourceStem, ".PAR"));
    EraseIfEmpty(j.destStem);
    EraseIfEmpty(j.keptStem);
    SyncQueueDirectory(PairFileName(j.destStem, ".PAR"));
}

void Refuse()
{
    if (DiscardJournal()) {
        RemoveJournal();
        Line({"Journal verworfen, die Queues bleiben, wie sie sind: ", JournalName()});
        return;
    }
    Line({"Unterbrochener Lauf nicht wiederherstellbar, nichts ver\x84ndert: ", JournalName()});
    Line({"Nach Pr\x81"
          "fung der Queues: wandrpm --discard-journal"});
    NormalExit(kDataErrorStatus);
}

}  // namespace

bool RecoveryPending() { return JournalExists(); }

void RecoverInterruptedRun(std::span<std::uint8_t> buffer)
{
    if (!JournalExists()) return;
    const std::optional<Journal> journal = ReadJournal();
    if (!journal) {
        // Torn while it was written: no queue had been touched yet.
        RemoveJournal();
        Line({"Unvollst\x84ndiges Journal verworfen: ", JournalName()});
        return;
    }
    switch (SourceStateOf(*journal)) {
    case SourceState::Whole:
        if (!UndoAppends(*journal, buffer)) return Refuse();
        RemoveJournal();
        Line({"Unterbrochener Lauf zur\x81"
              "ckgenommen, die Queue wird neu bearbeitet."});
        return;
    case SourceState::PartlyDeleted:
        FinishDeletion(*journal);
        RemoveJournal();
        Line({"Unterbrochener Lauf abgeschlossen, Quell-Queue gel\x94scht."});
        return;
    case SourceState::Changed: return Refuse();
    }
}

}  // namespace wandr
