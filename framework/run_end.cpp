// The one way out of a run: every helper's end comes back here as a value.
#include "framework/run_end.h"

#include "framework/module_registry.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "runtime/error_text.h"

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

RunStop Explained(RunStop stop, std::string_view file, std::string_view what, std::string_view next)
{
    stop.file = file;
    stop.what = what;
    stop.next = next;
    return stop;
}

void End(const RunEnd& end)
{
    if (const auto* stop = std::get_if<RunStop>(&end)) {
        for (const std::string& line : stop->lines) ConsoleOut().WriteLn({line});
        // Cron's mail and the system journal see the standard error only.
        if (stop->status != 0)
            platform::WriteStderr(StopLine(DiagnosticName(),
                                           stop->file.empty() ? "" : platform::DisplayHostPath(stop->file),
                                           stop->what.empty() ? "stopped" : stop->what, stop->next));
        NormalExit(stop->status);
    }
    if (const auto* fault = std::get_if<Fault>(&end)) FatalEnd(*fault);
    RefuseSymbolicLink(std::get<LinkRefusal>(end).name);
}

}  // namespace wandr
