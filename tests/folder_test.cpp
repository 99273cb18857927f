#include "runtime/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace edcalc {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An entry of the stand-in folder: a file or folder, or a link to a name.
struct Entry {
  bool link = false;
  std::string target;
};

// A folder held in memory, on a file system that tells case apart or on
// one that ignores it, as the system would look its names up.
struct FolderInMemory {
  bool foldsCase = false;
  std::map<std::string, Entry> entries;
  bool listable = true;

  const Entry* find(const std::string& name) const {
    for (const auto& [entryName, entry] : entries) {
      if (entryName == name) return &entry;
      if (foldsCase && entryName.size() == name.size() &&
          std::equal(entryName.begin(), entryName.end(), name.begin(),
                     [](char a, char b) { return lower(a) == lower(b); })) {
        return &entry;
      }
    }
    return nullptr;
  }

  FolderLook look() const {
    return {[this](const std::string& name) {
              const Entry* entry = find(name);
              if (entry == nullptr) return EntryKind::kMissing;
              // Followed as the system follows links, up to its limit.
              for (int hops = 0; entry->link; ++hops) {
                entry = hops < 40 ? find(entry->target) : nullptr;
                if (entry == nullptr) return EntryKind::kBrokenLink;
              }
              return EntryKind::kPresent;
            },
            [this] {
              std::vector<std::string> names;
              if (!listable) return names;
              for (const auto& [name, entry] : entries) names.push_back(name);
              return names;
            }};
  }
};

const Entry kFile{};
Entry linkTo(const std::string& target) { return {true, target}; }

// The hint for a missing plan on each kind of file system: a plan the
// system would read once renamed is named where case is told apart, and
// never where it is not, since there it is the plan; a link that leads to
// nothing is never named on either, since the plan renamed to it would
// still be missing.
TEST(Folder, NamesAPlanInAnotherCaseOnlyWhereRenamingItWouldFindThePlan) {
  struct Case {
    const char* name;
    std::map<std::string, Entry> entries;
    const char* whereCaseCounts;
    const char* whereCaseIsIgnored;
  };
  const Case cases[] = {
      {"a file in lower case", {{"calinpt.dat", kFile}}, "calinpt.dat", ""},
      {"a link in lower case to a file", {{"calinpt.dat", linkTo("plan.txt")}, {"plan.txt", kFile}}, "calinpt.dat",
       ""},
      {"a link in lower case that leads to nothing", {{"calinpt.dat", linkTo("gone.txt")}}, "", ""},
      {"a link in lower case to itself", {{"calinpt.dat", linkTo("calinpt.dat")}}, "", ""},
      {"the plan itself", {{"CALINPT.DAT", kFile}, {"calinpt.dat", kFile}}, "", ""},
      {"the plan a link that leads to nothing", {{"CALINPT.DAT", linkTo("gone.txt")}}, "", ""},
      {"a name of the same letters but another length", {{"calinpt.dat.bak", kFile}}, "", ""},
      {"no entry at all", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool foldsCase : {false, true}) {
      const FolderInMemory folder{foldsCase, c.entries};
      EXPECT_EQ(nameInOtherCase("CALINPT.DAT", folder.look()), foldsCase ? c.whereCaseIsIgnored : c.whereCaseCounts)
          << (foldsCase ? "where case is ignored" : "where case counts");
    }
  }
}

// Where case counts and several names differ from the plan's in case
// alone, the first in sorted order that leads somewhere is named; a folder
// that cannot be listed gives no hint.
TEST(Folder, NamesTheFirstOtherCaseThatLeadsSomewhere) {
  const FolderInMemory several{false, {{"calinpt.DAT", kFile}, {"Calinpt.dat", kFile}}};
  EXPECT_EQ(nameInOtherCase("CALINPT.DAT", several.look()), "Calinpt.dat");
  const FolderInMemory firstBroken{false, {{"Calinpt.dat", linkTo("gone.txt")}, {"calinpt.DAT", kFile}}};
  EXPECT_EQ(nameInOtherCase("CALINPT.DAT", firstBroken.look()), "calinpt.DAT");
  FolderInMemory unlistable{false, {{"calinpt.dat", kFile}}};
  unlistable.listable = false;
  EXPECT_EQ(nameInOtherCase("CALINPT.DAT", unlistable.look()), "");
}

}  // namespace
}  // namespace edcalc
