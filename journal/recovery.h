// Recovery at the start of a run from the journal an interrupted run left.
// The journal is a claim: it must fit this run, and what it says is checked
// against the bytes of the queues before anything is changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "framework/run_end.h"
#include "journal/journal.h"
#include "journal/move_sink.h"
#include "queue/queue.h"

namespace wandr {

// The interrupted run's move recomputed: the records [0, records) of the
// opened source, as the journal's run moved them, handed to the sink.
using ReplayMove = std::function<Step(const Journal& journal, QueuePair& source, std::int64_t records, MoveSink& sink)>;

// The queues and box names this run forms from its own configuration, and
// the run's move, which the recovery recomputes.
struct RunQueues {
    std::string_view sourceStem, destStem, keptStem, from, to;
    ReplayMove replay;
    std::string_view takenStem;  // the source's private name
};

// Where the source lies now: under its private name once a run has begun
// to take it there (the next queue may lie under the old name), else under
// its own name.
[[nodiscard]] Step SourceStemNow(std::string_view sourceStem, std::string_view takenStem, std::string& stem);
// Takes the source pair to its private name: the index first, so that a
// record the mailbox software appends after it starts a new queue. A new
// index under the old name whose texts went with the old text file gets
// that file back under the old name (a second name of it): the new queue
// is whole. The directory is synced.
[[nodiscard]] Step TakeSource(std::string_view sourceStem, std::string_view takenStem);
// The same for a take an interrupted run left half done; nothing when
// there was none.
[[nodiscard]] Step FinishTakingSource(std::string_view sourceStem, std::string_view takenStem);

enum class RecoveryKind {
    None,      // no journal
    Refuse,    // the journal does not fit or the queues contradict it
    CutBack,   // the targets beyond their recorded sizes hold only our appends: cut them
    Continue,  // our appends are followed by another writer's records: keep, go on after them
    Finish,    // the appends were durable: finish the source's deletion
};

// The messages of the targets (records and texts) from their start up to
// given sizes, by content, so that a move can pass over a message that is
// already there instead of appending it again.
class TargetMessages {
public:
    // Reads the targets' messages; `loaded` holds what was read so far.
    [[nodiscard]] static Step Load(RunQueues queues, const PairSizes& dest, const PairSizes& kept,
                                   std::unique_ptr<TargetMessages>& loaded);
    ~TargetMessages();
    TargetMessages(const TargetMessages&) = delete;
    TargetMessages& operator=(const TargetMessages&) = delete;
    // `found` true (and the message counted as found, once) when the target holds it.
    [[nodiscard]] Step Consume(Target target, const QueueIndexRecord& record, std::span<const std::uint8_t> text,
                               bool& found);
    // Closes the text files it reads from.
    [[nodiscard]] Step Close();

private:
    TargetMessages();
    struct Index;
    std::unique_ptr<Index> index_;
};

// What finishing an interrupted run does with the source.
enum class SourceFinish {
    Delete,      // the recorded source: deleted, index first
    DeleteText,  // its index already gone: the recorded text file goes too
    MoveRest,    // records were appended to it since: the run moves them
    Keep,        // another queue under its name: it stays for the run
};

// What the recovery decided, before it changes anything.
struct RecoveryPlan {
    RecoveryKind kind = RecoveryKind::None;
    bool temporaryLeft = false;       // a journal temporary of an interrupted write
    std::string_view misfit;          // Refuse: why, when the journal itself does not fit
    std::vector<std::string> detail;  // Refuse: what the journal records against what is found
    Journal journal;
    std::int64_t destDone = 0, keptDone = 0;  // messages already in the targets
    bool destForeign = false, keptForeign = false;
    SourceFinish finish = SourceFinish::Delete;  // Finish
    std::string sourceStem;                      // where the recorded source lies now
};

// Reads the journal and the queues; changes nothing.
[[nodiscard]] Step PlanRecovery(const RunQueues& queues, RecoveryPlan& plan);

// How the run goes on after the recovery.
struct RecoveryResult {
    std::int64_t destDone = 0, keptDone = 0;  // the first messages of each target to pass over
    std::int64_t sourceFirst = 0;             // the source's first records, moved already
    bool deduplicate = false;                 // pass over every message the targets already hold
    bool journalLeft = false;                 // the interrupted run's journal, until the run replaces it
};

// Carries the plan out, writing one line for each step. A refused recovery
// hands back its stop (kDataErrorStatus) unless the operator asked to
// discard the journal, which then makes the run pass over every message the
// targets already hold.
[[nodiscard]] Step RecoverInterruptedRun(const RunQueues& queues, RecoveryResult& result);

// The dry run's lines about a pending recovery; what it would do and how
// the run would go on after it.
[[nodiscard]] Step ShowRecoveryPlan(const RunQueues& queues, RecoveryKind& kind, RecoveryResult& goesOn);

// Passes over messages an earlier run put into the targets already: the
// first destDone and keptDone of each target, then those `there` holds.
class PassOverSink : public MoveSink {
public:
    PassOverSink(MoveSink& next, std::int64_t destDone, std::int64_t keptDone, TargetMessages* there)
        : next_(next), left_{destDone, keptDone}, there_(there)
    {
    }
    Step Take(Target target, QueueIndexRecord& record, std::span<const std::uint8_t> text) override;
    std::int64_t PassedOver() const { return passed_; }

private:
    MoveSink& next_;
    std::int64_t left_[2];
    TargetMessages* there_;
    std::int64_t passed_ = 0;
};

}  // namespace wandr
