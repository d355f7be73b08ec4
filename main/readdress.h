// The readdressing run: moves every personal message of the WandrFrom queue
// into the WandrTo queue with a rewritten header, then deletes the source.
#pragma once

namespace wandr {

[[noreturn]] void ReaddressRun();
// Tests: the run's state as before its first run, its files closed and the
// run lock given up.
void ResetReaddressForTests();

}  // namespace wandr
