// The queue tool wandrq: its commands on the arguments after the program
// name, apart from the program's entry so that the fuzz harness runs them.
#pragma once

#include <string_view>
#include <vector>

namespace wandr {

// The exit status of the command the arguments name.
int QueueTool(const std::vector<std::string_view>& args);

}  // namespace wandr
