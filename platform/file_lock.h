// An exclusive lock on a file that the kernel releases when the process
// ends, however it ends: one run of the program at a time.
#pragma once

#include <string_view>

#include "platform/dos_files.h"

namespace wandr::platform {

enum class LockResult { Taken, Busy, Failed };

// Opens (creating it when missing) and locks the named file without
// waiting. The lock is held until the process ends; `code` receives the
// result code of a failure.
[[nodiscard]] LockResult TakeProcessLock(std::string_view dosName, ResultCode& code);
// True when another process holds the lock on the named file; changes and
// creates nothing.
[[nodiscard]] bool ProcessLockHeld(std::string_view dosName);
// Tests that run the program in-process again: gives the lock up.
void ReleaseProcessLockForTests();

}  // namespace wandr::platform
