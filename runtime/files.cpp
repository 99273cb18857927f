// The file service, the same on every platform, over the calls of
// runtime/platform_files.h: the steps of writing the results, each message
// they give, and the table of runtime/replacement_rules.cpp, which decides
// what each step's outcome leads to.
#include "runtime/files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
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

// The refused step of a fact ("cannot give the new file the old file's owner").
std::string stepWords(const AttributeFact& fact) {
  const std::string item = itemWords(fact, true);
  switch (fact.step) {
    case AttributeFact::Step::kGive: return "cannot give the new file the old file's " + item;
    case AttributeFact::Step::kReadOld: return "cannot read the old file's " + item;
    case AttributeFact::Step::kTakeAway: return "cannot take from the new file the " + item + " the old file has not";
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
          verdict.cause = stepWords(other) + ": " + systemReason(other.refusal);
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

// One run of the file service: what it writes, where, and all it found
// and holds on the way.
struct Job {
  Job(const std::string& path, std::string_view text, const FileCalls& fileCalls, std::string_view shown)
      : given(path),
        shownFrom(shown),
        contents(text),
        calls(fileCalls),
        folder(fileCalls),
        newFile(fileCalls),
        held(fileCalls),
        inPlace(fileCalls),
        directOpened(fileCalls) {}

  const std::string& given;
  // What the names in messages are shown after.
  std::string_view shownFrom;
  std::string_view contents;
  const FileCalls& calls;
  Target target;
  OldFile old = OldFile::kMissing;
  // The folder, open from before any file is made so that whatever name
  // the run gives can be flushed with it; why it could not be opened.
  Folder folderFacts;
  OpenFile folder;
  SystemError folderError = 0;
  // The new file's names.
  NewFileNames names;
  // Set once the first try of an unnamed new file found none to be had.
  bool namedOnly = false;
  // Interruptions held from the moment a new file made with no name gets
  // one until it has the target's: let through only once the name is
  // removed or is the target's.
  std::optional<InterruptsHeld> namingHeld;
  NewFileGuard newFile;
  // The old file, open for writing from before the new file is made until
  // it is in place, and closed then: a watcher of finished writes to it
  // wakes once the new results are there (or it is the file written in
  // place).
  OpenFile held;
  // Set once the new file has the target's name, or the old file was
  // written where it is.
  bool renamed = false;
  bool wroteInPlace = false;
  // The old file written where it is: why it is not replaced, and the
  // bytes of the text written so far. Interruptions wait from its open
  // until it is closed.
  std::string inPlaceCause;
  std::optional<InterruptsHeld> inPlaceHeld;
  OpenFile inPlace;
  std::size_t written = 0;
  // A fifo's, a device's or a descriptor's handle, written as it is; the
  // file the run opened for it, which a descriptor is not.
  FileHandle direct = kNoFile;
  OpenFile directOpened;
  Status status;
};

// What a step met: nothing, or what stood in its way and in words.
struct Met {
  Step step = Step::kInspect;
  ErrorKind kind = ErrorKind::kNone;
  std::string message;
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

Met passed(Step step) { return {step, ErrorKind::kNone, {}}; }
// What a system error stopped, in words ("cannot write"), and why.
Met refused(Step step, SystemError error, const std::string& what) {
  return {step, errorKind(error), what + ": " + systemReason(error)};
}

const std::string kPutWhat = "cannot put the new file in place";

// ---------------------------------------------------------------------------
// The steps.

Met inspect(Job& job) {
  job.target = Target{};
  if (const SystemError error = inspectTarget(job.given, job.calls, &job.target)) {
    if (job.target.refusal == Target::Refusal::kStickyLink) {
      return {Step::kInspect, errorKind(error),
              "cannot follow its links: the link " + shown(job, job.target.refusedLink) +
                  " is in a sticky folder that others may write in and belongs neither to this user nor to the "
                  "folder's owner, so the kernel would not follow it either (fs.protected_symlinks)"};
    }
    if (job.target.refusal == Target::Refusal::kChanged) {
      return {Step::kInspect, errorKind(error), "cannot follow its links: the file changed while its links were followed"};
    }
    return refused(Step::kInspect, error, "cannot follow its links");
  }
  job.target.given = job.given;
  job.target.folder = folderOf(job.target.path);
  if (job.target.kind == FileKind::kFolder) return {Step::kInspect, ErrorKind::kFolder, kPutWhat + ": Is a directory"};
  // The system would refuse the rename too, but only once the new file
  // had been written.
  if (job.target.kind == FileKind::kReadOnly) {
    return {Step::kInspect, ErrorKind::kMarkedReadOnly, kPutWhat + ": the file is read-only"};
  }
  return passed(Step::kInspect);
}

// The old file judged as an open for writing, as a plain write makes it,
// would judge it: a refusal of its own (its permissions, an ACL) refuses
// the run, as it would refuse a plain write.
Met judgeOld(Job& job) {
  if (job.target.kind != FileKind::kRegular) return passed(Step::kJudgeOld);
  if (const SystemError error = judgeWritable(job.target, job.calls)) {
    return refused(Step::kJudgeOld, error, "cannot open for writing");
  }
  job.old = OldFile::kWritable;
  return passed(Step::kJudgeOld);
}

Met openTheFolder(Job& job) {
  job.names.prepare(job.target.path);
  job.folderError = openFolder(job.target, job.calls, &job.folderFacts);
  job.folder.handle = job.folderFacts.handle;
  // A new file could be made in an append-only folder but neither renamed
  // nor removed.
  if (job.folderFacts.appendOnly) {
    return {Step::kOpenFolder, ErrorKind::kAppendOnly,
            "its folder is append-only, so a new file could not take its name"};
  }
  return passed(Step::kOpenFolder);
}

// A file at one of the new files' names that a run of these results may
// have left: a regular file with no other name, of this user or of the
// results' owner (whom a run gives its new file). Anyone else's file of
// that name stays, and so does a file with another name, which is more
// than a new file.
bool mayRemoveLeftover(const FileFacts& facts, const Target& target) {
  if (!facts.regular || facts.link || facts.links != 1) return false;
  return facts.owner == processOwner() || (target.kind == FileKind::kRegular && facts.owner == target.owner);
}

// The leftovers of runs that are gone, looked for before the new file is
// made (so that a descriptor is free to test each with, and outside the
// moment the new file is named): every name of the window, which covers
// as many runs at once as may hold a name, and past it while a name in
// the last few is taken.
Met leftovers(Job& job) {
  if (job.folderFacts.locksLocalOnly) return passed(Step::kLeftovers);
  int free = 0;
  for (std::uint64_t number = 0; number < kLeftoverWindow || free < kFreeNamesPast; ++number) {
    const Leftover found = removeIfLeftover(job.names.of(number), mayRemoveLeftover, job.target, job.calls);
    // A folder whose names cannot be looked up tells nothing of the rest.
    if (found == Leftover::kUnknown) break;
    free = found == Leftover::kMissing ? free + 1 : 0;
  }
  return passed(Step::kLeftovers);
}

// Gives the new file the first free name through claim, which creates or
// links it under a name and gives 0 or its error. A name taken by a file
// whose run is gone is freed and tried again.
template <typename Claim>
SystemError takeFreeName(Job& job, Claim claim) {
  const bool mayRemove = !job.folderFacts.locksLocalOnly;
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

// Where the folder lets a file held open be renamed over, the old file is
// held open from now until the new one has its name; elsewhere it is not
// held at all, and no watcher of it wakes before the rename either.
Met holdOld(Job& job) {
  if (job.old != OldFile::kWritable || !job.folderFacts.replacesOpenFiles) return passed(Step::kHoldOld);
  if (const SystemError error = openExisting(job.target.path, job.calls, &job.held.handle)) {
    return refused(Step::kHoldOld, error, "cannot open for writing");
  }
  return passed(Step::kHoldOld);
}

Met create(Job& job) {
  NewFile& file = job.newFile.file;
  // Private from the start where there is an old file, whose permissions
  // it then takes; otherwise as a plainly created file.
  const bool privateStart = job.target.kind == FileKind::kRegular;
  SystemError error = 0;
  if (!job.namedOnly) {
    // Nothing is left of a file with no name, whatever ends the run.
    error = createNewFile(job.target, "", privateStart, job.calls, &file);
  } else {
    const InterruptsHeld held;
    prepareCleanUp();
    error = takeFreeName(job, [&](const std::string& name) {
      return createNewFile(job.target, name, privateStart, job.calls, &file);
    });
  }
  if (error == 0) {
    if (!file.locked) return {Step::kCreate, ErrorKind::kNoLock, "the new file has no lock"};
    return passed(Step::kCreate);
  }
  const std::string what = "cannot create a new file in " + folderName(job, job.target.folder);
  if (!job.namedOnly && unnamedUnsupported(error)) return {Step::kCreate, ErrorKind::kUnsupported, what};
  return refused(Step::kCreate, error, what);
}

Met write(Job& job) {
  std::size_t written = 0;
  if (const SystemError error = writeAll(job.newFile.file.handle, job.contents, job.calls, &written)) {
    return refused(Step::kWrite, error, "cannot write");
  }
  return passed(Step::kWrite);
}

// Each refusal met on the way is judged by the table; what the new file
// then holds decides whether it can stand for the old one.
Met keep(Job& job) {
  if (job.target.kind != FileKind::kRegular) return passed(Step::kKeep);
  std::vector<AttributeFact> facts;
  if (const SystemError error = keepAttributes(job.newFile.file, job.target, job.calls, &facts)) {
    return refused(Step::kReadBack, error, "cannot read back the new file's attributes");
  }
  for (const AttributeFact& fact : facts) {
    if (fact.refusal == 0) continue;
    const ErrorKind kind = errorKind(fact.refusal);
    if (outcomeOf(Step::kKeep, kind, job.old) != Outcome::kGoOn) {
      return {Step::kKeep, kind, stepWords(fact) + ": " + systemReason(fact.refusal)};
    }
  }
  const AttributesLost lost = attributesLost(facts);
  if (!lost.lost.empty()) return {Step::kKeep, ErrorKind::kNotKept, lost.cause};
  return passed(Step::kKeep);
}

Met flush(Job& job) {
  bool closing = false;
  if (const SystemError error = finishNewFile(&job.newFile.file, job.calls, &closing)) {
    return closing ? refused(Step::kClose, error, "cannot close") : refused(Step::kFlush, error, "cannot flush to disk");
  }
  return passed(Step::kFlush);
}

// Complete on disk: only now does an unnamed file get a name.
Met name(Job& job) {
  if (job.newFile.file.named) return passed(Step::kName);
  job.namingHeld.emplace();
  const SystemError error =
      takeFreeName(job, [&](const std::string& free) { return nameNewFile(&job.newFile.file, free, job.calls); });
  if (error == 0) return passed(Step::kName);
  job.namingHeld.reset();
  if (unnamedUnsupported(error)) return {Step::kName, ErrorKind::kUnsupported, "cannot name the new file"};
  return refused(Step::kName, error, "cannot name the new file");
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
  if (error == 0) error = lookUp(file.name, job.calls, &named);
  if (error != 0) return refused(Step::kCheck, error, kPutWhat + ": cannot look up the new file " + file.name);
  if (!named.exists || named.device != own.device || named.inode != own.inode) {
    Met met{Step::kCheck, ErrorKind::kChanged, kPutWhat + ": another run removed the new file " + file.name};
    // The name is another run's now: it stays.
    const InterruptsHeld interruptsHeld;
    job.newFile.unnamed();
    return met;
  }
  FileFacts now;
  if (const SystemError looking = lookUp(job.target.path, job.calls, &now)) {
    return refused(Step::kCheck, looking, kPutWhat + ": cannot look up " + job.target.path);
  }
  FileFacts folder;
  FileFacts folderNow;
  const bool folderSame =
      job.folder.handle == kNoFile ||
      (factsOf(job.folder.handle, job.calls, &folder) == 0 &&
       lookUpFollowing(job.target.folder, job.calls, &folderNow) == 0 && folderNow.exists &&
       folderNow.device == folder.device && folderNow.inode == folder.inode);
  if (!folderSame || !mayReplace(job.target, now, own)) {
    return {Step::kCheck, ErrorKind::kChanged, kPutWhat + ": " + job.target.path + " changed while the new file was written"};
  }
  return passed(Step::kCheck);
}

// The new file is complete on disk before its name replaces the old one,
// so the name always leads to one whole file or the other.
Met rename(Job& job) {
  {
    const InterruptsHeld held;
    // An interruption that came while the name was held back ends the run
    // as the name goes, before any rename.
    if (job.namingHeld && interruptPending()) {
      job.newFile.discard();
      job.namingHeld.reset();
      return {Step::kRename, ErrorKind::kOther, kPutWhat + ": interrupted"};
    }
    bool forNow = false;
    if (const SystemError error = renameNewFile(&job.newFile.file, job.target, job.calls, &forNow)) {
      Met met = refused(Step::kRename, error, kPutWhat);
      if (forNow) met.kind = ErrorKind::kHeldOpen;
      return met;
    }
    job.newFile.unnamed();
    job.renamed = true;
  }
  // Whatever came meanwhile now ends the run, the new results in place.
  job.namingHeld.reset();
  // Nothing was written through it: a close has nothing to report.
  (void)job.held.close();
  return passed(Step::kRename);
}

// Once a name has changed (the new file renamed, or the old one created in
// place), the folder's names go to the disk.
Met flushTheFolder(Job& job) {
  const bool created = job.wroteInPlace && job.target.kind == FileKind::kMissing;
  if (!job.renamed && !created) return passed(Step::kFlushFolder);
  if (job.folderError != 0) return refused(Step::kFlushFolder, job.folderError, "cannot open its folder");
  if (const SystemError error = flushNames(job.folderFacts, job.newFile.file, job.calls)) {
    return refused(Step::kFlushFolder, error, "cannot flush its folder to disk");
  }
  return passed(Step::kFlushFolder);
}

// The old file written where it is: the text is ready in memory, its room
// is made sure of before the first byte of the old file is written over,
// and interruptions wait until it is written, cut to its length and
// flushed.
Met openInPlace(Job& job) {
  // One open of the old file in all where it is held already.
  std::swap(job.inPlace.handle, job.held.handle);
  if (job.inPlace.handle == kNoFile) {
    if (const SystemError error = openToWrite(job.target.path, job.calls, &job.inPlace.handle)) {
      return refused(Step::kOpenInPlace, error, "cannot open for writing");
    }
  }
  job.inPlaceHeld.emplace();
  return passed(Step::kOpenInPlace);
}

// The room for the whole text: reserved, or held by the old file's blocks
// already; otherwise, as the step asks, the room is not sure. On a full
// disk a reservation refused for want of room leaves it not sure too.
Met reserveAs(Job& job, Step step) {
  const auto notSure = [&] {
    return Met{step, ErrorKind::kRoomNotSure,
               job.inPlaceCause + "; " + shown(job, job.target.given) +
                   " is kept as it was, since written in place it could run out of room part way"};
  };
  bool reserved = false;
  if (const SystemError error = reserveRoom(job.inPlace.handle, job.contents.size(), job.calls, &reserved)) {
    const ErrorKind kind = errorKind(error);
    if (step == Step::kReserveSure && (kind == ErrorKind::kNoRoom || kind == ErrorKind::kQuota)) return notSure();
    return refused(step, error, "cannot write");
  }
  // The text goes from the start of the file, so its blocks hold it only
  // where it has no hole: none that the system tells, and none that shows
  // as fewer bytes allocated than its length, where the system tells none.
  FileFacts old;
  const bool held = factsOf(job.inPlace.handle, job.calls, &old) == 0 && !old.holes && old.allocated >= old.size &&
                    old.allocated >= job.contents.size();
  // A file system that writes new bytes to new blocks needs room it may
  // not have, whatever was reserved.
  if (job.folderFacts.copyOnWrite || (!reserved && !held)) return notSure();
  return passed(step);
}

Met reserve(Job& job) { return reserveAs(job, Step::kReserve); }
Met reserveSure(Job& job) { return reserveAs(job, Step::kReserveSure); }

// What a failure in place left of the old file, in words, once a byte of
// it was written over.
std::string leftInPlace(const Job& job, Step step) {
  // Nothing of the old file is written over until the first byte is.
  if (job.written == 0) return "";
  // A failed flush follows a whole write and cut: the file holds the new
  // text, but the disk may not.
  if (step == Step::kFlushInPlace) return "; " + shown(job, job.target.given) + " was written over and may not be whole on disk";
  return "; " + shown(job, job.target.given) + " is now incomplete: its old results were partly written over";
}

Met writeInPlace(Job& job) {
  if (const SystemError error = writeAll(job.inPlace.handle, job.contents, job.calls, &job.written)) {
    Met met = refused(Step::kWriteInPlace, error, "cannot write");
    met.message += leftInPlace(job, met.step);
    return met;
  }
  return passed(Step::kWriteInPlace);
}

Met cutInPlace(Job& job) {
  if (const SystemError error = cutFile(job.inPlace.handle, job.contents.size(), job.calls)) {
    Met met = refused(Step::kCutInPlace, error, "cannot cut to its new length");
    met.message += leftInPlace(job, met.step);
    return met;
  }
  return passed(Step::kCutInPlace);
}

Met flushInPlace(Job& job) {
  if (const SystemError error = flushFile(job.inPlace.handle, job.calls)) {
    Met met = refused(Step::kFlushInPlace, error, "cannot flush to disk");
    met.message += leftInPlace(job, met.step);
    return met;
  }
  return passed(Step::kFlushInPlace);
}

Met closeInPlace(Job& job) {
  const SystemError error = job.inPlace.close();
  job.inPlaceHeld.reset();
  if (error != 0) return refused(Step::kCloseInPlace, error, "cannot close");
  job.wroteInPlace = true;
  job.status.warnings.push_back({"", 0, "was written in place, not replaced atomically: " + job.inPlaceCause});
  return passed(Step::kCloseInPlace);
}

// A name that leads to a file this process has open (/dev/stdout,
// /dev/fd/N) is written through that descriptor, at its offset and with
// its append flag, as the shell that opened it expects: not cut, not
// replaced, not closed. A fifo, a device or anything else that is not a
// regular file is opened as a plain write opens it: no new file, no
// rename, no flush (which such files refuse).
Met openDirect(Job& job) {
  if (job.target.kind == FileKind::kDescriptor) {
    if (!job.target.descriptorOpen) {
      return {Step::kOpenDirect, ErrorKind::kClosedDescriptor,
              "cannot write: it leads to descriptor " + std::to_string(job.target.descriptor) + ", which is not open"};
    }
    if (!job.target.descriptorWritable) {
      return {Step::kOpenDirect, ErrorKind::kReadOnlyDescriptor,
              "cannot write: it leads to descriptor " + std::to_string(job.target.descriptor) +
                  ", which is open only for reading"};
    }
    job.direct = job.target.descriptor;
    return passed(Step::kOpenDirect);
  }
  if (const SystemError error = openToWrite(job.target.path, job.calls, &job.directOpened.handle)) {
    return refused(Step::kOpenDirect, error, "cannot open");
  }
  job.direct = job.directOpened.handle;
  return passed(Step::kOpenDirect);
}

Met writeDirect(Job& job) {
  std::size_t written = 0;
  if (const SystemError error = writeAll(job.direct, job.contents, job.calls, &written)) {
    return refused(Step::kWriteDirect, error, "cannot write");
  }
  return passed(Step::kWriteDirect);
}

Met closeDirect(Job& job) {
  if (const SystemError error = job.directOpened.close()) return refused(Step::kCloseDirect, error, "cannot close");
  return passed(Step::kCloseDirect);
}

// ---------------------------------------------------------------------------
// The lists of steps.

using StepTaken = Met (*)(Job&);

constexpr StepTaken kFirstSteps[] = {inspect, judgeOld};
constexpr StepTaken kThroughNewFile[] = {openTheFolder, leftovers, holdOld, create, write,
                                         keep,          flush,     name,    check,  rename, flushTheFolder};
// The new file made again, from its create.
constexpr std::span<const StepTaken> kNewFileAgain = std::span(kThroughNewFile).subspan(3);
constexpr StepTaken kInPlace[] = {openInPlace, reserve, writeInPlace, cutInPlace, flushInPlace, closeInPlace,
                                  flushTheFolder};
constexpr StepTaken kInPlaceIfRoom[] = {openInPlace, reserveSure, writeInPlace, cutInPlace, flushInPlace, closeInPlace,
                                        flushTheFolder};
constexpr StepTaken kDirectly[] = {openDirect, writeDirect, closeDirect};

// Takes step and, while the table says to take it again and its limit
// allows, again; past the limit, the first row after those that say so
// holds. What was met is in *met.
Outcome settle(Job& job, StepTaken step, Met* met) {
  *met = step(job);
  Outcome outcome = outcomeOf(met->step, met->kind, job.old);
  int tries = 1;
  std::uint64_t giveUp = 0;
  while (isAgain(outcome)) {
    bool mayTakeAgain = false;
    if (outcome == Outcome::kAgain) {
      mayTakeAgain = tries < kMostTries;
    } else if (outcome == Outcome::kAgainLater) {
      if (tries == 1) giveUp = millisecondsNow() + kMostWaitMilliseconds;
      mayTakeAgain = millisecondsNow() < giveUp;
      // Between the tries an interruption is let in, and answered at once.
      if (mayTakeAgain) pause(kPauseMilliseconds);
    } else {
      // Once, with the old file let go of: its descriptor is the one spared.
      mayTakeAgain = tries == 1 && job.held.handle != kNoFile;
      (void)job.held.close();
    }
    if (!mayTakeAgain) return outcomeOf(met->step, met->kind, job.old, false);
    ++tries;
    *met = step(job);
    outcome = outcomeOf(met->step, met->kind, job.old);
  }
  return outcome;
}

// Takes the steps in turn while the table lets each go on; gives the first
// outcome it does not, with what was met in *met.
Outcome take(Job& job, std::span<const StepTaken> steps, Met* met) {
  for (StepTaken step : steps) {
    switch (const Outcome outcome = settle(job, step, met)) {
      case Outcome::kGoOn: break;
      case Outcome::kGoOnWarned:
        job.status.warnings.push_back(
            {"", 0, "holds the new results, which may not survive a power cut: " + met->message});
        break;
      case Outcome::kGoOnNotWritable: job.old = OldFile::kNotWritable; break;
      case Outcome::kGoOnMissing:
        // Gone since it was found: as it is with a plain write, there is
        // no old file.
        job.target.kind = FileKind::kMissing;
        job.old = OldFile::kMissing;
        break;
      default: return outcome;
    }
  }
  return Outcome::kGoOn;
}

Status finish(Job& job, Outcome outcome, const Met& met) {
  switch (outcome) {
    case Outcome::kFail73: return failure(ExitStatus::kCannotCreate, met.message);
    case Outcome::kFail74: return failure(ExitStatus::kIoError, met.message);
    case Outcome::kFail74Placed: {
      Status failed = failure(ExitStatus::kIoError, met.message + "; " + shown(job, job.target.given) +
                                                        " already holds the new results, but a power cut may take "
                                                        "them back");
      failed.warnings = std::move(job.status.warnings);
      return failed;
    }
    default: return std::move(job.status);
  }
}

// Refuses a file with more than maxBytes before its maxLines-th line end.
Status tooLongToRead(std::size_t maxBytes, std::size_t maxLines) {
  return failure(ExitStatus::kDataError, "holds more than " + std::to_string(maxBytes) + " bytes before the end of line " +
                                             std::to_string(maxLines) + ", too long to be read");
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
  Met met;
  Outcome outcome = take(job, kFirstSteps, &met);
  if (outcome != Outcome::kGoOn) return finish(job, outcome, met);
  if (job.target.kind == FileKind::kOther || job.target.kind == FileKind::kDescriptor) {
    return finish(job, take(job, kDirectly, &met), met);
  }
  outcome = take(job, kThroughNewFile, &met);
  for (;;) {
    if (outcome == Outcome::kTryNamed) {
      job.newFile.discard();
      job.namedOnly = true;
      outcome = take(job, kNewFileAgain, &met);
    } else if (outcome == Outcome::kWriteInPlace || outcome == Outcome::kWriteInPlaceIfRoom) {
      // The new file goes first: the old one keeps all it has, and the
      // space the new one took is free for the text.
      job.newFile.discard();
      job.inPlaceCause = met.message;
      outcome = take(job, outcome == Outcome::kWriteInPlace ? std::span<const StepTaken>(kInPlace) : kInPlaceIfRoom, &met);
    } else {
      return finish(job, outcome, met);
    }
  }
}

}  // namespace edcalc
