// The file service, the same on every platform, over the calls of
// runtime/platform_files.h: every choice it makes and every message it gives.
#include "runtime/files.h"

#include <algorithm>
#include <cstdint>

#include "runtime/platform_files.h"
#include "runtime/interrupts.h"
#include "runtime/replacement_rules.h"

namespace edcalc {

namespace {

Status systemFailure(ExitStatus exit, const std::string& what, SystemError error) {
  return failure(exit, what + ": " + systemReason(error));
}

// Failures of the disk itself, as opposed to refusals.
bool isIoError(SystemError error) {
  const ErrorKind kind = errorKind(error);
  return kind == ErrorKind::kDisk || kind == ErrorKind::kNoRoom || kind == ErrorKind::kQuota;
}

// The folder part of a path, "." when it has none.
std::string folderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of(pathSeparators());
  if (separator == std::string::npos) return ".";
  return path.substr(0, separator == 0 ? 1 : separator);
}

std::string folderName(const std::string& folder) { return folder == "." ? "the current folder" : folder; }

// The names a new file takes: .edcalc-<n>.tmp beside the target, n counted
// from 0, so that they fit wherever the target's name fits, and a run finds
// the leftovers of earlier runs by trying the names in turn, without
// listing the folder.
std::string newFileName(const std::string& targetPath, std::uint64_t number) {
  std::string name = ".edcalc-" + std::to_string(number) + ".tmp";
  const std::size_t separator = targetPath.find_last_of(pathSeparators());
  if (separator == std::string::npos) return name;
  return targetPath.substr(0, separator + 1) + name;
}

// Names in a row that nothing has, after a run's own, that end its look
// for leftovers.
constexpr int kFreeNamesAfterOwn = 4;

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

SystemError writeAll(FileHandle file, std::string_view contents, const FileCalls& calls) {
  std::size_t written = 0;
  return writeAll(file, contents, calls, &written);
}

// ---------------------------------------------------------------------------
// What stands in the way of replacing the old file through a new one, and
// what is done about it, as runtime/replacement_rules.cpp decides.

// The old file refused to an open for writing, as a plain write would be
// refused: 73, or 74 for an error of the disk.
Status cannotOpenForWriting(SystemError error) {
  return systemFailure(isIoError(error) ? ExitStatus::kIoError : ExitStatus::kCannotCreate, "cannot open for writing",
                       error);
}

// One replacement: what it writes, where, and what it found there.
struct Job {
  const Target& target;
  std::string_view contents;
  const FileCalls& calls;
  OldFile old;
  Folder folder;
  // Set once the old file was written where it is.
  bool wroteInPlace = false;
};

// The target's file written over where it is; cause says why it is not
// replaced. The text is ready in memory, its room is made sure of before
// the first byte of the old file is written over, and interruptions wait
// until it is written, cut to its length and flushed.
Status writeInPlace(Job& job, const std::string& cause) {
  FileHandle file = kNoFile;
  if (const SystemError error = openToWrite(job.target.path, job.calls, &file)) return cannotOpenForWriting(error);
  const InterruptsHeld held;
  if (const SystemError error = reserveRoom(file, job.contents.size(), job.calls)) {
    (void)closeFile(file, job.calls);
    return systemFailure(ExitStatus::kIoError, "cannot write", error);
  }
  enum class Step { kWrite, kCut, kFlush };
  Step step = Step::kWrite;
  std::size_t written = 0;
  SystemError error = writeAll(file, job.contents, job.calls, &written);
  if (error == 0) {
    step = Step::kCut;
    error = cutFile(file, job.contents.size(), job.calls);
  }
  if (error == 0) {
    step = Step::kFlush;
    error = flushFile(file, job.calls);
  }
  if (error != 0) {
    (void)closeFile(file, job.calls);
    const char* what = step == Step::kWrite ? "cannot write"
                       : step == Step::kCut ? "cannot cut to its new length"
                                            : "cannot flush to disk";
    // Nothing of the old file is written over until the first byte is.
    if (written == 0) return systemFailure(ExitStatus::kIoError, what, error);
    // A failed flush follows a whole write and cut: the file holds the new
    // text, but the disk may not.
    const char* left = step == Step::kFlush ? " was written over and may not be whole on disk"
                                            : " is now incomplete: its old results were partly written over";
    return failure(ExitStatus::kIoError,
                   std::string(what) + ": " + systemReason(error) + "; " + job.target.given + left);
  }
  if (const SystemError closing = closeFile(file, job.calls)) {
    return systemFailure(ExitStatus::kIoError, "cannot close", closing);
  }
  job.wroteInPlace = true;
  Status status;
  status.warnings.push_back({"", 0, "was written in place, not replaced atomically: " + cause});
  return status;
}

// Carries out the table's rule for an obstacle met; message says what was
// refused ("cannot put the new file in place: Device or resource busy"),
// and cause is the refusal's kind where it has one.
Status overcome(Job& job, Obstacle obstacle, const ErrorKind* cause, const std::string& message) {
  if (decide(obstacle, cause, job.old) == Action::kWriteInPlace) return writeInPlace(job, message);
  return failure(ExitStatus::kCannotCreate, message);
}

Status overcome(Job& job, Obstacle obstacle, const std::string& what, SystemError error) {
  const ErrorKind cause = errorKind(error);
  return overcome(job, obstacle, &cause, what + ": " + systemReason(error));
}

// ---------------------------------------------------------------------------
// The attributes a new file takes over, in words.

std::string itemWords(const AttributeFact& fact, bool asStep) {
  switch (fact.item) {
    case AttributeFact::Item::kOwner: return "owner";
    case AttributeFact::Item::kGroup: return "group";
    case AttributeFact::Item::kPermissions: return asStep ? "permissions" : "permission bits";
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

// What the facts come to: an error of the disk, which fails the run (74);
// or what the new file lacks, with the refusal behind the first of it.
struct AttributeVerdict {
  std::string diskFailure;
  std::string lost;
  std::string cause;
};

AttributeVerdict judgeAttributes(const std::vector<AttributeFact>& facts) {
  AttributeVerdict verdict;
  std::vector<std::string> lost;
  for (const AttributeFact& fact : facts) {
    if (fact.refusal != 0 && isIoError(fact.refusal)) {
      verdict.diskFailure = stepWords(fact) + ": " + systemReason(fact.refusal);
      return verdict;
    }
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
// The new file.

// The new file while it is written: closed and removed whatever ends its
// life before it is put in place, an exception included.
struct NewFileGuard {
  explicit NewFileGuard(const FileCalls& fileCalls) : calls(fileCalls) {}
  ~NewFileGuard() { discard(); }
  NewFileGuard(const NewFileGuard&) = delete;
  NewFileGuard& operator=(const NewFileGuard&) = delete;

  void discard() {
    if (file.handle == kNoFile && !file.named && file.lock == kNoFile) return;
    const InterruptsHeld held;
    // The name goes before the handles, so that no other run can take the
    // file for a leftover while it still has one.
    if (file.named) {
      removeNewFile(file, calls);
      forgetNewFile();
      file.named = false;
    }
    releaseNewFile(&file, calls);
  }

  const FileCalls& calls;
  NewFile file;
};

// Gives the new file the first free name through claim, which
// creates or links it under a name and gives 0 or its error. A name taken
// by a file whose run is gone is freed and tried again; the names after
// the one taken are looked at until a few in a row are free, so that the
// next run removes every leftover.
template <typename Claim>
SystemError takeFreeName(const Job& job, NewFile* file, Claim claim) {
  const bool mayRemove = !job.folder.locksLocalOnly;
  std::uint64_t number = 0;
  for (;; ++number) {
    std::string name = newFileName(job.target.path, number);
    SystemError error = claim(name);
    if (error == nameTaken() && mayRemove && removeIfLeftover(name, job.calls) == Leftover::kRemoved) {
      error = claim(name);
    }
    if (error == nameTaken()) continue;
    if (error != 0) return error;
    file->name = std::move(name);
    file->named = true;
    setNewFileName(file->name);
    break;
  }
  if (!mayRemove) return 0;
  for (int free = 0; free < kFreeNamesAfterOwn;) {
    ++number;
    const std::string name = newFileName(job.target.path, number);
    free = removeIfLeftover(name, job.calls) == Leftover::kMissing ? free + 1 : 0;
  }
  return 0;
}

Status replaceThroughNewFile(Job& job, bool mayBeUnnamed) {
  NewFileGuard pending(job.calls);
  NewFile& file = pending.file;
  const std::string createWhat = "cannot create a new file in " + folderName(folderOf(job.target.path));
  SystemError error = 0;
  {
    const InterruptsHeld held;
    if (mayBeUnnamed) error = createUnnamedFile(job.target, job.calls, &file);
    if (!mayBeUnnamed || unnamedUnsupported(error)) {
      error = takeFreeName(job, &file, [&](const std::string& name) {
        return createNamedFile(job.target, name, job.calls, &file);
      });
    }
  }
  if (error != 0) return overcome(job, Obstacle::kCreateRefused, createWhat, error);

  if (const SystemError writing = writeAll(file.handle, job.contents, job.calls)) {
    return systemFailure(ExitStatus::kIoError, "cannot write", writing);
  }
  if (job.target.kind == FileKind::kRegular) {
    std::vector<AttributeFact> facts;
    if (const SystemError reading = keepAttributes(file, job.target, job.calls, &facts)) {
      return systemFailure(ExitStatus::kIoError, "cannot read back the new file's attributes", reading);
    }
    const AttributeVerdict verdict = judgeAttributes(facts);
    if (!verdict.diskFailure.empty()) return failure(ExitStatus::kIoError, verdict.diskFailure);
    if (!verdict.lost.empty()) {
      // The old file keeps all it has when it is written where it is.
      pending.discard();
      return overcome(job, Obstacle::kAttributeNotKept, nullptr, verdict.cause);
    }
  }
  if (const SystemError flushing = flushFile(file.handle, job.calls)) {
    return systemFailure(ExitStatus::kIoError, "cannot flush to disk", flushing);
  }
  if (!file.named) {
    // Complete on disk: only now does an unnamed file get a name.
    const InterruptsHeld held;
    error = takeFreeName(job, &file, [&](const std::string& name) { return linkNewFile(&file, name, job.calls); });
  }
  if (error != 0) {
    pending.discard();
    if (unnamedUnsupported(error)) return replaceThroughNewFile(job, false);
    return systemFailure(ExitStatus::kCannotCreate, "cannot name the new file", error);
  }
  if (const SystemError closing = closeBeforeRename(&file, job.calls)) {
    return systemFailure(ExitStatus::kIoError, "cannot close", closing);
  }
  // Just before the rename: the new name must still lead to this run's own
  // file (another run that took it for a leftover would have put its own
  // unfinished file there), and the old name to the file found at the start
  // (the links are not followed again here).
  const std::string putWhat = "cannot put the new file in place";
  bool same = false;
  if (const SystemError checking = checkNewFileNamed(file, job.calls, &same)) {
    return systemFailure(ExitStatus::kCannotCreate, putWhat + ": cannot look up the new file " + file.name, checking);
  }
  if (!same) {
    // The name is another run's now: it stays.
    file.named = false;
    forgetNewFile();
    return failure(ExitStatus::kCannotCreate, putWhat + ": another run removed the new file " + file.name);
  }
  if (const SystemError checking = checkSameFile(job.target, job.calls, &same)) {
    return systemFailure(ExitStatus::kCannotCreate, putWhat + ": cannot look up " + job.target.path, checking);
  }
  if (!same) {
    return failure(ExitStatus::kCannotCreate, putWhat + ": " + job.target.path + " changed while the new file was written");
  }
  // The new file is complete on disk before its name replaces the old one,
  // so the name always leads to one whole file or the other.
  {
    const InterruptsHeld held;
    error = renameNewFile(&file, job.target, job.calls);
    if (error == 0) {
      file.named = false;
      forgetNewFile();
    }
  }
  if (error != 0) {
    pending.discard();
    return overcome(job, Obstacle::kRenameRefused, putWhat, error);
  }
  releaseNewFile(&file, job.calls);
  return {};
}

// The folder of the target, open while the file service works in it.
struct FolderHeld {
  FolderHeld(FileHandle folder, const FileCalls& fileCalls) : handle(folder), calls(fileCalls) {}
  ~FolderHeld() {
    if (handle != kNoFile) (void)closeFile(handle, calls);
  }
  FolderHeld(const FolderHeld&) = delete;
  FolderHeld& operator=(const FolderHeld&) = delete;

  FileHandle handle;
  const FileCalls& calls;
};

// The outcome once the name has changed and the folder is flushed (error is
// how opening or flushing it failed): the new results are in place either
// way, and only an error of the disk fails the run.
Status afterFolderFlush(Status status, SystemError error, const std::string& step, const Target& target) {
  if (error == 0) return status;
  if (isIoError(error)) {
    Status failed = failure(ExitStatus::kIoError, step + ": " + systemReason(error) + "; " + target.given +
                                                      " already holds the new results, but a power cut may take "
                                                      "them back");
    failed.warnings = std::move(status.warnings);
    return failed;
  }
  status.warnings.push_back(
      {"", 0, "holds the new results, which may not survive a power cut: " + step + ": " + systemReason(error)});
  return status;
}

// What an open for writing, as a plain write makes it, says of the old
// file: a refusal of its own (its permissions, an ACL) refuses the run, as
// it would refuse a plain write.
Status probeOldFile(const Target& target, const FileCalls& calls, OldFile* old) {
  *old = OldFile::kMissing;
  if (target.kind != FileKind::kRegular) return {};
  FileHandle file = kNoFile;
  const SystemError error = openToWrite(target.path, calls, &file);
  if (error == 0) {
    (void)closeFile(file, calls);
    *old = OldFile::kWritable;
    return {};
  }
  const ErrorKind kind = errorKind(error);
  if (kind == ErrorKind::kInUse || kind == ErrorKind::kReadOnly) {
    *old = OldFile::kNotWritable;
    return {};
  }
  return cannotOpenForWriting(error);
}

Status replaceOrCreate(const Target& target, std::string_view contents, const FileCalls& calls) {
  OldFile old = OldFile::kMissing;
  if (Status refused = probeOldFile(target, calls, &old); !succeeded(refused)) return refused;
  // The folder is opened before any file is made, so that whatever name
  // the run gives can be flushed with it.
  Folder folder;
  const SystemError folderError = openFolder(target, calls, &folder);
  const FolderHeld held(folder.handle, calls);
  Job job{target, contents, calls, old, folder};
  // A new file could be made in an append-only folder but neither renamed
  // nor removed.
  Status status = folder.appendOnly ? overcome(job, Obstacle::kAppendOnlyFolder, nullptr,
                                               "its folder is append-only, so a new file could not take its name")
                                    : replaceThroughNewFile(job, true);
  // A file written where it was changed no name, unless it was created.
  const bool nameChanged = !job.wroteInPlace || target.kind == FileKind::kMissing;
  if (!succeeded(status) || !nameChanged) return status;
  if (folderError != 0) return afterFolderFlush(std::move(status), folderError, "cannot open its folder", target);
  return afterFolderFlush(std::move(status), flushFolder(folder.handle, calls), "cannot flush its folder to disk",
                          target);
}

// A fifo, a device or anything else that is not a regular file is written
// as it is, the way the following step expects: no new file, no rename, no
// flush (which such files refuse).
Status writeDirectly(const std::string& path, std::string_view contents, const FileCalls& calls) {
  FileHandle file = kNoFile;
  if (const SystemError error = openToWrite(path, calls, &file)) {
    return systemFailure(ExitStatus::kCannotCreate, "cannot open", error);
  }
  if (const SystemError error = writeAll(file, contents, calls)) {
    (void)closeFile(file, calls);
    return systemFailure(ExitStatus::kIoError, "cannot write", error);
  }
  if (const SystemError error = closeFile(file, calls)) return systemFailure(ExitStatus::kIoError, "cannot close", error);
  return {};
}

// A name that leads to a file this process has open (/dev/stdout, /dev/fd/N)
// is written through that descriptor, at its offset and with its append
// flag, as the shell that opened it expects: not cut, not replaced, not
// closed.
Status writeToDescriptor(const Target& target, std::string_view contents, const FileCalls& calls) {
  if (!target.descriptorWritable) {
    return failure(ExitStatus::kCannotCreate, "cannot write: it leads to descriptor " +
                                                  std::to_string(target.descriptor) + ", which is open only for reading");
  }
  if (const SystemError error = writeAll(target.descriptor, contents, calls)) {
    return systemFailure(ExitStatus::kIoError, "cannot write", error);
  }
  return {};
}

// Refuses a file with more than maxBytes before its maxLines-th line end.
Status tooLongToRead(std::size_t maxBytes, std::size_t maxLines) {
  return failure(ExitStatus::kDataError, "holds more than " + std::to_string(maxBytes) + " bytes before the end of line " +
                                             std::to_string(maxLines) + ", too long to be read");
}

}  // namespace

Status readLeadingLines(const std::string& path, std::size_t maxLines, std::size_t maxBytes, std::string* text) {
  text->clear();
  FileHandle file = kNoFile;
  bool isFolder = false;
  if (const SystemError error = openToRead(path, &file, &isFolder)) {
    return systemFailure(ExitStatus::kNoInput, "cannot open", error);
  }
  const FileCalls& calls = systemFileCalls();
  if (isFolder) {
    (void)closeFile(file, calls);
    return failure(ExitStatus::kNoInput, "cannot open: it is a directory, not a file");
  }
  std::size_t lineEnds = 0;
  char buffer[4096];
  // One byte beyond the limit is read at most: enough to tell that the
  // last line asked for does not end within it.
  while (lineEnds < maxLines) {
    const std::size_t room = std::min(sizeof buffer, maxBytes + 1 - text->size());
    std::size_t got = 0;
    if (const SystemError error = readSome(file, buffer, room, &got)) {
      (void)closeFile(file, calls);
      return systemFailure(ExitStatus::kIoError, "cannot read", error);
    }
    if (got == 0) break;
    lineEnds = appendLines(std::string_view(buffer, got), lineEnds, maxLines, text);
    if (text->size() > maxBytes) {
      (void)closeFile(file, calls);
      return tooLongToRead(maxBytes, maxLines);
    }
  }
  (void)closeFile(file, calls);
  return {};
}

Status replaceFile(const std::string& path, std::string_view contents, const FileCalls& calls) {
  Target target;
  if (const SystemError error = inspectTarget(path, calls, &target)) {
    if (!target.refusal.empty()) return failure(ExitStatus::kCannotCreate, "cannot follow its links: " + target.refusal);
    return systemFailure(ExitStatus::kCannotCreate, "cannot follow its links", error);
  }
  target.given = path;
  switch (target.kind) {
    case FileKind::kFolder: return failure(ExitStatus::kCannotCreate, "cannot put the new file in place: Is a directory");
    case FileKind::kReadOnly:
      // The system would refuse the rename too, but only once the new file
      // had been written.
      return failure(ExitStatus::kCannotCreate, "cannot put the new file in place: the file is read-only");
    case FileKind::kOther: return writeDirectly(target.path, contents, calls);
    case FileKind::kDescriptor: return writeToDescriptor(target, contents, calls);
    case FileKind::kMissing:
    case FileKind::kRegular: break;
  }
  return replaceOrCreate(target, contents, calls);
}

}  // namespace edcalc
