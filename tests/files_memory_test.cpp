// The file service over the platform in memory (tests/memory_platform.h),
// playing Linux and Windows: the steps each takes, what each thing a step
// meets leads to (exit status, message, warning, and what is left of the
// old file and the new one), the leftovers of other runs, and the limits
// of taking a step again, on the memory's own clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files.h"
#include "tests/memory_platform.h"

namespace edcalc {
namespace {

using testing::Flavour;
using testing::Holder;
using testing::Memory;
using testing::Node;
using C = ErrorClass;
// What a case does to the memory, or checks of it.
using Act = std::function<void(Memory&)>;

// Rooted at /, so the messages under test name the folder and the results in full, whatever the
// current folder is.
constexpr const char* kFolder = "/r";
// The name is also spelt out inside the expected messages further down, such as kKeptAsItWas, so a
// change here must be made there too.
constexpr const char* kFile = "/r/OUT.DAT";
// 12 bytes. The rows that limit the disk count on this length: in place, these 12 bytes are room
// the new text can use again.
constexpr const char* kOld = "old results\n";
// 47 bytes, longer than the old text on purpose of the limits: written in place it needs 35 bytes
// beyond the old file's 12, so a row can make the room fall short or just suffice.
constexpr const char* kNew = "new results, a little longer than the old ones\n";
// Starts the warning of a run that succeeded by writing over the old file; the reason no new file
// could be used follows it.
constexpr const char* kInPlace = "was written in place, not replaced atomically: ";
constexpr const char* kPowerCut = "holds the new results, which may not survive a power cut: ";
// Ends the error of a run that met a full disk and judged that the old file could not take the
// text either. It promises an untouched old file, so the rows that use it also expect kOld under
// the same inode.
constexpr const char* kKeptAsItWas =
    "; /r/OUT.DAT is kept as it was, since written in place it could run out of room part way";

// One bit for each platform, so that a row is tested against them with &; kBoth is 1 | 2 = 3 and
// yields two runs of its row.
enum Flavours : unsigned { kLinuxOnly = 1, kWindowsOnly = 2, kBoth = 3 };

// Starts each test's name, and is needed there: tables have rows of the same name for both
// platforms, and GoogleTest refuses two tests of one name in a suite.
const char* flavourName(Flavour flavour) { return flavour == Flavour::kLinux ? "Linux" : "Windows"; }

// A name GoogleTest takes for a row: its words' letters and digits, joined by "_".
std::string caseName(std::string_view words) {
  std::string name;
  bool gap = false;
  for (const char c : words) {
    // The cast keeps a char with a negative value out of isalnum, whose behaviour is undefined for
    // it.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      // A gap is only noted here and written before the next letter or digit. Thus a run of other
      // characters gives one "_", and none comes first or last: "in place, the cut fails" becomes
      // "in_place_the_cut_fails".
      gap = !name.empty();
      continue;
    }
    if (gap) name += '_';
    name += c;
    gap = false;
  }
  return name;
}

// The name of a new file or a leftover in the results' folder.
std::string tmpName(std::uint64_t number) {
  // The run under test takes number 0 first where that name is free, which is why the hooks and
  // messages below look for tmpName(0).
  return std::string(kFolder) + "/.edcalc-" + std::to_string(number) + ".tmp";
}

// The room the memory's disk has, held by files and free.
std::uint64_t diskSize(const Memory& memory) {
  std::uint64_t size = memory.freeBytes;
  // Goes through the inodes and not the names, so a file with two names counts once and a new file
  // that has no name yet counts too. The sum stays the same while files grow, shrink or go, which
  // makes it a check for lost room.
  for (const auto& [inode, node] : memory.nodes) size += node.allocated;
  return size;
}

// The world of most cases: the runner's folder, and in it the old results
// of the runner's, 0640; a case changes what it is about.
struct World {
  // The memory plays one platform for the whole of its life; the flavour decides which steps
  // replaceFile takes over it.
  World(Flavour flavour, bool oldFile) : memory(flavour) {
    memory.addFolder(kFolder);
    // The inode is kept because the name alone cannot tell a file that was replaced from one
    // written in place: both hold the new text at kFile.
    if (oldFile) oldInode = memory.addFile(kFile, kOld, 0640);
  }
  // A case must have changed the memory before this is called, since the calls handed over work on
  // that same memory.
  Status run() { return replaceFile(kFile, kNew, memory.calls()); }

  Memory memory;
  // Stays 0 where the world starts without an old file, and is then not to be compared with
  // anything.
  std::uint64_t oldInode = 0;
};

// What the run left: nothing open, no interruption held or armed, and the
// room of every file it let go of free again.
void expectLetGo(const Memory& memory, std::uint64_t size) {
  EXPECT_TRUE(memory.handles.empty()) << memory.handles.size() << " handles still open";
  EXPECT_EQ(memory.interruptsHeld, 0);
  // An interruption that a case set up must have been used or put away by the end of the run, or
  // this still names where it waits.
  EXPECT_EQ(memory.armed, "");
  // size must be taken after the case has set the memory up, because a case may change the free
  // bytes or the old file's blocks, and before the run.
  EXPECT_EQ(diskSize(memory), size);
}

// ---------------------------------------------------------------------------
// The steps each platform takes, as its calls show them.

struct ListCase {
  // Rows fill these fields by position, so a field put between them would shift the values of the
  // rows; the name must be unique within its flavour.
  const char* name;
  Flavour flavour;
  Act set;
  bool oldFile;
  std::vector<std::string> steps;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

// No new name can be renamed over an old one in such a folder, so the run goes straight to writing
// in place and creates no new file.
void appendOnly(Memory& m) { m.at(kFolder)->appendOnly = true; }
// The folder can be read but not written in, so the create is refused while the old file itself
// can still be opened for writing.
void createRefused(Memory& m) { m.at(kFolder)->mode = 0555; }
// In use is not a refusal: the old file may still be replaced by a rename, but it may no longer be
// written in place. Rows add a second fault to this one to take away the new file as well, and
// then expect the old results kept.
void oldBusy(Memory& m) { m.failAt("judgeWritable", C::kInUse); }
// A disk whose room is used up by the new file part way, and is enough for
// the text once the new file is gone.
void fillsUp(Memory& m) { m.freeBytes = 40; }
// For rows about the plain world; the test calls set without asking whether there is one.
void nothing(Memory& /*m*/) {}

// The steps are compared as a whole list, so a step that is added, left out or moved fails its
// row. A change to the order of calls in the file service has to be made here as well.
std::vector<ListCase> listCases() {
  const Flavour L = Flavour::kLinux;
  const Flavour W = Flavour::kWindows;
  // Without an old file there is nothing to judge, hold or keep attributes of. Linux tries an
  // unnamed file first and names it after the flush; where that is not possible "create named"
  // follows and "name" drops out. NFS skips the leftovers and the hold. Without locks no close
  // comes before the rename. Written in place, the folder is flushed only where the file's name is
  // new.
  return {
      {"no old file", L, nothing, false,
       {"inspect", "open the folder", "remove leftovers", "create", "write", "flush", "close", "name", "rename",
        "flush the folder"}},
      {"an old file", L, nothing, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "hold the old file", "create", "write",
        "keep", "flush", "close", "name", "rename", "flush the folder"}},
      {"an old file not writable in place", L, oldBusy, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "create", "write", "keep", "flush",
        "close", "name", "rename", "flush the folder"}},
      {"a file system without unnamed files", L, [](Memory& m) { m.at(kFolder)->noUnnamedFiles = true; }, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "hold the old file", "create",
        "create named", "write", "keep", "flush", "close", "rename", "flush the folder"}},
      {"NFS", L, [](Memory& m) { m.at(kFolder)->networked = true; }, true,
       {"inspect", "judge the old file", "open the folder", "create", "write", "keep", "flush", "close", "name",
        "rename", "flush the folder"}},
      {"a file system without locks", L, [](Memory& m) { m.at(kFolder)->noLocks = true; }, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "hold the old file", "create", "write",
        "keep", "flush", "name", "rename", "flush the folder"}},
      {"an append-only folder", L, appendOnly, true,
       {"inspect", "judge the old file", "open the folder", "open to write", "reserve room", "write", "cut", "flush",
        "close"}},
      {"an append-only folder, no old file", L, appendOnly, false,
       {"inspect", "open the folder", "open to write", "reserve room", "write", "cut", "flush", "close",
        "flush the folder"}},
      {"create refused", L, createRefused, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "hold the old file", "create",
        "open to write", "reserve room", "write", "cut", "flush", "close"}},
      {"a disk that fills up", L, fillsUp, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "hold the old file", "create", "write",
        "open to write", "reserve room", "write", "cut", "flush", "close"}},
      {"no old file", W, nothing, false,
       {"inspect", "open the folder", "remove leftovers", "create named", "write", "flush", "rename",
        "flush the folder"}},
      {"an old file", W, nothing, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "create named", "write", "keep",
        "flush", "rename", "flush the folder"}},
      {"an old file not writable in place", W, oldBusy, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "create named", "write", "keep",
        "flush", "rename", "flush the folder"}},
      {"create refused", W, createRefused, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "create named", "open to write",
        "reserve room", "write", "cut", "flush", "close"}},
      {"a disk that fills up", W, fillsUp, true,
       {"inspect", "judge the old file", "open the folder", "remove leftovers", "create named", "write",
        "open to write", "reserve room", "write", "cut", "flush", "close"}},
  };
}

// Takes its rows from listCases, each for one flavour already, so no second table of runs is
// needed.
class FilesMemorySteps : public ::testing::TestWithParam<ListCase> {};

// Each row here must succeed, by whichever way; the ways that fail are in the outcome table below.
TEST_P(FilesMemorySteps, EachPlatformTakesTheStepsItsFactsChoose) {
  const ListCase& c = GetParam();
  World world(c.flavour, c.oldFile);
  c.set(world.memory);
  // Taken after set, since fillsUp changes the free bytes.
  const std::uint64_t size = diskSize(world.memory);
  const Status status = world.run();
  EXPECT_TRUE(succeeded(status)) << (status.errors.empty() ? "" : status.errors.front().text);
  // Holds the calls in the order they were made, failed ones included: "a disk that fills up"
  // shows "write" twice, once for the new file and once in place.
  EXPECT_EQ(world.memory.steps, c.steps);
  EXPECT_EQ(world.memory.bytesAt(kFile), kNew);
  // The results alone: a temporary name left behind by any of the ways would show up here.
  EXPECT_EQ(world.memory.namesIn(kFolder), std::vector<std::string>{kFile});
  expectLetGo(world.memory, size);
}

INSTANTIATE_TEST_SUITE_P(, FilesMemorySteps, ::testing::ValuesIn(listCases()), [](const auto& row) {
  // The flavour comes first because "no old file", "an old file" and others are in the table once
  // for each platform.
  return caseName(std::string(flavourName(row.param.flavour)) + " " + row.param.name);
});

// ---------------------------------------------------------------------------
// What each thing a step meets leads to.

struct OutcomeCase {
  // Rows fill the fields by position and leave off the last ones they don't need, so a new field
  // belongs at the end, with a default.
  const char* name;
  unsigned flavours;
  // Runs on the fresh world before the size is taken and before replaceFile is called.
  Act set;
  int exit;
  std::string error;    // "" for none
  std::string warning;  // "" for none
  // What the results' name holds at the end, and whether it is the old
  // file still (the old results kept, or the new ones written in place).
  std::string left;
  // Together with left this tells the ends apart. The new text in the same file was written in
  // place; the new text in another file came by the rename; the old text in the same file was
  // kept.
  bool sameFile = false;
  // The old results' mode and owner, which the file at the name has.
  std::uint32_t mode = 0640;
  // 1000 is the runner, who owns the old results unless a row changes that.
  std::uint32_t owner = 1000;
  // Names in the folder beside the results.
  std::vector<std::string> others = {};
  // Anything more to check of the memory at the end.
  Act check = nullptr;
  // Where false, the run starts without results and the comparison with the old inode is skipped.
  bool oldFile = true;
};

// One row on one platform; a kBoth row becomes two of these, each with its own copy of the case
// and run on a fresh memory.
struct OutcomeRun {
  OutcomeCase c;
  Flavour flavour;
};

void PrintTo(const OutcomeRun& run, std::ostream* out) { *out << flavourName(run.flavour) << ": " << run.c.name; }

// Lets the first `after` calls through and then fails the next `times` of them. With 7 and 0 the
// eighth call is the first to go through; with 1 and 1 the first call works and the second fails.
Act failing(const char* call, C what, int times = 1, int after = 0) {
  // Only the pointer to the call's name is copied, and the act runs long after the table is built,
  // so the name must be a string literal.
  return [=](Memory& m) { m.failAt(call, what, times, after); };
}
// Both acts, in turn.
Act also(const Act& first, const Act& second) {
  // Copies both acts, since those passed in are often temporaries that are gone by the time the
  // result is run. It joins checks as well as set-ups.
  return [=](Memory& m) {
    first(m);
    second(m);
  };
}
// Counts failed calls too: a create refused once and then made again is 2. A count of 0 asserts
// that the step was not taken, so the name has to be spelt just as the memory counts it.
Act calledTimes(const char* call, int times) {
  return [=](Memory& m) { EXPECT_EQ(m.counts[call], times) << call; };
}
// The clock is the memory's own, so a wait of 1000 ms costs the test no time and its end can be
// compared exactly.
Act clockAt(std::uint64_t milliseconds, const char* call = nullptr, int times = 0) {
  return [=](Memory& m) {
    EXPECT_EQ(m.clock, milliseconds);
    // Without a call's name only the clock is checked.
    if (call != nullptr) {
      EXPECT_EQ(m.counts[call], times) << call;
    }
  };
}
// The old file held by another process, sharing as holder says.
Act holding(Holder holder) {
  // Set on the old file, not on the new one: it is the rename over this file, and the writing into
  // it, that the holder can hinder. A Holder without a time keeps the file for good.
  return [=](Memory& m) { m.at(kFile)->holder = holder; };
}
// A full disk with the old file's blocks room enough for the text, whose
// reservation the system cannot make.
void fullDiskRoomInBlocks(Memory& m) {
  // Nothing is free, yet the old file already has 64 bytes allocated for a text of 47. With the
  // reservation not to be had, the run must judge from those blocks; holes or copy-on-write make
  // them no proof of room, as the rows that add them show.
  m.freeBytes = 0;
  m.at(kFile)->allocated = 64;
  m.failAt("reserveRoom", C::kOther);
}
// The new file's name taken by another run once it is named, as a run
// that took it for a leftover and put its own there would.
void nameTakenOver(Memory& m) {
  // The look-up comes between the naming and the rename, the last moment at which the run can
  // notice that the name is no longer its own file's.
  m.before("lookUp", [](Memory& memory) {
    // Does nothing until the new file has its name, and nothing once the other run's file is
    // there, so the swap happens once however many look-ups are made.
    if (memory.at(tmpName(0)) == nullptr || memory.at(tmpName(0))->otherLock) return;
    memory.unlink(tmpName(0));
    memory.addFile(tmpName(0), "", 0600);
    // Marks the file as held by a live run. It must be left alone, so the row lists it among the
    // names that remain.
    memory.at(tmpName(0))->otherLock = true;
  });
}
// Another file put at the results' name while the new one is written.
void targetReplaced(Memory& m) {
  // Before the flush the new file is already written but not yet checked against the names, so the
  // change falls inside the run's work.
  m.before("flushFile", [](Memory& memory) {
    // The file put there is empty, which is how a later flush knows that the swap has been made
    // and leaves it be.
    if (memory.at(kFile) == nullptr || memory.at(kFile)->bytes.empty()) return;
    memory.unlink(kFile);
    memory.addFile(kFile, "", 0600);
  });
}

// Rows follow the order of the steps, from following the name's links to closing a file written in
// place. Most faults have a neighbour where the old file is busy or short of room, which turns a
// success with a warning into an error.
std::vector<OutcomeCase> outcomeCases() {
  // Shared starts of messages. The rows hold their texts as std::string, so they keep copies of
  // their own after these locals are gone.
  const std::string put = "cannot put the new file in place: ";
  const std::string create = "cannot create a new file in /r: ";
  // The folder is not the current one, so it stays open for its check.
  const std::string tooFew = "; too few descriptors: its folder stays open to be checked before the rename";
  // The words for a file held open by someone else, as against "Device or resource busy", which
  // the rows for a busy rename expect and which is not waited for.
  const std::string inUse = "the file is in use by another process";
  // Several rows come in pairs around a limit. An inspection is made at most 8 times, so 7 faults
  // succeed and 8 fail. A rename that finds the file held is tried again every 10 ms: 50 refusals
  // end at 500 ms with call 51, and a lasting one gives up at 1000 ms with call 101.
  return {
      // Inspecting the name.
      {"the name's file changes 7 times while its links are followed", kBoth,
       [](Memory& m) { m.changesWhileFollowed = 7; }, 0, "", "", kNew},
      {"the name's file changes 8 times while its links are followed", kBoth,
       [](Memory& m) { m.changesWhileFollowed = 8; }, 73,
       "cannot follow its links: the file changed while its links were followed", "", kOld, true},
      {"the name is stale 7 times", kBoth, failing("inspectTarget", C::kStale, 7), 0, "", "", kNew, false, 0640, 1000,
       {}, calledTimes("inspectTarget", 8)},
      {"the name is stale 8 times", kBoth, failing("inspectTarget", C::kStale, 8), 73,
       "cannot follow its links: Stale file handle", "", kOld, true, 0640, 1000, {}, calledTimes("inspectTarget", 8)},
      {"the name cannot be looked up", kBoth, failing("inspectTarget", C::kPermission), 73,
       "cannot follow its links: Permission denied", "", kOld, true},

      // Judging the old file.
      {"the old file may not be written", kBoth, [](Memory& m) { m.at(kFile)->mode = 0440; }, 73,
       "cannot open for writing: Permission denied", "", kOld, true, 0440},
      {"the old file's judgement fails on the disk", kBoth, failing("judgeWritable", C::kDisk), 74,
       "cannot open for writing: Input/output error", "", kOld, true},
      {"the old file's judgement meets the quota", kBoth, failing("judgeWritable", C::kQuota), 74,
       "cannot open for writing: Disk quota exceeded", "", kOld, true},
      {"the old file's judgement finds no room", kBoth, failing("judgeWritable", C::kNoRoom), 74,
       "cannot open for writing: No space left on device", "", kOld, true},
      {"the old file busy is replaced", kBoth, oldBusy, 0, "", "", kNew},
      {"the old file busy is never written in place", kBoth, also(oldBusy, failing("createNewFile", C::kNoRoom)), 73,
       create + "No space left on device", "", kOld, true},
      {"the old file gone since it was found", kBoth, failing("judgeWritable", C::kGone), 0, "", "", kNew, false,
       0644},

      // Opening the folder.
      {"the folder cannot be opened", kBoth, failing("openFolder", C::kPermission), 0, "",
       std::string(kPowerCut) + "cannot open its folder: Permission denied", kNew},
      {"an append-only folder", kLinuxOnly, appendOnly, 0, "",
       std::string(kInPlace) + "its folder is append-only, so a new file could not take its name", kNew, true},
      {"an append-only folder, the old file busy", kLinuxOnly, also(appendOnly, oldBusy), 73,
       "its folder is append-only, so a new file could not take its name", "", kOld, true},
      {"an append-only folder, no old file", kLinuxOnly, appendOnly, 0, "",
       std::string(kInPlace) + "its folder is append-only, so a new file could not take its name", kNew, false, 0644,
       1000, {}, nullptr, false},

      // Holding the old file.
      {"the old file's hold is busy", kLinuxOnly, failing("holdFile", C::kInUse), 0, "", "", kNew},
      {"the old file's hold finds it gone", kLinuxOnly, failing("holdFile", C::kGone), 0, "", "", kNew, false, 0644},
      {"the old file's hold has no descriptor", kLinuxOnly, failing("holdFile", C::kNoDescriptor), 0, "", "", kNew,
       false, 0640, 1000, {}, calledTimes("wakeWatchers", 0)},
      {"the old file's hold fails on the disk", kLinuxOnly, failing("holdFile", C::kDisk), 74,
       "cannot hold open: Input/output error", "", kOld, true},
      {"the old file's hold meets the quota", kLinuxOnly, failing("holdFile", C::kQuota), 74,
       "cannot hold open: Disk quota exceeded", "", kOld, true},
      {"the old file's hold is refused", kLinuxOnly, failing("holdFile", C::kPermission), 73,
       "cannot hold open: Permission denied", "", kOld, true},
      {"the old file held is woken once the new one is in place", kLinuxOnly, nothing, 0, "", "", kNew, false, 0640,
       1000, {}, calledTimes("wakeWatchers", 1)},

      // Creating the new file.
      {"no descriptor for the new file once, the hold let go of", kLinuxOnly,
       failing("createNewFile", C::kNoDescriptor), 0, "", "", kNew, false, 0640, 1000, {},
       also(calledTimes("createNewFile", 2), calledTimes("wakeWatchers", 0))},
      {"no descriptor for the new file twice", kLinuxOnly, failing("createNewFile", C::kNoDescriptor, 2), 73,
       create + "Too many open files" + tooFew, "", kOld, true},
      {"no descriptor for the new file, nothing held to let go of", kWindowsOnly,
       failing("createNewFile", C::kNoDescriptor), 73, create + "Too many open files" + tooFew, "", kOld, true},
      {"no room for the new file", kBoth, failing("createNewFile", C::kNoRoom), 0, "",
       std::string(kInPlace) + create + "No space left on device", kNew, true},
      {"the quota used up by the new file", kBoth, failing("createNewFile", C::kQuota), 0, "",
       std::string(kInPlace) + create + "Disk quota exceeded", kNew, true},
      {"the folder may not be written in", kBoth, createRefused, 0, "",
       std::string(kInPlace) + create + "Permission denied", kNew, true},
      {"the new file refused by a read-only file system", kBoth, failing("createNewFile", C::kReadOnly), 0, "",
       std::string(kInPlace) + create + "Read-only file system", kNew, true},
      {"the new file's create fails on the disk", kBoth, failing("createNewFile", C::kDisk), 73,
       create + "Input/output error", "", kOld, true},
      {"no unnamed files", kLinuxOnly, [](Memory& m) { m.at(kFolder)->noUnnamedFiles = true; }, 0, "", "", kNew,
       false, 0640, 1000, {}, calledTimes("createNewFile", 2)},
      {"no locks", kLinuxOnly, [](Memory& m) { m.at(kFolder)->noLocks = true; }, 0, "", "", kNew, false, 0640, 1000,
       {}, calledTimes("closeFile", 0)},
      {"interrupted", kLinuxOnly, [](Memory& m) { m.interruptComing = true; }, 73, put + "interrupted", "", kOld,
       true},
      {"interrupted", kWindowsOnly, [](Memory& m) { m.interruptComing = true; }, 73, create + "interrupted", "", kOld,
       true},

      // Writing the new file.
      {"the new file's write fails on the disk", kBoth, failing("writeSome", C::kDisk), 74,
       "cannot write: Input/output error", "", kOld, true},
      {"the disk fills up part way, the old file's room short", kBoth, [](Memory& m) { m.freeBytes = 20; }, 74,
       std::string("cannot write: No space left on device") + kKeptAsItWas, "", kOld, true},
      {"the disk fills up part way, room enough once the new file goes", kBoth, fillsUp, 0, "",
       std::string(kInPlace) + "cannot write: No space left on device", kNew, true, 0640, 1000, {},
       [](Memory& m) { EXPECT_EQ(m.freeBytes, 5U); }},
      {"a full disk, the old file's blocks room enough", kBoth, fullDiskRoomInBlocks, 0, "",
       std::string(kInPlace) + "cannot write: No space left on device", kNew, true},
      {"a full disk, the old file's blocks with a hole", kBoth,
       also(fullDiskRoomInBlocks, [](Memory& m) { m.at(kFile)->holes = true; }), 74,
       std::string("cannot write: No space left on device") + kKeptAsItWas, "", kOld, true},
      {"a full disk on a copy-on-write file system", kLinuxOnly,
       also(fullDiskRoomInBlocks, [](Memory& m) { m.at(kFolder)->copyOnWrite = true; }), 74,
       std::string("cannot write: No space left on device") + kKeptAsItWas, "", kOld, true},
      {"the quota met by the new file, the old file busy", kBoth, also(oldBusy, failing("writeSome", C::kQuota)), 73,
       "cannot write: Disk quota exceeded", "", kOld, true},

      // Giving the new file what the old one has.
      {"what the new file holds cannot be read back", kBoth, failing("keepAttributes", C::kDisk), 74,
       "cannot read back the new file's attributes: Input/output error", "", kOld, true},
      {"the old file's owner cannot be given", kLinuxOnly,
       [](Memory& m) {
         // The runner, who is not root, cannot give a file to 2000, so the new file cannot be made
         // like the old one. 0666 is what lets the runner still write in place; with 0640 the
         // judgement of the old file would refuse first.
         Node& old = *m.at(kFile);
         old.owner = old.group = 2000;
         old.mode = 0666;
       },
       0, "", std::string(kInPlace) + "cannot give the new file the old file's owner: Operation not permitted", kNew,
       true, 0666, 2000},
      {"the old file's owner cannot be given, the old file busy", kLinuxOnly,
       [](Memory& m) {
         // The same stranger's file as in the row before, now also busy: the way in place is
         // closed, so the run ends in an error and the old results stay.
         Node& old = *m.at(kFile);
         old.owner = old.group = 2000;
         old.mode = 0666;
         oldBusy(m);
       },
       73, "cannot give the new file the old file's owner: Operation not permitted", "", kOld, true, 0666, 2000},
      {"the old file's owner given by root", kLinuxOnly,
       [](Memory& m) {
         // Root may give files away, so the new file takes the owner 2000 and the rename goes
         // ahead without a warning.
         m.user = 0;
         m.at(kFile)->owner = 2000;
       },
       0, "", "", kNew, false, 0640, 2000},
      {"a file system that keeps no mode given", kLinuxOnly, [](Memory& m) { m.keepsNoMode = true; }, 0, "",
       std::string(kInPlace) + "the file system did not keep the old file's permission bits", kNew, true},
      {"the permissions cannot be given for a failing disk", kLinuxOnly, failing("givePermissions", C::kDisk), 74,
       "cannot give the new file the old file's permissions: Input/output error", "", kOld, true},

      // Flushing and closing it, naming it.
      {"the new file's flush fails", kBoth, failing("flushFile", C::kDisk), 74,
       "cannot flush to disk: Input/output error", "", kOld, true},
      {"the new file's flush finds no room", kBoth, failing("flushFile", C::kNoRoom), 0, "",
       std::string(kInPlace) + "cannot flush to disk: No space left on device", kNew, true},
      {"the new file's close fails", kLinuxOnly, failing("closeFile", C::kDisk), 74, "cannot close: Input/output error",
       "", kOld, true},
      {"the new file cannot be named", kLinuxOnly, failing("nameNewFile", C::kDisk), 73,
       "cannot name the new file: Input/output error", "", kOld, true},
      {"no room to name the new file", kLinuxOnly, failing("nameNewFile", C::kNoRoom), 0, "",
       std::string(kInPlace) + "cannot name the new file: No space left on device", kNew, true},
      {"no unnamed files known when naming", kLinuxOnly,
       [](Memory& m) { m.failWith("nameNewFile", testing::kUnsupported); }, 0, "", "", kNew, false, 0640, 1000, {},
       calledTimes("createNewFile", 2)},

      // Checking the names.
      {"another run took the new file's name", kLinuxOnly, nameTakenOver, 73,
       put + "another run removed the new file /r/.edcalc-0.tmp", "", kOld, true, 0640, 1000, {tmpName(0)}},
      {"another file put at the results' name", kLinuxOnly, targetReplaced, 73,
       put + "/r/OUT.DAT changed while the new file was written", "", "", false, 0600},
      // Windows tells no owner nor mode: any regular file at the name may
      // be another run's results.
      {"another file put at the results' name", kWindowsOnly, targetReplaced, 0, "", "", kNew, false, 0600},
      {"the names cannot be looked up", kLinuxOnly, failing("lookUp", C::kDisk), 73,
       put + "cannot look up the new file /r/.edcalc-0.tmp: Input/output error", "", kOld, true},
      {"the names cannot be looked up", kWindowsOnly, failing("lookUp", C::kDisk), 73,
       put + "cannot look up /r/OUT.DAT: Input/output error", "", kOld, true},

      // Renaming it.
      {"the rename held open for 500 ms", kLinuxOnly, failing("renameNewFile", C::kHeldOpen, 50), 0, "", "", kNew,
       false, 0640, 1000, {}, clockAt(500, "renameNewFile", 51)},
      {"the rename held open past 1000 ms", kLinuxOnly, failing("renameNewFile", C::kHeldOpen, 1000), 0, "",
       std::string(kInPlace) + put + inUse, kNew, true, 0640, 1000, {}, clockAt(1000, "renameNewFile", 101)},
      {"the old file held by a scanner that shares all", kWindowsOnly, holding(Holder{true, true}), 0, "", "", kNew,
       false, 0600, 1000, {}, clockAt(0, "renameNewFile", 2)},
      {"the old file held, deleting not shared, for 500 ms", kWindowsOnly, holding(Holder{true, false, 500}), 0, "",
       "", kNew, false, 0600, 1000, {}, clockAt(500)},
      {"the old file held, deleting not shared, for good", kWindowsOnly, holding(Holder{true, false}), 0, "",
       std::string(kInPlace) + put + inUse, kNew, true, 0640, 1000, {}, clockAt(1000)},
      {"the old file held, nothing shared, for good", kWindowsOnly, holding(Holder{false, false}), 73, put + inUse,
       "", kOld, true, 0640, 1000, {}, clockAt(1000)},
      {"the rename refused once", kWindowsOnly, failing("renameNewFile", C::kPermission), 0, "", "", kNew, false,
       0600, 1000, {}, calledTimes("renameNewFile", 2)},
      {"the rename refused past 1000 ms", kWindowsOnly, failing("renameNewFile", C::kPermission, 1000), 0, "",
       std::string(kInPlace) + put + "Permission denied", kNew, true, 0640, 1000, {}, clockAt(1000)},
      {"the rename refused", kLinuxOnly, failing("renameNewFile", C::kPermission), 0, "",
       std::string(kInPlace) + put + "Permission denied", kNew, true},
      {"the rename refused, the old file busy", kLinuxOnly, also(oldBusy, failing("renameNewFile", C::kPermission)),
       73, put + "Permission denied", "", kOld, true},
      {"the rename busy", kBoth, failing("renameNewFile", C::kInUse), 0, "",
       std::string(kInPlace) + put + "Device or resource busy", kNew, true},
      {"the rename across file systems", kBoth, failing("renameNewFile", C::kOtherDevice), 0, "",
       std::string(kInPlace) + put + "Invalid cross-device link", kNew, true},
      {"the rename finds no room", kBoth, failing("renameNewFile", C::kNoRoom), 0, "",
       std::string(kInPlace) + put + "No space left on device", kNew, true},
      {"the rename fails on the disk", kBoth, failing("renameNewFile", C::kDisk), 73, put + "Input/output error", "",
       kOld, true},

      // Flushing the folder.
      {"the folder's flush fails on the disk", kBoth, failing("flushNames", C::kDisk), 74,
       "cannot flush its folder to disk: Input/output error; /r/OUT.DAT already holds the new results, but a power "
       "cut may take them back",
       "", kNew},
      {"the folder takes no flush", kBoth, failing("flushNames", C::kOther), 0, "",
       std::string(kPowerCut) + "cannot flush its folder to disk: Invalid argument", kNew},

      // In place, where the folder takes no new file.
      {"in place, the old file cannot be opened for the disk", kBoth,
       also(createRefused, failing("openToWrite", C::kDisk)), 74, "cannot open for writing: Input/output error", "",
       kOld, true},
      {"in place, the old file may not be opened", kBoth, also(createRefused, failing("openToWrite", C::kPermission)),
       73, "cannot open for writing: Permission denied", "", kOld, true},
      {"in place, past the file-size limit", kBoth, also(createRefused, [](Memory& m) { m.fileSizeLimit = 20; }), 74,
       "cannot write: File too large", "", kOld, true},
      {"in place, no room to reserve", kBoth, also(createRefused, [](Memory& m) { m.freeBytes = 10; }), 74,
       std::string("cannot write: No space left on device") + kKeptAsItWas, "", kOld, true},
      {"in place, no reservation to be had", kBoth, also(createRefused, failing("reserveRoom", C::kOther)), 0, "",
       std::string(kInPlace) + create + "Permission denied", kNew, true},
      {"in place, the first write fails", kBoth, also(createRefused, failing("writeSome", C::kDisk)), 74,
       "cannot write: Input/output error", "", kOld, true},
      {"in place, a write fails part way", kBoth,
       also(createRefused,
            [](Memory& m) {
              // The first write puts "new res" over "old res" and the second fails, so the file
              // holds 7 new bytes and the old "ults" with its line end. That reads "new results"
              // by chance of the two texts, though 40 bytes are missing.
              m.mostPerWrite = 7;
              m.failAt("writeSome", C::kDisk, 1, 1);
            }),
       74, "cannot write: Input/output error; /r/OUT.DAT is now incomplete: its old results were partly written over",
       "", "new results\n", true},
      {"in place, the cut fails", kBoth, also(createRefused, failing("cutFile", C::kDisk)), 74,
       "cannot cut to its new length: Input/output error; /r/OUT.DAT is now incomplete: its old results were partly "
       "written over",
       "", kNew, true},
      {"in place, the flush fails", kBoth, also(createRefused, failing("flushFile", C::kDisk)), 74,
       "cannot flush to disk: Input/output error; /r/OUT.DAT was written over and may not be whole on disk", "", kNew,
       true},
      {"in place, the close fails", kBoth, also(createRefused, failing("closeFile", C::kDisk)), 74,
       "cannot close: Input/output error", "", kNew, true},
  };
}

// Spreads the table over the platforms, so that a row with kBoth demands the very same outcome of
// Linux and Windows.
std::vector<OutcomeRun> outcomeRuns() {
  std::vector<OutcomeRun> runs;
  for (const OutcomeCase& c : outcomeCases()) {
    // Both bits are asked for separately, with no else, since a row may have the two.
    if ((c.flavours & kLinuxOnly) != 0) runs.push_back({c, Flavour::kLinux});
    if ((c.flavours & kWindowsOnly) != 0) runs.push_back({c, Flavour::kWindows});
  }
  return runs;
}

class FilesMemoryOutcomes : public ::testing::TestWithParam<OutcomeRun> {};

// Covers failures and successes alike, so the status is compared field by field and the state of
// the memory is checked even after an error.
TEST_P(FilesMemoryOutcomes, EachThingAStepMeetsLeadsWhereTheTableSays) {
  const OutcomeCase& c = GetParam().c;
  World world(GetParam().flavour, c.oldFile);
  c.set(world.memory);
  // After set and before the run, for the rows that change the disk's free bytes or the old file's
  // blocks.
  const std::uint64_t size = diskSize(world.memory);
  const Status status = world.run();
  EXPECT_EQ(static_cast<int>(status.exit), c.exit);
  std::vector<std::string> errors;
  // Only the texts are compared here, in the order the run reported them.
  for (const Message& message : status.errors) errors.push_back(message.text);
  std::vector<std::string> warnings;
  for (const Message& message : status.warnings) warnings.push_back(message.text);
  // An empty text in the row stands for an empty list, not for one message without words; a second
  // error beside the expected one fails the row as well.
  EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  EXPECT_EQ(world.memory.bytesAt(kFile), c.left);
  const Node* file = world.memory.at(kFile);
  // Stops the row here where the name is gone, as the lines below look into the file.
  ASSERT_NE(file, nullptr);
  if (c.oldFile) {
    // Equal inodes mean the old file is still the one at the name, whether it was kept or written
    // over.
    EXPECT_EQ(world.memory.names.at(kFile) == world.oldInode, c.sameFile);
  }
  // Windows' new file keeps no mode of the old one's: only Linux's is told.
  if (GetParam().flavour == Flavour::kLinux || c.sameFile) {
    // Checked on Windows too where the old file is still there, since neither keeping it nor
    // writing in place may change its mode or owner.
    EXPECT_EQ(file->mode, c.mode);
    EXPECT_EQ(file->owner, c.owner);
  }
  // The others go first to match the order of namesIn: "." sorts before "O", so /r/.edcalc-0.tmp
  // comes ahead of /r/OUT.DAT.
  std::vector<std::string> names = c.others;
  names.push_back(kFile);
  EXPECT_EQ(world.memory.namesIn(kFolder), names);
  // The file another run put in the folder holds its own room.
  expectLetGo(world.memory, c.others.empty() ? size : diskSize(world.memory));
  // Most rows have no check, and calling an empty std::function would throw.
  if (c.check) c.check(world.memory);
}

INSTANTIATE_TEST_SUITE_P(, FilesMemoryOutcomes, ::testing::ValuesIn(outcomeRuns()), [](const auto& row) {
  // The flavour keeps the two runs of a kBoth row apart, and also rows such as "interrupted" that
  // are written once for each platform with different messages.
  return caseName(std::string(flavourName(row.param.flavour)) + " " + row.param.c.name);
});

// ---------------------------------------------------------------------------
// The leftovers of other runs.

struct LeftoverCase {
  // What is to go is not listed: a leftover that set puts there and staying does not name must be
  // gone after the run.
  const char* name;
  unsigned flavours;
  // Only adds leftovers and changes the user or the folder; the results themselves are the same in
  // each row.
  Act set;
  // The leftovers' numbers that stay.
  std::vector<std::uint64_t> staying;
};

// One row on one platform, as OutcomeRun is for the outcomes.
struct LeftoverRun {
  LeftoverCase c;
  Flavour flavour;
};

void PrintTo(const LeftoverRun& run, std::ostream* out) { *out << flavourName(run.flavour) << ": " << run.c.name; }

// Leftovers at the numbers from first to last, a live run's or a dead run's, of owner.
Act leftovers(std::uint64_t first, std::uint64_t last, bool live,
                                       std::uint32_t owner = 1000) {
  // Both ends are included, so 3 to 3 is one leftover and 0 to 11 are twelve. The owner 1000 is
  // the runner, so only rows about ownership name another.
  return [=](Memory& m) {
    for (std::uint64_t number = first; number <= last; ++number) m.addLeftover(kFolder, number, live, owner);
  };
}

std::vector<LeftoverRun> leftoverRuns() {
  // A leftover goes if its run is dead, it has no second name and, on Linux, its owner fits. The
  // look does not go through the whole folder: a lone one at 12 is not reached, while the one at
  // 10 is found behind ten live ones.
  const LeftoverCase cases[] = {
      {"a dead run's leftover of the runner goes", kBoth, leftovers(3, 3, false), {}},
      {"a live run's leftover stays", kBoth, leftovers(3, 3, true), {3}},
      {"another user's leftover stays", kLinuxOnly, leftovers(3, 3, false, 2000), {3}},
      // Windows' files have no owner of their own: any dead run's goes.
      {"another user's leftover goes where files have no owner", kWindowsOnly, leftovers(3, 3, false, 2000), {}},
      {"the results' owner's leftover goes for root", kLinuxOnly,
       also([](Memory& m) { m.user = 0; }, leftovers(3, 3, false, 1000)), {}},
      {"dead runs' leftovers at 0 to 11 go", kBoth, leftovers(0, 11, false), {}},
      {"live runs at 0 to 9 stay, and a dead run's at 10 goes", kBoth,
       also(leftovers(0, 9, true), leftovers(10, 10, false)), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"a dead run's leftover at 12 alone is past the look", kBoth, leftovers(12, 12, false), {12}},
      {"a leftover with a second name stays", kBoth,
       also(leftovers(3, 3, false),
            [](Memory& m) {
              // Gives the inode a second name, as a hard link does. Someone may have meant to keep
              // that file, so the run must leave both names.
              m.names[std::string(kFolder) + "/KEPT.DAT"] = m.names.at(tmpName(3));
              // The names and the count of links are separate in the memory, so the count has to
              // be raised by hand for the file to look linked twice.
              ++m.at(tmpName(3))->links;
            }),
       {3}},
      {"nothing goes on NFS", kLinuxOnly,
       also(leftovers(0, 0, false), [](Memory& m) { m.at(kFolder)->networked = true; }),
       {0}},
  };
  std::vector<LeftoverRun> runs;
  // The same spreading over platforms as for the outcomes; the rows about owners and NFS are for
  // one platform only.
  for (const LeftoverCase& c : cases) {
    if ((c.flavours & kLinuxOnly) != 0) runs.push_back({c, Flavour::kLinux});
    if ((c.flavours & kWindowsOnly) != 0) runs.push_back({c, Flavour::kWindows});
  }
  return runs;
}

class FilesMemoryLeftovers : public ::testing::TestWithParam<LeftoverRun> {};

// Removing leftovers must not disturb the run's real work, so the test also asks for success
// without warnings and for the new text at the results' name.
TEST_P(FilesMemoryLeftovers, ADeadRunsLeftoverGoesAndEveryOtherStays) {
  const LeftoverCase& c = GetParam().c;
  // With an old file in each row, so the leftovers are met on the way to a replacement.
  World world(GetParam().flavour, true);
  c.set(world.memory);
  const Status status = world.run();
  EXPECT_TRUE(succeeded(status)) << (status.errors.empty() ? "" : status.errors.front().text);
  // Leftovers that stay are no cause for a warning, even where they hold the first ten numbers and
  // the new file has to take another.
  EXPECT_TRUE(status.warnings.empty());
  EXPECT_EQ(world.memory.bytesAt(kFile), kNew);
  std::vector<std::string> names;
  for (const std::uint64_t number : c.staying) names.push_back(tmpName(number));
  const std::string secondName = std::string(kFolder) + "/KEPT.DAT";
  // Only the row with a second name has this file, and there it must outlast the run; in the
  // others the look-up finds nothing and no name is expected.
  if (world.memory.at(secondName) != nullptr) names.push_back(secondName);
  names.push_back(kFile);
  // The names are compared as text, in which .edcalc-10.tmp comes before .edcalc-2.tmp, so a row
  // may list its numbers in their own order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(world.memory.namesIn(kFolder), names);
  // The bytes addLeftover gave them: a name that stays must also keep its content, and not have
  // become the new file of this run.
  for (const std::uint64_t number : c.staying) EXPECT_EQ(world.memory.bytesAt(tmpName(number)), "part of a run");
  EXPECT_TRUE(world.memory.handles.empty());
}

INSTANTIATE_TEST_SUITE_P(, FilesMemoryLeftovers, ::testing::ValuesIn(leftoverRuns()), [](const auto& row) {
  return caseName(std::string(flavourName(row.param.flavour)) + " " + row.param.c.name);
});

// While another process holds the old file and shares no deleting, the new
// file is renamed no more until the look finds it let go of: through the
// whole wait it keeps its mark for deletion (Windows), which each rename
// would clear for its moment, so that a run killed in the wait leaves
// nothing. Two renames at the first try, one once the holder is gone.
TEST(FilesMemoryWait, TheNewFileKeepsItsMarkThroughTheWaitForTheOldFilesHolder) {
  World world(Flavour::kWindows, true);
  // Shares neither writing nor deleting, so neither the rename nor writing in place can succeed
  // until the clock reaches 500.
  world.memory.at(kFile)->holder = Holder{.sharesWrite = false, .sharesDelete = false, .until = 500};
  int pauses = 0;
  int unmarkedPauses = 0;
  // Runs at the start of each pause, the moment at which a killed run would leave the new file as
  // it then is.
  world.memory.before("pause", [&](Memory& m) {
    ++pauses;
    const Node* file = m.at(tmpName(0));
    // A new file that is missing counts as unmarked too, so the check cannot pass by looking at
    // nothing.
    if (file == nullptr || !file->deleteOnClose) ++unmarkedPauses;
  });
  const Status status = world.run();
  EXPECT_TRUE(succeeded(status)) << (status.errors.empty() ? "" : status.errors.front().text);
  EXPECT_EQ(world.memory.bytesAt(kFile), kNew);
  // 500 ms in pauses of 10 ms each; the count also shows that the hook above did look during the
  // wait.
  EXPECT_EQ(pauses, 50);
  EXPECT_EQ(unmarkedPauses, 0);
  // With a rename after each pause there would be about fifty more of these, each clearing the
  // mark for its moment.
  EXPECT_EQ(world.memory.counts["renameNewFile"], 3);
  EXPECT_EQ(world.memory.namesIn(kFolder), std::vector<std::string>{kFile});
}

}  // namespace
}  // namespace edcalc
