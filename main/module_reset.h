// Tests and fuzz harnesses: every module back to its state before start-up,
// so that one process can run the start-up and the run again and again.
#pragma once

namespace wandr {

// Closes what the modules hold open and forgets their state, in start-up
// order, then empties the heap, the exit chain and the program-end state and
// sets the run mode back to a normal run. The readdressing run's own state
// is not among them.
void ResetAllModulesForTests();

}  // namespace wandr
