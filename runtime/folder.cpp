#include "runtime/folder.h"

#include <filesystem>
#include <system_error>

namespace edcalc {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

EntryKind systemEntryOf(const std::string& name) {
  std::error_code error;
  const std::filesystem::path path(name);
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
  // An error other than a missing name still means the system found
  // something there, or could not say: no sign of a name in another case.
  if (type == std::filesystem::file_type::not_found) return EntryKind::kMissing;
  if (type != std::filesystem::file_type::symlink) return EntryKind::kPresent;
  // Followed to its end: a missing target, a loop or a part that may not
  // be looked through all leave the link leading to nothing that opens.
  (void)std::filesystem::status(path, error);
  return error ? EntryKind::kBrokenLink : EntryKind::kPresent;
}

std::vector<std::string> systemNames() {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(".", error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    names.push_back(entries->path().filename().string());
  }
  if (error) names.clear();
  return names;
}

}  // namespace

FolderLook systemFolder() { return {systemEntryOf, systemNames}; }

std::string nameInOtherCase(std::string_view name, const FolderLook& folder) {
  // Asked of the system, not of the listing: a file system that ignores
  // case finds "calinpt.dat" as CALINPT.DAT, though the listing shows the
  // name in its own case.
  if (folder.entryOf(std::string(name)) != EntryKind::kMissing) return "";
  std::string found;
  for (const std::string& entry : folder.names()) {
    if (entry == name) return "";
    if (!sameIgnoringCase(entry, name) || (!found.empty() && entry >= found)) continue;
    if (folder.entryOf(entry) == EntryKind::kBrokenLink) continue;
    found = entry;
  }
  return found;
}

}  // namespace edcalc
