// Record locks on the queue files, taken once before a change begins.
#include "journal/queue_locks.h"

#include <algorithm>
#include <string>

#include "platform/dos_files.h"
#include "queue/queue.h"
#include "runtime/exit_status.h"

namespace wandr {

Step QueueLocks::Take(std::initializer_list<std::string_view> stems)
{
    for (std::string_view stem : stems) {
        if (stem.empty()) continue;
        for (std::string_view extension : {".PAR", ".DAT"}) {
            const std::string name = PairFileName(stem, extension);
            platform::FileIdentity id;
            if (platform::IdentityOfName(name, id) != 0) continue;
            if (std::find(files_.begin(), files_.end(), id) != files_.end()) continue;
            auto file = std::make_unique<BinaryFile>();
            file->Assign(name);
            // A file that is not there, or not to be opened, is the run's
            // own opens' business: only an open file can be locked.
            if (file->Reset(1, Check::Off) != 0) continue;
            const platform::ResultCode code = platform::LockWholeFile(file->HostHandle());
            if (code == platform::kLockViolation)
                return Explained(
                    StopWith(kLockBusyStatus, {name, ": von einem anderen Programm gesperrt, nichts ver\x84ndert."}),
                    name, "another program holds a lock on the queue file, nothing changed",
                    "run again when the mailbox software has closed it");
            if (Step end = IoStep(code)) return end;
            held_.push_back(std::move(file));
            files_.push_back(id);
        }
    }
    return {};
}

}  // namespace wandr
