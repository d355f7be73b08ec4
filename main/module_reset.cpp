// One reset for every module, in the order of the program's start-up.
#include "main/module_reset.h"

#include "config/config.h"
#include "log/netlog.h"
#include "members/alias.h"
#include "members/groups.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/file_lock.h"
#include "framework/fatal_handler.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "runtime/io_report.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "framework/screen_disk.h"
#include "framework/dostime.h"

namespace wandr {

// Runs each reset unconditionally and hands back no result. A module whose state outlives a run
// needs its own call here, at its place in the start-up order, or the next run in the same process
// begins with what the last one left.
void ResetAllModulesForTests()
{
    ResetRangeCheckForTests();
    ResetIoReportForTests();
    ResetConfigForTests();
    ResetModuleRegistryForTests();
    ResetClockForTests();
    ResetNetDefForTests();
    ResetScreenDiskForTests();
    ResetUtilgForTests();
    ResetGroupsForTests();
    ResetAliasForTests();
    ResetNetLogForTests();
    ResetNetNamesForTests();
    platform::ReleaseProcessLockForTests();
    ResetFilesForTests();
    // Emptied only after the modules above have been reset, while their state may still refer to
    // it.
    ResetHeapForTests();
    ResetProgramEndForTests();
    // What the command line chose: a normal run.
    SetDryRun(false);
    // A switch separate from the dry run: clearing one leaves the other as the last command line
    // set it.
    SetDiscardJournal(false);
}

}  // namespace wandr
