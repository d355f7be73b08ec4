// The program's start-up: every framework module once, in this fixed order.
// Always inlined, so that the start-ups are called from the program's main
// body itself (a traceback counts its frames from there).
#pragma once

#include "config/config.h"
#include "log/netlog.h"
#include "members/alias.h"
#include "members/groups.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/screen.h"
#include "framework/fatal_handler.h"
#include "runtime/io_report.h"
#include "framework/module_registry.h"
#include "runtime/range_check.h"
#include "framework/screen_disk.h"
#include "framework/dostime.h"
#include "text/text.h"

namespace wandr {

// `afterReportHandler`, when given, is called right after the start-up of
// the fatal-error handler: an exit handler it installs runs before the
// handler's report.
[[gnu::always_inline]] inline void StartAllModules(void (*afterReportHandler)() = nullptr)
{
    RangeCheckHookStartup();    // 1  run-time hook
    IoReportStartup();          // 2  I/O error reporting
    platform::ScreenStartup();  // 3  console library
    TextUtilStartup();          // 4  text utilities
    ConfigStartup();            // 5  q7Config, request file
    ModuleRegistryStartup();    // 6  system paths, ConsoleOut
    TimeStartup();              // 7  q7time
    NetDefStartup();            // 8  lnDef
    VideoStartup();             // 9  q7video,
    DiskStartup();              //    q7disk,
    EmptyModuleStartup();       //    an empty module
    UtilgStartup();             // 10 fatal-error handler, general settings
    if (afterReportHandler != nullptr) afterReportHandler();
    GroupsStartup();       // 11 q7grplo,
    EmptyModuleStartup();  //    an empty module
    AliasStartup();        // 12 alias table
    NetLogStartup();       // 13 net log on ConsoleOut
    NetNamesStartup();     // 14 NetNames settings
}

}  // namespace wandr
