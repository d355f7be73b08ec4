// The run lock NetIOPath + "WANDRPM.LCK": one run or kept-mail command of
// the program at a time, released by the kernel however the process ends.
#pragma once

#include <string>

namespace wandr {

std::string RunLockName();
// Takes the lock without waiting. Held by another process: the line and
// the end with kLockBusyStatus; any other failure is a fatal end naming it.
void TakeRunLock();
// The dry run's line: whether another process holds it.
void ShowRunLock();

}  // namespace wandr
