// The run mode chosen on the command line.
#include "runtime/run_mode.h"

namespace wandr {

namespace {
bool dryRun = false;
bool discardJournal = false;
}  // namespace

bool DryRun() { return dryRun; }
void SetDryRun(bool on) { dryRun = on; }
bool DiscardJournal() { return discardJournal; }
void SetDiscardJournal(bool on) { discardJournal = on; }

}  // namespace wandr
