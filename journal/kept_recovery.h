// The kept commands' journaled change: the messages taken out appended to a
// destination, the kept pair replaced by a new one written under a
// temporary stem, and the recovery of a command that was interrupted. The
// journal is checked, and the destination compared, by the rules of the
// run's own recovery (journal/change.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/run_end.h"
#include "journal/kept_journal.h"
#include "queue/kept_ids.h"
#include "queue/queue_record.h"
#include "runtime/files.h"

namespace wandr {

// A kept message's text as a walk read it.
struct KeptText {
    std::span<const std::uint8_t> bytes;
};

// One kept message as a walk over the kept pair meets it, in file order.
class KeptVisitor {
public:
    virtual ~KeptVisitor() = default;
    // A message that stays as it is; no text when it lies outside the text
    // file, or when the visitor wants none.
    [[nodiscard]] virtual Step Stays(const QueueIndexRecord& record, const std::optional<KeptText>& text,
                                     std::uint64_t id) = 0;
    // Whether Stays needs the texts; without, the walk reads only those taken.
    virtual bool WantsStayingTexts() const { return false; }
    // A message taken out: for a send, the record and text the destination gets.
    [[nodiscard]] virtual Step Taken(const QueueIndexRecord& out, std::span<const std::uint8_t> text,
                                     std::uint64_t id) = 0;
};

// The journal's command walked again on the kept pair as it was before it.
using ReplayKept = std::function<Step(const KeptJournal& journal, const KeptIds& ids, KeptVisitor& visitor)>;

// The new kept pair a walk makes, written under the temporary stem or only
// summed, the destination's offsets checked: what a journal records.
class NewKeptPair : public KeptVisitor {
public:
    // `records` of the old pair, numbered by `ids`; the destination's texts
    // start at destTextBytes; `numbered`: the identities' file is made.
    // Without `sumTexts` the texts' CRC-32 is the caller's (text.crc 0).
    NewKeptPair(const KeptIds& ids, std::int64_t records, std::int64_t destTextBytes, bool write, bool numbered,
                bool sumTexts = true);
    Step Stays(const QueueIndexRecord& record, const std::optional<KeptText>& text, std::uint64_t id) override;
    bool WantsStayingTexts() const override { return true; }
    Step Taken(const QueueIndexRecord& out, std::span<const std::uint8_t> text, std::uint64_t id) override;
    // The rest written and everything synced, the identities' file made.
    [[nodiscard]] Step Finish();

    FileSum index, text, ids;  // the new pair (not existing when nothing stays)
    std::int64_t taken = 0, stays = 0;
    bool offsetOverflow = false;       // a text would begin at 2^31 or beyond
    std::vector<IdRange> takenRanges;  // the identities taken out

private:
    Step Flush();

    const KeptIds& before_;
    std::int64_t records_;
    std::int64_t destEnd_;
    bool write_, numbered_, sumTexts_;
    bool lastTaken_ = false;
    std::vector<std::uint8_t> indexBlock_, textBlock_, idsBlock_;
    std::uint32_t idsCrc_ = 0;
    BinaryFile indexFile_, textFile_, idsFile_;
};

// The kept pair as it is, read a block at a time: what a command checks
// before it changes anything and what a journal records of it.
struct KeptPairState {
    bool indexExists = false;
    bool textSummed = false;  // text holds the text file's sum
    std::int64_t records = 0;
    bool partialRecord = false;
    bool textOutside = false;        // a record's text lies outside the text file
    FileSum index, text, idsFile;    // the files' sums
    std::optional<KeptIds> numbers;  // none: the identities do not belong to the index
};
// Without `sumText` the text file's sum is left to the caller's walk.
[[nodiscard]] Step LookAtKeptPair(KeptPairState& state, bool sumText = true);
// The kept text file's sum, and the new one's, read a block at a time.
[[nodiscard]] Step SumOfKeptText(FileSum& sum);
[[nodiscard]] Step SumOfNewKeptText(FileSum& sum);
// Removes what a command left under the temporary stem, durably.
[[nodiscard]] Step EraseTemporaryKeptPair();

// What a kept journal must name: the configured boxes.
struct KeptExpectation {
    std::string_view from, to;  // upper-cased WandrFrom and WandrTo
    std::uint8_t fromNumber = 0;
};

FileSum SumOf(bool exists, std::span<const std::uint8_t> bytes);

// Empty when the journal names only what this installation's command would
// touch (the kept pair and its temporary, the configured boxes, a target
// box of the box table and its queue); else the reason, a line fragment.
std::string_view KeptJournalMisfit(const KeptJournal& journal, const KeptExpectation& boxes);

// What the recovery of a pending kept command would do, decided before
// anything is changed.
enum class KeptRecoveryKind {
    None,      // no kept journal
    Refuse,    // it does not fit, or the queues contradict it
    Undo,      // only the command's appends at the destination: cut back
    Complete,  // another writer's records behind ours: the rest behind them
    Finish,    // the appends were durable: the new pair put in place
};

struct KeptRecoveryPlan {
    KeptRecoveryKind kind = KeptRecoveryKind::None;
    std::string_view misfit;          // Refuse: why
    std::vector<std::string> detail;  // Refuse: what the journal records against what is found
    bool temporaryLeft = false;       // a journal temporary of an interrupted write
    KeptJournal journal;
    KeptIds ids;                                     // Undo, Complete: of the old pair
    std::int64_t records = 0;                        // Complete: of the old pair
    std::int64_t matched = 0;                        // Complete: appends of ours at the destination
    bool oldIndexLeft = false, oldTextLeft = false;  // Finish: old files still there
};

// Reads the kept journal and the pairs; changes nothing. A link at a name
// the recovery would change is the refusal with 73.
[[nodiscard]] Step PlanKeptRecovery(const KeptExpectation& boxes, const ReplayKept& replay, KeptRecoveryPlan& plan);
// The dry run's lines about a pending kept recovery; what it would do. A
// recovery that would be refused is the dry run's end with 65.
[[nodiscard]] Step ShowKeptRecoveryPlan(const KeptExpectation& boxes, const ReplayKept& replay, KeptRecoveryKind& kind);

// The kept pair, its temporary pair and its journals under the names this
// program used before are renamed to the present ones, once, each rename
// durable; a link at an old name is the refusal with 73, a file under both
// names the refusal with 65. With `preview` nothing is renamed: the lines
// say what would be, and the names are the old ones for what follows.
[[nodiscard]] Step TakeOverOldKeptPair(bool preview);

// Undoes or finishes an interrupted kept command from its journal; does
// nothing without one. Call right after the run lock is taken. A journal
// that does not fit is the stop with kDataErrorStatus and its reason.
[[nodiscard]] Step RecoverKeptOperation(const KeptExpectation& boxes, const ReplayKept& replay);
// Whether a kept command's journal waits for recovery (for the dry run).
[[nodiscard]] Step KeptOperationPending(bool& pending);

// The command's change once its journal is written: the appends from the
// `first` on at the destination's ends (texts durable before the records
// that name them), the new kept pair (written again unless `newPairWritten`),
// the journal saying so, then the new pair in place of the old one.
[[nodiscard]] Step CarryOutKeptChange(KeptJournal& journal, const KeptIds& ids, const ReplayKept& replay,
                                      std::int64_t first, bool newPairWritten);

}  // namespace wandr
