// The file service, the same on every platform, over the calls of
// runtime/platform_files.h: the steps of writing the results and each
// message they give, taken as runtime/replacement_rules.cpp chooses them
// and as its table says what each thing a step meets leads to.
#include "runtime/files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "runtime/arguments.h"
#include "runtime/interrupts.h"
#include "runtime/platform_files.h"
#include "runtime/replacement_rules.h"

namespace edcalc {

namespace {

// Where the last separator of path is, or npos; a path's characters are
// many and the separators one or two, so the path is walked, not the set.
std::size_t lastSeparator(const std::string& path) {
  const std::string_view separators = pathSeparators();
  for (std::size_t at = path.size(); at-- > 0;) {
    for (const char separator : separators) {
      if (path[at] == separator) return at;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t separator = lastSeparator(path);
  if (separator == std::string::npos) return ".";
  // The root keeps its separator ("/", "C:\\"), which alone names it.
  const bool root = separator == 0 || path[separator - 1] == ':';
  return path.substr(0, root ? separator + 1 : separator);
}

namespace {

// The names a new file takes: .edcalc-<n>.tmp beside the target, n counted
// from 0, so that they fit wherever the target's name fits, and a run finds
// the leftovers of earlier runs by trying the names in turn, without
// listing the folder. Built in one buffer, the folder's part put in once.
struct NewFileNames {
  void prepare(const std::string& targetPath) {
    const std::size_t separator = lastSeparator(targetPath);
    text.assign(targetPath, 0, separator == std::string::npos ? 0 : separator + 1);
    text += ".edcalc-";
    numberAt = text.size();
  }
  const std::string& of(std::uint64_t number) {
    char digits[20];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.resize(numberAt);
    text.append(digits, static_cast<std::size_t>(end - digits)).append(".tmp");
    return text;
  }

  std::string text;
  std::size_t numberAt = 0;
};

// The names every run looks at for leftovers: as many as runs at once may
// hold; and the free names in a row past them that end the look.
constexpr std::uint64_t kLeftoverWindow = 8;
constexpr int kFreeNamesPast = 4;
// The names tried at most for a new file.
constexpr std::uint64_t kMostNames = 100000;

// Appends chunk to text up to and including the line end that brings
// lineEnds to maxLines (or all of chunk before it); gives the new count.
std::size_t appendLines(std::string_view chunk, std::size_t lineEnds, std::size_t maxLines, std::string* text) {
  std::size_t taken = 0;
  while (taken < chunk.size() && lineEnds < maxLines) {
    if (chunk[taken++] == '\n') ++lineEnds;
  }
  text->append(chunk.substr(0, taken));
  return lineEnds;
}

// Writes all of contents to file, however few bytes each write takes;
// *written counts the bytes taken.
SystemError writeAll(FileHandle file, std::string_view contents, const FileCalls& calls, std::size_t* written) {
  *written = 0;
  while (*written < contents.size()) {
    std::size_t put = 0;
    if (const SystemError error =
            writeSome(file, contents.data() + *written, contents.size() - *written, calls, &put)) {
      return error;
    }
    if (put == 0) return writeTookNothing();
    *written += put;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The attributes a new file takes over, in words.

std::string itemWords(const AttributeFact& fact, bool asStep) {
  switch (fact.item) {
    case AttributeFact::Item::kOwner: return "owner";
    case AttributeFact::Item::kGroup: return "group";
    case AttributeFact::Item::kPermissions: return asStep ? "permissions" : "permission bits";
    case AttributeFact::Item::kAttributeBits: return "attribute bits";
    case AttributeFact::Item::kExtended: break;
  }
  if (fact.name.empty()) return "extended attributes";
  return fact.name == "system.posix_acl_access" ? "ACL" : "extended attribute " + fact.name;
}

// What was refused of a fact ("cannot give the new file the old file's owner").
std::string refusalWords(const AttributeFact& fact) {
  const std::string item = itemWords(fact, true);
  switch (fact.stage) {
    case AttributeFact::Stage::kGive: return "cannot give the new file the old file's " + item;
    case AttributeFact::Stage::kReadOld: return "cannot read the old file's " + item;
    case AttributeFact::Stage::kTakeAway: return "cannot take from the new file the " + item + " the old file has not";
  }
  return "";
}

// What the new file lacks of the old one's, and the refusal behind the
// first of it; both empty when it lacks nothing.
struct AttributesLost {
  std::string lost;
  std::string cause;
};

AttributesLost attributesLost(const std::vector<AttributeFact>& facts) {
  AttributesLost verdict;
  std::vector<std::string> lost;
  for (const AttributeFact& fact : facts) {
    if (fact.kept) continue;
    const std::string words = itemWords(fact, false);
    if (std::find(lost.begin(), lost.end(), words) != lost.end()) continue;
    lost.push_back(words);
    verdict.lost += (verdict.lost.empty() ? "" : ", ") + words;
    if (verdict.cause.empty()) {
      // The refusal behind it: of this fact, or of another of the same item.
      for (const AttributeFact& other : facts) {
        if (other.refusal != 0 && itemWords(other, false) == words) {
          verdict.cause = refusalWords(other) + ": " + systemReason(other.refusal);
          break;
        }
      }
    }
  }
  if (!verdict.lost.empty() && verdict.cause.empty()) {
    verdict.cause = "the file system did not keep the old file's " + verdict.lost;
  }
  return verdict;
}

// ---------------------------------------------------------------------------
// What one run holds while it writes the results.

// The new file while it is written: closed and removed whatever ends its
// life before it is put in place, an exception included.
struct NewFileGuard {
  explicit NewFileGuard(const FileCalls& fileCalls) : calls(fileCalls) {}
  ~NewFileGuard() { discard(); }
  NewFileGuard(const NewFileGuard&) = delete;
  NewFileGuard& operator=(const NewFileGuard&) = delete;

  // With interruptions held: the file has just taken name, and an
  // interruption removes it until it is put in place or discarded.
  void named(std::string name) {
    file.name = std::move(name);
    file.named = true;
    armCleanUp(file.name, file.handle);
  }
  // With interruptions held: the file's name is no longer this run's to
  // remove (it is the target's now, or another run's).
  void unnamed() {
    file.named = false;
    disarmCleanUp();
  }
  void discard() {
    if (file.named) {
      const InterruptsHeld held;
      // The name goes before the handles, so that no other run can take
      // the file for a leftover while it still has one.
      removeNewFile(file, calls);
      unnamed();
    }
    if (file.handle != kNoFile || file.lock != kNoFile) releaseNewFile(&file, calls);
  }

  const FileCalls& calls;
  NewFile file;
};

// A file the service opened, closed when it is let go of.
struct OpenFile {
  explicit OpenFile(const FileCalls& fileCalls) : calls(fileCalls) {}
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  SystemError close() {
    if (handle == kNoFile) return 0;
    const FileHandle file = handle;
    handle = kNoFile;
    return closeFile(file, calls);
  }

  const FileCalls& calls;
  FileHandle handle = kNoFile;
};

// What a step met: an ErrorClass or a Finding, as a number, and in words.
struct Met {
  int what = static_cast<int>(Finding::kNothing);
  std::string message;
};

Met found(Finding finding, std::string message) { return {static_cast<int>(finding), std::move(message)}; }
// What a system error stopped, in words ("cannot write"), and why.
Met refused(SystemError error, const std::string& what) {
  return {static_cast<int>(errorClass(error)), what + ": " + systemReason(error)};
}

constexpr const char* kPutWhat = "cannot put the new file in place";

// One run of the file service: what it writes, where, the facts that
// choose its steps, and what it holds on the way.
struct Job {
  Job(const std::string& path, std::string_view text, const FileCalls& fileCalls, std::string_view shown)
      : given(path),
        shownFrom(shown),
        contents(text),
        calls(fileCalls),
        folder(fileCalls),
        newFile(fileCalls),
        oldFile(fileCalls),
        opened(fileCalls) {}

  const std::string& given;
  // What the names in messages are shown after.
  std::string_view shownFrom;
  std::string_view contents;
  const FileCalls& calls;
  Facts facts;
  Target target;
  // The folder, open from before any file is made so that whatever name
  // the run gives can be flushed with it.
  OpenFile folder;
  NewFileNames names;
  NewFileGuard newFile;
  // The old file: held from before the new file is made until the new one
  // is in place, or open to be written in place.
  OpenFile oldFile;
  // A fifo or a device, opened to be written as it is.
  OpenFile opened;
  // The handle the text goes to (the new file's, the old file's, a
  // descriptor's), and the bytes of it written so far.
  FileHandle* out = nullptr;
  std::size_t written = 0;
  // The room for the text was reserved in the old file.
  bool reserved = false;
  // Interruptions held from the moment a new file made with no name gets
  // one until it has the target's (let through only once the name is
  // removed or is the target's), or over a write in place.
  std::optional<InterruptsHeld> held;
  // The last rename found the old file held open by another process.
  bool heldElsewhere = false;
  // Why the old file is written where it is.
  std::string inPlaceCause;
  // What a step met on the way, before what it gives back.
  std::vector<Met> metFirst;
  Status status;
};

// A name of the current folder as messages show it.
std::string shown(const Job& job, const std::string& name) {
  return isFromRoot(name) ? name : std::string(job.shownFrom) + name;
}

// The folder as messages name it: the current folder by the name the
// command line gave it, where it gave one.
std::string folderName(const Job& job, const std::string& folder) {
  if (folder != ".") return shown(job, folder);
  return job.shownFrom.empty() ? "the current folder" : std::string(job.shownFrom);
}

// ---------------------------------------------------------------------------
// The steps. Each takes what the facts chose it for and reports what it met.

Met inspect(Job& job) {
  job.target = Target{};
  const SystemError error = inspectTarget(job.given, job.calls, &job.target);
  job.target.given = job.given;
  job.facts.kind = job.target.kind;
  if (job.target.refusal == Target::Refusal::kStickyLink) {
    Met met = refused(error, "cannot follow its links");
    met.message = "cannot follow its links: the link " + shown(job, job.target.refusedLink) +
                  " is in a sticky folder that others may write in and belongs neither to this user nor to the "
                  "folder's owner, so the kernel would not follow it either (fs.protected_symlinks)";
    return met;
  }
  if (job.target.refusal == Target::Refusal::kChanged) {
    return found(Finding::kChanged, "cannot follow its links: the file changed while its links were followed");
  }
  if (error != 0) return refused(error, "cannot follow its links");
  job.target.folder = folderOf(job.target.path);
  job.names.prepare(job.target.path);
  if (job.target.kind == FileKind::kFolder) return found(Finding::kFolder, std::string(kPutWhat) + ": Is a directory");
  // The system would refuse the rename too, but only once the new file
  // had been written.
  if (job.target.kind == FileKind::kReadOnly) {
    return found(Finding::kMarkedReadOnly, std::string(kPutWhat) + ": the file is read-only");
  }
  return {};
}

// The old file judged as an open for writing, as a plain write makes it,
// would judge it: a refusal of its own (its permissions, an ACL) refuses
// the run, as it would refuse a plain write.
Met judgeOld(Job& job) {
  if (const SystemError error = judgeWritable(job.target, job.calls)) return refused(error, "cannot open for writing");
  job.facts.old = OldFile::kWritable;
  return {};
}

Met openTheFolder(Job& job) {
  const SystemError error = openFolder(job.target, job.calls, &job.facts.folder);
  job.folder.handle = job.facts.folder.handle;
  if (error != 0) return refused(error, "cannot open its folder");
  // A new file could be made in an append-only folder but neither renamed
  // nor removed.
  if (job.facts.folder.appendOnly) {
    return found(Finding::kAppendOnly, "its folder is append-only, so a new file could not take its name");
  }
  return {};
}

// A file at one of the new files' names that a run of these results may
// have left: a regular file with no other name, of this user or of the
// results' owner (whom a run gives its new file). Anyone else's file of
// that name stays, and so does a file with another name, which is more
// than a new file.
bool mayRemoveLeftover(const FileFacts& facts, const Target& target) {
  if (!facts.regular || facts.link || facts.links != 1) return false;
  return facts.runners || (target.kind == FileKind::kRegular && facts.owner == target.owner);
}

// The leftovers of runs that are gone, looked for before the new file is
// made (so that a descriptor is free to test each with, and outside the
// moment the new file is named): every name of the window, which covers
// as many runs at once as may hold a name, and past it while a name in
// the last few is taken.
Met leftovers(Job& job) {
  int free = 0;
  for (std::uint64_t number = 0; number < kLeftoverWindow || free < kFreeNamesPast; ++number) {
    const Leftover found = removeIfLeftover(job.names.of(number), mayRemoveLeftover, job.target, job.calls);
    // A folder whose names cannot be looked up tells nothing of the rest.
    if (found == Leftover::kUnknown) break;
    free = found == Leftover::kMissing ? free + 1 : 0;
  }
  return {};
}

// Gives the new file the first free name through claim, which creates or
// links it under a name and gives 0 or its error. A name taken by a file
// whose run is gone is freed and tried again where leftovers are removed.
template <typename Claim>
SystemError takeFreeName(Job& job, Claim claim) {
  const bool mayRemove = (chooseSteps(job.facts) & (1U << static_cast<unsigned>(Step::kLeftovers))) != 0;
  for (std::uint64_t number = 0;; ++number) {
    // A folder whose every name is taken, or looks it, ends the run.
    if (number == kMostNames) return nameTaken();
    const std::string& name = job.names.of(number);
    SystemError error = claim(name);
    if (error == nameTaken() && mayRemove &&
        removeIfLeftover(name, mayRemoveLeftover, job.target, job.calls) == Leftover::kRemoved) {
      error = claim(name);
    }
    if (error == nameTaken()) continue;
    if (error != 0) return error;
    job.newFile.named(name);
    return 0;
  }
}

Met holdOld(Job& job) {
  if (const SystemError error = holdFile(job.target.path, job.calls, &job.oldFile.handle)) {
    return refused(error, "cannot hold open");
  }
  return {};
}

// What a create gave: the new file to write, or why there is none.
Met created(Job& job, SystemError error, bool unnamed) {
  const NewFile& file = job.newFile.file;
  if (error == 0) {
    job.out = &job.newFile.file.handle;
    job.facts.lockApart = file.lock != kNoFile;
    return file.locked ? Met{} : found(Finding::kNoLock, "the new file has no lock");
  }
  const std::string what = "cannot create a new file in " + folderName(job, job.target.folder);
  if (unnamed && unnamedUnsupported(error)) return found(Finding::kNoUnnamedFiles, what);
  return refused(error, what);
}

// Private from the start where there is an old file, whose permissions it
// then takes; otherwise as a plainly created file.
bool privateStart(const Job& job) { return job.target.kind == FileKind::kRegular; }

Met create(Job& job) {
  return created(job, createNewFile(job.target, "", privateStart(job), job.calls, &job.newFile.file), true);
}

// A name whose create was refused is taken where a look finds something
// there, or is refused too: a file marked for deletion but still open
// (Windows) refuses a new file as a folder that may not be written does.
// A named file is unlocked for a moment after its create, when another run
// may take it for a leftover and remove it: then the name is free for that
// run, and this one takes another.
Met createNamed(Job& job) {
  NewFile& file = job.newFile.file;
  const InterruptsHeld held;
  prepareCleanUp();
  if (interruptPending()) {
    return found(Finding::kInterrupted,
                 "cannot create a new file in " + folderName(job, job.target.folder) + ": interrupted");
  }
  const SystemError error = takeFreeName(job, [&](const std::string& name) {
    SystemError made = createNewFile(job.target, name, privateStart(job), job.calls, &file);
    FileFacts own;
    FileFacts there;
    if (errorClass(made) == ErrorClass::kPermission) {
      const SystemError looking = lookUp(name, job.calls, &there);
      if (there.exists || (looking != 0 && errorClass(looking) == ErrorClass::kPermission)) made = nameTaken();
    } else if (made == 0 && !file.nameHeld && factsOf(file.handle, job.calls, &own) == 0 &&
               lookUp(name, job.calls, &there) == 0 &&
               (!there.exists || there.device != own.device || there.inode != own.inode)) {
      releaseNewFile(&file, job.calls);
      made = nameTaken();
    }
    return made;
  });
  return created(job, error, false);
}

Met write(Job& job) {
  if (const SystemError error = writeAll(*job.out, job.contents, job.calls, &job.written)) {
    return refused(error, "cannot write");
  }
  return {};
}

// Each refusal met on the way is judged first; what the new file then
// holds decides whether it can stand for the old one.
Met keep(Job& job) {
  std::vector<AttributeFact> facts;
  if (const SystemError error = keepAttributes(job.newFile.file, job.target, job.calls, &facts)) {
    return found(Finding::kNotReadBack, "cannot read back the new file's attributes: " + systemReason(error));
  }
  for (const AttributeFact& fact : facts) {
    if (fact.refusal != 0) job.metFirst.push_back(refused(fact.refusal, refusalWords(fact)));
  }
  const AttributesLost lost = attributesLost(facts);
  return lost.lost.empty() ? Met{} : found(Finding::kNotKept, lost.cause);
}

Met flush(Job& job) {
  if (const SystemError error = flushFile(*job.out, job.calls)) return refused(error, "cannot flush to disk");
  return {};
}

// Closes the handle written (so that a close's error is seen before the
// rename, or before the run ends), and lets interruptions in again after a
// write in place.
Met close(Job& job) {
  const FileHandle file = *job.out;
  *job.out = kNoFile;
  const SystemError error = closeFile(file, job.calls);
  job.held.reset();
  return error == 0 ? Met{} : refused(error, "cannot close");
}

// Complete on disk: only now does an unnamed file get a name.
Met name(Job& job) {
  job.held.emplace();
  const SystemError error =
      takeFreeName(job, [&](const std::string& free) { return nameNewFile(&job.newFile.file, free, job.calls); });
  if (error == 0) return {};
  job.held.reset();
  if (unnamedUnsupported(error)) return found(Finding::kNoUnnamedFiles, "cannot name the new file");
  return refused(error, "cannot name the new file");
}

// Whether the file at the target's name now may be replaced: the one
// found at the start, or one that another run of the same results put
// there since (a regular file, no link, on the same file system, with the
// owner, group and permission bits this run gave its own). Nothing tells
// another run's results from any such file put at the name.
bool mayReplace(const Target& target, const FileFacts& now, const FileFacts& own) {
  if (target.kind != FileKind::kRegular) return true;
  if (!now.exists) return false;
  if (now.device == target.device && now.inode == target.inode) return true;
  return now.regular && !now.link && now.device == own.device && now.owner == own.owner && now.group == own.group &&
         now.permissions == own.permissions;
}

// Just before the rename: the new name must still lead to this run's own
// file (another run that took it for a leftover would have put its own
// unfinished file there), the old name to a file it may replace (the links
// are not followed again here), and the folder must be the one opened at
// the start.
Met check(Job& job) {
  const NewFile& file = job.newFile.file;
  FileFacts own;
  FileFacts named;
  const FileHandle held = file.lock != kNoFile ? file.lock : file.handle;
  SystemError error = factsOf(held, job.calls, &own);
  if (error == 0 && !file.nameHeld) error = lookUp(file.name, job.calls, &named);
  if (error != 0) return refused(error, std::string(kPutWhat) + ": cannot look up the new file " + file.name);
  if (!file.nameHeld && (!named.exists || named.device != own.device || named.inode != own.inode)) {
    // The name is another run's now: it stays.
    const InterruptsHeld interruptsHeld;
    job.newFile.unnamed();
    return found(Finding::kChanged, std::string(kPutWhat) + ": another run removed the new file " + file.name);
  }
  FileFacts now;
  if (const SystemError looking = lookUp(job.target.path, job.calls, &now)) {
    return refused(looking, std::string(kPutWhat) + ": cannot look up " + job.target.path);
  }
  FileFacts folder;
  FileFacts folderNow;
  // The current folder is the one opened whatever its names do.
  const bool folderSame = job.folder.handle == kNoFile || job.target.folder == "." ||
                          (factsOf(job.folder.handle, job.calls, &folder) == 0 &&
                           lookUpFollowing(job.target.folder, job.calls, &folderNow) == 0 && folderNow.exists &&
                           folderNow.device == folder.device && folderNow.inode == folder.inode);
  if (!folderSame || !mayReplace(job.target, now, own)) {
    return found(Finding::kChanged,
                 std::string(kPutWhat) + ": " + job.target.path + " changed while the new file was written");
  }
  return {};
}

// The new file is complete on disk before its name replaces the old one,
// so the name always leads to one whole file or the other.
Met rename(Job& job) {
  {
    const InterruptsHeld held;
    // An interruption that came meanwhile ends the run as the name goes,
    // before any rename.
    if (interruptPending()) {
      job.newFile.discard();
      job.held.reset();
      return found(Finding::kInterrupted, std::string(kPutWhat) + ": interrupted");
    }
    // While the old file is held elsewhere still, the new file is not
    // renamed at all, and so keeps what a rename lets go of for its moment
    // (on Windows the mark that takes it away however the run ends).
    if (job.heldElsewhere) {
      if (const SystemError holder = heldElsewhere(job.target.path, job.calls)) {
        Met met = refused(holder, kPutWhat);
        met.what = static_cast<int>(ErrorClass::kHeldOpen);
        return met;
      }
    }
    SystemError error = renameNewFile(&job.newFile.file, job.target, false, job.calls);
    // Where a file held open is not renamed over (Windows), the name is
    // taken all the same from a holder that shares deleting; else the
    // refusal is one for now, as another process (a run renaming its own
    // file, a scanner) holds the old file, told by its error where a look
    // finds it held.
    const ErrorClass refusal = errorClass(error);
    if (error != 0 && !job.facts.folder.renamesOverOpenFiles &&
        (refusal == ErrorClass::kPermission || refusal == ErrorClass::kHeldOpen)) {
      if (renameNewFile(&job.newFile.file, job.target, true, job.calls) == 0) {
        error = 0;
      } else {
        const SystemError holder = heldElsewhere(job.target.path, job.calls);
        job.heldElsewhere = holder != 0;
        Met met = refused(holder != 0 ? holder : error, kPutWhat);
        met.what = static_cast<int>(ErrorClass::kHeldOpen);
        return met;
      }
    }
    if (error != 0) return refused(error, kPutWhat);
    job.newFile.unnamed();
  }
  // Whatever came meanwhile now ends the run, the new results in place.
  job.held.reset();
  // Only now is a watcher of the old file told of a finished write, and
  // it reads the new results; a run that ends before tells it nothing.
  // Without /proc it is not told.
  if (job.oldFile.handle != kNoFile) (void)wakeWatchers(job.oldFile.handle, job.calls);
  (void)job.oldFile.close();
  return {};
}

Met flushTheFolder(Job& job) {
  if (const SystemError error = flushNames(job.facts.folder, &job.newFile.file, job.calls)) {
    return refused(error, "cannot flush its folder to disk");
  }
  return {};
}

// The old file written where it is: the text is ready in memory, its room
// is made sure of before the first byte of the old file is written over,
// and interruptions wait until it is written, cut to its length, flushed
// and closed.
Met openInPlace(Job& job) {
  // A hold cannot be written through; its close tells no watcher.
  (void)job.oldFile.close();
  if (const SystemError error = openToWrite(job.target.path, job.calls, &job.oldFile.handle)) {
    return refused(error, "cannot open for writing");
  }
  job.out = &job.oldFile.handle;
  job.held.emplace();
  return {};
}

// The file-size limit, and the room for the whole text reserved before
// the first byte of the old file is written over.
Met reserve(Job& job) {
  const SystemError error = reserveRoom(*job.out, job.contents.size(), job.calls);
  job.reserved = error == 0;
  return error == 0 ? Met{} : refused(error, "cannot write");
}

// The room for the whole text: reserved, or held by the old file's blocks
// already; otherwise the room is not sure.
Met judgeRoom(Job& job) {
  // The text goes from the start of the file, so its blocks hold it only
  // where it has no hole: none that the system tells, and none that shows
  // as fewer bytes allocated than its length, where the system tells none.
  FileFacts old;
  const bool held = factsOf(*job.out, job.calls, &old, true) == 0 && !old.holes && old.allocated >= old.size &&
                    old.allocated >= job.contents.size();
  // A file system that writes new bytes to new blocks needs room it may
  // not have, whatever was reserved.
  if (job.facts.folder.copyOnWrite || (!job.reserved && !held)) return found(Finding::kRoomNotSure, "");
  return {};
}

Met cut(Job& job) {
  if (const SystemError error = cutFile(*job.out, job.contents.size(), job.calls)) {
    return refused(error, "cannot cut to its new length");
  }
  return {};
}

// A name that leads to a file this process has open (/dev/stdout,
// /dev/fd/N) is written through that descriptor, at its offset and with
// its append flag, as the shell that opened it expects: not cut, not
// replaced, not closed. A fifo, a device or anything else that is not a
// regular file is opened as a plain write opens it: no new file, no
// rename, no flush (which such files refuse).
Met openDirect(Job& job) {
  if (job.target.kind == FileKind::kDescriptor) {
    const std::string what = "cannot write: it leads to descriptor " + std::to_string(job.target.descriptor);
    if (!job.target.descriptorOpen) return found(Finding::kClosedDescriptor, what + ", which is not open");
    if (!job.target.descriptorWritable) {
      return found(Finding::kReadOnlyDescriptor, what + ", which is open only for reading");
    }
    job.out = &job.target.descriptor;
    return {};
  }
  if (const SystemError error = openToWrite(job.target.path, job.calls, &job.opened.handle)) {
    return refused(error, "cannot open");
  }
  job.out = &job.opened.handle;
  return {};
}

// ---------------------------------------------------------------------------
// The table's word carried out.

using StepTaken = Met (*)(Job&);
// What takes each step, in the order of Step.
constexpr StepTaken kTake[] = {inspect,        judgeOld,   openTheFolder, leftovers, holdOld, create, createNamed,
                               write,          keep,       flush,         close,     name,    check,  rename,
                               openInPlace,    reserve,    judgeRoom,     write,     cut,     flush,  close,
                               flushTheFolder, openDirect, write,         close};
static_assert(std::size(kTake) == kStepCount);

// The first of steps after step, or kStepCount where none is.
int nextStep(std::uint32_t steps, int step) {
  while (++step < kStepCount && (steps & (1U << static_cast<unsigned>(step))) == 0) {
  }
  return step;
}

// Whether a step the table takes again may be taken once more after tries
// takes: kMostTries in all; after a pause, until kMostWaitMilliseconds
// have passed since the first; or while a descriptor can be spared.
bool mayTakeAgain(Job& job, Outcome outcome, int tries, std::uint64_t* giveUp) {
  if (outcome == Outcome::kAgain) return tries < kMostTries;
  if (outcome == Outcome::kAgainLater) {
    if (tries == 1) *giveUp = millisecondsNow() + kMostWaitMilliseconds;
    if (millisecondsNow() >= *giveUp) return false;
    // Between the tries an interruption is let in, and answered at once.
    pause(kPauseMilliseconds);
    return true;
  }
  // The old file held, or else the folder where the run needs it for its
  // flush alone, which then goes by its name: the current folder, which
  // cannot change under the run's names.
  bool spared = job.oldFile.handle != kNoFile;
  (void)job.oldFile.close();
  if (!spared && job.folder.handle != kNoFile && job.target.folder == ".") {
    (void)job.folder.close();
    job.facts.folder.handle = kNoFile;
    job.facts.folder.byName = true;
    spared = true;
  }
  return spared;
}

// What a failure part way in place left of the old file, in words, once a
// byte of it was written over.
std::string leftInPlace(const Job& job, Step step) {
  const bool inPlace = step == Step::kWriteInPlace || step == Step::kCutInPlace || step == Step::kFlushInPlace;
  if (!inPlace || job.written == 0) return "";
  // A failed flush follows a whole write and cut: the file holds the new
  // text, but the disk may not.
  if (step == Step::kFlushInPlace) {
    return "; " + shown(job, job.target.given) + " was written over and may not be whole on disk";
  }
  return "; " + shown(job, job.target.given) + " is now incomplete: its old results were partly written over";
}

// The status of a run that ended at step with outcome, for what it met.
Status ended(Job& job, Step step, Outcome outcome, const Met& met) {
  std::string message = met.message + leftInPlace(job, step);
  // Room that is not sure, or a reservation refused for want of it, keeps
  // the old file as it was; on a full disk the cause is the full disk met
  // before.
  const bool noRoom =
      met.what == static_cast<int>(ErrorClass::kNoRoom) || met.what == static_cast<int>(ErrorClass::kQuota);
  if (step == Step::kJudgeRoom || (step == Step::kReserve && noRoom)) {
    const bool fullDisk = job.facts.way == Facts::Way::kInPlaceIfRoom;
    message = (fullDisk ? job.inPlaceCause : met.message) + "; " + shown(job, job.target.given) +
              " is kept as it was, since written in place it could run out of room part way";
  }
  // A folder held open for its check leaves no descriptor to spare.
  if (met.what == static_cast<int>(ErrorClass::kNoDescriptor) && job.folder.handle != kNoFile) {
    message += "; too few descriptors: its folder stays open to be checked before the rename";
  }
  if (outcome == Outcome::kCannotCreate) return failure(ExitStatus::kCannotCreate, message);
  if (outcome == Outcome::kIoError) return failure(ExitStatus::kIoError, message);
  Status failed =
      failure(ExitStatus::kIoError, message + "; " + shown(job, job.target.given) +
                                        " already holds the new results, but a power cut may take them back");
  failed.warnings = std::move(job.status.warnings);
  return failed;
}

// Takes the steps the facts choose, each as the table says what it met
// leads to, from the first to the last or to the end the table gives.
Status carryOut(Job& job) {
  int step = 0;
  int tries = 0;
  std::uint64_t giveUp = 0;
  while (step < kStepCount) {
    const Step taken = static_cast<Step>(step);
    job.metFirst.clear();
    const Met last = kTake[step](job);
    // What the step met on the way, then what it gives back: the first that
    // does not let it go on is the one judged.
    const Met* met = &last;
    Outcome outcome = Outcome::kGoOn;
    for (const Met& each : job.metFirst) {
      outcome = outcomeOf(taken, each.what, job.facts.old);
      if (outcome != Outcome::kGoOn) {
        met = &each;
        break;
      }
    }
    if (outcome == Outcome::kGoOn) outcome = outcomeOf(taken, last.what, job.facts.old);
    tries = isAgain(outcome) ? tries + 1 : 0;
    if (isAgain(outcome) && !mayTakeAgain(job, outcome, tries, &giveUp)) {
      outcome = outcomeOf(taken, met->what, job.facts.old, false);
      tries = 0;
    }
    switch (outcome) {
      case Outcome::kGoOn: break;
      case Outcome::kGoOnWarned:
        job.status.warnings.push_back(
            {"", 0, "holds the new results, which may not survive a power cut: " + met->message});
        break;
      case Outcome::kGoOnNotWritable: job.facts.old = OldFile::kNotWritable; break;
      case Outcome::kGoOnMissing:
        // Gone since it was found: as it is with a plain write, there is
        // no old file.
        job.target.kind = job.facts.kind = FileKind::kMissing;
        job.facts.old = OldFile::kMissing;
        break;
      case Outcome::kAgain:
      case Outcome::kAgainLater:
      case Outcome::kAgainUnheld: continue;
      case Outcome::kTryNamed:
        job.newFile.discard();
        job.facts.way = Facts::Way::kNamedNewFile;
        step = static_cast<int>(Step::kCreateNamed);
        continue;
      case Outcome::kWriteInPlace:
      case Outcome::kWriteInPlaceIfRoom:
        // The new file goes first: the old one keeps all it has, and the
        // space the new one took is free for the text.
        job.newFile.discard();
        job.inPlaceCause = met->message;
        job.facts.way = outcome == Outcome::kWriteInPlace ? Facts::Way::kInPlace : Facts::Way::kInPlaceIfRoom;
        job.status.warnings.push_back({"", 0, "was written in place, not replaced atomically: " + job.inPlaceCause});
        step = static_cast<int>(Step::kOpenInPlace);
        continue;
      default: return ended(job, taken, outcome, *met);
    }
    step = nextStep(chooseSteps(job.facts), step);
  }
  return std::move(job.status);
}

// Refuses a file with more than maxBytes before its maxLines-th line end.
Status tooLongToRead(std::size_t maxBytes, std::size_t maxLines) {
  return failure(ExitStatus::kDataError, "holds more than " + std::to_string(maxBytes) +
                                             " bytes before the end of line " + std::to_string(maxLines) +
                                             ", too long to be read");
}

}  // namespace

Status readLeadingLines(const std::string& path, std::size_t maxLines, std::size_t maxBytes, std::string* text,
                        const FileCalls& calls) {
  text->clear();
  OpenFile file(calls);
  bool isFolder = false;
  if (const SystemError error = openToRead(path, calls, &file.handle, &isFolder)) {
    return failure(ExitStatus::kNoInput, "cannot open: " + systemReason(error));
  }
  if (isFolder) return failure(ExitStatus::kNoInput, "cannot open: it is a directory, not a file");
  std::size_t lineEnds = 0;
  char buffer[4096];
  // One byte beyond the limit is read at most: enough to tell that the
  // last line asked for does not end within it.
  while (lineEnds < maxLines) {
    const std::size_t room = std::min(sizeof buffer, maxBytes + 1 - text->size());
    std::size_t got = 0;
    if (const SystemError error = readSome(file.handle, buffer, room, calls, &got)) {
      return failure(ExitStatus::kIoError, "cannot read: " + systemReason(error));
    }
    if (got == 0) break;
    lineEnds = appendLines(std::string_view(buffer, got), lineEnds, maxLines, text);
    if (text->size() > maxBytes) return tooLongToRead(maxBytes, maxLines);
  }
  return {};
}

Status replaceFile(const std::string& path, std::string_view contents, const FileCalls& calls,
                   std::string_view shownFrom) {
  Job job(path, contents, calls, shownFrom);
  return carryOut(job);
}

}  // namespace edcalc
