// WandrPM: moves the personal messages queued for one neighbour box into
// the queue of another. The framework modules start once each, in this
// fixed order; then the readdressing run ends the program.
#include <cstdint>
#include <string_view>
#include <vector>

#include "main/command_line.h"
#include "runtime/exit_status.h"
#include "kept/kept_mail.h"
#include "main/readdress.h"
#include "main/startup.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "runtime/program_end.h"
#include "runtime/run_mode.h"

namespace {

using namespace wandr;

KeptCommand keptCommand;
bool keptAsked = false;

// The command line is settled before anything else: --help, --version and
// a usage error touch no file. A failed write of the help ends with its code.
void ApplyCommandLine(int argc, char** argv)
{
    const CommandLine line = ParseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    switch (line.action) {
    case CommandLine::Action::Help: NormalExit(static_cast<std::uint8_t>(platform::WriteStdout(HelpText())));
    case CommandLine::Action::Version: NormalExit(static_cast<std::uint8_t>(platform::WriteStdout(VersionText())));
    case CommandLine::Action::UsageError: platform::WriteStderr(UsageErrorText(line)); NormalExit(kUsageStatus);
    case CommandLine::Action::Run: break;
    }
    SetDryRun(line.dryRun);
    SetDiscardJournal(line.discardJournal);
    if (line.kept != CommandLine::Kept::None) {
        keptCommand.action =
            line.kept == CommandLine::Kept::Send ? KeptCommand::Action::Send : KeptCommand::Action::Delete;
        keptCommand.selection = line.selection;
        keptCommand.target = line.target;
        keptAsked = true;
    }
}

// Without drive C: every name would land somewhere on the host; stop first.
void RequireDriveC()
{
    if (platform::DriveRoot('C')) return;
    (void)platform::WriteStdout("DOSDRIVE_C nicht gesetzt: Laufwerk C: hat kein Verzeichnis.\r\n");
    platform::WriteStderr("wandrpm: DOSDRIVE_C is not set (the host directory of drive C:)\n");
    NormalExit(kConfigErrorStatus);
}

}  // namespace

int main(int argc, char** argv)
{
    MarkProgramBody();
    ApplyCommandLine(argc, argv);
    RequireDriveC();
    StartAllModules();
    if (keptAsked) KeptMailRun(keptCommand);
    ReaddressRun();
}
