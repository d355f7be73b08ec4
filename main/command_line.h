// The command line of wandrpm: what the operator asked for, or why the
// arguments cannot be used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wandr {

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    bool dryRun = false;
    bool discardJournal = false;
    // The kept mail commands: --send-kept SELECTION --to BOX, --delete-kept SELECTION.
    enum class Kept { None, Send, Delete };
    Kept kept = Kept::None;
    std::string selection;
    std::string target;
    std::string error;  // the usage error's English text (UsageError only)
};

// No argument is a normal run. --help/-h and --version win over the other
// options; an unknown option or any operand is a usage error.
CommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// Texts for the standard output (code page 437, CR LF) and the standard
// error (English, LF).
std::string HelpText();
std::string VersionText();
std::string UsageErrorText(const CommandLine& line);

}  // namespace wandr
