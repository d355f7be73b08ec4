// WandrPM: moves the personal messages queued for one neighbour box into
// the queue of another. The framework modules start once each, in a fixed
// order; then the readdressing run ends the program.
#include "main/readdress.h"
#include "main/startup.h"
#include "runtime/program_end.h"

int main()
{
    using namespace wandr;
    MarkProgramBody();
    StartAllModules();
    ReaddressRun();
}
