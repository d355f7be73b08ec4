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
#include "journal/kept_pair.h"
#include "queue/kept_ids.h"
#include "queue/queue_record.h"
#include "runtime/files.h"

namespace wandr {

// What a kept journal must name: the configured boxes.
struct KeptExpectation {
    std::string_view from, to;  // upper-cased WandrFrom and WandrTo
    std::uint8_t fromNumber = 0;
};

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
