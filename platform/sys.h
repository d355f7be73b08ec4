// The host calls the platform layer makes for files and directories. Each
// function has the meaning, result and errno of the POSIX call of that name.
// The program links the plain calls (sys_posix.cpp); a test build may link
// another implementation of this interface in their place.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace wandr::platform::sys {

int Open(const char* path, int flags, mode_t mode = 0);
int Close(int fd);
ssize_t Read(int fd, void* buf, std::size_t count);
ssize_t Write(int fd, const void* buf, std::size_t count);
off_t Lseek(int fd, off_t offset, int whence);
int Fstat(int fd, struct stat* st);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
int Fsync(int fd);  // a file's data, or a directory's entries
int Ftruncate(int fd, off_t length);
int Fcntl(int fd, int cmd, int arg = 0);
int Dup2(int fd, int target);
int Flock(int fd, int operation);
int Access(const char* path, int mode);
int Unlink(const char* path);
int Rename(const char* from, const char* to);
int Mkdir(const char* path, mode_t mode);
DIR* OpenDir(const char* path);
dirent* ReadDir(DIR* dir);
int CloseDir(DIR* dir);
// realpath() with a buffer of its own (free() it); getcwd() likewise.
char* RealPath(const char* path);
char* GetCwd();

}  // namespace wandr::platform::sys
