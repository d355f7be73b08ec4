// The kept commands' journaled change: the kept pair replaced by a new one
// under a temporary stem, the messages taken out appended to a destination,
// and the recovery of a command that was interrupted.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "framework/run_end.h"
#include "journal/kept_journal.h"
#include "queue/whole_pair.h"

namespace wandr {

// What a command appends to the destination and what stays in the kept pair.
struct KeptPlan {
    std::vector<std::uint8_t> destIndex, destText;
    std::vector<std::uint8_t> newIndex, newText;
    std::int64_t taken = 0, stays = 0;
};

// The journal's command recomputed on the kept pair as it was before it.
using ReplayKept = std::function<Step(const KeptJournal& journal, const PairBytes& kept, KeptPlan& plan)>;

std::string KeptStem();      // NetIOPath + the kept pair's name
std::string KeptTempStem();  // the new kept pair's stem while it is written

FileSum SumOf(bool exists, std::span<const std::uint8_t> bytes);

// Undoes or finishes an interrupted kept command from its journal; does
// nothing without one. Call right after the run lock is taken. A journal
// that does not fit the kept pair is the stop with kDataErrorStatus.
[[nodiscard]] Step RecoverKeptOperation(const ReplayKept& replay);
// Whether a kept command's journal waits for recovery (for the dry run).
[[nodiscard]] Step KeptOperationPending(bool& pending);

// The new kept pair under its temporary stem, then in place of the old one.
[[nodiscard]] Step ReplaceKeptPair(const KeptPlan& plan);

}  // namespace wandr
