// Dry-run lines on the standard output.
#include "runtime/dry_run_notes.h"

#include <string>

#include "platform/dos_names.h"
#include "platform/host.h"
#include "runtime/program_end.h"

namespace wandr {

namespace {
// Joins the pieces of a line and writes it to the standard output, unless the switch kept here,
// which starts on, has been turned off.
bool notesShown = true;
}  // namespace

void SetDryRunNotesShown(bool shown) { notesShown = shown; }

void ShowDryRun(std::initializer_list<std::string_view> parts)
{
    if (!notesShown) return;
    // Gathered first, so that the whole line goes out in one write.
    std::string line;
    for (const std::string_view p : parts) line += p;
    line += "\r\n";
    if (const platform::ResultCode code = platform::WriteStdout(line)) FatalExit(platform::ExitCodeOf(code));
}

std::string HostSuffix(std::string_view dosName)
{
    const std::string host = platform::DisplayHostPath(dosName);
    return host.empty() ? "" : " (" + host + ")";
}

}  // namespace wandr
