// How this run was asked to behave by the command line: a normal run, or a
// dry run that shows what would happen and changes no file.
#pragma once

namespace wandr {

bool DryRun();
void SetDryRun(bool on);
// After the operator looked at a refused recovery: keep the queues as they
// are and discard the journal of the interrupted run.
bool DiscardJournal();
void SetDiscardJournal(bool on);

}  // namespace wandr
