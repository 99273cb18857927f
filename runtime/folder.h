// The current folder's names, for a hint when a fixed file name is missing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace edcalc {

// What a name leads to in the current folder.
enum class EntryKind {
  kMissing,     // nothing the system finds under the name
  kBrokenLink,  // a symbolic link that leads to nothing that opens: its target missing, a loop
  kPresent,     // anything else, whether or not it may be read
};

// What the hint looks at in the current folder: the system's, or a test's
// stand-in with a file system that tells case apart or one that ignores it.
struct FolderLook {
  // What name leads to, as the system looks it up.
  std::function<EntryKind(const std::string& name)> entryOf;
  // The names the folder lists; none when it cannot be listed.
  std::function<std::vector<std::string>()> names;
};

// The current folder as the system sees it.
FolderLook systemFolder();

// The name of an entry of the current folder that is name with its ASCII
// letters in another case ("calinpt.dat" for "CALINPT.DAT"), the first such
// in sorted order; "" when there is none, when the folder cannot be read,
// and whenever the system finds name itself, whatever it is (a folder, a
// file it may not read or that another process holds, the other-case file
// itself where the file system ignores case): only a missing file gets the
// hint. A link that leads to nothing is never named, on either kind of
// file system: a plan renamed to it would still be missing.
std::string nameInOtherCase(std::string_view name, const FolderLook& folder);

}  // namespace edcalc
