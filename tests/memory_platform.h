// A platform in memory for the file service's tests, as runtime/<platform>/
// platform_files.cpp would be over a disk: files, names, links and folders,
// owners and modes, free space, other runs' files and other processes that
// hold a file open, a clock, and any call made to fail with any class of
// error. It plays Linux (unnamed files, renames over open files, a lock
// held through a second handle) or Windows (named files from the start,
// held by their open, a rename refused while another process holds the
// old file), so that runtime/files.cpp and runtime/replacement_rules.cpp
// are tested for both on any machine, with no real file and no real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/platform_files.h"

namespace edcalc {

namespace testing {
struct Memory;
}  // namespace testing

// The calls of the platform in memory: the memory they work on.
struct FileCalls {
  testing::Memory* memory = nullptr;
};

namespace testing {

// Which platform the memory plays.
enum class Flavour { kLinux, kWindows };

// The memory's own errors: one of each class (its number the class's, plus
// one), and those of no class of their own.
SystemError errorOf(ErrorClass what);
inline constexpr SystemError kNotPermitted = 40;  // a change of owner refused ("Operation not permitted")
inline constexpr SystemError kExists = 41;        // the name is taken
inline constexpr SystemError kUnsupported = 42;   // no unnamed files here

// Another process that has a file open, for as long as the clock is
// before until.
struct Holder {
  bool sharesWrite = true;
  bool sharesDelete = true;
  std::uint64_t until = std::numeric_limits<std::uint64_t>::max();
};

// A file, a folder or a link, by its inode.
struct Node {
  enum class Type { kFile, kFolder, kLink, kFifo } type = Type::kFile;
  std::string bytes;  // a file's bytes, a link's text
  std::uint32_t owner = 1000;
  std::uint32_t group = 1000;
  std::uint32_t mode = 0644;
  std::uint32_t attributes = 0;  // Windows' attribute bits (hidden, system, ...)
  bool markedReadOnly = false;   // Windows' read-only attribute
  std::uint64_t allocated = 0;   // the room it holds, at least its length
  bool holes = false;
  std::uint64_t links = 0;  // its names
  int opens = 0;            // this process's handles on it
  bool otherLock = false;   // another run holds its lock
  std::optional<Holder> holder;
  bool deleteOnClose = false;  // Windows: goes as its last handle closes
  int wakes = 0;               // watchers told of a finished write to it
  // A folder's facts, as openFolder reports them, and what its file system lacks.
  bool appendOnly = false;
  bool networked = false;
  bool copyOnWrite = false;
  bool readOnlyMount = false;
  bool noUnnamedFiles = false;
  bool noLocks = false;
};

// A handle this process holds.
struct Open {
  enum class Kind { kRead, kWrite, kHold, kFolder } kind = Kind::kRead;
  std::uint64_t inode = 0;
  std::size_t offset = 0;
  bool lock = false;  // holds the file's lock
};

// One failure to come of a call, after so many calls of it that succeed.
struct Failure {
  SystemError error = 0;
  int after = 0;
  int times = 1;
};

// The whole state of the platform; the clock and the interruptions are of
// the last memory made (the calls that read them take no FileCalls).
struct Memory {
  explicit Memory(Flavour playing);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // The calls that work on this memory.
  FileCalls calls() { return FileCalls{this}; }

  // Puts a folder, a file, a link at path; gives the inode.
  std::uint64_t addFolder(const std::string& path, std::uint32_t mode = 0755);
  std::uint64_t addFile(const std::string& path, const std::string& bytes, std::uint32_t mode = 0644);
  std::uint64_t addLink(const std::string& path, const std::string& text);
  // A file another run left at .edcalc-<number>.tmp in folder: a live run's
  // (locked on Linux, held open on Windows) or a dead run's.
  std::uint64_t addLeftover(const std::string& folder, std::uint64_t number, bool live, std::uint32_t owner);
  // Makes call (a platform function's name) fail with an error of what, or
  // with error, times times after so many calls that succeed.
  void failAt(const std::string& call, ErrorClass what, int times = 1, int after = 0);
  void failWith(const std::string& call, SystemError error, int times = 1, int after = 0);
  // Runs act as the call is made, before it does anything.
  void before(const std::string& call, std::function<void(Memory&)> act);

  // The node at path (its links not followed), or null.
  Node* at(const std::string& path);
  // The bytes at path, "" where nothing is.
  std::string bytesAt(const std::string& path);
  // The names in folder, sorted.
  std::vector<std::string> namesIn(const std::string& folder) const;

  // What a call met on its way in: counted, its act run, its failure due or 0.
  SystemError called(const std::string& call);
  // Writes down a step a call stands for (run in order, each once in a row).
  void note(const std::string& step);
  // A new node, with no name yet.
  std::uint64_t newNode(Node node);
  // A new handle on inode.
  FileHandle open(std::uint64_t inode, Open::Kind kind);
  // Closes handle; the node goes with its last name and handle.
  void close(FileHandle handle);
  // Removes a name; the node goes with its last name and handle.
  void unlink(const std::string& name);
  // Frees the node where nothing holds it.
  void collect(std::uint64_t inode);
  // True where this process may write into node (its mode, whom it acts as).
  bool mayWrite(const Node& node) const;
  // True where another process holds node open now.
  bool held(const Node& node) const;

  Flavour flavour;
  std::map<std::uint64_t, Node> nodes;
  std::map<std::string, std::uint64_t> names;
  std::map<FileHandle, Open> handles;
  FileHandle nextHandle = 3;
  std::uint64_t nextInode = 2;
  // Whom the process acts as.
  std::uint32_t user = 1000;
  std::vector<std::uint32_t> groups{1000};
  // The room left on the disk, and the process's file-size limit.
  std::uint64_t freeBytes = std::uint64_t{1} << 20;
  std::optional<std::uint64_t> fileSizeLimit;
  // The most bytes a write takes at a time.
  std::size_t mostPerWrite = std::numeric_limits<std::size_t>::max();
  // A file system that takes a change of mode and keeps none (a FUSE one).
  bool keepsNoMode = false;
  // Times a name's file changes while inspectTarget follows its links.
  int changesWhileFollowed = 0;
  // The clock, in milliseconds, which only a pause moves.
  std::uint64_t clock = 0;
  // The interruptions: held how deep, one pending, the file armed for removal.
  int interruptsHeld = 0;
  bool interruptComing = false;
  std::string armed;

  std::map<std::string, std::vector<Failure>> failures;
  std::map<std::string, std::function<void(Memory&)>> acts;
  std::map<std::string, int> counts;
  std::vector<std::string> steps;

 private:
  Memory* previous_ = nullptr;
};

}  // namespace testing
}  // namespace edcalc
