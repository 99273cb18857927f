// The file service's calls on Linux: the kernel follows the links (an
// O_PATH open, the real name read back from /proc), a new file made
// unnamed with O_TMPFILE where the file system can and named by linkat once
// complete, or named from the start otherwise, locked with flock from
// before it has a name until it is renamed, and rename to put it in place.
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/linux/system_calls.h"
#include "runtime/platform_files.h"

namespace edcalc {

namespace {

// Links followed before the chain is taken for a loop, as the kernel does.
constexpr int kMaxLinks = 40;

#ifdef O_TMPFILE
constexpr int kUnnamedFile = O_TMPFILE;
#else
constexpr int kUnnamedFile = 0;
#endif

SystemError lastError() { return static_cast<SystemError>(errno); }

int descriptor(FileHandle file) { return static_cast<int>(file); }

std::string inFolder(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Where the link text of the link at path leads: from the link's own folder
// when it is relative.
std::string linkTarget(const std::string& path, const std::string& text) {
  if (!text.empty() && text.front() == '/') return text;
  return inFolder(folderOf(path), text);
}

// The text of the link at path, which must be shorter than PATH_MAX.
SystemError readLink(const std::string& path, const FileCalls& calls, std::string* text) {
  text->assign(PATH_MAX, '\0');
  const ssize_t got = calls.readlink(path.c_str(), text->data(), text->size());
  if (got < 0) return lastError();
  if (static_cast<std::size_t>(got) == text->size()) return ENAMETOOLONG;
  text->resize(static_cast<std::size_t>(got));
  return 0;
}

// The kernel's rule for links in a sticky folder that others may write in
// (fs.protected_symlinks): only links of this user or of the folder's owner
// are followed there. True where the link at name may not be followed.
bool stickyLinkRefused(const std::string& name, const struct stat& link, const FileCalls& calls) {
  if (calls.protectedSymlinks() == 0) return false;
  struct stat folder {};
  if (calls.stat(folderOf(name).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && link.st_uid != calls.geteuid() && link.st_uid != folder.st_uid;
}

// Follows the links from path to the name at the end of the chain, which
// is not a link; *exists tells whether anything has that name, and *info
// is then what it is. *refused is the link that may not be followed.
SystemError followLinks(const std::string& path, const FileCalls& calls, std::string* target, bool* exists,
                        struct stat* info, std::string* refused) {
  std::string name = path;
  for (int links = 0;; ++links) {
    if (calls.lstat(name.c_str(), info) != 0) {
      if (errno != ENOENT) return lastError();
      *exists = false;
      *target = name;
      return 0;
    }
    if (!S_ISLNK(info->st_mode)) {
      *exists = true;
      *target = name;
      return 0;
    }
    if (links == kMaxLinks) return ELOOP;
    if (stickyLinkRefused(name, *info, calls)) {
      *refused = name;
      return EACCES;
    }
    std::string text;
    if (const SystemError error = readLink(name, calls, &text)) return error;
    name = linkTarget(name, text);
  }
}

FileKind kindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::kRegular;
  return S_ISDIR(info.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

std::string procEntry(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Locks the new file open as fd, so that no other run takes it for a
// leftover, through a second descriptor where one can be had, so that the
// written one can be closed (and its error seen) before the rename; else on
// fd itself, kept open through the rename. file->locked tells whether the
// file system gave the lock.
void lockNewFile(NewFile* file, const FileCalls& calls) {
  const int fd = descriptor(file->handle);
  file->locked = calls.flock(fd, LOCK_EX) == 0;
  if (!file->locked) return;
  const int lock = calls.dup(fd);
  if (lock >= 0) file->lock = lock;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The number a kernel setting's file begins with, 0 where it cannot be read.
int kernelSetting(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[16] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  (void)::close(fd);
  int value = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The file system type (statfs f_type) info holds, where the look that filled it succeeded.
int fileSystemTypeOf(int looked, const struct statfs& info, unsigned long* type) {
  if (looked != 0) return -1;
  *type = static_cast<unsigned long>(info.f_type);
  return 0;
}

// Built as the program is loaded: no call of the file service pays for it.
constinit const FileCalls kSystemCalls{
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .lstat = ::lstat,
    .stat = ::stat,
    .readlink = ::readlink,
    .read = ::read,
    .write = ::write,
    .ftruncate = ::ftruncate,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .fsync = ::fsync,
    // The /proc entry of an open file leads to it even when it has no name;
    // linkat through it works without the privilege AT_EMPTY_PATH needs.
    .linkOpenFile =
        [](int fd, const char* to) {
          return ::linkat(AT_FDCWD, procEntry(fd).c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
        },
    .close = ::close,
    .rename = ::rename,
    .unlink = ::unlink,
    .fstat = ::fstat,
    .listxattr = ::llistxattr,
    .getxattr = ::lgetxattr,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .fremovexattr = ::fremovexattr,
    .flock = ::flock,
    .dup = [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); },
    .fallocate = [](int fd, int mode, off_t offset, off_t length) { return ::fallocate(fd, mode, offset, length); },
    .lseek = ::lseek,
    .getrlimit = [](int resource,
                    struct rlimit* limit) { return ::getrlimit(static_cast<decltype(RLIMIT_FSIZE)>(resource), limit); },
    .folderFlags = [](int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); },
    .protectedSymlinks = [] { return kernelSetting("/proc/sys/fs/protected_symlinks"); },
    .protectedRegular = [] { return kernelSetting("/proc/sys/fs/protected_regular"); },
    .access = ::access,
    // O_PATH: the kernel follows the links with its own protections, needs no
    // permission on the file itself, and never waits for a fifo's writer.
    .openPath = [](const char* path) { return ::open(path, O_PATH | O_CLOEXEC); },
    .accessMode =
        [](int fd) {
          const int flags = ::fcntl(fd, F_GETFL);
          return flags < 0 ? flags : flags & O_ACCMODE;
        },
    .fileSystemType =
        [](int fd, unsigned long* type) {
          struct statfs info {};
          return fileSystemTypeOf(::fstatfs(fd, &info), info, type);
        },
    .pathFileSystemType =
        [](const char* path, unsigned long* type) {
          struct statfs info {};
          return fileSystemTypeOf(::statfs(path, &info), info, type);
        },
    .geteuid = ::geteuid,
};

}  // namespace

const FileCalls& systemFileCalls() { return kSystemCalls; }

std::string systemReason(SystemError error) { return std::strerror(static_cast<int>(error)); }

SystemError writeTookNothing() { return EIO; }

SystemError nameTaken() { return EEXIST; }

ErrorClass errorClass(SystemError error) {
  switch (error) {
    case EACCES:
    case EPERM: return ErrorClass::kPermission;
    case EROFS: return ErrorClass::kReadOnly;
    case ENOSPC: return ErrorClass::kNoRoom;
    case EDQUOT: return ErrorClass::kQuota;
    case EBUSY: return ErrorClass::kInUse;
    case EXDEV: return ErrorClass::kOtherDevice;
    case EIO: return ErrorClass::kDisk;
    case ESTALE: return ErrorClass::kStale;
    case EFBIG: return ErrorClass::kTooLarge;
    case ENAMETOOLONG: return ErrorClass::kNameTooLong;
    case ENOENT: return ErrorClass::kGone;
    case EMFILE:
    case ENFILE: return ErrorClass::kNoDescriptor;
    default: return ErrorClass::kOther;
  }
}

std::string_view pathSeparators() { return "/"; }

std::uint64_t millisecondsNow() {
  struct timespec now {};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void pause(unsigned milliseconds) {
  struct timespec wait {};
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  (void)::nanosleep(&wait, nullptr);
}

SystemError openToRead(const std::string& path, const FileCalls& calls, FileHandle* file, bool* isFolder) {
  const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return lastError();
  struct stat info {};
  *isFolder = calls.fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  *file = fd;
  return 0;
}

SystemError readSome(FileHandle file, char* buffer, std::size_t size, const FileCalls& calls, std::size_t* got) {
  for (;;) {
    const ssize_t read = calls.read(descriptor(file), buffer, size);
    if (read >= 0) {
      *got = static_cast<std::size_t>(read);
      return 0;
    }
    if (errno != EINTR) return lastError();
  }
}

namespace {

// The file systems whose locks may not reach the other machines that share
// them: NFS (mounted with local_lock) and SMB.
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kSmb = 0x517B;
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;
constexpr unsigned long kProc = 0x9FA0;
// The file systems that write new bytes to new blocks.
constexpr unsigned long kBtrfs = 0x9123683E;
constexpr unsigned long kZfs = 0x2FC12FC1;
constexpr unsigned long kBcachefs = 0xCA451A4E;

void takeOver(const struct stat& info, Target* target) {
  target->kind = kindOf(info);
  target->owner = info.st_uid;
  target->group = info.st_gid;
  target->permissions = info.st_mode & 07777;
  target->device = info.st_dev;
  target->inode = info.st_ino;
}

// A name that leads nowhere: nothing at all, or a dangling link, which is
// followed here, as the kernel would, to the name it would create.
SystemError inspectMissing(const std::string& path, const FileCalls& calls, Target* target) {
  struct stat info {};
  bool exists = false;
  if (const SystemError error = followLinks(path, calls, &target->path, &exists, &info, &target->refusedLink)) {
    if (!target->refusedLink.empty()) target->refusal = Target::Refusal::kStickyLink;
    return error;
  }
  // Something appeared at the end of the chain since the open: it is to be
  // looked at again, and judged.
  if (exists) {
    target->refusal = Target::Refusal::kChanged;
    return ESTALE;
  }
  target->kind = FileKind::kMissing;
  return 0;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The descriptor of this process that the chain of links from path passes
// through (/dev/stdout, /dev/fd/1, /proc/self/fd/1, /proc/thread-self/fd/1),
// open or not, or -1: a name in the proc file system whose folder is one of
// this process's own descriptor folders (its own, or its thread's).
int descriptorOnTheWay(const std::string& path, const FileCalls& calls) {
  struct stat own[2]{};
  bool ownKnown = false;
  bool ownFound[2] = {false, false};
  std::string name = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    const std::size_t slash = name.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    unsigned long type = 0;
    const std::string folder = allDigits(last) && last.size() < 10 ? folderOf(name) : std::string();
    if (!folder.empty() && calls.pathFileSystemType(folder.c_str(), &type) == 0 && type == kProc) {
      if (!ownKnown) {
        ownKnown = true;
        ownFound[0] = calls.stat("/proc/self/fd", &own[0]) == 0;
        ownFound[1] = calls.stat("/proc/thread-self/fd", &own[1]) == 0;
      }
      struct stat there {};
      if (calls.stat(folder.c_str(), &there) == 0 &&
          ((ownFound[0] && sameFile(there, own[0])) || (ownFound[1] && sameFile(there, own[1])))) {
        return std::stoi(std::string(last));
      }
    }
    struct stat info {};
    if (calls.lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return -1;
    std::string text;
    if (readLink(name, calls, &text) != 0) return -1;
    name = linkTarget(name, text);
  }
  return -1;
}

// The target is the descriptor through of this process: written through it.
void throughDescriptor(int through, const FileCalls& calls, Target* target) {
  target->kind = FileKind::kDescriptor;
  target->descriptor = through;
  const int mode = calls.accessMode(through);
  target->descriptorOpen = mode >= 0;
  target->descriptorWritable = mode == O_WRONLY || mode == O_RDWR;
}

// The name of the regular file open as fd that path, a link, leads to: the
// name the kernel reached, read back from /proc, or found by walking the
// links where there is no /proc.
SystemError realName(const std::string& path, int fd, const struct stat& file, const FileCalls& calls, Target* target) {
  struct stat named {};
  const SystemError error = readLink(procEntry(fd), calls, &target->path);
  if (error != 0) {
    if (error != ENOENT) return error;
    bool exists = false;
    std::string refused;
    if (const SystemError walking = followLinks(path, calls, &target->path, &exists, &named, &refused)) {
      return walking;
    }
  }
  // The name must still lead to the file the kernel opened: a file
  // replaced meanwhile has no name left (/proc then adds " (deleted)" to
  // the one it had, which a real name may hold too).
  struct stat opened {};
  const bool replaced = calls.fstat(fd, &opened) == 0 && opened.st_nlink == 0;
  const bool looked = !replaced && calls.lstat(target->path.c_str(), &named) == 0;
  if (!looked && !replaced && errno != ENOENT) return lastError();
  if (!looked || !sameFile(named, file)) {
    target->refusal = Target::Refusal::kChanged;
    return ESTALE;
  }
  return 0;
}

}  // namespace

SystemError inspectTarget(const std::string& path, const FileCalls& calls, Target* target) {
  target->path = path;
  // A name that is no link leads to what it names; one that is missing
  // leads nowhere, unless it is a descriptor of this process that is not
  // open (/dev/fd/N).
  struct stat named {};
  const bool looked = calls.lstat(path.c_str(), &named) == 0;
  if (looked && !S_ISLNK(named.st_mode)) {
    takeOver(named, target);
    return 0;
  }
  const std::size_t slash = path.rfind('/');
  if (!looked && errno == ENOENT &&
      !allDigits(std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1))) {
    target->kind = FileKind::kMissing;
    return 0;
  }
  const int fd = calls.openPath(path.c_str());
  if (fd < 0) {
    if (errno != ENOENT) return lastError();
    // A descriptor of this process that is not open leads nowhere too.
    if (const int through = descriptorOnTheWay(path, calls); through >= 0) {
      throughDescriptor(through, calls, target);
      return 0;
    }
    return inspectMissing(path, calls, target);
  }
  struct stat info {};
  SystemError error = 0;
  if (calls.fstat(fd, &info) != 0 || calls.lstat(path.c_str(), &named) != 0) error = lastError();
  if (error == 0) {
    takeOver(info, target);
    const int through = S_ISLNK(named.st_mode) ? descriptorOnTheWay(path, calls) : -1;
    if (through >= 0) {
      // Written through the descriptor itself: a new file renamed over its
      // name would take the results away from what the shell has open.
      throughDescriptor(through, calls, target);
    } else if (S_ISREG(info.st_mode)) {
      // Anything but a regular file (a /dev/stdout link to a pipe among
      // them) is written through the name, as a plain write opens it.
      if (!S_ISLNK(named.st_mode)) {
        if (!sameFile(named, info)) {
          target->refusal = Target::Refusal::kChanged;
          error = ESTALE;
        }
      } else {
        error = realName(path, fd, info, calls, target);
      }
    }
  }
  (void)calls.close(fd);
  return error;
}

namespace {

void readFacts(const struct stat& info, FileFacts* facts) {
  facts->exists = true;
  facts->regular = S_ISREG(info.st_mode);
  facts->link = S_ISLNK(info.st_mode);
  facts->device = info.st_dev;
  facts->inode = info.st_ino;
  facts->owner = info.st_uid;
  facts->group = info.st_gid;
  facts->permissions = info.st_mode & 07777;
  facts->links = info.st_nlink;
  facts->allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;
  facts->size = static_cast<std::uint64_t>(info.st_size);
}

template <typename Look>
SystemError lookUpWith(Look look, FileFacts* facts) {
  *facts = FileFacts{};
  struct stat info {};
  if (look(&info) != 0) return errno == ENOENT ? 0 : lastError();
  readFacts(info, facts);
  return 0;
}

}  // namespace

SystemError lookUp(const std::string& path, const FileCalls& calls, FileFacts* facts) {
  return lookUpWith([&](struct stat* info) { return calls.lstat(path.c_str(), info); }, facts);
}

SystemError lookUpFollowing(const std::string& path, const FileCalls& calls, FileFacts* facts) {
  return lookUpWith([&](struct stat* info) { return calls.stat(path.c_str(), info); }, facts);
}

SystemError factsOf(FileHandle file, const FileCalls& calls, FileFacts* facts, bool holes) {
  *facts = FileFacts{};
  const int fd = descriptor(file);
  struct stat info {};
  if (calls.fstat(fd, &info) != 0) return lastError();
  readFacts(info, facts);
  if (!holes || !facts->regular || info.st_size == 0) return 0;
  // SEEK_HOLE moves the offset, where the next write goes: it is put back.
  // A file system that tells no holes gives the end of the file (no hole),
  // and a kernel without SEEK_HOLE refuses it: then none is known.
  const off_t offset = calls.lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return lastError();
  const off_t hole = calls.lseek(fd, 0, SEEK_HOLE);
  facts->holes = hole >= 0 && hole < info.st_size;
  if (calls.lseek(fd, offset, SEEK_SET) != offset) return lastError();
  return 0;
}

SystemError openFolder(const Target& target, const FileCalls& calls, Folder* folder) {
  *folder = Folder{};
  folder->path = target.folder;
  folder->unnamedFiles = kUnnamedFile != 0;
  folder->renamesOverOpenFiles = true;
  const int fd = calls.open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return lastError();
  folder->handle = fd;
  // In an append-only folder a new file could be made but never renamed
  // nor removed again; a file system without these flags says nothing.
  int flags = 0;
  folder->appendOnly = calls.folderFlags(fd, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  unsigned long type = 0;
  if (calls.fileSystemType(fd, &type) == 0) {
    folder->networked = type == kNfs || type == kSmb || type == kCifs || type == kSmb2;
    folder->copyOnWrite = type == kBtrfs || type == kZfs || type == kBcachefs;
  }
  return 0;
}

SystemError flushNames(const Folder& folder, NewFile* file, const FileCalls& calls) {
  releaseNewFile(file, calls);
  if (folder.handle != kNoFile) return calls.fsync(descriptor(folder.handle)) == 0 ? 0 : lastError();
  if (!folder.byName) return 0;
  const int fd = calls.open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return lastError();
  const SystemError error = calls.fsync(fd) == 0 ? 0 : lastError();
  (void)calls.close(fd);
  return error;
}

namespace {

SystemError createUnnamedFile(const Target& target, mode_t mode, const FileCalls& calls, NewFile* file) {
  if (kUnnamedFile == 0) return EOPNOTSUPP;
  const int fd = calls.open(target.folder.c_str(), kUnnamedFile | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return lastError();
  file->handle = fd;
  lockNewFile(file, calls);
  return 0;
}

SystemError createNamedFile(const Target& target, const std::string& name, bool privateStart, const FileCalls& calls,
                            NewFile* file) {
  const mode_t mode = privateStart ? 0600 : 0666;
  const int fd = calls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return lastError();
  file->handle = fd;
  lockNewFile(file, calls);
  // The old file's owner and group from the start, so that whatever ends
  // the run, what it leaves is a leftover the results' owner may remove;
  // keepAttributes gives them again and tells whether they held.
  if (privateStart) (void)calls.fchown(fd, target.owner, target.group);
  return 0;
}

}  // namespace

SystemError createNewFile(const Target& target, const std::string& name, bool privateStart, const FileCalls& calls,
                          NewFile* file) {
  // 0666 less the umask is what a plainly created file gets.
  if (name.empty()) return createUnnamedFile(target, privateStart ? 0600 : 0666, calls, file);
  return createNamedFile(target, name, privateStart, calls, file);
}

bool unnamedUnsupported(SystemError error) {
  // O_TMPFILE unknown to the file system or the kernel; no /proc to link
  // an unnamed file through.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

SystemError nameNewFile(NewFile* file, const std::string& name, const FileCalls& calls) {
  // Through whichever descriptor still holds it.
  const FileHandle held = file->handle != kNoFile ? file->handle : file->lock;
  return calls.linkOpenFile(descriptor(held), name.c_str()) == 0 ? 0 : lastError();
}

Leftover removeIfLeftover(const std::string& name, bool (*mayRemove)(const FileFacts& facts, const Target& target),
                          const Target& target, const FileCalls& calls) {
  struct stat named {};
  if (calls.lstat(name.c_str(), &named) != 0) return errno == ENOENT ? Leftover::kMissing : Leftover::kUnknown;
  FileFacts facts;
  readFacts(named, &facts);
  facts.runners = named.st_uid == calls.geteuid();
  if (!mayRemove(facts, target)) return Leftover::kKept;
  // A live run holds the lock from before its file had a name until it is
  // renamed, so a lock taken at once means its run is gone. The file is
  // opened for reading, or for writing where it may not be read.
  constexpr int kTest = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = calls.open(name.c_str(), O_RDONLY | kTest, 0);
  if (fd < 0) fd = calls.open(name.c_str(), O_WRONLY | kTest, 0);
  if (fd < 0) return Leftover::kKept;
  Leftover result = Leftover::kKept;
  struct stat opened {};
  if (calls.fstat(fd, &opened) == 0 && sameFile(opened, named) && calls.flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Only the file tested goes: not one put at its name since.
    struct stat again {};
    if (calls.lstat(name.c_str(), &again) == 0 && sameFile(again, named) && calls.unlink(name.c_str()) == 0) {
      result = Leftover::kRemoved;
    }
  }
  (void)calls.close(fd);
  return result;
}

namespace {

// The names of the extended attributes through list (a path's or a
// descriptor's); none where the file system has none.
template <typename List>
SystemError attributeNames(List list, std::vector<std::string>* names) {
  names->clear();
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : lastError();
    if (size == 0) return 0;
    std::string text(static_cast<std::size_t>(size), '\0');
    const ssize_t got = list(text.data(), text.size());
    if (got < 0 && errno == ERANGE) continue;  // grown in between
    if (got < 0) return lastError();
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::size_t end = text.find('\0', at);
      names->push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return 0;
  }
}

template <typename Get>
SystemError attributeValue(Get get, std::string* value) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return lastError();
    value->assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(value->data(), value->size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return lastError();
    value->resize(static_cast<std::size_t>(got));
    return 0;
  }
}

using Item = AttributeFact::Item;
using Stage = AttributeFact::Stage;

AttributeFact fact(Item item, std::string name = {}) {
  AttributeFact made;
  made.item = item;
  made.name = std::move(name);
  return made;
}

void refuse(AttributeFact& fact, Stage stage) {
  if (fact.refusal != 0) return;
  fact.stage = stage;
  fact.refusal = lastError();
}

}  // namespace

SystemError keepAttributes(const NewFile& file, const Target& target, const FileCalls& calls,
                           std::vector<AttributeFact>* facts) {
  const int fd = descriptor(file.handle);
  std::vector<AttributeFact>& all = *facts;
  all = {fact(Item::kOwner), fact(Item::kGroup), fact(Item::kPermissions)};
  if (calls.fchown(fd, target.owner, target.group) != 0) {
    refuse(all[0], Stage::kGive);
    // The group alone where this process may not give the owner.
    if (calls.fchown(fd, static_cast<uid_t>(-1), target.group) != 0) refuse(all[1], Stage::kGive);
  }
  if (calls.fchmod(fd, target.permissions) != 0) refuse(all[2], Stage::kGive);
  // The old file's extended attributes with their values, the ACL among
  // them (it sets the group bits of the mode to its mask, which the old
  // mode holds); values[i] is all[i]'s.
  std::vector<std::string> values(all.size());
  const char* oldPath = target.path.c_str();
  std::vector<std::string> names;
  const auto notRead = [&](std::string name, SystemError error) {
    all.push_back(fact(Item::kExtended, std::move(name)));
    all.back().stage = Stage::kReadOld;
    all.back().refusal = error;
    all.back().kept = false;
    values.emplace_back();
  };
  if (const SystemError error =
          attributeNames([&](char* text, std::size_t size) { return calls.listxattr(oldPath, text, size); }, &names)) {
    notRead("", error);
  }
  for (const std::string& name : names) {
    std::string value;
    const SystemError error = attributeValue(
        [&](void* to, std::size_t size) { return calls.getxattr(oldPath, name.c_str(), to, size); }, &value);
    if (error == ENODATA) continue;  // removed in between
    if (error != 0) {
      notRead(name, error);
      continue;
    }
    all.push_back(fact(Item::kExtended, name));
    if (calls.fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) refuse(all.back(), Stage::kGive);
    values.push_back(std::move(value));
  }
  const auto named = [&](const std::string& name) {
    return std::any_of(all.begin(), all.end(), [&](const AttributeFact& one) { return one.name == name; });
  };
  // What the new file got by itself (an ACL from the folder's default) and
  // the old file has not goes.
  const std::size_t fromOld = all.size();
  const auto listNew = [&](char* text, std::size_t size) { return calls.flistxattr(fd, text, size); };
  std::vector<std::string> newNames;
  if (attributeNames(listNew, &newNames) == 0) {
    for (const std::string& name : newNames) {
      if (named(name)) continue;
      all.push_back(fact(Item::kExtended, name));
      if (calls.fremovexattr(fd, name.c_str()) != 0) refuse(all.back(), Stage::kTakeAway);
    }
  }
  // Then what holds: a change the system took without an error but did not
  // make (a FUSE file system that ignores it) reads back as not kept. The
  // names are listed again only where one was given or taken away.
  struct stat info {};
  if (calls.fstat(fd, &info) != 0) return lastError();
  all[0].kept = info.st_uid == target.owner;
  all[1].kept = info.st_gid == target.group;
  all[2].kept = (info.st_mode & 07777) == target.permissions;
  if (all.size() > 3 && attributeNames(listNew, &newNames) != 0) newNames.clear();
  for (std::size_t i = 3; i < all.size(); ++i) {
    AttributeFact& one = all[i];
    const bool onNew = std::find(newNames.begin(), newNames.end(), one.name) != newNames.end();
    if (i >= fromOld) {
      one.kept = !onNew;
      continue;
    }
    std::string value;
    one.kept =
        one.kept && onNew &&
        attributeValue([&](void* to, std::size_t size) { return calls.fgetxattr(fd, one.name.c_str(), to, size); },
                       &value) == 0 &&
        value == values[i];
  }
  // Whatever else it holds now, it got by itself.
  for (const std::string& name : newNames) {
    if (named(name)) continue;
    all.push_back(fact(Item::kExtended, name));
    all.back().stage = Stage::kTakeAway;
    all.back().kept = false;
  }
  return 0;
}

SystemError renameNewFile(NewFile* file, const Target& target, bool /*overHeld*/, const FileCalls& calls) {
  return calls.rename(file->name.c_str(), target.path.c_str()) == 0 ? 0 : lastError();
}

SystemError heldElsewhere(const std::string& /*path*/, const FileCalls& /*calls*/) { return 0; }

void removeNewFile(const NewFile& file, const FileCalls& calls) { (void)calls.unlink(file.name.c_str()); }

void releaseNewFile(NewFile* file, const FileCalls& calls) {
  // The data was flushed before any rename; a close then has nothing left
  // to report that would change the outcome.
  if (file->handle != kNoFile) (void)calls.close(descriptor(file->handle));
  if (file->lock != kNoFile) (void)calls.close(descriptor(file->lock));
  file->handle = kNoFile;
  file->lock = kNoFile;
}

SystemError judgeWritable(const Target& target, const FileCalls& calls) {
  // The real ids, which are the effective ones of a program that is not
  // set-id, as an open uses them, with ACLs and the security modules.
  if (calls.access(target.path.c_str(), W_OK) != 0) return lastError();
  // fs.protected_regular, which the kernel applies only to an open that
  // may create: in a sticky folder that others (at 2, its group too) may
  // write in, a file of neither this user nor the folder's owner is
  // refused, to root too. The folder first: most are not sticky.
  struct stat folder {};
  if (calls.stat(target.folder.c_str(), &folder) != 0) return lastError();
  if ((folder.st_mode & S_ISVTX) == 0 || target.owner == folder.st_uid) return 0;
  const int level = calls.protectedRegular();
  if (level == 0 || target.owner == calls.geteuid()) return 0;
  const bool others = (folder.st_mode & S_IWOTH) != 0 || (level >= 2 && (folder.st_mode & S_IWGRP) != 0);
  return others ? EACCES : 0;
}

SystemError holdFile(const std::string& path, const FileCalls& calls, FileHandle* file) {
  const int fd = calls.openPath(path.c_str());
  if (fd < 0) return lastError();
  *file = fd;
  return 0;
}

SystemError wakeWatchers(FileHandle held, const FileCalls& calls) {
  // The /proc entry of a descriptor opens the file it holds, with the
  // permissions of the file itself, even once it has no name.
  const int fd = calls.open(procEntry(descriptor(held)).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return lastError();
  return calls.close(fd) == 0 ? 0 : lastError();
}

SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file) {
  // O_CREAT without O_EXCL, as a plain write opens: the kernel's rules for
  // files and fifos in sticky folders (fs.protected_regular and
  // fs.protected_fifos) apply only to such an open.
  const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return lastError();
  *file = fd;
  return 0;
}

SystemError reserveRoom(FileHandle file, std::size_t size, const FileCalls& calls) {
  struct rlimit limit {};
  if (calls.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    return EFBIG;
  }
  if (size == 0) return 0;
  // FALLOC_FL_KEEP_SIZE reserves the blocks and leaves the file's length
  // and bytes alone (glibc's posix_fallocate emulation would write them).
  // Blocks a reflink copy shares with another file count as allocated, yet
  // a write needs new ones for them: FALLOC_FL_UNSHARE_RANGE copies them
  // first (XFS), which the kernel takes with FALLOC_FL_KEEP_SIZE and no
  // other flag. A file system without it (ext4, tmpfs) refuses it with
  // EOPNOTSUPP, or EINVAL, and is asked for the blocks alone.
  const int fd = descriptor(file);
  const auto length = static_cast<off_t>(size);
  int result = calls.fallocate(fd, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, 0, length);
  if (result != 0 && (errno == EOPNOTSUPP || errno == EINVAL)) {
    result = calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
  }
  return result == 0 ? 0 : lastError();
}

SystemError writeSome(FileHandle file, const char* data, std::size_t size, const FileCalls& calls, std::size_t* put) {
  for (;;) {
    const ssize_t written = calls.write(descriptor(file), data, size);
    if (written >= 0) {
      *put = static_cast<std::size_t>(written);
      return 0;
    }
    if (errno != EINTR) return lastError();
  }
}

SystemError cutFile(FileHandle file, std::size_t size, const FileCalls& calls) {
  return calls.ftruncate(descriptor(file), static_cast<off_t>(size)) == 0 ? 0 : lastError();
}

SystemError flushFile(FileHandle file, const FileCalls& calls) {
  return calls.fsync(descriptor(file)) == 0 ? 0 : lastError();
}

SystemError closeFile(FileHandle file, const FileCalls& calls) {
  return calls.close(descriptor(file)) == 0 ? 0 : lastError();
}

}  // namespace edcalc
