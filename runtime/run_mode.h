// How this run was asked to behave by the command line: a normal run, or a
// dry run that shows what would happen and changes no file.
#pragma once

namespace wandr {

bool DryRun();
void SetDryRun(bool on);

}  // namespace wandr
