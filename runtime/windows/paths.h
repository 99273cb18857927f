// Paths as Windows takes them.
#pragma once

#include <string>

namespace edcalc {

// The path in UTF-16 and, where its full path is long, that full path with
// the \\?\ prefix, which no length limit applies to.
std::wstring systemPath(const std::string& path);

}  // namespace edcalc
