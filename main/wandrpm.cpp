// WandrPM: moves the personal messages queued for one neighbour box into
// the queue of another. The framework modules start once each, in this
// fixed order; then the readdressing run ends the program.
#include "config/config.h"
#include "log/netlog.h"
#include "main/readdress.h"
#include "members/alias.h"
#include "members/groups.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/screen.h"
#include "runtime/fatal_handler.h"
#include "runtime/io_report.h"
#include "runtime/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "runtime/screen_disk.h"
#include "util/dostime.h"
#include "util/text.h"

#include <string_view>

int main(int argc, char** argv)
{
    using namespace wandr;
    MarkProgramBody();
    // After the operator looked at a refused recovery.
    if (argc == 2 && std::string_view(argv[1]) == "--discard-journal") SetDiscardJournal(true);

    RangeCheckHookStartup();     // 1  run-time hook
    IoReportStartup();           // 2  I/O error reporting
    platform::ScreenStartup();   // 3  console library
    TextUtilStartup();           // 4  text utilities
    ConfigStartup();             // 5  q7Config, request file
    ModuleRegistryStartup();     // 6  system paths, ConsoleOut
    TimeStartup();               // 7  q7time
    NetDefStartup();             // 8  lnDef
    VideoStartup();              // 9  q7video,
    DiskStartup();               //    q7disk,
    EmptyModuleStartup();        //    an empty module
    UtilgStartup();              // 10 fatal-error handler, general settings
    GroupsStartup();             // 11 q7grplo,
    EmptyModuleStartup();        //    an empty module
    AliasStartup();              // 12 alias table
    NetLogStartup();             // 13 net log on ConsoleOut
    NetNamesStartup();           // 14 NetNames settings

    ReaddressRun();
}
