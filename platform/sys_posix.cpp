// The plain host calls behind the platform layer's file and directory seam.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sys.h"

namespace wandr::platform::sys {

// Forwards every platform call to one host call and hands back its result with errno untouched.
// Nothing is retried or completed here: an EINTR or a short read or write reaches the caller as it
// came. No state is kept, so closing descriptors and streams and freeing buffers stays with the
// callers.
int Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int Close(int fd) { return ::close(fd); }
ssize_t Read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }
ssize_t Write(int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); }
off_t Lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int Fsync(int fd) { return ::fsync(fd); }
// Gives no durability by itself: file metadata and the disk's write cache are not flushed, so
// Fsync is still needed.
int SyncFileRange(int fd, off_t offset, off_t count, unsigned int flags)
{
    return ::sync_file_range(fd, offset, count, flags);
}
int Fallocate(int fd, int mode, off_t offset, off_t length) { return ::fallocate(fd, mode, offset, length); }
int Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int Fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
// Apart from Fcntl because the lock goes as a pointer, which an int argument cannot carry; F_GETLK
// writes its answer into *lock.
int FcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
int Dup2(int fd, int target) { return ::dup2(fd, target); }
int Flock(int fd, int operation) { return ::flock(fd, operation); }
int Access(const char* path, int mode) { return ::access(path, mode); }
int Unlink(const char* path) { return ::unlink(path); }
int Rename(const char* from, const char* to) { return ::rename(from, to); }
int Link(const char* existing, const char* name) { return ::link(existing, name); }
int Mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
DIR* OpenDir(const char* path) { return ::opendir(path); }
// nullptr means the end or an error; only errno, set to 0 before the call, tells them apart.
dirent* ReadDir(DIR* dir) { return ::readdir(dir); }
int CloseDir(DIR* dir) { return ::closedir(dir); }
char* RealPath(const char* path) { return ::realpath(path, nullptr); }
char* GetCwd() { return ::getcwd(nullptr, 0); }

}  // namespace wandr::platform::sys
