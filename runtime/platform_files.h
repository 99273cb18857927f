// The platform's side of the file service, each platform's in
// runtime/<platform>/platform_files.cpp: calls that open, read, write, flush, name
// and remove files, and the facts they report (what a path leads to, what
// an attribute reads back as, why a call was refused). They decide
// nothing: what each outcome leads to is in runtime/replacement_rules.cpp,
// and every message in runtime/files.cpp, once for all platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace edcalc {

// The system calls behind these, runtime/<platform>/system_calls.h; tests
// put in failing ones to show what a read-only folder, a full disk or a
// failed flush does.
struct FileCalls;
// The real system calls.
const FileCalls& systemFileCalls();

// A system error as the platform gives it (an errno value, a Windows error
// code); 0 for none.
using SystemError = unsigned long;

// An open file as the platform holds it (a descriptor, a handle).
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// The reason for error in the C library's words ("No such file or
// directory"), so that a batch reads the same on every system.
std::string systemReason(SystemError error);
// The error of a write that takes no byte.
SystemError writeTookNothing();
// The error of a name already taken.
SystemError nameTaken();

// The system's classes of error, as errorClass gives them.
enum class ErrorClass {
  kPermission,    // this process may not (EACCES, EPERM, access denied)
  kReadOnly,      // the file system is mounted read-only
  kNoRoom,        // no space or no inodes left
  kQuota,         // the user's quota is used up
  kInUse,         // the name is busy: a mount point (EBUSY)
  kHeldOpen,      // another process holds the file open, for now (a sharing violation)
  kOtherDevice,   // the names are on different file systems
  kDisk,          // the disk itself failed (an I/O error)
  kGone,          // nothing has the name (ENOENT)
  kNoDescriptor,  // the process or the system has no descriptor to spare
  kStale,         // the file changed under its name (ESTALE)
  kTooLarge,      // past the process's file-size limit (EFBIG)
  kNameTooLong,   // a name or path longer than the system takes
  kOther,         // any other error of the system's
};
inline constexpr int kErrorClassCount = static_cast<int>(ErrorClass::kOther) + 1;
// The class of a system error.
ErrorClass errorClass(SystemError error);
// A steady clock's milliseconds, and a pause of that many.
std::uint64_t millisecondsNow();
void pause(unsigned milliseconds);
// The characters that separate the folders of a path.
std::string_view pathSeparators();
// The folder part of a path, "." when it has none.
std::string folderOf(const std::string& path);

// Opens the file at path for reading; *isFolder tells that it is a folder.
SystemError openToRead(const std::string& path, const FileCalls& calls, FileHandle* file, bool* isFolder);
// Reads up to size bytes into buffer; *got is 0 at the end of the file.
SystemError readSome(FileHandle file, char* buffer, std::size_t size, const FileCalls& calls, std::size_t* got);

// What a path to be replaced leads to.
enum class FileKind {
  kMissing,     // nothing: the file is created
  kRegular,     // a file, replaced through a new one
  kFolder,      // a folder, never replaced
  kReadOnly,    // a file marked read-only (Windows), never replaced
  kOther,       // a fifo, a device: written as it is
  kDescriptor,  // a file this process has open (/dev/stdout): written through that descriptor
};
struct Target {
  // The name the platform replaces or writes: on Linux the name at the end
  // of any links, which the kernel followed; on Windows the path as given.
  std::string path;
  // The path as the caller gave it, for messages.
  std::string given;
  // The folder of path, where a new file is made ("." for none).
  std::string folder;
  // Why inspectTarget refused to follow a link of its own accord: a link
  // the kernel's rule for sticky folders would not follow (fs.protected_symlinks),
  // that link's name in refusedLink; a file replaced while the links were
  // followed.
  enum class Refusal { kNone, kStickyLink, kChanged } refusal = Refusal::kNone;
  std::string refusedLink;
  // Which file the name led to (device and inode on Linux, where links
  // were followed to it), checked again before it is replaced.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileKind kind = FileKind::kMissing;
  // For kDescriptor: the descriptor, whether it is open at all, and
  // whether for writing.
  FileHandle descriptor = kNoFile;
  bool descriptorOpen = false;
  bool descriptorWritable = false;
  // What a new file takes over from the old regular file: its owner, group
  // and permission bits on Linux, its attribute bits (hidden, system, ...)
  // on Windows.
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t permissions = 0;
  std::uint32_t attributes = 0;
};
// Finds what path leads to.
SystemError inspectTarget(const std::string& path, const FileCalls& calls, Target* target);

// What a name or an open file is, as the system reads it back.
struct FileFacts {
  bool exists = false;   // something has the name
  bool regular = false;  // a regular file
  bool link = false;     // a symbolic link (or on Windows a reparse point)
  // Which file it is, with the file system it is on.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Its owner, group and permission bits (0 on Windows).
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t permissions = 0;
  // Its names: 0 for a file removed while it is open.
  std::uint64_t links = 0;
  // It belongs to whom this process acts as (always on Windows, where
  // files here have no owner of their own); told by removeIfLeftover alone.
  bool runners = false;
  // The bytes of disk it holds (its blocks; on Windows its allocation).
  std::uint64_t allocated = 0;
  // Its length in bytes.
  std::uint64_t size = 0;
  // Some of its length has no blocks of its own, as far as the system
  // tells (a hole before its end, as lseek's SEEK_HOLE finds it); looked
  // for only where factsOf is asked to, and never on Windows.
  bool holes = false;
};
// The facts of the name path itself, a link not followed; a name that
// nothing has is no error, only a fact.
SystemError lookUp(const std::string& path, const FileCalls& calls, FileFacts* facts);
// The facts of what path leads to, its links followed.
SystemError lookUpFollowing(const std::string& path, const FileCalls& calls, FileFacts* facts);
// The facts of an open file, its holes among them where holes asks.
SystemError factsOf(FileHandle file, const FileCalls& calls, FileFacts* facts, bool holes = false);

// The folder the target's new file is made in, open so that it can be
// flushed once the name has changed (kNoFile where the platform flushes
// names otherwise), what its platform does and what its file system allows.
struct Folder {
  FileHandle handle = kNoFile;
  // The platform can make a file with no name in a folder (Linux's
  // O_TMPFILE), though a file system may still refuse it.
  bool unnamedFiles = false;
  // A file held open may be renamed over, and stays the same file (not on
  // Windows, which refuses it).
  bool renamesOverOpenFiles = false;
  // No name in it may be removed or replaced (chattr +a).
  bool appendOnly = false;
  // It is shared over a network (NFS, SMB): its locks may not reach the
  // other machines, and a file held open is kept under another name
  // rather than renamed over.
  bool networked = false;
  // Its file system writes a file's new bytes to new blocks (btrfs, ZFS,
  // bcachefs): written in place, a file needs room it already has.
  bool copyOnWrite = false;
  std::string path;
  // Let go of to spare its descriptor: its names are flushed through its
  // path instead.
  bool byName = false;
};
// Opens the target's folder and finds its facts; those of the platform
// even where the open fails.
SystemError openFolder(const Target& target, const FileCalls& calls, Folder* folder);

// The new file that replaces a target while it is written.
struct NewFile {
  FileHandle handle = kNoFile;
  // What holds the file's lock, which tells other runs it is alive, when it
  // is not handle itself; open through the rename.
  FileHandle lock = kNoFile;
  // Its name in the folder, while it has one that is not the target's.
  bool named = false;
  std::string name;
  // Whether it holds a lock that tells other runs it is alive (on Windows,
  // its open shared with no one does).
  bool locked = false;
  // No other process may open it, so none can take its name away (Windows).
  bool nameHeld = false;
};
// Flushes the folder's names to the disk, the name the new file took among
// them: on Windows through the renamed file, whose flush commits the name;
// on Linux through the folder, once the new file, which needs nothing
// more, is let go of.
SystemError flushNames(const Folder& folder, NewFile* file, const FileCalls& calls);
// Makes the new file, locked from before any other run can see it
// unlocked where the platform can: with no name in the target's folder
// where name is "" (nothing is then left of it, whatever ends the run,
// until it is named), else with that name, which must not exist yet.
// Where privateStart says so, it stands for the old file: private to its
// owner from the start, and with the target's owner and group at once
// where the platform has them; else it is as a plainly created file.
// Gives nameTaken() where the name is taken.
SystemError createNewFile(const Target& target, const std::string& name, bool privateStart, const FileCalls& calls,
                          NewFile* file);
// True when a new file with no name, or naming it, failed only because
// the platform, the file system or the kernel has no unnamed files: a
// named new file would work.
bool unnamedUnsupported(SystemError error);
// Gives the new file made with no name that name, which must not exist yet.
SystemError nameNewFile(NewFile* file, const std::string& name, const FileCalls& calls);

// What became of a name found taken.
enum class Leftover {
  kMissing,  // nothing has the name
  kRemoved,  // a file whose run is gone: removed, the name is free
  kKept,     // a live run's file, or one this process may not test or remove
  kUnknown,  // the name could not be looked up at all
};
// Removes the file of that name where mayRemove allows it by its facts and
// no live run holds it (its lock taken at once; on Windows, nothing has it
// open).
Leftover removeIfLeftover(const std::string& name, bool (*mayRemove)(const FileFacts& facts, const Target& target),
                          const Target& target, const FileCalls& calls);

// One thing a new file is to take over from the old one, and what became of it.
struct AttributeFact {
  // kAttributeBits: hidden, system, archive, not indexed (Windows).
  enum class Item { kOwner, kGroup, kPermissions, kExtended, kAttributeBits } item = Item::kOwner;
  // The extended attribute's name, for kExtended.
  std::string name;
  // What was refused, and its error (0 when nothing was).
  enum class Stage { kGive, kReadOld, kTakeAway } stage = Stage::kGive;
  SystemError refusal = 0;
  // What the new file held once every change was made: the old value, or
  // for an attribute the old file lacks, nothing.
  bool kept = true;
};
// Gives the new file the old file's owner (first, since giving it may clear
// the set-id bits), group, permission bits and extended attributes (the
// ACL among them), takes away those the new file got by itself, then reads
// them all back; one fact for each. Gives back only an error that ends the
// reading back.
SystemError keepAttributes(const NewFile& file, const Target& target, const FileCalls& calls,
                           std::vector<AttributeFact>* facts);
// Gives the new file the target's name in one step, replacing any file of
// that name; overHeld asks it to take the name even from a file another
// process holds open where it shares deleting (POSIX semantics on
// Windows; a plain rename on Linux, which always does).
SystemError renameNewFile(NewFile* file, const Target& target, bool overHeld, const FileCalls& calls);
// The error that tells that another process holds the file at path open
// (a sharing violation on Windows), or 0: never on Linux.
SystemError heldElsewhere(const std::string& path, const FileCalls& calls);
// Removes the named new file that is not to be put in place: its name at
// once on Linux, while its lock still tells other runs it is alive; on
// Windows, as its handle is closed.
void removeNewFile(const NewFile& file, const FileCalls& calls);
// Closes whatever the new file still holds.
void releaseNewFile(NewFile* file, const FileCalls& calls);

// Whether the old file may be written, as an open for writing would judge
// it (its mode, an ACL, a read-only mount, the kernel's rules for sticky
// folders), without opening it: a watcher of finished writes sees nothing,
// and nothing is created. Gives the error such an open would give.
SystemError judgeWritable(const Target& target, const FileCalls& calls);
// Holds the existing file at path open without opening it for reading or
// writing (O_PATH), so that no watcher of it is told of its close.
SystemError holdFile(const std::string& path, const FileCalls& calls, FileHandle* file);
// Opens the held file for writing and closes it again, which a watcher of
// finished writes to it is told of (through /proc on Linux).
SystemError wakeWatchers(FileHandle held, const FileCalls& calls);
// Opens a file to be written over from its start, as a plain write opens
// it (creating it when it is missing), without cutting it.
SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file);
// Makes sure size bytes fit the file before any is written: within the
// process's file-size limit and, where the file system can reserve room
// without changing the file, on the disk; an error where it did not.
SystemError reserveRoom(FileHandle file, std::size_t size, const FileCalls& calls);
// Writes up to size bytes from data; *put tells how many were taken.
SystemError writeSome(FileHandle file, const char* data, std::size_t size, const FileCalls& calls, std::size_t* put);
// Cuts the file to size bytes.
SystemError cutFile(FileHandle file, std::size_t size, const FileCalls& calls);
// Flushes the file's data to the disk.
SystemError flushFile(FileHandle file, const FileCalls& calls);
SystemError closeFile(FileHandle file, const FileCalls& calls);

}  // namespace edcalc
