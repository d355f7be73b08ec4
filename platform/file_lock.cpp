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
int heldLock = -1;  // the descriptor that holds the run lock
}  // namespace

LockResult TakeProcessLock(std::string_view dosName, ResultCode& code)
{
    code = kOk;
    const HostName host = ResolveHost(dosName);
    if (host.error != 0) {
        code = host.error;
        return LockResult::Failed;
    }
    const int fd = sys::Open(host.path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd < 0 || sys::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        code = fd < 0 && errno == ENOENT ? kPathNotFound : kAccessDenied;
        if (fd >= 0) (void)sys::Close(fd);  // refused already; nothing was written
        return LockResult::Failed;
    }
    while (sys::Flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        (void)sys::Close(fd);  // not taken; nothing was written
        code = busy ? kOk : kAccessDenied;
        return busy ? LockResult::Busy : LockResult::Failed;
    }
    heldLock = fd;
    return LockResult::Taken;  // the descriptor stays open to the end
}

void ReleaseProcessLockForTests()
{
    if (heldLock >= 0) (void)sys::Close(heldLock);  // the lock file holds no data
    heldLock = -1;
}

bool ProcessLockHeld(std::string_view dosName)
{
    const HostName host = ResolveHost(dosName);
    if (host.error != 0 || !host.exists) return false;
    const int fd = sys::Open(host.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = sys::Flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    (void)sys::Close(fd);  // releases a lock this probe took; nothing was written
    return held;
}

}  // namespace wandr::platform
