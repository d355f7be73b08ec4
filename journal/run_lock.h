// The run lock NetIOPath + "WANDRPM.LCK": one run or kept-mail command of
// the program at a time, released by the kernel however the process ends.
#pragma once

#include <optional>
#include <string>

#include "framework/run_end.h"

namespace wandr {

std::string RunLockName();
// Takes the lock without waiting. Held by another process: the stop with
// its line and kLockBusyStatus; any other failure is the fault naming it.
[[nodiscard]] Step TakeRunLock();
// The dry run's line: whether another process holds it.
void ShowRunLock();

}  // namespace wandr
