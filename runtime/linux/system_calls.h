// The Linux system calls behind the file service, one pointer each, so that
// a test can make any of them fail. Reading a plan goes through the C
// library's own calls, not these.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace edcalc {

// The calls replaceFile makes.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*lstat)(const char* path, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  ssize_t (*readlink)(const char* path, char* text, std::size_t size);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*ftruncate)(int fd, off_t size);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsync)(int fd);
  // Gives the unnamed file open as fd the name to (linkat of its
  // /proc/self/fd entry).
  int (*linkOpenFile)(int fd, const char* to);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fstat)(int fd, struct stat* info);
  // The extended attributes of the old file, by its path (not following a
  // link), and of the new one, by its descriptor.
  ssize_t (*listxattr)(const char* path, char* names, std::size_t size);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, std::size_t size);
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  int (*flock)(int fd, int operation);
  // A second descriptor of fd's open file (fcntl F_DUPFD_CLOEXEC).
  int (*dup)(int fd);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*getrlimit)(int resource, struct rlimit* limit);
  // The inode flags of the folder open as fd (ioctl FS_IOC_GETFLAGS).
  int (*folderFlags)(int fd, int* flags);
  // The value of the kernel setting fs.protected_symlinks, 0 where unknown.
  int (*protectedSymlinks)();
  // Opens what path leads to with O_PATH, the kernel following its links.
  int (*openPath)(const char* path);
  // O_RDONLY, O_WRONLY or O_RDWR: how fd is open (fcntl F_GETFL).
  int (*accessMode)(int fd);
  // The file system type (statfs f_type) of the file open as fd, and of
  // what path leads to.
  int (*fileSystemType)(int fd, unsigned long* type);
  int (*pathFileSystemType)(const char* path, unsigned long* type);
};

}  // namespace edcalc
