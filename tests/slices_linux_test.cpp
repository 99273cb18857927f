// The scripts of examples/ that run many plans as a job array of slices,
// run as a cluster's tasks run them, with no scheduler: every folder in
// exactly one slice and run once, each folder's status recorded, what
// failed or never ran collected and run again, the array task's checks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plan_tree_linux.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::caseName;
using testing::linesOf;
using testing::readFile;
using testing::sourceFile;
using testing::writeFile;

// The scripts, each copied from examples/ into the folder above "plans",
// as the README has them.
const std::vector<std::string> kScripts = {"edcalc-slice.sh", "edcalc-slices.sbatch", "edcalc-collect.sh"};

// Names that a blank, a quote, a tab or a line end would split or spoil.
const std::vector<std::string> kAwkwardNames = {"plan with blanks", "it's \"quoted\"", "tab\tinside",
                                                "line\nend", "-dash", "firm a/branch 2/plan 1"};

// A plan edcalc refuses (65): seven children.
const std::vector<std::string> kSevenChildren = {"2030", "7", "10000", "0", "100", "080", "060", "0", "0", "0",
                                                 "0",    "0", "0",     "4", "4",   "0",   "0",   "0", "0"};

// text quoted for the shell.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// The NUL-terminated records of text; a last one without its NUL too.
std::vector<std::string> recordsOf(const std::string& text) {
  std::vector<std::string> records;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    records.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return records;
}

std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// items joined, each followed by end.
std::string joined(const std::vector<std::string>& items, const std::string& end) {
  std::string text;
  for (const std::string& item : items) text += item + end;
  return text;
}

// The first line of the first sh block after the heading "## Many plans on
// a cluster" of README.md: the command that makes the list.
std::string readmeListCommand() { return testing::readmeShellBlock("Many plans on a cluster", true); }

// What a shell command gave.
struct ShellRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// The reason the scripts cannot run here, or "" when they can: they need
// GNU split, xargs and sed.
std::string missingTools() {
  struct Probe {
    const char* tool;
    const char* command;
  };
  const std::vector<Probe> probes = {
      {"GNU split (-t, -n r/K/N)", "split -t '\\0' -n r/1/1 /dev/null"},
      {"GNU xargs (-0, -r, -P)", "printf 'a\\0' | xargs -0 -r -n 1 -P 1 true"},
      {"GNU sed (-z)", "printf 'a\\0' | sed -z 's/a/b/'"},
  };
  std::string missing;
  for (const Probe& probe : probes) {
    const std::string line = std::string("sh -c ") + quoted(probe.command) + " >/dev/null 2>&1 </dev/null";
    if (std::system(line.c_str()) == 0) continue;  // NOLINT(cert-env33-c)
    missing += (missing.empty() ? "" : ", ") + std::string(probe.tool);
  }
  return missing.empty() ? "" : "the scripts of examples/ need " + missing + ", not found here";
}

// The tree with the scripts beside it, as the README has them copied.
struct Cluster : testing::PlanTree {
  Cluster() {
    for (const std::string& script : kScripts) writeFile(top.file(script), sourceFile("examples/" + script));
  }

  // Folders of awkward names, then plain ones, count in all.
  void addGoodFolders(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      addGood(i < kAwkwardNames.size() ? kAwkwardNames[i] : "firm " + std::to_string(i % 3) + "/plan " +
                                                                std::to_string(i),
              i);
    }
  }

  // Runs command (sh) at the top, with no variable of a scheduler but those
  // it sets itself.
  ShellRun run(const std::string& command, const std::string& where = "") const {
    const std::string line = "cd " + quoted((top.path / where).string()) +
                             " && unset SLURM_CPUS_PER_TASK SLURM_ARRAY_TASK_ID SLURM_ARRAY_JOB_ID TOGETHER MARKS" +
                             " && PATH=" + quoted(top.file("bin")) + ":\"$PATH\" sh -c " + quoted(command) + " >" +
                             quoted(top.file("shell.out")) + " 2>" + quoted(top.file("shell.err")) + " </dev/null";
    const int status = std::system(line.c_str());  // NOLINT(cert-env33-c)
    ShellRun result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(top.file("shell.out"));
    result.err = readFile(top.file("shell.err"));
    return result;
  }

  // Makes plans.list with the README's command; gives its names.
  std::vector<std::string> makeList() {
    const std::string command = readmeListCommand();
    EXPECT_NE(command.find(">plans.list"), std::string::npos) << "README.md: " << command;
    EXPECT_EQ(run(command).exitStatus, 0);
    names = recordsOf(readFile(top.file("plans.list")));
    return names;
  }

  // Slice k of n of list, its records in dir; environment goes before it.
  ShellRun slice(int k, int n, const std::string& list, const std::string& dir,
                 const std::string& environment = "") const {
    return run(environment + " sh edcalc-slice.sh " + std::to_string(k) + " " + std::to_string(n) + " " + list +
               " " + dir);
  }

  ShellRun collect(const std::string& list, const std::string& rerun, const std::string& dirs) const {
    return run("sh edcalc-collect.sh " + list + " " + rerun + " " + dirs);
  }

  // The records of a file at the top.
  std::vector<std::string> records(const std::string& relative) const {
    return recordsOf(readFile(top.file(relative)));
  }

  // The names of plans.list in slice k of n, in the list's order: name i
  // (from 0) is in slice i mod n + 1.
  std::vector<std::string> inSlice(int k, int n) const {
    std::vector<std::string> slice;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (static_cast<int>(i % static_cast<std::size_t>(n)) == k - 1) slice.push_back(names[i]);
    }
    return slice;
  }

  std::vector<std::string> names;
};

// "STATUS<tab>NAME" for each name.
std::vector<std::string> withStatus(const std::string& status, const std::vector<std::string>& names) {
  std::vector<std::string> records;
  records.reserve(names.size());
  for (const std::string& name : names) {
    std::string record = status;
    record += '\t';
    record += name;
    records.push_back(record);
  }
  return records;
}

// A test of the scripts, skipped, saying which, where a tool they need is
// missing.
template <typename Base>
class NeedsTheScriptsTools : public Base {
 protected:
  void SetUp() override {
    if (const std::string why = missingTools(); !why.empty()) GTEST_SKIP() << why;
  }
};

class SlicesLinux : public NeedsTheScriptsTools<::testing::Test> {};

// The number of slices, against the 13 folders of the tree.
class SlicesLinuxCounts : public NeedsTheScriptsTools<::testing::TestWithParam<int>> {};

TEST_P(SlicesLinuxCounts, EveryFolderIsInExactlyOneSliceAndRunsOnce) {
  const int n = GetParam();
  Cluster cluster;
  cluster.addGoodFolders(13);
  ASSERT_EQ(cluster.makeList().size(), 13U);
  std::vector<std::string> recorded;
  for (int k = 1; k <= n; ++k) {
    const ShellRun run = cluster.slice(k, n, "plans.list", "out/5", "SLURM_CPUS_PER_TASK=2");
    EXPECT_EQ(run.exitStatus, 0) << "slice " << k << ": " << run.err;
    const std::string status = "out/5/" + std::to_string(k) + ".status";
    ASSERT_TRUE(std::filesystem::is_regular_file(cluster.top.path / status)) << status;
    // Each slice holds its own names, found here by their place in the list.
    const std::vector<std::string> expected = withStatus("0", cluster.inSlice(k, n));
    EXPECT_EQ(sorted(cluster.records(status)), sorted(expected)) << status;
    for (const std::string& record : expected) EXPECT_NE(run.out.find(record + "\n"), std::string::npos) << record;
    for (const std::string& record : cluster.records(status)) recorded.push_back(record.substr(2));
  }
  EXPECT_EQ(sorted(recorded), sorted(cluster.names));
  cluster.expectEveryGoodFolderRanOnce();
  const ShellRun collected = cluster.collect("plans.list", "rerun.list", "out/5");
  EXPECT_EQ(collected.exitStatus, 0) << collected.err;
  EXPECT_EQ(collected.out, "");
  EXPECT_EQ(readFile(cluster.top.file("rerun.list")), "");
}

// One slice for all, a few, one folder a slice, and more slices than folders.
INSTANTIATE_TEST_SUITE_P(, SlicesLinuxCounts, ::testing::Values(1, 4, 13, 20),
                         [](const auto& row) { return "N" + std::to_string(row.param); });

TEST_F(SlicesLinux, ListsEachFailedFolderWithItsStatusAndRerunsOnlyThose) {
  Cluster cluster;
  cluster.addGoodFolders(8);
  writeFile((cluster.folder("bad/seven children") / "CALINPT.DAT").string(), linesOf(kSevenChildren));
  std::filesystem::create_symlink("gone", cluster.folder("bad/plan gone") / "CALINPT.DAT");
  for (const std::string ends : {"bad/ends 255", "bad/killed", "bad/ends\n255"}) {
    writeFile((cluster.folder(ends) / "CALINPT.DAT").string(), sourceFile("tests/data/funded.plan"));
    writeFile((cluster.folder(ends) / (ends == "bad/killed" ? "ENDS-BY-SIGNAL" : "ENDS-255")).string(), "");
  }
  const std::vector<std::pair<std::string, std::string>> failures = {{"bad/seven children", "65"},
                                                                     {"bad/plan gone", "66"},
                                                                     {"bad/ends 255", "255"},
                                                                     {"bad/killed", "137"},
                                                                     {"bad/ends\n255", "255"}};
  const auto statusOf = [&](const std::string& name) {
    for (const auto& [relative, status] : failures) {
      if (name == "plans/" + relative + "/CALINPT.DAT") return status;
    }
    return std::string("0");
  };
  cluster.makeList();
  const int n = 3;
  for (int k = 1; k <= n; ++k) {
    const std::vector<std::string> names = cluster.inSlice(k, n);
    const bool fails = std::any_of(names.begin(), names.end(), [&](const auto& name) { return statusOf(name) != "0"; });
    const ShellRun run = cluster.slice(k, n, "plans.list", "out/5", "SLURM_CPUS_PER_TASK=2");
    EXPECT_EQ(run.exitStatus, fails ? 1 : 0) << "slice " << k << ": " << run.err;
    std::vector<std::string> expected;
    expected.reserve(names.size());
    for (const std::string& name : names) expected.push_back(statusOf(name) + '\t' + name);
    EXPECT_EQ(sorted(cluster.records("out/5/" + std::to_string(k) + ".status")), sorted(expected));
  }
  cluster.expectEveryGoodFolderRanOnce();

  // Listed in the list's order, and the list to rerun holds them alone.
  std::string listing;
  std::vector<std::string> failed;
  for (const std::string& name : cluster.names) {
    if (statusOf(name) == "0") continue;
    listing += statusOf(name) + "\t" + name + "\n";
    failed.push_back(name);
  }
  ASSERT_EQ(failed.size(), failures.size());
  ShellRun collected = cluster.collect("plans.list", "rerun.list", "out/5");
  EXPECT_EQ(collected.exitStatus, 1) << collected.err;
  EXPECT_EQ(collected.out, listing);
  EXPECT_EQ(cluster.records("rerun.list"), failed);

  // Mended, the rerun of that list runs those folders alone.
  for (const auto& [relative, status] : failures) {
    const std::filesystem::path path = cluster.folder(relative);
    std::filesystem::remove(path / "CALINPT.DAT");
    std::filesystem::remove(path / "ENDS-255");
    std::filesystem::remove(path / "ENDS-BY-SIGNAL");
    writeFile((path / "CALINPT.DAT").string(), sourceFile("tests/data/funded.plan"));
  }
  const ShellRun rerun = cluster.slice(1, 1, "rerun.list", "out/6", "SLURM_CPUS_PER_TASK=2");
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(sorted(cluster.records("out/6/1.status")), sorted(withStatus("0", failed)));
  cluster.expectEveryGoodFolderRanOnce();
  for (const auto& [relative, status] : failures) {
    EXPECT_EQ(cluster.runsIn(relative), 2U) << relative;
    EXPECT_EQ(readFile((cluster.top.path / "plans" / relative / "EDOUT2.DAT").string()),
              sourceFile("tests/data/funded.expected"))
        << relative;
  }
  collected = cluster.collect("rerun.list", "again.list", "out/6");
  EXPECT_EQ(collected.exitStatus, 0) << collected.err;
  EXPECT_EQ(readFile(cluster.top.file("again.list")), "");
  // The whole list with both jobs' records: the rerun's, given last, win.
  collected = cluster.collect("plans.list", "rerun.list", "out/5 out/6");
  EXPECT_EQ(collected.exitStatus, 0) << collected.err;
  EXPECT_EQ(collected.out, "");
  EXPECT_EQ(readFile(cluster.top.file("rerun.list")), "");
  collected = cluster.collect("plans.list", "rerun.list", "out/6 out/5");
  EXPECT_EQ(collected.exitStatus, 1) << collected.err;
  EXPECT_EQ(collected.out, listing);
}

TEST_F(SlicesLinux, CollectListsTheFoldersOfASliceThatNeverRanAsNotRun) {
  Cluster cluster;
  cluster.addGoodFolders(10);
  cluster.makeList();
  EXPECT_EQ(cluster.slice(1, 3, "plans.list", "out/7").exitStatus, 0);
  EXPECT_EQ(cluster.slice(3, 3, "plans.list", "out/7").exitStatus, 0);
  const std::vector<std::string> notRun = cluster.inSlice(2, 3);
  ASSERT_FALSE(notRun.empty());
  ShellRun collected = cluster.collect("plans.list", "rerun.list", "out/7");
  EXPECT_EQ(collected.exitStatus, 1) << collected.err;
  EXPECT_EQ(collected.out, joined(withStatus("not run", notRun), "\n"));
  EXPECT_EQ(cluster.records("rerun.list"), notRun);
  // A job whose records are not there at all: every name, not run.
  collected = cluster.collect("plans.list", "all.list", "out/no-such-job");
  EXPECT_EQ(collected.exitStatus, 1) << collected.err;
  EXPECT_EQ(collected.out, joined(withStatus("not run", cluster.names), "\n"));
  EXPECT_EQ(cluster.records("all.list"), cluster.names);

  EXPECT_EQ(cluster.slice(1, 1, "rerun.list", "out/8").exitStatus, 0);
  collected = cluster.collect("plans.list", "rerun.list", "out/7 out/8");
  EXPECT_EQ(collected.exitStatus, 0) << collected.err;
  EXPECT_EQ(collected.out, "");
  cluster.expectEveryGoodFolderRanOnce();
}

TEST_F(SlicesLinux, ASliceRunAgainAppendsAndItsLatestRecordsCount) {
  Cluster cluster;
  cluster.addGoodFolders(3);
  writeFile((cluster.folder("bad") / "CALINPT.DAT").string(), linesOf(kSevenChildren));
  cluster.makeList();
  EXPECT_EQ(cluster.slice(1, 1, "plans.list", "out/3").exitStatus, 1);
  ShellRun collected = cluster.collect("plans.list", "rerun.list", "out/3");
  EXPECT_EQ(collected.out, "65\tplans/bad/CALINPT.DAT\n");
  EXPECT_EQ(collected.exitStatus, 1);
  // A requeue of the same task, once the plan is mended, after a run
  // killed as it wrote a record.
  writeFile((cluster.folder("bad") / "CALINPT.DAT").string(), sourceFile("tests/data/funded.plan"));
  const std::string written = readFile(cluster.top.file("out/3/1.status"));
  writeFile(cluster.top.file("out/3/1.status"), written + "0\tplans/ba");
  const ShellRun again = cluster.slice(1, 1, "plans.list", "out/3");
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(cluster.records("out/3/1.status").size(), 2 * cluster.names.size() + 1);
  collected = cluster.collect("plans.list", "rerun.list", "out/3");
  EXPECT_EQ(collected.exitStatus, 0) << collected.err;
  EXPECT_EQ(collected.out, "");
}

// Records written by hand for the one name of a list, in a first job's
// status file and a later one's, and what collect makes of them.
struct LastRecordCase {
  std::string name;
  std::string first;
  std::string later;
  int exitStatus;
  std::string listed;
};

void PrintTo(const LastRecordCase& row, std::ostream* out) { *out << row.name; }

const std::string kName = "plans/x y/CALINPT.DAT";

const std::vector<LastRecordCase> kLastRecordCases = {
    {"a requeue that succeeds", std::string("65\t") + kName + '\0' + "0\t" + kName + '\0', "", 0, ""},
    {"a requeue that fails", std::string("0\t") + kName + '\0' + "74\t" + kName + '\0', "", 1, "74\t" + kName + "\n"},
    {"a rerun that succeeds", std::string("137\t") + kName + '\0', std::string("0\t") + kName + '\0', 0, ""},
    {"a rerun that fails", std::string("0\t") + kName + '\0', std::string("65\t") + kName + '\0', 1,
     "65\t" + kName + "\n"},
    {"a last record cut short", std::string("0\t") + kName + '\0' + "65\t" + kName, "", 0, ""},
    {"another name's records", std::string("65\tplans/x/CALINPT.DAT") + '\0', "", 1, "not run\t" + kName + "\n"},
};

class SlicesLinuxLastRecord : public NeedsTheScriptsTools<::testing::TestWithParam<LastRecordCase>> {};

TEST_P(SlicesLinuxLastRecord, CollectTakesEachNamesLastRecord) {
  const LastRecordCase& row = GetParam();
  Cluster cluster;
  writeFile(cluster.top.file("plans.list"), kName + '\0');
  std::filesystem::create_directories(cluster.top.path / "out/1");
  std::filesystem::create_directories(cluster.top.path / "out/2");
  writeFile(cluster.top.file("out/1/1.status"), row.first);
  if (!row.later.empty()) writeFile(cluster.top.file("out/2/1.status"), row.later);
  const ShellRun collected = cluster.collect("plans.list", "rerun.list", "out/1 out/2");
  EXPECT_EQ(collected.exitStatus, row.exitStatus) << collected.err;
  EXPECT_EQ(collected.out, row.listed);
  EXPECT_EQ(readFile(cluster.top.file("rerun.list")), row.listed.empty() ? "" : kName + '\0');
}

INSTANTIATE_TEST_SUITE_P(, SlicesLinuxLastRecord, ::testing::ValuesIn(kLastRecordCases),
                         [](const auto& row) { return caseName(row.param.name); });

TEST_F(SlicesLinux, TheArrayTaskRunsSliceIndexPlusOneFromACopyOfItself) {
  Cluster cluster;
  cluster.addGoodFolders(7);
  cluster.makeList();
  // Slurm runs a copy of the batch script, kept elsewhere.
  std::filesystem::create_directory(cluster.top.path / "spool");
  writeFile(cluster.top.file("spool/slurm_script"), sourceFile("examples/edcalc-slices.sbatch"));
  const ShellRun run = cluster.run("SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_JOB_ID=42 sh spool/slurm_script 3");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(sorted(cluster.records("out/42/2.status")), sorted(withStatus("0", cluster.inSlice(2, 3))));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cluster.top.path / "out/42"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(SlicesLinux, TheArrayTaskRefusesToRunAwayFromTheList) {
  Cluster cluster;
  cluster.addGoodFolders(2);
  cluster.makeList();
  // Where Slurm runs a job that cannot enter the folder it was submitted from.
  std::filesystem::create_directory(cluster.top.path / "tmp");
  const ShellRun run = cluster.run("SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_JOB_ID=42 sh ../edcalc-slices.sbatch 2", "tmp");
  EXPECT_EQ(run.exitStatus, 66);
  EXPECT_NE(run.err.find("plans.list or edcalc-slice.sh is not in " + (cluster.top.path / "tmp").string() +
                         ", where the job runs"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(cluster.top.path / "tmp/out"));
  EXPECT_FALSE(std::filesystem::exists(cluster.top.path / "out"));
}

// A command that must be refused before any run, and what it is told.
struct Refusal {
  std::string name;
  std::string command;
  int exitStatus;
  std::string message;
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

const std::vector<Refusal> kRefusals = {
    {"an index at N", "SLURM_ARRAY_TASK_ID=3 SLURM_ARRAY_JOB_ID=4 sh edcalc-slices.sbatch 3", 64,
     "task 3 is at or past N (3): the array is --array=0-2"},
    {"an index past N", "SLURM_ARRAY_TASK_ID=7 SLURM_ARRAY_JOB_ID=4 sh edcalc-slices.sbatch 3", 64,
     "task 7 is at or past N (3)"},
    {"no N", "SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_JOB_ID=4 sh edcalc-slices.sbatch", 64,
     "the first argument must be N, the number of slices, from 1; found \"\""},
    {"an N of 0", "SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_JOB_ID=4 sh edcalc-slices.sbatch 0", 64, "found \"0\""},
    {"an N not a number", "SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_JOB_ID=4 sh edcalc-slices.sbatch three", 64,
     "found \"three\""},
    {"no index", "SLURM_ARRAY_JOB_ID=4 sh edcalc-slices.sbatch 3", 64,
     "not a task of a job array: SLURM_ARRAY_TASK_ID is \"\""},
    {"no array job", "SLURM_ARRAY_TASK_ID=0 sh edcalc-slices.sbatch 3", 64, "SLURM_ARRAY_JOB_ID is unset"},
    {"a slice past N", "sh edcalc-slice.sh 4 3 plans.list out/4", 64, "K must be a whole number from 1 to N (3)"},
    {"a slice 0", "sh edcalc-slice.sh 0 3 plans.list out/4", 64, "found \"0\""},
    {"no slices", "sh edcalc-slice.sh 1 0 plans.list out/4", 64, "N must be a whole number from 1"},
    {"no list", "sh edcalc-slice.sh 1 1 no.list out/4", 66, "cannot read the list no.list"},
    {"no CPUs", "SLURM_CPUS_PER_TASK=0 sh edcalc-slice.sh 1 1 plans.list out/4", 64,
     "SLURM_CPUS_PER_TASK must be a whole number from 1, found \"0\""},
    {"CPUs not a number", "SLURM_CPUS_PER_TASK=all sh edcalc-slice.sh 1 1 plans.list out/4", 64, "found \"all\""},
};

class SlicesLinuxRefusals : public NeedsTheScriptsTools<::testing::TestWithParam<Refusal>> {};

TEST_P(SlicesLinuxRefusals, RunsNothing) {
  const Refusal& row = GetParam();
  Cluster cluster;
  cluster.addGoodFolders(2);
  cluster.makeList();
  const ShellRun run = cluster.run(row.command);
  EXPECT_EQ(run.exitStatus, row.exitStatus) << run.err;
  EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(cluster.top.path / "out"));
  for (const auto& folder : cluster.good) EXPECT_EQ(cluster.runsIn(folder.relative), 0U) << folder.relative;
}

INSTANTIATE_TEST_SUITE_P(, SlicesLinuxRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return caseName(row.param.name); });

// SLURM_CPUS_PER_TASK as a task has it, and the runs it must have at once.
struct CpusCase {
  std::string name;
  std::string environment;
  int together;
};

void PrintTo(const CpusCase& row, std::ostream* out) { *out << row.name; }

class SlicesLinuxCpus : public NeedsTheScriptsTools<::testing::TestWithParam<CpusCase>> {};

TEST_P(SlicesLinuxCpus, RunsAsManyAtOnceAsTheTaskHasCpus) {
  const CpusCase& row = GetParam();
  Cluster cluster;
  // Twice as many folders as runs at once, three at least, so that more
  // runs at once than the CPUs would show.
  cluster.addGoodFolders(static_cast<std::size_t>(std::max(3, 2 * row.together)));
  cluster.makeList();
  std::filesystem::create_directory(cluster.top.path / "marks");
  const ShellRun run = cluster.slice(1, 1, "plans.list", "out/9",
                                row.environment + " TOGETHER=" + std::to_string(row.together) +
                                    " MARKS=" + quoted(cluster.top.file("marks")));
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  cluster.expectEveryGoodFolderRanOnce();
  std::istringstream seen(readFile(cluster.top.file("marks.seen")));
  int most = 0;
  for (int count = 0; seen >> count;) most = std::max(most, count);
  EXPECT_EQ(most, row.together);
}

INSTANTIATE_TEST_SUITE_P(, SlicesLinuxCpus,
                         ::testing::Values(CpusCase{"unset", "", 1}, CpusCase{"one", "SLURM_CPUS_PER_TASK=1", 1},
                                           CpusCase{"three", "SLURM_CPUS_PER_TASK=3", 3}),
                         [](const auto& row) { return caseName(row.param.name); });

}  // namespace
}  // namespace edcalc
