// Start-up of q7Config and the request file: the listing of every request,
// grouped by requesting module, with the files read and module headings.
#include <string>

#include "config/config.h"
#include "config/config_internal.h"
#include "platform/host.h"
#include "runtime/dry_run_notes.h"
#include "runtime/files.h"
#include "runtime/program_end.h"
#include "runtime/run_mode.h"

namespace wandr {

namespace config_detail {

namespace {

// CreateRequestFile opens this channel and raises requestFileOpen. Writers reached through a
// request test that flag first, because a dry run or ConfigRequestFile set to FALSE leaves the
// channel unopened.
TextChannel requestFile;
bool requestFileOpen = false;
Requester lastRequester = Requester::None;
bool verbose = false;
ExitHandler previousExitHandler = nullptr;

// The separator is 39 characters wide, the same as a title line built by ConfigHeading.
const std::string kSeparator = "; " + std::string(37, '-');
const std::string kHeadingRule = ";" + std::string(37, '-');

// Runs at the program's end (last of all handlers): every line reaches the file.
void CloseRequestFile()
{
    // The earlier handler goes back to the head of the chain before the open test, so the chain
    // continues even with nothing to close.
    SetExitChainHead(previousExitHandler);
    if (!requestFileOpen) return;
    requestFileOpen = false;
    requestFile.Close();
}

std::string RequestFileName()
{
    const std::string program = platform::ProgramPath();
    // Replaces the last three characters: a path ending in PROG.EXE gives PROG.Req. A path shorter
    // than three characters gives just Req.
    return program.substr(0, program.size() < 3 ? 0 : program.size() - 3) + "Req";
}

void CreateRequestFile()
{
    requestFile.Assign(RequestFileName());
    requestFile.Rewrite();
    requestFileOpen = true;
    previousExitHandler = InstallExitHandler(&CloseRequestFile);
}

}  // namespace

bool RequestFileOpen() { return requestFileOpen; }
TextChannel& RequestFile() { return requestFile; }

void NoteRequester(Requester who)
{
    // lastRequester moves on even while the file is closed. The q7Config request made before the
    // file is created therefore keeps a separator from becoming its first line.
    if (who != lastRequester && requestFileOpen) requestFile.WriteLn({kSeparator});
    lastRequester = who;
}

void ResetRequestFile()
{
    if (requestFileOpen) {
        (void)requestFile.Close(Check::Off);
    }
    requestFile.Clear();
    requestFileOpen = false;
    lastRequester = Requester::None;
    verbose = false;
    previousExitHandler = nullptr;
}

}  // namespace config_detail

namespace config_detail {
namespace {

// A dry run names the files it read and the request file it leaves alone.
void ShowConfigFiles()
{
    auto show = [](const FileRecord& slot) {
        // A slot can hold a message instead of a bare path; its ending tells the two apart, and
        // only a path gets a host suffix.
        const bool missing = slot.view().ends_with(" nicht gefunden");
        ShowDryRun({"Config-Datei ", slot.view(), missing ? "" : HostSuffix(slot.view())});
    };
    for (int slot = 0; slot <= FileCount(); ++slot) show(ConfigFileSlot(slot));
    for (int slot = 1; slot <= IncludeCount(); ++slot) show(IncludeSlot(slot));
}

void ShowRequestFile(bool requestFileWanted)
{
    const std::string name = RequestFileName();
    ShowDryRun({"Request-File ", name, HostSuffix(name),
                requestFileWanted ? " w\x81rde geschrieben." : " wird nicht geschrieben (ConfigRequestFile)."});
}

}  // namespace
}  // namespace config_detail

void ConfigStartup()
{
    using namespace config_detail;
    ResetLoader();
    requestFileOpen = false;
    lastRequester = Requester::None;
    if (DryRun()) ShowDryRun({"Probelauf: keine Datei wird ge\x84ndert, kein Verzeichnis angelegt."});
    LoadConfigFiles();

    if (DryRun()) {
        ShowConfigFiles();
        ShowRequestFile(ConfigBool(Requester::q7Config, "ConfigRequestFile", true));
    } else if (ConfigBool(Requester::q7Config, "ConfigRequestFile", true)) {
        CreateRequestFile();
        // The result is dropped; the call is made for its line in the listing.
        ConfigString(Requester::q7Config, 255, "ConfigFile", "");
        for (int slot = 0; slot <= FileCount(); ++slot)
            requestFile.WriteLn({";*** File ", ConfigFileSlot(slot).view()});
        for (int slot = 1; slot <= IncludeCount(); ++slot)
            requestFile.WriteLn({";*** Include ", IncludeSlot(slot).view()});
        // Asked a second time, now with the file open, so that the setting appears in the listing
        // too.
        ConfigBool(Requester::q7Config, "ConfigRequestFile", true);
    }
    verbose = ConfigBool(Requester::q7Config, "ConfigVerbose", false);
}

void ConfigHeading(Requester who, std::string_view title)
{
    using namespace config_detail;
    // An empty name looks nothing up; it only notes the requester, which writes the separator when
    // the module changes.
    FindVariable(who, "");
    if (!requestFileOpen) return;
    const std::string_view t = title.substr(0, 37);
    requestFile.WriteLn({";"});
    // Rule, title and closing dash add up to 39 characters: a title of 10 leaves 28 of the rule,
    // one of 37 leaves only the semicolon.
    requestFile.WriteLn({std::string_view(kHeadingRule).substr(0, 38 - t.size()), t, "-"});
}

bool ConfigVerbose() { return config_detail::verbose; }

void ResetConfigForTests()
{
    config_detail::ResetRequestFile();
    config_detail::ResetLoader();
    config_detail::ResetStore();
}

}  // namespace wandr
