// What a kept command does to the messages it takes out, by the run's own
// decision: a message sent on to the WandrTo box that a run would move now
// gets the run's three lines; any other goes unchanged. The command and the
// recovery of an interrupted one compute it alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/run_end.h"
#include "journal/kept_recovery.h"
#include "main/rewrite.h"
#include "queue/whole_pair.h"
#include "runtime/files.h"

namespace wandr {

// What a command does, as far as it depends on the configuration.
struct KeptTarget {
    KeptJournal::Action action = KeptJournal::Action::Delete;
    std::string from, to, box;  // upper-cased; box: the receiving box of Send
    std::string destStem;
    ForwardLines lines;  // the run's header lines, for a message sent to WandrTo
};

// The command's appends and the new kept pair, its lines on `report` (worded
// for a dry run with `dryRun`); `selected` are identities by `ids`, the
// destination's texts start at destTextBytes. With `numbered` the plan holds
// the identities' file after the command.
struct KeptSelection {
    const KeptIds& ids;
    const std::vector<std::uint64_t>& selected;  // ascending
    bool numbered = true;
};
[[nodiscard]] Step MakeKeptPlan(const PairBytes& kept, const KeptSelection& selection, const KeptTarget& target,
                                std::int64_t destTextBytes, TextChannel& report, bool dryRun, KeptPlan& plan);

// The journal's command recomputed, with the stamp it carried.
ReplayKept KeptReplay();

// The operator's name of why a kept message is there ("keine PM" for a
// record of another kind).
std::string ReasonText(const QueueIndexRecord& record, std::span<const std::uint8_t> text, const KeptTarget& target);

}  // namespace wandr
