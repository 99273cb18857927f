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

// Writes all of contents to file, however few bytes each write takes.
SystemError writeAll(FileHandle file, std::string_view contents, const FileCalls& calls) {
  std::size_t written = 0;
  while (written < contents.size()) {
    std::size_t put = 0;
    if (const SystemError error = writeSome(file, contents.data() + written, contents.size() - written, calls, &put)) {
      return error;
    }
    if (put == 0) return writeTookNothing();
    written += put;
  }
  return 0;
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

// The existing regular file written over where it is, for a folder in which
// no new file may be made or a file that may not be replaced; cannotCreate
// says why. The text is ready in
// memory, and interruptions wait until it is written, cut to its length and
// flushed.
Status writeInPlace(const std::string& path, std::string_view contents, const FileCalls& calls,
                    const Status& cannotCreate) {
  FileHandle file = kNoFile;
  if (openToWrite(path, calls, &file) != 0) return cannotCreate;
  const InterruptsHeld held;
  // Room first, so that a full disk leaves the old file as it was.
  SystemError error = reserveSpace(file, contents.size(), calls);
  if (error == 0) error = writeAll(file, contents, calls);
  const char* step = "cannot write";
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
    return systemFailure(ExitStatus::kIoError, step, error);
  }
  if (const SystemError closing = closeFile(file, calls)) {
    return systemFailure(ExitStatus::kIoError, "cannot close", closing);
  }
  Status status;
  status.warnings.push_back({"", 0, "was written in place, not replaced atomically: " + cannotCreate.errors.front().text});
  return status;
}

// The new file while it is written: closed and removed whatever ends its
// life before it is put in place, an exception included.
struct PendingFile {
  explicit PendingFile(const FileCalls& fileCalls) : calls(fileCalls) {}
  ~PendingFile() { discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void discard() {
    if (file.handle == kNoFile && !file.named) return;
    const InterruptsHeld held;
    if (file.handle != kNoFile) (void)closeFile(file.handle, calls);
    file.handle = kNoFile;
    if (file.named) {
      removeFile(file.name, calls);
      forgetPendingFile();
      file.named = false;
    }
  }

  const FileCalls& calls;
  NewFile file;
};

// Replaces the regular file target, or creates it when it is missing,
// through a new file beside it; mayBeUnnamed says whether it may start
// without a name.
Status replaceRegularFile(const Target& target, std::string_view contents, const FileCalls& calls,
                          bool mayBeUnnamed) {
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
    return writeInPlace(target.path, contents, calls, cannotCreate);
  }

  if (const SystemError writing = writeAll(file.handle, contents, calls)) {
    pending.discard();
    return systemFailure(ExitStatus::kIoError, "cannot write", writing);
  }
  if (target.kind == FileKind::kRegular) {
    if (const SystemError keeping = keepAttributes(file, target, calls)) {
      pending.discard();
      return systemFailure(ExitStatus::kIoError, "cannot give the new file the old file's permissions", keeping);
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
    if (wantsNamedFile(error)) return replaceRegularFile(target, contents, calls, false);
    return systemFailure(ExitStatus::kCannotCreate, "cannot name the new file", error);
  }
  const FileHandle handle = file.handle;
  file.handle = kNoFile;
  if (const SystemError closing = closeFile(handle, calls)) {
    pending.discard();
    return systemFailure(ExitStatus::kIoError, "cannot close", closing);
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
    Status cannotReplace = systemFailure(ExitStatus::kCannotCreate, "cannot put the new file in place", error);
    if (target.kind != FileKind::kRegular || !refusesReplacing(error)) return cannotReplace;
    return writeInPlace(target.path, contents, calls, cannotReplace);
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
    return systemFailure(ExitStatus::kCannotCreate, "cannot follow its links", error);
  }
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
  return replaceRegularFile(target, contents, calls, true);
}

}  // namespace edcalc
