// wandrq: the operator's look into queue pairs and the box table.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "programs/queue_tool.h"
#include "runtime/program_end.h"

int main(int argc, char** argv)
{
    using namespace wandr;
    MarkProgramBody();
    SetDiagnosticName("wandrq");
    // The tool only reads: without a mapping, drive C: is the host root.
    if (!platform::DriveRoot('C')) setenv("DOSDRIVE_C", "/", 1);
    NormalExit(static_cast<std::uint8_t>(QueueTool(std::vector<std::string_view>(argv + 1, argv + argc))));
}
