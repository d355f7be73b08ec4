// Recovery at the start of a run from the journal an interrupted run left:
// undo its appends while its source is whole, finish its deletion when the
// source is partly gone, refuse anything else.
#pragma once

#include <cstdint>
#include <span>

namespace wandr {

// Does nothing without a journal. Writes one line for each recovery made;
// a refused recovery ends the program with kDataErrorStatus unless the
// operator asked to discard the journal. `buffer` is the message buffer.
void RecoverInterruptedRun(std::span<std::uint8_t> buffer);

// True when a journal waits for recovery (for the dry run).
bool RecoveryPending();

}  // namespace wandr
