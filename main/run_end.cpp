// The one way out of a run: every helper's end comes back here as a value.
#include "main/run_end.h"

#include "framework/module_registry.h"

namespace wandr {

void End(const RunEnd& end)
{
    if (const auto* stop = std::get_if<RunStop>(&end)) {
        for (const std::string& line : stop->lines) ConsoleOut().WriteLn({line});
        NormalExit(stop->status);
    }
    if (const auto* fault = std::get_if<Fault>(&end)) FatalEnd(*fault);
    RefuseSymbolicLink(std::get<LinkRefusal>(end).name);
}

}  // namespace wandr
