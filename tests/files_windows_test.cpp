// The file service on Windows: each Win32 call made to fail in turn, memory
// running out, a folder that takes no new file, the read-only attribute,
// leftovers, and a Ctrl+C arriving while the new file is being written.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/windows/system_calls.h"
#include "runtime/files.h"
#include "runtime/windows/interrupt_section.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

// The system's calls with one of them put in by the test.
template <typename Call>
FileCalls with(FileCalls calls, Call FileCalls::*member, std::type_identity_t<Call> call) {
  calls.*member = std::move(call);
  return calls;
}
template <typename Call>
FileCalls with(Call FileCalls::*member, std::type_identity_t<Call> call) {
  return with(systemFileCalls(), member, call);
}

bool isTemporary(LPCWSTR path) { return std::wstring(path).find(L".edcalc-") != std::wstring::npos; }

// A folder that takes no new file: a create of one is refused, and a look
// at a name it does not hold finds nothing.
HANDLE WINAPI folderRefusesNewFiles(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE model) {
  if (isTemporary(path) && disposition == CREATE_NEW) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, share, security, disposition, flags, model);
}
// A write-protected disk: every open that asks to write is refused, and a
// look at a file's attributes is not.
HANDLE WINAPI writeProtected(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model) {
  if ((access & (GENERIC_WRITE | DELETE)) == 0) return CreateFileW(path, access, share, security, disposition, flags, model);
  SetLastError(ERROR_WRITE_PROTECT);
  return INVALID_HANDLE_VALUE;
}
BOOL WINAPI diskFull(HANDLE /*file*/, LPCVOID /*data*/, DWORD /*size*/, LPDWORD written, LPOVERLAPPED /*overlapped*/) {
  *written = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
// Takes the first few bytes, then the disk is full. Each row of a table
// that uses it starts with wroteFirstBytes false again.
bool wroteFirstBytes = false;
BOOL WINAPI fillsUp(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  if (!wroteFirstBytes) {
    wroteFirstBytes = true;
    return WriteFile(file, data, size < 5 ? size : 5, written, overlapped);
  }
  return diskFull(file, data, size, written, overlapped);
}
// Writes nothing and says so without an error.
BOOL WINAPI writesNothing(HANDLE /*file*/, LPCVOID /*data*/, DWORD /*size*/, LPDWORD written, LPOVERLAPPED /*overlapped*/) {
  *written = 0;
  return TRUE;
}
BOOL WINAPI flushFails(HANDLE /*file*/) {
  SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}
BOOL WINAPI closeFails(HANDLE file) {
  (void)CloseHandle(file);
  SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}
// A rename refused for a reason no retry and no writing in place mends;
// the handle's other uses go on.
BOOL WINAPI renameFails(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
  if (kind == FileRenameInfo || kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) {
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  }
  return SetFileInformationByHandle(file, kind, information, size);
}
// A Ctrl+C while the new file is being flushed: the handler's work runs
// with the file still open, and the process ends right after it, closing
// the file; by then the file must be gone.
std::wstring interruptedFile;
bool deletedByInterrupt = false;
BOOL WINAPI interruptedWhileFlushing(HANDLE file) {
  wchar_t name[MAX_PATH * 2];
  const DWORD length = GetFinalPathNameByHandleW(file, name, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  if (length > 0 && length < MAX_PATH * 2) interruptedFile.assign(name, length);
  cleanUpOnInterrupt();
  return FlushFileBuffers(file);
}
BOOL WINAPI closeAfterInterrupt(HANDLE file) {
  const BOOL closed = CloseHandle(file);
  deletedByInterrupt = !interruptedFile.empty() && GetFileAttributesW(interruptedFile.c_str()) == INVALID_FILE_ATTRIBUTES;
  return closed;
}

struct FaultCase {
  const char* name;
  FileCalls calls;
  const char* error;  // FOLDER stands for the folder
  ExitStatus exit;
};

TEST(FilesWindows, ReplaceFileLeavesTheOldFileWhenAnyCallFails) {
  const FaultCase cases[] = {
      {.name = "write-protected disk",
       .calls = with(&FileCalls::createFile, writeProtected),
       .error = "cannot create a new file in FOLDER: Read-only file system",
       .exit = ExitStatus::kCannotCreate},
      {.name = "disk full",
       .calls = with(&FileCalls::writeFile, diskFull),
       .error = "cannot write: No space left on device",
       .exit = ExitStatus::kIoError},
      {.name = "disk full part way",
       .calls = with(&FileCalls::writeFile, fillsUp),
       .error = "cannot write: No space left on device",
       .exit = ExitStatus::kIoError},
      {.name = "write takes nothing",
       .calls = with(&FileCalls::writeFile, writesNothing),
       .error = "cannot write: Input/output error",
       .exit = ExitStatus::kIoError},
      {.name = "flush fails",
       .calls = with(&FileCalls::flushFileBuffers, flushFails),
       .error = "cannot flush to disk: Input/output error",
       .exit = ExitStatus::kIoError},
      {.name = "rename fails",
       .calls = with(&FileCalls::setFileInformationByHandle, renameFails),
       .error = "cannot put the new file in place: Input/output error",
       .exit = ExitStatus::kCannotCreate},
      {.name = "Ctrl+C while flushing",
       .calls = with(with(&FileCalls::flushFileBuffers, interruptedWhileFlushing), &FileCalls::closeHandle,
                     closeAfterInterrupt),
       .error = "cannot put the new file in place: interrupted",
       .exit = ExitStatus::kCannotCreate},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder folder;
    testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
    wroteFirstBytes = false;
    const Status status = replaceFile(folder.file("OUT.DAT"), testing::kNew, c.calls);
    clearInterrupt();
    testing::expectOutcome(status, c.exit, c.error, "", {.folder = folder.path.string()});
    EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kOld);
    EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");
  }
  EXPECT_TRUE(deletedByInterrupt) << "the handler left the new file";

  // The new file is closed only once it has its name, flushed before and
  // after: a failed close then changes nothing.
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
  const Status closing = replaceFile(folder.file("OUT.DAT"), testing::kNew, with(&FileCalls::closeHandle, closeFails));
  EXPECT_TRUE(succeeded(closing));
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kNew);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");
}

[[noreturn]] BOOL WINAPI outOfMemory(HANDLE /*file*/, LPCVOID /*data*/, DWORD /*size*/, LPDWORD /*written*/,
                                     LPOVERLAPPED /*overlapped*/) {
  throw std::bad_alloc();
}

TEST(FilesWindows, ReplaceFileRemovesTheNewFileWhenMemoryRunsOut) {
  const FileCalls calls = with(&FileCalls::writeFile, outOfMemory);
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
  EXPECT_THROW((void)replaceFile(folder.file("OUT.DAT"), testing::kNew, calls), std::bad_alloc);
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kOld);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");
}

TEST(FilesWindows, ReplaceFileCreatesNothingOnceInterrupted) {
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
  cleanUpOnInterrupt();
  const Status status = replaceFile(folder.file("OUT.DAT"), testing::kNew, systemFileCalls());
  clearInterrupt();
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot create a new file in " + folder.path.string() + ": interrupted"});
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kOld);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");
}

TEST(FilesWindows, ReplaceFileWritesInPlaceWhereTheFolderTakesNoNewFile) {
  const FileCalls calls = with(&FileCalls::createFile, folderRefusesNewFiles);
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), std::string(200, 'o'));  // longer than the new text: must not stay behind it
  const Status status = replaceFile(folder.file("OUT.DAT"), testing::kNew, calls);
  EXPECT_TRUE(succeeded(status));
  testing::expectOutcome(status, ExitStatus::kDone, "",
                         "was written in place, not replaced atomically: cannot create a new file in FOLDER: Permission "
                         "denied",
                         {.folder = folder.path.string()});
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kNew);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");

  testing::ScratchFolder empty;
  const Status none = replaceFile(empty.file("OUT.DAT"), testing::kNew, calls);
  testing::expectOutcome(none, ExitStatus::kCannotCreate, "cannot create a new file in FOLDER: Permission denied", "",
                         {.folder = empty.path.string()});
  EXPECT_EQ(testing::listFolder(empty.path), "");
}

TEST(FilesWindows, ReplaceFileRefusesAReadOnlyFileAndKeepsItsAttributes) {
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
  const std::wstring path = std::filesystem::path(folder.file("OUT.DAT")).wstring();
  ASSERT_NE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const Status status = replaceFile(folder.file("OUT.DAT"), testing::kNew, systemFileCalls());
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot put the new file in place: the file is read-only"});
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kOld);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FilesWindows, ReplaceFileReplacesWholeAndKeepsTheHiddenAttribute) {
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
  const std::wstring path = std::filesystem::path(folder.file("OUT.DAT")).wstring();
  ASSERT_NE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
  ASSERT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the file system keeps no attributes";
  const Status status = replaceFile(folder.file("OUT.DAT"), testing::kNew, systemFileCalls());
  ASSERT_TRUE(succeeded(status)) << status.errors[0].text;
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kNew);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Every name it tries is taken, a thousand times over: leftovers of earlier
// runs never make a run fail. The test counts from none.
int takenNames = 0;
HANDLE WINAPI manyLeftovers(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                            DWORD flags, HANDLE model) {
  if (isTemporary(path) && takenNames < 1000) {
    ++takenNames;
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, share, security, disposition, flags, model);
}

TEST(FilesWindows, ReplaceFileLeftoversNeverBlockARun) {
  const FileCalls calls = with(&FileCalls::createFile, manyLeftovers);
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
  testing::writeFile(folder.file("OUT.DAT.tmp-1-0"), "a leftover");  // another system's form
  takenNames = 0;
  ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), testing::kNew, calls)));
  EXPECT_EQ(takenNames, 1000);
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kNew);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT OUT.DAT.tmp-1-0 ");
}

// The first name's file is marked for deletion but still open elsewhere:
// every open of the name is refused as Windows refuses it, and the name
// is taken for another's, not for the folder's refusal of new files.
HANDLE WINAPI firstNamePendingDeletion(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD flags, HANDLE model) {
  if (std::wstring(path).find(L".edcalc-0.tmp") != std::wstring::npos) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, share, security, disposition, flags, model);
}

TEST(FilesWindows, ReplaceFileTakesANamePendingDeletionForAnothersAndGoesOn) {
  const FileCalls calls = with(&FileCalls::createFile, firstNamePendingDeletion);
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
  const Status status = replaceFile(folder.file("OUT.DAT"), testing::kNew, calls);
  testing::expectOutcome(status, ExitStatus::kDone, "", "");
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kNew);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");
}

TEST(FilesWindows, ReadLeadingLinesReadsAFileWithCrLfAsBytes) {
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("IN.DAT"), "1\r\n2\r\n\x1a" "3\n");
  std::string read;
  ASSERT_TRUE(succeeded(readLeadingLines(folder.file("IN.DAT"), 19, 1 << 20, &read)));
  EXPECT_EQ(read, "1\r\n2\r\n\x1a" "3\n");
}

// The new file is marked for deletion from its create, so that nothing is
// left of it whatever ends the run, and the mark is cleared just before
// the rename, which then keeps it. (Wine keeps the mark but does not tell
// it back, so the marks are followed as they are asked for.)
bool marked = false;
bool pendingWhileWritten = false;
bool pendingAtRename = true;
BOOL WINAPI writeSeeingTheMark(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  pendingWhileWritten = marked;
  return WriteFile(file, data, size, written, overlapped);
}
BOOL WINAPI renameSeeingTheMark(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
  if (kind == FileDispositionInfo) marked = static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile != FALSE;
  if (kind == FileRenameInfo) pendingAtRename = marked;
  return SetFileInformationByHandle(file, kind, information, size);
}

TEST(FilesWindows, ReplaceFileMarksTheNewFileForDeletionUntilJustBeforeItsRename) {
  FileCalls calls = with(&FileCalls::writeFile, writeSeeingTheMark);
  calls.setFileInformationByHandle = renameSeeingTheMark;
  testing::ScratchFolder folder;
  testing::writeFile(folder.file("OUT.DAT"), testing::kOld);
  const Status status = replaceFile(folder.file("OUT.DAT"), testing::kNew, calls);
  testing::expectOutcome(status, ExitStatus::kDone, "", "");
  EXPECT_TRUE(pendingWhileWritten);
  EXPECT_FALSE(pendingAtRename);
  EXPECT_EQ(testing::readFile(folder.file("OUT.DAT")), testing::kNew);
  EXPECT_EQ(testing::listFolder(folder.path), "OUT.DAT ");
}

}  // namespace
}  // namespace edcalc
