// The operator's commands on the kept pair: send chosen kept messages on to
// a box's queue, or delete them. Each takes the run lock, is journaled and
// rewrites the kept pair durably, so a message is always exactly once: in
// the kept pair or at its destination.
#pragma once

#include <string>

#include "framework/run_end.h"

namespace wandr {

struct KeptCommand {
    enum class Action { Send, Delete };
    Action action = Action::Delete;
    std::string selection;  // record numbers "3" or "0,2,5", a reason key, or "alle"
    std::string target;     // Send: the box whose queue receives the messages
};

// Runs the command after the module start-up and ends the program.
[[noreturn]] void KeptMailRun(const KeptCommand& command);

}  // namespace wandr
