// The run lock, taken by the readdressing run and the kept-mail commands.
#include "journal/run_lock.h"

#include "net/netdef.h"
#include "platform/dos_names.h"
#include "platform/file_lock.h"
#include "runtime/dry_run_notes.h"
#include "runtime/files.h"
#include "framework/module_registry.h"

namespace wandr {

// Forms the lock's name from NetIOPath on each call, so NetIOPath must be set first; the command
// that changes queues takes the lock, while the dry run only reports on it.
std::string RunLockName() { return std::string(NetIOPath().view()) + "WANDRPM.LCK"; }

Step TakeRunLock()
{
    platform::ResultCode code = 0;
    switch (platform::TakeProcessLock(RunLockName(), code)) {
    // An empty Step tests false, so RunCommand goes on only from here.
    case platform::LockResult::Taken: return {};
    case platform::LockResult::Busy:
        return Explained(
            RunStop{kLockBusyStatus, {"Ein anderer WandrPM-Lauf ist aktiv, nichts ver\x84ndert: " + RunLockName()}},
            RunLockName(), "another run holds the lock, nothing changed", "run again when it has ended");
    // Leaves the switch so that the platform's code reaches the note and the fault below.
    case platform::LockResult::Failed: break;
    }
    NoteFileFailure(RunLockName(), code);
    return IoStep(code);
}

void ShowRunLock()
{
    // Returns no Step: a held lock does not end the dry run.
    if (platform::ProcessLockHeld(RunLockName()))
        ConsoleOut().WriteLn({"Ein anderer WandrPM-Lauf ist aktiv: ", RunLockName()});
    else
        ConsoleOut().WriteLn({"Kein anderer WandrPM-Lauf aktiv: ", RunLockName(), HostSuffix(RunLockName())});
}

}  // namespace wandr
