// The run lock on flock(): never released by hand, never deleted.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "platform/sys.h"

namespace wandr::platform {

namespace {
Handle heldLock;  // the descriptor that holds the run lock
}  // namespace

LockResult TakeProcessLock(std::string_view dosName, ResultCode& code)
{
    // The file services refuse a directory, a FIFO or a link at the name; a
    // new lock file is created exclusively.
    Handle h;
    code = OpenFile(dosName, kOpenReadWrite, h);
    if (code == kFileNotFound) code = CreateFile(dosName, h);
    if (code != kOk) return LockResult::Failed;
    while (sys::Flock(h.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        (void)CloseFile(h);  // not taken; nothing was written
        code = busy ? kOk : kAccessDenied;
        return busy ? LockResult::Busy : LockResult::Failed;
    }
    heldLock = h;
    return LockResult::Taken;  // the descriptor stays open to the end
}

void ReleaseProcessLockForTests()
{
    if (!heldLock.IsNone()) (void)CloseFile(heldLock);  // the lock file holds no data
    heldLock = Handle{};
}

bool ProcessLockHeld(std::string_view dosName)
{
    const HostName host = ResolveHost(dosName);
    if (host.error != 0 || !host.exists) return false;
    const int fd = sys::Open(host.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = sys::Flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    (void)sys::Close(fd);  // releases a lock this probe took; nothing was written
    return held;
}

}  // namespace wandr::platform
