// The built edcalc keeps what the old results had: their mode, owner and
// group, their ACL and extended attributes, and a hard link's other name
// keeps the old text; where a new file cannot take them, the old file is
// written in place, run after run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/results_file_support_linux.h"

namespace edcalc {
namespace {

using testing::attributeOf;
using testing::expectDone;
using testing::expectEachRun;
using testing::kOldResults;
using testing::listFolder;
using testing::ProgramRun;
using testing::putPlan;
using testing::readFile;
using testing::RefusedCase;
using testing::results;
using testing::runProgram;
using testing::runScript;
using testing::ScratchFolder;
using testing::ScriptRun;
using testing::writeFile;

namespace fs = std::filesystem;

TEST(ResultsFileAttributesLinux, KeepsTheModeOwnerAndGroupAndSplitsAHardLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give the old results another owner; run the tests as root";
  ScratchFolder folder;
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  ASSERT_EQ(::chown(folder.file("EDOUT2.DAT").c_str(), 1, 4), 0);  // daemon:adm on Debian
  ASSERT_EQ(::chmod(folder.file("EDOUT2.DAT").c_str(), 0640), 0);
  fs::create_hard_link(folder.path / "EDOUT2.DAT", folder.path / "SHARED.DAT");
  expectDone(runProgram(folder.path));
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("EDOUT2.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, 1u);
  EXPECT_EQ(info.st_gid, 4u);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
  EXPECT_EQ(readFile(folder.file("SHARED.DAT")), kOldResults);
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT SHARED.DAT ");
}

TEST(ResultsFileAttributesLinux, KeepsTheAclAndExtendedAttributesOfTheOldResults) {
  // A folder nobody can reach, for the reading through the ACL below.
  testing::AnotherUsersFolder folder;
  putPlan(folder.path);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  // Others may not read it but through the ACL.
  const ScriptRun script = runScript(folder.path,
                                     "chmod 0640 EDOUT2.DAT\n"
                                     "setfacl -m u:nobody:r EDOUT2.DAT || skip 'setfacl cannot set an ACL here'\n"
                                     "setfattr -n user.x -v kept EDOUT2.DAT || skip 'no user.* attributes here'\n",
                                     false);
  if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
  const std::string acl = attributeOf(folder.file("EDOUT2.DAT"), "system.posix_acl_access");
  ASSERT_FALSE(acl.empty()) << script.log;
  struct stat before {};
  ASSERT_EQ(::stat(folder.file("EDOUT2.DAT").c_str(), &before), 0);
  expectDone(runProgram(folder.path));
  struct stat after {};
  ASSERT_EQ(::stat(folder.file("EDOUT2.DAT").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced atomically";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(attributeOf(folder.file("EDOUT2.DAT"), "system.posix_acl_access"), acl);
  EXPECT_EQ(attributeOf(folder.file("EDOUT2.DAT"), "user.x"), "kept");
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT logs ");
  // Through the ACL, and only through it, nobody reads the new results.
  if (::geteuid() == 0) {
    const std::string asNobody = std::string(testing::kAsNobody) + " cat '" + folder.file("EDOUT2.DAT") + "' 2>/dev/null";
    EXPECT_EQ(std::system((asNobody + " | cmp -s - '" + folder.file("EDOUT2.DAT") + "'").c_str()),  // NOLINT(cert-env33-c)
              0);
  }
}

// A new file gets the folder's default ACL by itself; the old results had
// none, so the new ones have none either: replaced atomically, no warning.
TEST(ResultsFileAttributesLinux, TakesAwayTheFoldersDefaultAclTheOldResultsLacked) {
  ScratchFolder folder;
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const ScriptRun script = runScript(folder.path,
                                     "setfacl -d -m u:nobody:rw . || skip 'setfacl cannot set a default ACL here'\n"
                                     "touch probe && getfacl -c probe | grep -q nobody || skip 'no default ACL here'\n"
                                     "rm probe\n",
                                     false);
  if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
  ASSERT_EQ(attributeOf(folder.file("EDOUT2.DAT"), "system.posix_acl_access"), "");
  struct stat before {};
  ASSERT_EQ(::stat(folder.file("EDOUT2.DAT").c_str(), &before), 0);
  const ProgramRun run = runProgram(folder.path);
  expectDone(run);
  EXPECT_EQ(run.err, "");
  struct stat after {};
  ASSERT_EQ(::stat(folder.file("EDOUT2.DAT").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced atomically";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(attributeOf(folder.file("EDOUT2.DAT"), "system.posix_acl_access"), "");
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
}

// A plain write works where the attributes cannot be given: so does edcalc,
// run after run, writing the old file in place.
TEST(ResultsFileAttributesLinux, WritesInPlaceWhereTheOldFilesOwnerOrModeCannotBeGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "the old file of another user needs root to set up; run the tests as root";
  const RefusedCase cases[] = {
      {.name = "root without CAP_FOWNER, another user's file",
       .script = "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && printf 'results of an earlier run\\n' >run/EDOUT2.DAT\n"
                 "chown 1:4 run/EDOUT2.DAT && chmod 0640 run/EDOUT2.DAT\n"
                 "setpriv --inh-caps=-fowner --bounding-set=-fowner true || skip 'setpriv cannot drop CAP_FOWNER here'\n"
                 "run run first setpriv --inh-caps=-fowner --bounding-set=-fowner\n"
                 "run run second setpriv --inh-caps=-fowner --bounding-set=-fowner\n"
                 "ls -A run >listing\n"
                 "stat -c '%u:%g %a' run/EDOUT2.DAT >kept\n",
       .warning = "was written in place, not replaced atomically: cannot give the new file the old file's permissions: "
                  "Operation not permitted",
       .heldAt = "run/EDOUT2.DAT",
       .runs = 2},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const ScriptRun script = runScript(folder.path, c.script, false);
    if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
    expectEachRun(folder.path, c, script);
    EXPECT_EQ(readFile(folder.file("kept")), "1:4 640\n");
  }
}

}  // namespace
}  // namespace edcalc
