// The Linux system calls behind the file service, each a named member, so
// that a test can put in one of its own, keeping whatever state it plays
// in what it puts in.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "runtime/system_call.h"

namespace edcalc {

// The calls the file service makes.
struct FileCalls {
  SystemCall<int(const char* path, int flags, mode_t mode)> open;
  SystemCall<int(const char* path, struct stat* info)> lstat;
  SystemCall<int(const char* path, struct stat* info)> stat;
  SystemCall<ssize_t(const char* path, char* text, std::size_t size)> readlink;
  SystemCall<ssize_t(int fd, void* data, std::size_t size)> read;
  SystemCall<ssize_t(int fd, const void* data, std::size_t size)> write;
  SystemCall<int(int fd, off_t size)> ftruncate;
  SystemCall<int(int fd, uid_t owner, gid_t group)> fchown;
  SystemCall<int(int fd, mode_t mode)> fchmod;
  SystemCall<int(int fd)> fsync;
  // Gives the unnamed file open as fd the name to (linkat of its
  // /proc/self/fd entry).
  SystemCall<int(int fd, const char* to)> linkOpenFile;
  SystemCall<int(int fd)> close;
  SystemCall<int(const char* from, const char* to)> rename;
  SystemCall<int(const char* path)> unlink;
  SystemCall<int(int fd, struct stat* info)> fstat;
  // The extended attributes of the old file, by its path (not following a
  // link), and of the new one, by its descriptor.
  SystemCall<ssize_t(const char* path, char* names, std::size_t size)> listxattr;
  SystemCall<ssize_t(const char* path, const char* name, void* value, std::size_t size)> getxattr;
  SystemCall<ssize_t(int fd, char* names, std::size_t size)> flistxattr;
  SystemCall<ssize_t(int fd, const char* name, void* value, std::size_t size)> fgetxattr;
  SystemCall<int(int fd, const char* name, const void* value, std::size_t size, int flags)> fsetxattr;
  SystemCall<int(int fd, const char* name)> fremovexattr;
  SystemCall<int(int fd, int operation)> flock;
  // A second descriptor of fd's open file (fcntl F_DUPFD_CLOEXEC).
  SystemCall<int(int fd)> dup;
  SystemCall<int(int fd, int mode, off_t offset, off_t length)> fallocate;
  SystemCall<off_t(int fd, off_t offset, int whence)> lseek;
  SystemCall<int(int resource, struct rlimit* limit)> getrlimit;
  // The inode flags of the folder open as fd (ioctl FS_IOC_GETFLAGS).
  SystemCall<int(int fd, int* flags)> folderFlags;
  // The values of the kernel settings fs.protected_symlinks and
  // fs.protected_regular, 0 where unknown.
  SystemCall<int()> protectedSymlinks;
  SystemCall<int()> protectedRegular;
  // Whether this process may open path in mode (access).
  SystemCall<int(const char* path, int mode)> access;
  // Opens what path leads to with O_PATH, the kernel following its links.
  SystemCall<int(const char* path)> openPath;
  // O_RDONLY, O_WRONLY or O_RDWR: how fd is open (fcntl F_GETFL).
  SystemCall<int(int fd)> accessMode;
  // The file system type (statfs f_type) of the file open as fd, and of
  // what path leads to.
  SystemCall<int(int fd, unsigned long* type)> fileSystemType;
  SystemCall<int(const char* path, unsigned long* type)> pathFileSystemType;
  // Whom this process acts as.
  SystemCall<uid_t()> geteuid;
};

}  // namespace edcalc
