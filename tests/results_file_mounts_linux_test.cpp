// The built edcalc on mounts the tests make, each in a mount namespace of
// its own in which its scratch folder is a private mount (runScript): a
// FUSE mount refusing chmod, a bind-mounted file, a read-only folder, a
// tmpfs with no inodes left, an immutable or append-only folder on an ext4
// image, and a power cut on one. Each row of a table is a test of its own,
// which skips, saying why, where this machine cannot give its setting. A
// mount is seen by every test running beside it, so the suites run alone
// (tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/results_file_support_linux.h"

namespace edcalc {
namespace {

using testing::expectEachRun;
using testing::ProgramRun;
using testing::ranAs;
using testing::readFile;
using testing::RefusedCase;
using testing::results;
using testing::runScript;
using testing::ScratchFolder;
using testing::ScriptRun;
using testing::warningOf;

namespace fs = std::filesystem;

// A small ext4 image, made and mounted by the script inside its own mount
// namespace: "$IMAGE" on "$DISK".
constexpr const char* kExt4Image =
    "IMAGE=\"$PWD/image.ext4\"; DISK=\"$PWD/disk\"; mkdir disk\n"
    "truncate -s 8M \"$IMAGE\" && mkfs.ext4 -q -F \"$IMAGE\" || skip 'mkfs.ext4 cannot make an image here'\n"
    "mount -o loop \"$IMAGE\" \"$DISK\" || skip 'cannot mount a loop image here'\n";

// Says how the image's run folder starts out. With oldFile a run has results to replace, without
// it the name EDOUT2.DAT is new, and the two take different steps on the disk. The name only
// labels failures, so the immutable-folder case leaves it empty.
struct ImageCase {
  const char* name;
  bool oldFile;
};

// The image made and mounted, with "$DISK/run" holding the plan and, for
// c.oldFile, the results of an earlier run.
std::string runFolderOnImage(const ImageCase& c) {
  // The run gets a folder of its own below the mount point because mkfs.ext4 puts lost+found in
  // the root, which would show up in the listing. The text ends in a newline either way, so
  // callers append their own commands directly.
  return std::string(kExt4Image) + "mkdir \"$DISK/run\" && cp \"$PLAN\" \"$DISK/run/CALINPT.DAT\"\n" +
         (c.oldFile ? "printf 'results of an earlier run\\n' >\"$DISK/run/EDOUT2.DAT\"\n" : "");
}

// How GoogleTest shows a row: its name.
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }


// Settings where a plain write works but a new file cannot take the old
// one's place, each run twice.
const RefusedCase kRefusedCases[] = {
      {.name = "bindfs refusing chmod and chown",
       .script = "mkdir run mnt && cp \"$PLAN\" run/CALINPT.DAT && "
                 "printf 'results of an earlier run\\n' >run/EDOUT2.DAT\n"
                 "bindfs --chmod-deny --chown-deny run mnt || skip 'bindfs cannot mount here (FUSE)'\n"
                 "run mnt first; run mnt second\n"
                 "umount mnt\n"
                 "ls -A run >listing\n",
       .warning = "was written in place, not replaced atomically: cannot give the new file the old file's "
                  "permissions: Operation not permitted",
       .heldAt = "run/EDOUT2.DAT",
       .runs = 2},
      {.name = "EDOUT2.DAT bind-mounted, as a container mounts one file",
       .script = "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && printf 'x\\n' >run/EDOUT2.DAT\n"
                 "printf 'results of an earlier run\\n' >outside\n"
                 "mount --bind outside run/EDOUT2.DAT || skip 'cannot bind-mount a file here'\n"
                 "run run first; run run second\n"
                 "ls -A run >listing\n"
                 "umount run/EDOUT2.DAT\n",
       .warning = "was written in place, not replaced atomically: cannot put the new file in place: Device or "
                  "resource busy",
       .heldAt = "outside",
       .runs = 2},
      {.name = "a sticky shared folder holding another user's 0666 file",
       .script = "[ \"$(cat /proc/sys/fs/protected_regular)\" = 0 ] || skip 'fs.protected_regular is set: a "
                 "plain write is refused here too'\n"
                 "mkdir -m 1777 run && cp \"$PLAN\" run/CALINPT.DAT && chmod 0644 run/CALINPT.DAT\n"
                 "printf 'results of an earlier run\\n' >run/EDOUT2.DAT && chown 1:1 run/EDOUT2.DAT && "
                 "chmod 0666 run/EDOUT2.DAT\n"
                 "$AS_NOBODY true || skip 'setpriv cannot run as nobody here'\n"
                 "run run first $AS_NOBODY\n"
                 "run run second $AS_NOBODY\n"
                 "ls -A run >listing\n",
       .warning = "was written in place, not replaced atomically: cannot give the new file the old file's owner: "
                  "Operation not permitted",
       .heldAt = "run/EDOUT2.DAT",
       .runs = 2},
      {.name = "a read-only folder with EDOUT2.DAT bind-mounted writable over it",
       .script = "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && printf 'results of an earlier run\\n' >run/EDOUT2.DAT\n"
                 "mount --bind run run && mount -o remount,bind,ro run || skip 'cannot bind-mount a folder read-only "
                 "here'\n"
                 "mount --bind run/EDOUT2.DAT run/EDOUT2.DAT && mount -o remount,bind,rw run/EDOUT2.DAT ||\n"
                 "  { umount run; skip 'cannot bind-mount a file writable here'; }\n"
                 "run run first; run run second\n"
                 "ls -A run >listing\n"
                 "umount run/EDOUT2.DAT; umount run\n",
       .warning = "was written in place, not replaced atomically: cannot create a new file in the current folder: "
                  "Read-only file system",
       .heldAt = "run/EDOUT2.DAT",
       .runs = 2},
      {.name = "a tmpfs with no inodes left",
       .script = "mkdir disk && mount -t tmpfs -o size=1m,nr_inodes=16 tmpfs disk || skip 'cannot mount a tmpfs here'\n"
                 "mkdir disk/run disk/filler && cp \"$PLAN\" disk/run/CALINPT.DAT\n"
                 "printf 'results of an earlier run\\n' >disk/run/EDOUT2.DAT\n"
                 "n=0; while [ $n -lt 100 ] && touch disk/filler/$n 2>/dev/null; do n=$((n + 1)); done\n"
                 "run disk/run first; run disk/run second\n"
                 "ls -A disk/run >listing; cp disk/run/EDOUT2.DAT held\n"
                 "umount disk\n",
       .warning = "was written in place, not replaced atomically: cannot create a new file in the current folder: No "
                  "space left on device",
       .heldAt = "held",
       .runs = 2},
      {.name = "an immutable folder (chattr +i) holding a writable old file",
       .script = runFolderOnImage({"", true}) +
                 "chattr +i \"$DISK/run\" || { umount \"$DISK\"; skip 'chattr +i is refused here'; }\n"
                 "run \"$DISK/run\" first; run \"$DISK/run\" second\n"
                 "ls -A \"$DISK/run\" >listing; cp \"$DISK/run/EDOUT2.DAT\" held\n"
                 "chattr -i \"$DISK/run\"; umount \"$DISK\"\n",
       .warning = "was written in place, not replaced atomically: cannot create a new file in the current folder: "
                  "Operation not permitted",
       .heldAt = "held",
       .runs = 2},
};

class ResultsFileMountsLinuxAlone : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ResultsFileMountsLinuxAlone, WritesInPlaceWhereAMountRefusesANewFilePermissionsOrTheRename) {
  const RefusedCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root; run the tests as root";
  // The sticky folder's runs are nobody's.
  testing::AnotherUsersFolder folder;
  const ScriptRun script = runScript(folder.path, c.script, true, folder.edcalc);
  if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
  expectEachRun(folder.path, c, script);
}

INSTANTIATE_TEST_SUITE_P(, ResultsFileMountsLinuxAlone, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& row) { return testing::caseName(row.param.name); });

// An ext4 image with results of an earlier run in its folder, and one
// without.
class ResultsFileMountsOnAnImageLinuxAlone : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ResultsFileMountsOnAnImageLinuxAlone, InAnAppendOnlyFolderWritesInPlaceLeavingNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a loop mount and chattr +a need root; run the tests as root";
  ScratchFolder folder;
  const ScriptRun script = runScript(
      folder.path,
      runFolderOnImage(GetParam()) +
          "chattr +a \"$DISK/run\" || { umount \"$DISK\"; skip 'chattr +a is refused here'; }\n"
          "run \"$DISK/run\" first\n"
          "ls -A \"$DISK/run\" >listing; cp \"$DISK/run/EDOUT2.DAT\" held\n"
          "chattr -a \"$DISK/run\"; umount \"$DISK\"\n",
      true);
  if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
  const ProgramRun run = ranAs(folder.path, "first");
  EXPECT_EQ(run.exitStatus, 0) << script.log << run.err;
  EXPECT_EQ(run.err, warningOf("was written in place, not replaced atomically: its folder is append-only, so a new "
                               "file could not take its name"));
  EXPECT_EQ(readFile(folder.file("held")), results());
  EXPECT_EQ(readFile(folder.file("listing")), "CALINPT.DAT\nEDOUT2.DAT\n");
}

// A power cut right after exit 0, as the file system's shutdown ioctl
// makes one: what was not on the disk is gone at the next mount, and the
// new results must not be.
TEST_P(ResultsFileMountsOnAnImageLinuxAlone, APowerCutAfterTheRunKeepsTheNewResults) {
  if (::geteuid() != 0) GTEST_SKIP() << "a loop mount needs root; run the tests as root";
  if (testing::underEmulator()) GTEST_SKIP() << "the emulator does not pass the shutdown ioctl on; native builds run it";
  ScratchFolder folder;
  const ScriptRun script = runScript(
      folder.path,
      runFolderOnImage(GetParam()) +
          "sync -f \"$DISK\"\n"
          "run \"$DISK/run\" first\n"
          "'" EDCALC_POWER_CUT "' \"$DISK\" || { umount \"$DISK\"; skip 'the file system takes no shutdown ioctl'; }\n"
          "umount \"$DISK\" && mount -o loop \"$IMAGE\" \"$DISK\"\n"
          "ls -A \"$DISK/run\" >listing; cp \"$DISK/run/EDOUT2.DAT\" held\n"
          "umount \"$DISK\"\n",
      true);
  if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
  const ProgramRun run = ranAs(folder.path, "first");
  EXPECT_EQ(run.exitStatus, 0) << script.log << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(folder.file("held")), results()) << script.log;
  EXPECT_EQ(readFile(folder.file("listing")), "CALINPT.DAT\nEDOUT2.DAT\n");
}

INSTANTIATE_TEST_SUITE_P(, ResultsFileMountsOnAnImageLinuxAlone,
                         ::testing::Values(ImageCase{"an old file", true}, ImageCase{"no old file", false}),
                         [](const auto& row) { return testing::caseName(row.param.name); });

// An image of a file system of that type, made by make and mounted by the
// script inside its own mount namespace: "$IMAGE" on "$DISK", with the
// plan in "$DISK/run" and OLD="$DISK/run/EDOUT2.DAT" to be made.
std::string imageOf(const std::string& size, const std::string& make, const std::string& mountOptions) {
  return "IMAGE=\"$PWD/image\"; DISK=\"$PWD/disk\"; OLD=\"$DISK/run/EDOUT2.DAT\"; mkdir disk\n"
         "truncate -s " + size + " \"$IMAGE\" && " + make + " \"$IMAGE\" || skip '" + make +
         " cannot make an image here'\n"
         "mount " + mountOptions + " \"$IMAGE\" \"$DISK\" || skip 'the kernel cannot mount the image here: mount " +
         mountOptions + "'\n"
         "mkdir \"$DISK/run\" && cp \"$PLAN\" \"$DISK/run/CALINPT.DAT\"\n";
}

// Bytes of 'o', as the scripts write them with head and tr.
std::string bytesOfO(std::size_t count) { return std::string(count, 'o'); }

// A full disk holding an old file, its blocks as the row says.
struct FullDiskCase {
  const char* name;
  std::string disk;  // makes and mounts the image (imageOf), skipping where it cannot
  std::string old;   // makes "$OLD" (and whatever it shares blocks with, outside "$DISK/run")
  std::string oldBytes;
  bool inPlace;       // else 74, the old file kept byte for byte
  const char* cause;  // of the warning or of the error, the new file's failure
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

const std::string kExt4 = imageOf("8M", "mkfs.ext4 -q -F", "-o loop");

// Where the text goes from offset 0, a hole there needs blocks the full
// disk does not have, and a reflink copy's blocks must be copied before
// they are written: the room is not sure, and the old file is kept.
const FullDiskCase kFullDiskCases[] = {
    {.name = "ext4, the old file written in full",
     .disk = kExt4,
     .old = "head -c 12288 /dev/zero | tr '\\0' o >\"$OLD\"\n",
     .oldBytes = bytesOfO(12288),
     .inPlace = true,
     .cause = "cannot write: No space left on device"},
    {.name = "ext4, the old file's first 8 KiB of 12 a hole",
     .disk = kExt4,
     .old = "truncate -s 8K \"$OLD\" && head -c 4096 /dev/zero | tr '\\0' o >>\"$OLD\"\n",
     .oldBytes = std::string(8192, '\0') + bytesOfO(4096),
     .inPlace = false,
     .cause = "cannot write: No space left on device"},
    // No fallocate on ext2's files: only their own blocks count.
    {.name = "ext2 on 1 KiB blocks, the old file's first KiB of 2 a hole",
     .disk = imageOf("8M", "mkfs.ext2 -q -F -b 1024", "-o loop"),
     .old = "truncate -s 1K \"$OLD\" && head -c 1024 /dev/zero | tr '\\0' o >>\"$OLD\"\n",
     .oldBytes = std::string(1024, '\0') + bytesOfO(1024),
     .inPlace = false,
     .cause = "cannot write: No space left on device"},
    // XFS's smallest image; speculative preallocation past the filler's
    // end held to a block, so that the disk stays full. A full XFS makes
    // no new inode either.
    {.name = "XFS, the old file a reflink copy",
     .disk = "command -v mkfs.xfs >/dev/null || skip 'mkfs.xfs is missing (Debian package xfsprogs)'\n" +
             imageOf("300M", "mkfs.xfs -q -f -m reflink=1", "-t xfs -o loop,allocsize=4k"),
     .old = "head -c 4096 /dev/zero | tr '\\0' o >\"$DISK/shared\"\n"
            "cp --reflink=always \"$DISK/shared\" \"$OLD\" || { umount \"$DISK\"; skip 'cp cannot make a reflink copy "
            "here'; }\n",
     .oldBytes = bytesOfO(4096),
     .inPlace = false,
     .cause = "cannot create a new file in the current folder: No space left on device"},
};

class ResultsFileMountsFullDiskLinuxAlone : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(ResultsFileMountsFullDiskLinuxAlone, WritesInPlaceOnlyWhereTheRoomForTheWholeTextIsSure) {
  const FullDiskCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "a loop mount needs root; run the tests as root";
  ScratchFolder folder;
  // Filled as a plain writer fills it, 512 bytes at a time until no more
  // is taken, after most of it at once where the file system reserves
  // without writing (the image stays sparse); again after each flush,
  // which can give back blocks held for what was not yet on the disk.
  const ScriptRun script = runScript(
      folder.path,
      c.disk + c.old + "cp \"$OLD\" before\n"
          "avail=$(df --output=avail -B1 \"$DISK\" | tail -n 1)\n"
          "[ \"$avail\" -le 1048576 ] || fallocate -l $((avail - 1048576)) \"$DISK/bulk\" 2>/dev/null || true\n"
          "for pass in 1 2 3; do\n"
          "  dd if=/dev/zero of=\"$DISK/filler\" bs=512 oflag=append conv=notrunc status=none 2>/dev/null\n"
          "  sync -f \"$DISK\"\n"
          "done\n"
          "run \"$DISK/run\" first\n"
          "ls -A \"$DISK/run\" >listing; cp \"$OLD\" held\n"
          "umount \"$DISK\"\n",
      true);
  if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
  // The script's own copy of the old file, before the run, is the row's.
  ASSERT_EQ(readFile(folder.file("before")), c.oldBytes) << script.log;
  const ProgramRun run = ranAs(folder.path, "first");
  if (c.inPlace) {
    EXPECT_EQ(run.exitStatus, 0) << script.log << run.err;
    EXPECT_EQ(run.err, warningOf("was written in place, not replaced atomically: " + std::string(c.cause)));
    EXPECT_EQ(readFile(folder.file("held")), results());
  } else {
    EXPECT_EQ(run.exitStatus, 74) << script.log << run.err;
    EXPECT_EQ(run.err, "edcalc: EDOUT2.DAT: " + std::string(c.cause) +
                           "; EDOUT2.DAT is kept as it was, since written in place it could run out of room part way\n");
    EXPECT_EQ(readFile(folder.file("held")), c.oldBytes);
  }
  EXPECT_EQ(readFile(folder.file("listing")), "CALINPT.DAT\nEDOUT2.DAT\n");
}

INSTANTIATE_TEST_SUITE_P(, ResultsFileMountsFullDiskLinuxAlone, ::testing::ValuesIn(kFullDiskCases),
                         [](const auto& row) { return testing::caseName(row.param.name); });

}  // namespace
}  // namespace edcalc
