// The lines a dry run shows in place of the writes it does not make. They
// go to the standard output only (the net log is not opened in a dry run).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace wandr {

// Writes the parts and CR LF to the standard output; a failed write ends
// the program with its code.
void ShowDryRun(std::initializer_list<std::string_view> parts);
// A tool that reads the installation as a dry run does, without its notes.
void SetDryRunNotesShown(bool shown);

// " (<host path>)" for a DOS name, "" when its drive is not present.
std::string HostSuffix(std::string_view dosName);

}  // namespace wandr
