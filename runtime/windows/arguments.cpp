// Arguments on Windows: "/?" asks for help, as it does of Windows' own
// programs, and there is no man command to read a manual page with.
#include "runtime/arguments.h"

#include <windows.h>
#include <shellapi.h>

namespace edcalc {

std::string_view platformHelpOption() { return "/?"; }

bool platformHasManualPages() { return false; }

std::vector<std::string> platformArguments(int argc, const char* const* argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // Without the wide line, the C runtime's own arguments, in the code page.
  if (wide == nullptr) return argc < 2 ? std::vector<std::string>{} : std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) (void)WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
    arguments.push_back(std::move(argument));
  }
  (void)LocalFree(static_cast<HLOCAL>(wide));
  return arguments;
}

char platformSeparator() { return '\\'; }

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isFromRoot(std::string_view folder) {
  if (!folder.empty() && isSeparator(folder[0])) return true;
  return folder.size() >= 3 && isDriveLetter(folder[0]) && folder[1] == ':' && isSeparator(folder[2]);
}

bool isDriveRelative(std::string_view folder) {
  return folder.size() >= 2 && isDriveLetter(folder[0]) && folder[1] == ':' &&
         (folder.size() == 2 || !isSeparator(folder[2]));
}

}  // namespace edcalc
