// The calls the file service is written over, each platform's in
// runtime/<platform>/files.cpp: what a path leads to, opening, reading,
// writing, flushing, naming and removing files, and the words of a system
// error. Every step the service takes and every message it gives are in
// runtime/files.cpp, once for all platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace edcalc {

// The system calls behind these, runtime/<platform>/file_calls.h.
struct FileCalls;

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
// True for an error that refuses this process a new file where it may
// still write the old one (a folder it may not write in).
bool refusesPermission(SystemError error);
// True for an error that refuses a rename this process may get round by
// writing the old file in place (a mount point, a sticky folder).
bool refusesRename(SystemError error);
// True for an error of the disk itself (an I/O error, no room), as opposed
// to a refusal.
bool isIoError(SystemError error);
// The characters that separate the folders of a path.
std::string_view pathSeparators();

// Opens the file at path for reading; *isFolder tells that it is a folder.
SystemError openToRead(const std::string& path, FileHandle* file, bool* isFolder);
// Reads up to size bytes into buffer; *got is 0 at the end of the file.
SystemError readSome(FileHandle file, char* buffer, std::size_t size, std::size_t* got);

// What a path to be replaced leads to.
enum class FileKind {
  kMissing,   // nothing: the file is created
  kRegular,   // a file, replaced through a new one
  kFolder,    // a folder, never replaced
  kReadOnly,  // a file marked read-only (Windows), never replaced
  kOther,     // a fifo, a device: written as it is
};
struct Target {
  // The name at the end of any links: what is replaced or written.
  std::string path;
  // The path as the caller gave it, for messages.
  std::string given;
  // Why inspectTarget refused to follow a link of its own accord, or "".
  std::string refusal;
  // Which file the name led to (device and inode on POSIX), checked again
  // before it is replaced; 0 where the platform does not tell.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileKind kind = FileKind::kMissing;
  // What a new file takes over from the old regular file: its owner, group
  // and permission bits on POSIX, its attribute bits on Windows.
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
};
// Finds what path leads to, following any links to their end.
SystemError inspectTarget(const std::string& path, const FileCalls& calls, Target* target);
// True while the target's name still leads to the file inspectTarget found.
bool stillSameFile(const Target& target, const FileCalls& calls);

// Opens the folder the target's new file is made in, so that it can be
// flushed once the name has changed; kNoFile where the platform flushes
// names otherwise. *appendOnly tells that no name in it may be removed.
SystemError openFolder(const Target& target, const FileCalls& calls, FileHandle* folder, bool* appendOnly);
// Flushes the folder's names to the disk.
SystemError flushFolder(FileHandle folder, const FileCalls& calls);
// Removes the new files that runs which are gone left in the target's
// folder, and no other file.
void removeLeftovers(const Target& target, FileHandle folder, const FileCalls& calls);

// The new file that replaces a target while it is written.
struct NewFile {
  FileHandle handle = kNoFile;
  // What holds the file's lock, which tells other runs it is alive, until
  // releaseNewFile.
  FileHandle lock = kNoFile;
  // Its name in the folder, while it has one that is not the target's.
  bool named = false;
  std::string name;
};
// Opens a new file in the target's folder, under a name of its own, or
// with none where mayBeUnnamed and the file system can (nothing is then
// left of it, whatever ends the run, until nameNewFile).
SystemError createNewFile(const Target& target, bool mayBeUnnamed, const FileCalls& calls, NewFile* file);
// What of the old file's attributes the new file did not get, and why.
struct LostAttributes {
  // "the owner, the ACL", or "" when everything was kept.
  std::string what;
  // The first refusal ("cannot give the new file the old file's owner:
  // Operation not permitted").
  std::string cause;
};
// Gives the new file what createNewFile could not: the old file's owner,
// group, permission bits and extended attributes, the owner first since
// giving it may clear the set-id bits, then compares them. A refusal goes
// into *lost; only an error of the disk is given back.
SystemError keepAttributes(const NewFile& file, const Target& target, const FileCalls& calls, LostAttributes* lost);
// Gives an unnamed new file a name beside the target; nothing for one that
// has a name.
SystemError nameNewFile(NewFile* file, const Target& target, const FileCalls& calls);
// True when nameNewFile failed only because an unnamed file cannot be
// named here (no /proc): a named new file would work.
bool wantsNamedFile(SystemError error);
// Gives the closed file from the name to in one step, replacing any file
// of that name.
SystemError renameFile(const std::string& from, const std::string& to, const FileCalls& calls);
// Removes the file of that name.
void removeFile(const std::string& path, const FileCalls& calls);
// Lets go of the new file's lock, once it is in place or removed.
void releaseNewFile(NewFile* file, const FileCalls& calls);

// Opens a file to be written over from its start, as a plain write opens
// it, creating it when it is missing.
SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file);
// Makes sure size bytes fit the file before any is written: within the
// process's file-size limit and, where the file system can reserve room
// without changing the file, on the disk.
SystemError reserveRoom(FileHandle file, std::size_t size, const FileCalls& calls);
// Writes up to size bytes from data; *put tells how many were taken.
SystemError writeSome(FileHandle file, const char* data, std::size_t size, const FileCalls& calls, std::size_t* put);
// Cuts the file to size bytes.
SystemError cutFile(FileHandle file, std::size_t size, const FileCalls& calls);
// Flushes the file's data to the disk.
SystemError flushFile(FileHandle file, const FileCalls& calls);
SystemError closeFile(FileHandle file, const FileCalls& calls);

}  // namespace edcalc
