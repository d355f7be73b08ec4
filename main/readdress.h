// The readdressing run: moves every personal message of the WandrFrom queue
// into the WandrTo queue with a rewritten header, then deletes the source.
#pragma once

#include "framework/run_end.h"

namespace wandr {

[[noreturn]] void ReaddressRun();

// What the recovery would do now with the pending journals (the kept
// command's and the run's), in the dry run's lines; changes nothing. A
// journal the run would refuse is the stop with 65.
[[nodiscard]] Step ShowJournalVerdicts();

}  // namespace wandr
