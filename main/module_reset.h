// Tests and fuzz harnesses: every module back to its state before start-up,
// so that one process can run the start-up and the run again and again.
#pragma once

namespace wandr {

// Closes what the modules hold open and forgets their state, in start-up
// order, then empties the heap, the exit chain and the program-end state.
void ResetAllModulesForTests();

}  // namespace wandr
