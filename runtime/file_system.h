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
// True for an error of renameFile that leaves the old file where it is and
// may still be written in place (Windows: another process holds it open).
bool refusesReplacing(SystemError error);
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
  FileKind kind = FileKind::kMissing;
  // What a new file takes over from the old regular file: its owner, group
  // and permission bits on POSIX, its attribute bits on Windows.
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
};
// Finds what path leads to, following any links to their end.
SystemError inspectTarget(const std::string& path, const FileCalls& calls, Target* target);

// The new file that replaces a target while it is written.
struct NewFile {
  FileHandle handle = kNoFile;
  // Its name in the folder, while it has one that is not the target's.
  bool named = false;
  std::string name;
};
// Opens a new file in the target's folder, under a name of its own, or
// with none where mayBeUnnamed and the file system can (nothing is then
// left of it, whatever ends the run, until nameNewFile).
SystemError createNewFile(const Target& target, bool mayBeUnnamed, const FileCalls& calls, NewFile* file);
// Gives the new file what createNewFile could not: the old file's owner,
// group and permission bits, the owner first since giving it may clear
// the set-id bits.
SystemError keepAttributes(const NewFile& file, const Target& target, const FileCalls& calls);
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

// Opens an existing file to be written over from its start.
SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file);
// Makes sure the open file has room for size bytes before any of them is
// written over it, without changing what it holds; 0 where the system has
// no way to reserve room, so that the write alone tells.
SystemError reserveSpace(FileHandle file, std::size_t size, const FileCalls& calls);
// Writes up to size bytes from data; *put tells how many were taken.
SystemError writeSome(FileHandle file, const char* data, std::size_t size, const FileCalls& calls, std::size_t* put);
// Cuts the file to size bytes.
SystemError cutFile(FileHandle file, std::size_t size, const FileCalls& calls);
// Flushes the file's data to the disk.
SystemError flushFile(FileHandle file, const FileCalls& calls);
SystemError closeFile(FileHandle file, const FileCalls& calls);

}  // namespace edcalc
