// The file service, the same on every platform, over the calls of
// runtime/file_system.h.
#include "runtime/files.h"

#include <algorithm>

#include "runtime/file_system.h"
#include "runtime/interrupts.h"

namespace edcalc {

namespace {

Status systemFailure(ExitStatus exit, const std::string& what, SystemError error) {
  return failure(exit, what + ": " + systemReason(error));
}

// The folder part of a path, "." when it has none.
std::string folderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of(pathSeparators());
  if (separator == std::string::npos) return ".";
  return path.substr(0, separator == 0 ? 1 : separator);
}

std::string folderName(const std::string& folder) { return folder == "." ? "the current folder" : folder; }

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

// The regular file of target, open as file, written over where it is; cause
// says why it is not replaced. The text is ready in memory, its room is
// made sure of before the first byte of the old file is written over, and
// interruptions wait until it is written, cut to its length and flushed.
Status writeOpenedInPlace(const Target& target, FileHandle file, std::string_view contents, const FileCalls& calls,
                          const std::string& cause) {
  const InterruptsHeld held;
  if (const SystemError error = reserveRoom(file, contents.size(), calls)) {
    (void)closeFile(file, calls);
    return systemFailure(ExitStatus::kIoError, "cannot write", error);
  }
  std::size_t written = 0;
  SystemError error = writeAll(file, contents, calls, &written);
  std::string step = "cannot write";
  if (error == 0) {
    error = cutFile(file, contents.size(), calls);
    step = "cannot cut to its new length";
  }
  if (error == 0) {
    error = flushFile(file, calls);
    step = "cannot flush to disk";
  }
  if (error != 0) {
    (void)closeFile(file, calls);
    // Nothing of the old file is written over until the first byte is.
    if (written == 0) return systemFailure(ExitStatus::kIoError, step, error);
    // A failed flush follows a whole write and cut: the file holds the new
    // text, but the disk may not.
    const char* left = step == "cannot flush to disk" ? " was written over and may not be whole on disk"
                                                      : " is now incomplete: its old results were partly written over";
    return failure(ExitStatus::kIoError, step + ": " + systemReason(error) + "; " + target.given + left);
  }
  if (const SystemError closing = closeFile(file, calls)) {
    return systemFailure(ExitStatus::kIoError, "cannot close", closing);
  }
  Status status;
  status.warnings.push_back({"", 0, "was written in place, not replaced atomically: " + cause});
  return status;
}

// The existing regular file written over where it is, for a folder in which
// no new file may be made; cannotCreate says why, and is what fails when
// the file may not be written either.
Status writeInPlace(const Target& target, std::string_view contents, const FileCalls& calls,
                    const Status& cannotCreate) {
  FileHandle file = kNoFile;
  if (openToWrite(target.path, calls, &file) != 0) return cannotCreate;
  return writeOpenedInPlace(target, file, contents, calls, cannotCreate.errors.front().text);
}

// The new file while it is written: closed and removed whatever ends its
// life before it is put in place, an exception included.
struct PendingFile {
  explicit PendingFile(const FileCalls& fileCalls) : calls(fileCalls) {}
  ~PendingFile() { discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void discard() {
    if (file.handle == kNoFile && !file.named && file.lock == kNoFile) return;
    const InterruptsHeld held;
    if (file.handle != kNoFile) (void)closeFile(file.handle, calls);
    file.handle = kNoFile;
    if (file.named) {
      removeFile(file.name, calls);
      forgetPendingFile();
      file.named = false;
    }
    // The lock goes last, once no name is left for another run to find.
    releaseNewFile(&file, calls);
  }

  const FileCalls& calls;
  NewFile file;
};

// Replaces the regular file target, or creates it when it is missing,
// through a new file beside it; mayBeUnnamed says whether it may start
// without a name. *nameChanged tells that a new file took the name, so
// that the folder must be flushed.
Status replaceRegularFile(const Target& target, std::string_view contents, const FileCalls& calls,
                          bool mayBeUnnamed, bool* nameChanged) {
  PendingFile pending(calls);
  NewFile& file = pending.file;
  SystemError error = 0;
  {
    const InterruptsHeld held;
    error = createNewFile(target, mayBeUnnamed, calls, &file);
    if (error == 0 && file.named) setPendingFile(file.name);
  }
  if (error != 0) {
    Status cannotCreate = systemFailure(ExitStatus::kCannotCreate,
                                        "cannot create a new file in " + folderName(folderOf(target.path)), error);
    if (target.kind != FileKind::kRegular || !refusesPermission(error)) return cannotCreate;
    return writeInPlace(target, contents, calls, cannotCreate);
  }

  if (const SystemError writing = writeAll(file.handle, contents, calls)) {
    pending.discard();
    return systemFailure(ExitStatus::kIoError, "cannot write", writing);
  }
  Status status;
  if (target.kind == FileKind::kRegular) {
    LostAttributes lost;
    if (const SystemError keeping = keepAttributes(file, target, calls, &lost)) {
      pending.discard();
      return systemFailure(ExitStatus::kIoError, "cannot give the new file the old file's permissions", keeping);
    }
    if (!lost.what.empty()) {
      // The old file keeps all it has when it is written where it is; only
      // where it may not be written does it lose what was not given.
      FileHandle inPlace = kNoFile;
      if (openToWrite(target.path, calls, &inPlace) == 0) {
        pending.discard();
        return writeOpenedInPlace(target, inPlace, contents, calls, lost.cause);
      }
      status.warnings.push_back({"", 0, "was replaced without the old file's " + lost.what + ": " +
                                            lost.cause});
    }
  }
  if (const SystemError flushing = flushFile(file.handle, calls)) {
    pending.discard();
    return systemFailure(ExitStatus::kIoError, "cannot flush to disk", flushing);
  }
  {
    // Complete on disk: only now does an unnamed file get a name.
    const InterruptsHeld held;
    const bool unnamed = !file.named;
    error = nameNewFile(&file, target, calls);
    if (error == 0 && unnamed) setPendingFile(file.name);
  }
  if (error != 0) {
    pending.discard();
    if (wantsNamedFile(error)) return replaceRegularFile(target, contents, calls, false, nameChanged);
    return systemFailure(ExitStatus::kCannotCreate, "cannot name the new file", error);
  }
  const FileHandle handle = file.handle;
  file.handle = kNoFile;
  if (const SystemError closing = closeFile(handle, calls)) {
    pending.discard();
    return systemFailure(ExitStatus::kIoError, "cannot close", closing);
  }
  // The name is replaced only while it leads to the file found at the start
  // (the links are not followed again here).
  if (!stillSameFile(target, calls)) {
    pending.discard();
    return failure(ExitStatus::kCannotCreate,
                   "cannot put the new file in place: " + target.path + " changed while the new file was written");
  }
  // The new file is complete on disk before its name replaces the old one,
  // so the name always leads to one whole file or the other.
  {
    const InterruptsHeld held;
    error = renameFile(file.name, target.path, calls);
    if (error == 0) {
      file.named = false;
      forgetPendingFile();
    }
  }
  if (error != 0) {
    pending.discard();
    Status cannotRename = systemFailure(ExitStatus::kCannotCreate, "cannot put the new file in place", error);
    // A name that may not be replaced (a mount point, another user's file
    // in a sticky folder) may still be written over.
    if (target.kind != FileKind::kRegular || !refusesRename(error)) return cannotRename;
    return writeInPlace(target, contents, calls, cannotRename);
  }
  pending.discard();
  *nameChanged = true;
  return status;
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

Status replaceOrCreate(const Target& target, std::string_view contents, const FileCalls& calls) {
  // The folder is opened before any file is made, so that whatever name
  // the run gives can be flushed with it.
  FileHandle folder = kNoFile;
  bool appendOnly = false;
  const SystemError folderError = openFolder(target, calls, &folder, &appendOnly);
  const FolderHeld held(folder, calls);
  bool nameChanged = false;
  Status status;
  if (appendOnly) {
    // A new file could be made there but neither renamed nor removed.
    FileHandle file = kNoFile;
    if (const SystemError error = openToWrite(target.path, calls, &file)) {
      return systemFailure(ExitStatus::kCannotCreate, "cannot open", error);
    }
    nameChanged = target.kind == FileKind::kMissing;
    status = writeOpenedInPlace(target, file, contents, calls,
                                "its folder is append-only, so a new file could not take its name");
  } else {
    removeLeftovers(target, folder, calls);
    status = replaceRegularFile(target, contents, calls, true, &nameChanged);
  }
  if (!succeeded(status) || !nameChanged) return status;
  if (folderError != 0) return afterFolderFlush(std::move(status), folderError, "cannot open its folder", target);
  return afterFolderFlush(std::move(status), flushFolder(folder, calls), "cannot flush its folder to disk", target);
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
    case FileKind::kMissing:
    case FileKind::kRegular: break;
  }
  return replaceOrCreate(target, contents, calls);
}

}  // namespace edcalc
