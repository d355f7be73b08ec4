// Record locks on the queue files a run or a kept command may change, held
// to the program's end beside the run lock: a DOS emulator that maps DOS file
// sharing onto host locks (DOSBox-X with share=true) sees them, and the
// mailbox software's open with a deny mode is seen here. Never waited for.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/run_end.h"
#include "platform/file_identity.h"
#include "runtime/files.h"

namespace wandr {

class QueueLocks {
public:
    // Locks each existing file of the stems' pairs (a stem may be empty);
    // another program's conflicting lock is the stop with 75, naming the
    // file, before anything is changed.
    [[nodiscard]] Step Take(std::initializer_list<std::string_view> stems);

private:
    std::vector<std::unique_ptr<BinaryFile>> held_;
    std::vector<platform::FileIdentity> files_;  // of the held ones: a file under two names is locked once
};

}  // namespace wandr
