// The Linux system calls behind the file service, each a named member, so
// that a test can put in one of its own, keeping whatever state it plays
// in what it puts in.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace edcalc {

// The calls the file service makes.
struct FileCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<int(const char* path, struct stat* info)> lstat;
  std::function<int(const char* path, struct stat* info)> stat;
  std::function<ssize_t(const char* path, char* text, std::size_t size)> readlink;
  std::function<ssize_t(int fd, void* data, std::size_t size)> read;
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd, off_t size)> ftruncate;
  std::function<int(int fd, uid_t owner, gid_t group)> fchown;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<int(int fd)> fsync;
  // Gives the unnamed file open as fd the name to (linkat of its
  // /proc/self/fd entry).
  std::function<int(int fd, const char* to)> linkOpenFile;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> unlink;
  std::function<int(int fd, struct stat* info)> fstat;
  // The extended attributes of the old file, by its path (not following a
  // link), and of the new one, by its descriptor.
  std::function<ssize_t(const char* path, char* names, std::size_t size)> listxattr;
  std::function<ssize_t(const char* path, const char* name, void* value, std::size_t size)> getxattr;
  std::function<ssize_t(int fd, char* names, std::size_t size)> flistxattr;
  std::function<ssize_t(int fd, const char* name, void* value, std::size_t size)> fgetxattr;
  std::function<int(int fd, const char* name, const void* value, std::size_t size, int flags)> fsetxattr;
  std::function<int(int fd, const char* name)> fremovexattr;
  std::function<int(int fd, int operation)> flock;
  // A second descriptor of fd's open file (fcntl F_DUPFD_CLOEXEC).
  std::function<int(int fd)> dup;
  std::function<int(int fd, int mode, off_t offset, off_t length)> fallocate;
  std::function<int(int resource, struct rlimit* limit)> getrlimit;
  // The inode flags of the folder open as fd (ioctl FS_IOC_GETFLAGS).
  std::function<int(int fd, int* flags)> folderFlags;
  // The values of the kernel settings fs.protected_symlinks and
  // fs.protected_regular, 0 where unknown.
  std::function<int()> protectedSymlinks;
  std::function<int()> protectedRegular;
  // Whether this process may open path in mode (access).
  std::function<int(const char* path, int mode)> access;
  // Opens what path leads to with O_PATH, the kernel following its links.
  std::function<int(const char* path)> openPath;
  // O_RDONLY, O_WRONLY or O_RDWR: how fd is open (fcntl F_GETFL).
  std::function<int(int fd)> accessMode;
  // The file system type (statfs f_type) of the file open as fd, and of
  // what path leads to.
  std::function<int(int fd, unsigned long* type)> fileSystemType;
  std::function<int(const char* path, unsigned long* type)> pathFileSystemType;
};

}  // namespace edcalc
