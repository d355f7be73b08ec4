// How this run was asked to behave by the command line: a normal run, or a
// dry run that shows what would happen and changes no file.
#pragma once

namespace wandr {

bool DryRun();
void SetDryRun(bool on);

// The operator asked to throw away the journal of an interrupted run.
void SetDiscardJournal(bool on);
bool DiscardJournal();

}  // namespace wandr
