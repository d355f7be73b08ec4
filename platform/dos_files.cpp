// DOS file services on the host calls of the seam (platform/sys.h). Handles are host descriptors; the access
// granted at open is kept per handle so that a read-only handle refuses writes.
#include "platform/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/dos_names.h"
#include "platform/sys.h"

namespace wandr::platform {
namespace {

enum class Access : std::uint8_t { None, Read, Write, ReadWrite };

// The access of each open file, by descriptor (descriptors are small).
class HandleTable {
public:
    Access Of(int fd) const { return static_cast<std::size_t>(fd) < access_.size() ? access_[fd] : Access::None; }
    void Open(int fd, Access access)
    {
        if (static_cast<std::size_t>(fd) >= access_.size()) access_.resize(static_cast<std::size_t>(fd) + 1);
        access_[fd] = access;
    }
    void Close(int fd) { Open(fd, Access::None); }

private:
    std::vector<Access> access_;
};
// Never destroyed: files of static objects are closed at exit after it.
HandleTable& openHandles = *new HandleTable;
ExtendedError lastError;
std::string& refusedLink = *new std::string;  // never destroyed, like the table
FileCallHook beforeFileCall = nullptr;

void BeforeFileCall()
{
    if (beforeFileCall != nullptr) beforeFileCall();
}

// Extended-error numbers for each result code, as DOS reports them
// (code, class, action, locus):
//   2 file not found      2 / 8 not found   / 3 re-enter / 2 block device
//   3 path not found      3 / 8 not found   / 3 re-enter / 2 block device
//   4 too many open files 4 / 1 resource    / 4 abort    / 1 unknown
//   5 access denied       5 / 3 authority   / 3 re-enter / 2 block device
//   6 invalid handle      6 / 7 application / 4 abort    / 1 unknown
//  12 invalid access     12 / 7 application / 4 abort    / 1 unknown
//  33 lock violation     33 / 10 locked     / 2 retry    / 2 block device
// 101 disk full          39 / 1 resource    / 4 abort    / 2 block device
// 103 file not open       6 / 7 application / 4 abort    / 1 unknown
// 160/161 I/O error      31 / 5 hardware    / 4 abort    / 2 block device
ExtendedError ExtendedFor(int result)
{
    switch (result) {
    case kFileNotFound: return {2, 8, 3, 2};
    case kPathNotFound: return {3, 8, 3, 2};
    case kTooManyOpenFiles: return {4, 1, 4, 1};
    case kAccessDenied: return {5, 3, 3, 2};
    case kInvalidHandle: return {6, 7, 4, 1};
    case kInvalidAccessMode: return {12, 7, 4, 1};
    case kLockViolation: return {33, 10, 2, 2};
    case kDiskWriteError: return {39, 1, 4, 2};
    case kFileNotOpen: return {6, 7, 4, 1};
    default: return {31, 5, 4, 2};
    }
}

// Records the failure's extended error and returns its result code.
ResultCode Fail(ResultCode result)
{
    lastError = ExtendedFor(result);
    refusedLink.clear();
    return result;
}

// A symbolic link at a name the program writes: access denied, noting the name.
ResultCode FailAtLink(std::string_view dosName)
{
    const ResultCode result = Fail(kAccessDenied);
    refusedLink = dosName;
    return result;
}

// Direction of an operation: an unexplained host failure is a write fault
// (160) or a read fault (161).
enum class Dir { Read, Write };

ResultCode FromErrno(int err, Dir dir)
{
    switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EXDEV:
    case ETXTBSY: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskWriteError;
    default: return dir == Dir::Write ? kWriteFault : kReadFault;
    }
}

ResultCode FailErrno(Dir dir) { return Fail(FromErrno(errno, dir)); }

// The handle's access, or the result code when it is not usable.
ResultCode CheckHandle(Handle h, Access& access)
{
    if (h.IsNone()) return Fail(kFileNotOpen);
    access = openHandles.Of(h.descriptor());
    if (access == Access::None) return Fail(kInvalidHandle);
    return kOk;
}

ResultCode CheckHandle(Handle h)
{
    Access ignored{};
    return CheckHandle(h, ignored);
}

// Opens without waiting (a FIFO or device never blocks the open) and keeps
// the descriptor only for a regular file; then reads and writes block again.
// With O_NOFOLLOW a link at the last name is refused as one.
ResultCode OpenRegular(std::string_view dosName, const std::string& path, int flags, Dir dir, int& fd)
{
    fd = sys::Open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        if ((err == ELOOP || err == EEXIST) && (flags & O_NOFOLLOW) != 0 && IsHostLink(path))
            return FailAtLink(dosName);
        return Fail(err == ENXIO ? kAccessDenied : FromErrno(err, dir));
    }
    struct stat st {};
    if (sys::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || sys::Fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        (void)sys::Close(fd);  // the refusal stands whatever the close gives
        fd = -1;
        return Fail(kAccessDenied);
    }
    return kOk;
}

std::string ParentOf(const std::string& hostPath)
{
    const auto slash = hostPath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// A file or directory that root creates takes the owner and group of the
// directory it is made in, so that the installation's own user can open it
// on the next run.
ResultCode TakeOwnerOfDirectory(int fd, const std::string& hostPath)
{
    if (geteuid() != 0) return kOk;
    struct stat dir {};
    if (sys::Stat(ParentOf(hostPath).c_str(), &dir) != 0) return FailErrno(Dir::Write);
    if (dir.st_uid == 0 && dir.st_gid == 0) return kOk;
    if (sys::Fchown(fd, dir.st_uid, dir.st_gid) != 0) return FailErrno(Dir::Write);
    return kOk;
}

// The part of a DOS name up to and including its last "\", "/" or ":".
std::string_view DirectoryPart(std::string_view dosName)
{
    const auto cut = dosName.find_last_of("\\/:");
    return cut == std::string_view::npos ? std::string_view() : dosName.substr(0, cut + 1);
}

std::uint32_t PackDosDateTime(const std::tm& t)
{
    int year = t.tm_year + 1900;
    std::tm c = t;
    if (year < 1980) {  // earliest DOS date and time: 1.1.1980 00:00:00
        year = 1980;
        c.tm_mon = 0;
        c.tm_mday = 1;
        c.tm_hour = c.tm_min = c.tm_sec = 0;
    } else if (year > 2107) {  // latest: 31.12.2107 23:59:58
        year = 2107;
        c.tm_mon = 11;
        c.tm_mday = 31;
        c.tm_hour = 23;
        c.tm_min = c.tm_sec = 59;
    }
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(c.tm_mon + 1) << 5) | static_cast<std::uint32_t>(c.tm_mday);
    const int second = c.tm_sec > 59 ? 59 : c.tm_sec;
    const std::uint32_t time = (static_cast<std::uint32_t>(c.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(c.tm_min) << 5) | static_cast<std::uint32_t>(second / 2);
    return (date << 16) | time;
}

}  // namespace

void SetBeforeFileCall(FileCallHook hook) { beforeFileCall = hook; }

ExtendedError LastExtendedError() { return lastError; }

const std::string& LastRefusedLink() { return refusedLink; }

bool IsSymbolicLink(std::string_view dosName)
{
    const HostName host = ResolveHost(dosName);
    return host.error == 0 && host.link;
}

ResultCode OpenFile(std::string_view dosName, std::uint8_t openMode, Handle& out)
{
    BeforeFileCall();
    out = Handle{};
    int flags = 0;
    Access access{};
    switch (openMode & 0x07) {
    case 0:
        flags = O_RDONLY;
        access = Access::Read;
        break;
    case 1:
        flags = O_WRONLY;
        access = Access::Write;
        break;
    case 2:
        flags = O_RDWR;
        access = Access::ReadWrite;
        break;
    default: return Fail(kInvalidAccessMode);
    }
    const bool writes = access != Access::Read;
    const HostName host = ResolveHost(dosName);
    if (host.error != 0) return Fail(host.error);
    if (!host.exists) return Fail(kFileNotFound);
    if (writes && host.link) return FailAtLink(dosName);
    if (IsHostDirectory(host.path)) return Fail(kAccessDenied);
    int fd = -1;
    if (const ResultCode r = OpenRegular(dosName, host.path, flags | (writes ? O_NOFOLLOW : 0), Dir::Read, fd);
        r != kOk)
        return r;
    openHandles.Open(fd, access);
    out = Handle(fd);
    return kOk;
}

namespace {

// Opens the file read and write with `existing` (O_TRUNC: cut to nothing,
// O_APPEND: every write at its end), or creates it where no entry of that
// name has appeared meanwhile. A second look-up when another process made
// the file between the first and the open (two runs creating the log or the
// lock at once, the mailbox software making a queue).
ResultCode OpenOrMake(std::string_view dosName, int existing, Handle& out)
{
    BeforeFileCall();
    out = Handle{};
    for (int lookUp = 0;; ++lookUp) {
        const HostName host = ResolveHost(dosName);
        if (host.error != 0) return Fail(host.error);
        if (host.link) return FailAtLink(dosName);
        if (host.exists && IsHostDirectory(host.path)) return Fail(kAccessDenied);
        const int flags = O_RDWR | O_NOFOLLOW | (host.exists ? existing : O_CREAT | O_EXCL | (existing & O_APPEND));
        int fd = -1;
        const ResultCode r = OpenRegular(dosName, host.path, flags, Dir::Write, fd);
        if (r != kOk && !host.exists && lookUp == 0 && ResolveHost(dosName).exists) continue;
        if (r != kOk) return r;
        if (const ResultCode owned = host.exists ? kOk : TakeOwnerOfDirectory(fd, host.path); owned != kOk) {
            (void)sys::Close(fd);  // the failure to hand it over stands
            return owned;
        }
        openHandles.Open(fd, Access::ReadWrite);
        out = Handle(fd);
        return kOk;
    }
}

}  // namespace

ResultCode CreateFile(std::string_view dosName, Handle& out) { return OpenOrMake(dosName, O_TRUNC, out); }

ResultCode OpenForAppending(std::string_view dosName, Handle& out) { return OpenOrMake(dosName, O_APPEND, out); }

ResultCode CloseFile(Handle h)
{
    BeforeFileCall();
    if (const ResultCode r = CheckHandle(h); r != kOk) return r;
    openHandles.Close(h.descriptor());
    // The descriptor is released even when close reports an error.
    if (sys::Close(h.descriptor()) != 0 && errno != EINTR) return FailErrno(Dir::Write);
    return kOk;
}

ResultCode ReadFile(Handle h, std::span<std::uint8_t> buf, std::size_t& got)
{
    BeforeFileCall();
    got = 0;
    Access access{};
    if (const ResultCode r = CheckHandle(h, access); r != kOk) return r;
    if (access == Access::Write) return Fail(kAccessDenied);
    while (got < buf.size()) {
        const ssize_t n = sys::Read(h.descriptor(), buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno(Dir::Read);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return kOk;
}

ResultCode WriteFile(Handle h, std::span<const std::uint8_t> data)
{
    BeforeFileCall();
    Access access{};
    if (const ResultCode r = CheckHandle(h, access); r != kOk) return r;
    if (access == Access::Read) return Fail(kAccessDenied);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = sys::Write(h.descriptor(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno(Dir::Write);
        if (n == 0) return Fail(kDiskWriteError);
        done += static_cast<std::size_t>(n);
    }
    return kOk;
}

ResultCode SeekFile(Handle h, std::int64_t offset)
{
    if (const ResultCode r = CheckHandle(h); r != kOk) return r;
    if (sys::Lseek(h.descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0) return FailErrno(Dir::Read);
    return kOk;
}

ResultCode FilePosition(Handle h, std::int64_t& out)
{
    out = 0;
    if (const ResultCode r = CheckHandle(h); r != kOk) return r;
    const off_t pos = sys::Lseek(h.descriptor(), 0, SEEK_CUR);
    if (pos < 0) return FailErrno(Dir::Read);
    out = pos;
    return kOk;
}

ResultCode WriteAtEnd(Handle h)
{
    if (const ResultCode r = CheckHandle(h); r != kOk) return r;
    const int flags = sys::Fcntl(h.descriptor(), F_GETFL);
    if (flags < 0 || sys::Fcntl(h.descriptor(), F_SETFL, flags | O_APPEND) != 0) return FailErrno(Dir::Write);
    return kOk;
}

ResultCode FileSize(Handle h, std::int64_t& out)
{
    out = 0;
    if (const ResultCode r = CheckHandle(h); r != kOk) return r;
    struct stat st {};
    if (sys::Fstat(h.descriptor(), &st) != 0) return FailErrno(Dir::Read);
    out = st.st_size;
    return kOk;
}

ResultCode TruncateFile(Handle h)
{
    BeforeFileCall();
    Access access{};
    if (const ResultCode r = CheckHandle(h, access); r != kOk) return r;
    if (access == Access::Read) return Fail(kAccessDenied);
    const off_t pos = sys::Lseek(h.descriptor(), 0, SEEK_CUR);
    if (pos < 0 || sys::Ftruncate(h.descriptor(), pos) != 0) return FailErrno(Dir::Write);
    return kOk;
}

ResultCode SyncFile(Handle h)
{
    BeforeFileCall();
    if (const ResultCode r = CheckHandle(h); r != kOk) return r;
    if (sys::Fsync(h.descriptor()) != 0) return FailErrno(Dir::Write);
    return kOk;
}

ResultCode StartWriteBack(Handle h, std::int64_t offset, std::int64_t length)
{
    BeforeFileCall();
    if (const ResultCode r = CheckHandle(h); r != kOk) return r;
    if (sys::SyncFileRange(h.descriptor(), offset, length, SYNC_FILE_RANGE_WRITE) == 0) return kOk;
    // Not offered for this file or host: only a hint, the sync does the work.
    if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP) return kOk;
    return FailErrno(Dir::Write);
}

ResultCode ReserveAtEnd(Handle h, std::int64_t length)
{
    BeforeFileCall();
    Access access{};
    if (const ResultCode r = CheckHandle(h, access); r != kOk) return r;
    if (access == Access::Read) return Fail(kAccessDenied);
    struct stat st {};
    if (sys::Fstat(h.descriptor(), &st) != 0) return FailErrno(Dir::Write);
    if (sys::Fallocate(h.descriptor(), FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(length)) == 0) return kOk;
    // Not offered for this file or host: the write allocates as it goes.
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV) return kOk;
    return FailErrno(Dir::Write);
}

ResultCode LockWholeFile(Handle h)
{
    Access access{};
    if (const ResultCode r = CheckHandle(h, access); r != kOk) return r;
    struct flock lock {};
    lock.l_type = access == Access::Read ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;  // start 0 and length 0: up to any end the file will have
    if (sys::FcntlLock(h.descriptor(), F_OFD_SETLK, &lock) == 0) return kOk;
    if (errno == EAGAIN || errno == EACCES) return Fail(kLockViolation);
    // No record locks here: no other program can hold or see one either.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return kOk;
    return FailErrno(Dir::Read);
}

ResultCode SyncDirectoryOf(std::string_view dosName)
{
    BeforeFileCall();
    const HostName host = ResolveHost(dosName);
    if (host.error != 0) return Fail(host.error);
    const int fd = sys::Open(ParentOf(host.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailErrno(Dir::Write);
    const int synced = sys::Fsync(fd);
    const int err = errno;
    (void)sys::Close(fd);  // a read-only directory descriptor: its close loses nothing
    if (synced != 0) return Fail(FromErrno(err, Dir::Write));
    return kOk;
}

ResultCode FileDateTime(Handle h, std::uint32_t& out)
{
    out = 0;
    if (const ResultCode r = CheckHandle(h); r != kOk) return r;
    struct stat st {};
    if (sys::Fstat(h.descriptor(), &st) != 0) return FailErrno(Dir::Read);
    std::tm local{};
    const time_t mtime = st.st_mtime;
    if (localtime_r(&mtime, &local) == nullptr) return Fail(kReadFault);
    out = PackDosDateTime(local);
    return kOk;
}

ResultCode DeleteFile(std::string_view dosName)
{
    BeforeFileCall();
    const HostName host = ResolveHost(dosName);
    if (host.error != 0) return Fail(host.error);
    if (!host.exists) return Fail(kFileNotFound);
    if (host.link) return FailAtLink(dosName);
    if (IsHostDirectory(host.path)) return Fail(kAccessDenied);
    if (sys::Unlink(host.path.c_str()) != 0) return FailErrno(Dir::Write);
    return kOk;
}

ResultCode RenameFile(std::string_view oldDosName, std::string_view newDosName)
{
    BeforeFileCall();
    const HostName from = ResolveHost(oldDosName);
    if (from.error != 0) return Fail(from.error);
    if (!from.exists) return Fail(kFileNotFound);
    if (from.link) return FailAtLink(oldDosName);

    std::string target(newDosName);
    if (DirectoryPart(newDosName).empty()) target = std::string(DirectoryPart(oldDosName)) + target;
    const HostName to = ResolveHost(target);
    if (to.error != 0) return Fail(to.error);
    if (to.link) return FailAtLink(target);
    // Like DOS, an existing entry of the new name is never replaced; only a
    // change of spelling of the same entry passes.
    if (to.exists && to.path != from.path) {
        struct stat a {
        }, b{};
        const bool same = sys::Stat(from.path.c_str(), &a) == 0 && sys::Stat(to.path.c_str(), &b) == 0 &&
                          a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        if (!same) return Fail(kAccessDenied);
    }
    // A change of spelling only: give the entry the spelling the system wrote.
    std::string destination = to.path;
    if (to.exists) destination = ParentOf(to.path) + "/" + std::string(target.substr(DirectoryPart(target).size()));
    if (sys::Rename(from.path.c_str(), destination.c_str()) != 0) return FailErrno(Dir::Write);
    return kOk;
}

ResultCode LinkFile(std::string_view existingDosName, std::string_view newDosName)
{
    BeforeFileCall();
    const HostName from = ResolveHost(existingDosName);
    if (from.error != 0) return Fail(from.error);
    if (!from.exists) return Fail(kFileNotFound);
    if (from.link) return FailAtLink(existingDosName);
    const HostName to = ResolveHost(newDosName);
    if (to.error != 0) return Fail(to.error);
    if (to.link) return FailAtLink(newDosName);
    if (to.exists) return Fail(kAccessDenied);
    if (sys::Link(from.path.c_str(), to.path.c_str()) != 0) return FailErrno(Dir::Write);
    return kOk;
}

ResultCode ReplaceFile(std::string_view oldDosName, std::string_view newDosName)
{
    BeforeFileCall();
    const HostName from = ResolveHost(oldDosName);
    if (from.error != 0) return Fail(from.error);
    if (!from.exists) return Fail(kFileNotFound);
    const HostName to = ResolveHost(newDosName);
    if (to.error != 0) return Fail(to.error);
    if (to.exists) {
        struct stat st {};
        if (sys::Lstat(to.path.c_str(), &st) != 0) return FailErrno(Dir::Write);
        if (!S_ISREG(st.st_mode)) return Fail(kAccessDenied);
    }
    if (sys::Rename(from.path.c_str(), to.path.c_str()) != 0) return FailErrno(Dir::Write);
    return kOk;
}

ResultCode MakeDirectory(std::string_view dosName)
{
    BeforeFileCall();
    const HostName host = ResolveHost(dosName);
    if (host.error != 0) return Fail(host.error);
    if (host.exists) return Fail(kAccessDenied);
    if (sys::Mkdir(host.path.c_str(), 0777) != 0) {
        if (errno == ENOENT) return Fail(kPathNotFound);
        return FailErrno(Dir::Write);
    }
    const int fd = sys::Open(host.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FailErrno(Dir::Write);
    const ResultCode owned = TakeOwnerOfDirectory(fd, host.path);
    if (sys::Close(fd) != 0 && owned == kOk) return FailErrno(Dir::Write);
    return owned;
}

ResultCode LookUpEntry(std::string_view dosName, bool allowDirectories, bool& exists)
{
    exists = false;
    const HostName host = ResolveHost(dosName);
    if (host.error == kPathNotFound) return kOk;
    if (host.error != 0) return Fail(static_cast<ResultCode>(host.error));
    if (!host.exists) return kOk;
    struct stat st {};
    // A dangling link is an entry too, and no directory.
    if (sys::Stat(host.path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ELOOP) return Fail(static_cast<ResultCode>(LookUpFailure(errno)));
        exists = host.link;
        return kOk;
    }
    exists = allowDirectories || !S_ISDIR(st.st_mode);
    return kOk;
}

bool EntryExists(std::string_view dosName, bool allowDirectories)
{
    bool exists = false;
    return LookUpEntry(dosName, allowDirectories, exists) == kOk && exists;
}

}  // namespace wandr::platform
