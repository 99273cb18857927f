// The current folder's names, for a hint when a fixed file name is missing.
#pragma once

#include <string>
#include <string_view>

namespace edcalc {

// The name of an entry of the current folder that is name with its ASCII
// letters in another case ("calinpt.dat" for "CALINPT.DAT"), the first such
// in sorted order; "" when there is none, when the folder cannot be read,
// and whenever the system finds name itself, whatever it is (a folder, a
// file it may not read or that another process holds, the other-case file
// itself where the file system ignores case): only a missing file gets the
// hint.
std::string nameInOtherCase(std::string_view name);

}  // namespace edcalc
