// The file service's calls on POSIX: the kernel follows the links (an
// O_PATH open, the real name read back from /proc), a new file made
// unnamed with O_TMPFILE where the file system can and named by linkat once
// complete, or named from the start otherwise, locked with flock from
// before it has a name, and rename to put it in place.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "runtime/file_system.h"
#include "runtime/files.h"
#include "runtime/posix/file_calls.h"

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

// The folder part of a path, "." when it has none.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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

// The kernel's rule for links in a sticky folder that others may write in
// (fs.protected_symlinks): only links of this user or of the folder's owner
// are followed there. Gives why the link at name may not be followed, or "".
std::string stickyLinkRefusal(const std::string& name, const struct stat& link, const FileCalls& calls) {
  if (calls.protectedSymlinks() == 0) return "";
  struct stat folder {};
  if (calls.stat(folderOf(name).c_str(), &folder) != 0) return "";
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (!shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return "";
  return "the link " + name + " is in a sticky folder that others may write in and belongs neither to this user "
         "nor to the folder's owner, so the kernel would not follow it either (fs.protected_symlinks)";
}

// Follows the links from path to the name at the end of the chain, which
// is not a link; *exists tells whether anything has that name, and *info
// is then what it is. *refusal says why a link may not be followed.
SystemError followLinks(const std::string& path, const FileCalls& calls, std::string* target, bool* exists,
                        struct stat* info, std::string* refusal) {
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
    *refusal = stickyLinkRefusal(name, *info, calls);
    if (!refusal->empty()) return EACCES;
    std::string text(PATH_MAX, '\0');
    const ssize_t got = calls.readlink(name.c_str(), text.data(), text.size());
    if (got < 0) return lastError();
    if (static_cast<std::size_t>(got) == text.size()) return ENAMETOOLONG;
    text.resize(static_cast<std::size_t>(got));
    name = linkTarget(name, text);
  }
}

FileKind kindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::kRegular;
  return S_ISDIR(info.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

std::string procEntry(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The temporary names: short and of one form whatever the target's name,
// so that they fit where the target fits and a later run knows its own.
constexpr std::string_view kTemporaryStart = ".edcalc-";
constexpr std::string_view kTemporaryEnd = ".tmp";

std::string temporaryName(const std::string& folder, std::uint64_t number) {
  return inFolder(folder, std::string(kTemporaryStart) + std::to_string(::getpid()) + "-" + std::to_string(number) +
                              std::string(kTemporaryEnd));
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True for a name of the form .edcalc-<pid>-<n>.tmp.
bool isTemporaryName(std::string_view name) {
  if (name.size() <= kTemporaryStart.size() + kTemporaryEnd.size()) return false;
  if (name.substr(0, kTemporaryStart.size()) != kTemporaryStart) return false;
  if (name.substr(name.size() - kTemporaryEnd.size()) != kTemporaryEnd) return false;
  const std::string_view middle =
      name.substr(kTemporaryStart.size(), name.size() - kTemporaryStart.size() - kTemporaryEnd.size());
  const std::size_t dash = middle.find('-');
  return dash != std::string_view::npos && allDigits(middle.substr(0, dash)) && allDigits(middle.substr(dash + 1));
}

// Takes the first free temporary name for file through attempt, which
// creates or links a file of that name and gives 0 or its error. Gives 0 or
// the error that is not a taken name.
template <typename Attempt>
SystemError takeFreeName(NewFile* file, const std::string& folder, Attempt attempt) {
  for (std::uint64_t number = 0;; ++number) {
    std::string name = temporaryName(folder, number);
    const SystemError error = attempt(name);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    file->name = std::move(name);
    file->named = true;
    return 0;
  }
}

// Locks the new file open as fd, through a second descriptor that stays
// open, and so keeps the lock, until the file is in place. A file system
// without locks gets none: no other run can then take a lock on it either,
// so none ever removes it.
void lockNewFile(NewFile* file, const FileCalls& calls) {
  const int fd = descriptor(file->handle);
  if (calls.flock(fd, LOCK_EX) != 0) return;
  const int lock = calls.dup(fd);
  if (lock >= 0) file->lock = lock;
}

int systemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int systemLinkOpenFile(int fd, const char* to) {
  // The /proc entry of an open file leads to it even when it has no name;
  // linkat through it works without the privilege AT_EMPTY_PATH needs.
  return ::linkat(AT_FDCWD, procEntry(fd).c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

// O_PATH: the kernel follows the links with its own protections, needs no
// permission on the file itself, and never waits for a fifo's writer.
int systemOpenPath(const char* path) { return ::open(path, O_PATH | O_CLOEXEC); }

int systemDup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int systemFallocate(int fd, int mode, off_t offset, off_t length) { return ::fallocate(fd, mode, offset, length); }

int systemGetrlimit(int resource, struct rlimit* limit) {
  return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}

int systemFolderFlags(int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); }

int systemProtectedSymlinks() {
  std::ifstream in("/proc/sys/fs/protected_symlinks");
  int value = 0;
  in >> value;
  return value;
}

}  // namespace

const FileCalls& systemFileCalls() {
  static const FileCalls calls{systemOpen,  ::lstat,       ::stat,          ::readlink,
                               ::write,     ::ftruncate,   ::fchown,        ::fchmod,
                               ::fsync,     systemLinkOpenFile, ::close,    ::rename,
                               ::unlink,    ::fstat,       ::llistxattr,    ::lgetxattr,
                               ::flistxattr, ::fgetxattr,  ::fsetxattr,     ::fremovexattr,
                               ::flock,     systemDup,     systemFallocate, systemGetrlimit,
                               systemFolderFlags, systemProtectedSymlinks, systemOpenPath};
  return calls;
}

std::string systemReason(SystemError error) { return std::strerror(static_cast<int>(error)); }

SystemError writeTookNothing() { return EIO; }

bool refusesPermission(SystemError error) { return error == EACCES || error == EPERM; }

bool refusesRename(SystemError error) {
  return error == EBUSY || error == EPERM || error == EXDEV || error == EACCES;
}

bool isIoError(SystemError error) { return error == EIO || error == ENOSPC || error == EDQUOT; }

std::string_view pathSeparators() { return "/"; }

SystemError openToRead(const std::string& path, FileHandle* file, bool* isFolder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastError();
  struct stat info {};
  *isFolder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  *file = fd;
  return 0;
}

SystemError readSome(FileHandle file, char* buffer, std::size_t size, std::size_t* got) {
  for (;;) {
    const ssize_t read = ::read(descriptor(file), buffer, size);
    if (read >= 0) {
      *got = static_cast<std::size_t>(read);
      return 0;
    }
    if (errno != EINTR) return lastError();
  }
}

namespace {

void takeOver(const struct stat& info, Target* target) {
  target->kind = kindOf(info);
  target->owner = info.st_uid;
  target->group = info.st_gid;
  target->mode = info.st_mode & 07777;
  target->device = info.st_dev;
  target->inode = info.st_ino;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A name that leads nowhere: nothing at all, or a dangling link, which is
// followed here, as the kernel would, to the name it would create.
SystemError inspectMissing(const std::string& path, const FileCalls& calls, Target* target) {
  struct stat info {};
  bool exists = false;
  if (const SystemError error = followLinks(path, calls, &target->path, &exists, &info, &target->refusal)) return error;
  // Something appeared at the end of the chain since the open: it is taken
  // as the kernel found it then, missing.
  target->kind = FileKind::kMissing;
  return 0;
}

// The name of the regular file open as fd that path leads to: path itself
// when it is no link, else the name the kernel reached, read back from
// /proc, or found by walking the links where there is no /proc.
SystemError realName(const std::string& path, int fd, const struct stat& file, const FileCalls& calls,
                     Target* target) {
  struct stat named {};
  if (calls.lstat(path.c_str(), &named) != 0) return lastError();
  if (!S_ISLNK(named.st_mode)) {
    target->path = path;
  } else {
    std::string text(PATH_MAX, '\0');
    const ssize_t got = calls.readlink(procEntry(fd).c_str(), text.data(), text.size());
    if (got >= 0) {
      if (static_cast<std::size_t>(got) == text.size()) return ENAMETOOLONG;
      text.resize(static_cast<std::size_t>(got));
      target->path = text;
    } else {
      if (errno != ENOENT) return lastError();
      bool exists = false;
      std::string refusal;
      if (const SystemError error = followLinks(path, calls, &target->path, &exists, &named, &refusal)) return error;
    }
    if (calls.lstat(target->path.c_str(), &named) != 0) return lastError();
  }
  // The name must still lead to the file the kernel opened.
  if (!sameFile(named, file)) {
    target->refusal = "the file changed while its links were followed";
    return ESTALE;
  }
  return 0;
}

}  // namespace

SystemError inspectTarget(const std::string& path, const FileCalls& calls, Target* target) {
  target->path = path;
  const int fd = calls.openPath(path.c_str());
  if (fd < 0) {
    if (errno != ENOENT) return lastError();
    return inspectMissing(path, calls, target);
  }
  struct stat info {};
  SystemError error = calls.fstat(fd, &info) == 0 ? 0 : lastError();
  if (error == 0) {
    takeOver(info, target);
    // Anything but a regular file (a /dev/stdout link to a pipe among them)
    // is written through the name, as a plain write opens it.
    if (S_ISREG(info.st_mode)) error = realName(path, fd, info, calls, target);
  }
  (void)calls.close(fd);
  return error;
}

bool stillSameFile(const Target& target, const FileCalls& calls) {
  if (target.kind != FileKind::kRegular) return true;
  struct stat info {};
  if (calls.lstat(target.path.c_str(), &info) != 0) return false;
  return info.st_dev == target.device && info.st_ino == target.inode;
}

SystemError openFolder(const Target& target, const FileCalls& calls, FileHandle* folder, bool* appendOnly) {
  *appendOnly = false;
  const int fd = calls.open(folderOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return lastError();
  *folder = fd;
  // In an append-only folder a new file could be made but never renamed
  // nor removed again; a file system without these flags says nothing.
  int flags = 0;
  *appendOnly = calls.folderFlags(fd, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  return 0;
}

SystemError flushFolder(FileHandle folder, const FileCalls& calls) {
  if (folder == kNoFile) return 0;
  return calls.fsync(descriptor(folder)) == 0 ? 0 : lastError();
}

void removeLeftovers(const Target& target, FileHandle folder, const FileCalls& calls) {
  const std::string folderPath = folderOf(target.path);
  DIR* names = nullptr;
  if (folder != kNoFile) {
    const int listed = calls.dup(descriptor(folder));
    if (listed >= 0) names = ::fdopendir(listed);
    if (names == nullptr && listed >= 0) (void)::close(listed);
  } else {
    names = ::opendir(folderPath.c_str());
  }
  if (names == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(names)) {
    if (isTemporaryName(entry->d_name)) found.emplace_back(entry->d_name);
  }
  (void)::closedir(names);
  for (const std::string& name : found) {
    const std::string path = inFolder(folderPath, name);
    struct stat named {};
    if (calls.lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) continue;
    // A live run holds the lock from before the file had a name until it
    // is renamed, so a lock taken at once means its run is gone.
    int fd = calls.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) fd = calls.open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) continue;
    struct stat opened {};
    if (calls.fstat(fd, &opened) == 0 && sameFile(opened, named) && calls.flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat again {};
      if (calls.lstat(path.c_str(), &again) == 0 && sameFile(again, named)) (void)calls.unlink(path.c_str());
    }
    (void)calls.close(fd);
  }
}

SystemError createNewFile(const Target& target, bool mayBeUnnamed, const FileCalls& calls, NewFile* file) {
  // A new file starts private when there is an old one, whose permissions
  // it then takes; otherwise as a plainly created file (0666 less umask).
  const mode_t mode = target.kind == FileKind::kRegular ? 0600 : 0666;
  const std::string folder = folderOf(target.path);
  if (mayBeUnnamed && kUnnamedFile != 0) {
    const int fd = calls.open(folder.c_str(), kUnnamedFile | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      file->handle = fd;
      lockNewFile(file, calls);
      return 0;
    }
    // Unnamed files unknown to the file system or to the kernel.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return lastError();
  }
  return takeFreeName(file, folder, [&](const std::string& name) -> SystemError {
    const int fd = calls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return lastError();
    file->handle = fd;
    lockNewFile(file, calls);
    // A named file is unlocked for a moment after its create, when another
    // run may take it for a leftover and remove it; then its name is free
    // for that run, and this one takes the next.
    struct stat opened {};
    struct stat named {};
    if (calls.fstat(fd, &opened) == 0 &&
        (calls.lstat(name.c_str(), &named) != 0 ? errno == ENOENT : !sameFile(opened, named))) {
      releaseNewFile(file, calls);
      (void)calls.close(fd);
      file->handle = kNoFile;
      return EEXIST;
    }
    return 0;
  });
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

struct Attribute {
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

std::string attributeWords(const std::string& name) {
  return name == "system.posix_acl_access" ? "ACL" : "extended attribute " + name;
}

// Collects what the new file did not get and why each change was refused.
struct Losses {
  std::vector<std::string> what;
  std::vector<std::pair<std::string, std::string>> refusals;

  void refused(const std::string& attribute, const std::string& step, SystemError error) {
    refusals.emplace_back(attribute, step + ": " + systemReason(error));
  }
  void lost(const std::string& attribute) {
    if (std::find(what.begin(), what.end(), attribute) == what.end()) what.push_back(attribute);
  }
  // The refusal behind the first attribute lost, or "".
  std::string cause() const {
    for (const std::string& attribute : what) {
      for (const auto& [refusedAttribute, text] : refusals) {
        if (refusedAttribute == attribute) return text;
      }
    }
    return "";
  }
};

}  // namespace

SystemError keepAttributes(const NewFile& file, const Target& target, const FileCalls& calls, LostAttributes* lost) {
  const int fd = descriptor(file.handle);
  Losses losses;
  if (calls.fchown(fd, target.owner, target.group) != 0) {
    if (isIoError(lastError())) return lastError();
    losses.refused("owner", "cannot give the new file the old file's owner", lastError());
    // The group alone where this process may not give the owner.
    if (calls.fchown(fd, static_cast<uid_t>(-1), target.group) != 0) {
      losses.refused("group", "cannot give the new file the old file's group", lastError());
    }
  }
  if (calls.fchmod(fd, target.mode) != 0) {
    if (isIoError(lastError())) return lastError();
    losses.refused("permission bits", "cannot give the new file the old file's permissions", lastError());
  }
  // The ACL (system.posix_acl_access) comes with the other attributes; it
  // sets the group bits of the mode to its mask, which the old mode holds.
  const char* oldPath = target.path.c_str();
  std::vector<std::string> names;
  std::vector<Attribute> old;
  if (const SystemError error = attributeNames(
          [&](char* text, std::size_t size) { return calls.listxattr(oldPath, text, size); }, &names)) {
    losses.refused("extended attributes", "cannot read the old file's extended attributes", error);
    losses.lost("extended attributes");
  }
  for (const std::string& name : names) {
    Attribute attribute{name, {}};
    if (const SystemError error = attributeValue(
            [&](void* value, std::size_t size) { return calls.getxattr(oldPath, name.c_str(), value, size); },
            &attribute.value)) {
      if (error == ENODATA) continue;  // removed in between
      losses.refused(attributeWords(name), "cannot read the old file's " + attributeWords(name), error);
      losses.lost(attributeWords(name));
      continue;
    }
    if (calls.fsetxattr(fd, name.c_str(), attribute.value.data(), attribute.value.size(), 0) != 0) {
      if (isIoError(lastError())) return lastError();
      losses.refused(attributeWords(name), "cannot give the new file the old file's " + attributeWords(name),
                     lastError());
    }
    old.push_back(std::move(attribute));
  }
  // What the new file got by itself (an ACL from the folder's default) and
  // the old file did not have goes.
  std::vector<std::string> newNames;
  const auto listNew = [&](char* text, std::size_t size) { return calls.flistxattr(fd, text, size); };
  if (attributeNames(listNew, &newNames) == 0) {
    for (const std::string& name : newNames) {
      const bool wasThere = std::any_of(old.begin(), old.end(), [&](const Attribute& a) { return a.name == name; });
      if (!wasThere && calls.fremovexattr(fd, name.c_str()) != 0) {
        losses.refused(attributeWords(name),
                       "cannot take from the new file the " + attributeWords(name) + " the old file has not",
                       lastError());
      }
    }
  }
  // Then what holds: a change the system took without an error but did not
  // make (a FUSE file system that ignores it) counts as refused too.
  struct stat info {};
  if (calls.fstat(fd, &info) != 0) return lastError();
  if (info.st_uid != target.owner) losses.lost("owner");
  if (info.st_gid != target.group) losses.lost("group");
  if ((info.st_mode & 07777) != target.mode) losses.lost("permission bits");
  if (attributeNames(listNew, &newNames) != 0) newNames.clear();
  for (const Attribute& attribute : old) {
    std::string value;
    const bool kept = std::find(newNames.begin(), newNames.end(), attribute.name) != newNames.end() &&
                      attributeValue([&](void* to, std::size_t size) {
                        return calls.fgetxattr(fd, attribute.name.c_str(), to, size);
                      }, &value) == 0 &&
                      value == attribute.value;
    if (!kept) losses.lost(attributeWords(attribute.name));
  }
  for (const std::string& name : newNames) {
    if (std::none_of(old.begin(), old.end(), [&](const Attribute& a) { return a.name == name; })) {
      losses.lost(attributeWords(name));
    }
  }
  lost->what.clear();
  for (const std::string& what : losses.what) lost->what += (lost->what.empty() ? "" : ", ") + what;
  if (losses.what.empty()) {
    lost->cause.clear();
  } else {
    lost->cause = losses.cause();
    if (lost->cause.empty()) lost->cause = "the file system did not keep the old file's " + lost->what;
  }
  return 0;
}

SystemError nameNewFile(NewFile* file, const Target& target, const FileCalls& calls) {
  if (file->named) return 0;
  return takeFreeName(file, folderOf(target.path), [&](const std::string& name) -> SystemError {
    return calls.linkOpenFile(descriptor(file->handle), name.c_str()) == 0 ? 0 : lastError();
  });
}

bool wantsNamedFile(SystemError error) { return error == ENOENT; }

SystemError renameFile(const std::string& from, const std::string& to, const FileCalls& calls) {
  return calls.rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
}

void removeFile(const std::string& path, const FileCalls& calls) { (void)calls.unlink(path.c_str()); }

void releaseNewFile(NewFile* file, const FileCalls& calls) {
  if (file->lock == kNoFile) return;
  (void)calls.close(descriptor(file->lock));
  file->lock = kNoFile;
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
  if (calls.fallocate(descriptor(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINTR) return 0;
  return lastError();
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
