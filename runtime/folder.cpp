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

}  // namespace

std::string nameInOtherCase(std::string_view name) {
  std::error_code error;
  // Asked of the system, not of the listing: a file system that ignores
  // case finds "calinpt.dat" as CALINPT.DAT, though the listing shows the
  // name in its own case. An error other than a missing name is no sign of
  // a name in another case either.
  if (std::filesystem::symlink_status(std::filesystem::path(name), error).type() !=
      std::filesystem::file_type::not_found) {
    return "";
  }
  std::filesystem::directory_iterator entries(".", error);
  std::string found;
  // A folder that cannot be listed gives no hint; the failure the hint
  // would explain is reported anyway.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string entry = entries->path().filename().string();
    if (entry == name) return "";
    if (sameIgnoringCase(entry, name) && (found.empty() || entry < found)) found = entry;
  }
  return found;
}

}  // namespace edcalc
