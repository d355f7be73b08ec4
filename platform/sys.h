// The host calls the platform layer makes for files and directories. Each
// function has the meaning, result and errno of the POSIX call of that name.
// The program links the plain calls (sys_posix.cpp); a test build may link
// another implementation of this interface in their place.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace wandr::platform::sys {

[[nodiscard]] int Open(const char* path, int flags, mode_t mode = 0);
[[nodiscard]] int Close(int fd);
[[nodiscard]] ssize_t Read(int fd, void* buf, std::size_t count);
[[nodiscard]] ssize_t Write(int fd, const void* buf, std::size_t count);
[[nodiscard]] off_t Lseek(int fd, off_t offset, int whence);
[[nodiscard]] int Fstat(int fd, struct stat* st);
[[nodiscard]] int Stat(const char* path, struct stat* st);
[[nodiscard]] int Lstat(const char* path, struct stat* st);
[[nodiscard]] int Fsync(int fd);  // a file's data, or a directory's entries
// Linux: starts the write-out of a byte range without waiting for it.
[[nodiscard]] int SyncFileRange(int fd, off_t offset, off_t count, unsigned int flags);
// Linux: allocates a byte range's disk blocks; FALLOC_FL_KEEP_SIZE leaves the size.
[[nodiscard]] int Fallocate(int fd, int mode, off_t offset, off_t length);
[[nodiscard]] int Ftruncate(int fd, off_t length);
[[nodiscard]] int Fchown(int fd, uid_t owner, gid_t group);
[[nodiscard]] int Fcntl(int fd, int cmd, int arg = 0);
// fcntl() with a record lock: F_SETLK, F_GETLK, F_OFD_SETLK, F_OFD_GETLK.
[[nodiscard]] int FcntlLock(int fd, int cmd, struct flock* lock);
[[nodiscard]] int Dup2(int fd, int target);
[[nodiscard]] int Flock(int fd, int operation);
[[nodiscard]] int Access(const char* path, int mode);
[[nodiscard]] int Unlink(const char* path);
[[nodiscard]] int Rename(const char* from, const char* to);
[[nodiscard]] int Link(const char* existing, const char* name);
[[nodiscard]] int Mkdir(const char* path, mode_t mode);
[[nodiscard]] DIR* OpenDir(const char* path);
[[nodiscard]] dirent* ReadDir(DIR* dir);
[[nodiscard]] int CloseDir(DIR* dir);
// realpath() with a buffer of its own (free() it); getcwd() likewise.
[[nodiscard]] char* RealPath(const char* path);
[[nodiscard]] char* GetCwd();

}  // namespace wandr::platform::sys
