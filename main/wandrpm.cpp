// WandrPM: moves the personal messages queued for one neighbour box into
// the queue of another. The framework modules start once each, in a fixed
// order; then the readdressing run ends the program.
#include <string_view>

#include "main/readdress.h"
#include "main/startup.h"
#include "runtime/program_end.h"
#include "runtime/run_mode.h"

int main(int argc, char** argv)
{
    using namespace wandr;
    MarkProgramBody();
    // After the operator looked at a refused recovery.
    if (argc == 2 && std::string_view(argv[1]) == "--discard-journal") SetDiscardJournal(true);
    StartAllModules();
    ReaddressRun();
}
