// The one way out of a run: every helper's end comes back here as a value.
#include "framework/run_end.h"

#include "framework/module_registry.h"

namespace wandr {

RunStop StopWith(std::uint8_t status, std::initializer_list<std::string_view> line,
                 std::initializer_list<std::string_view> second)
{
    RunStop stop{status, {}};
    for (std::initializer_list<std::string_view> items : {line, second}) {
        if (items.size() == 0) continue;
        std::string text;
        for (std::string_view item : items) text += item;
        stop.lines.push_back(text);
    }
    return stop;
}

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
