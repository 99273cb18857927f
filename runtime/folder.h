// The current folder's names, for a hint when a fixed file name is missing.
#pragma once

#include <string>
#include <string_view>

namespace edcalc {

// The name of an entry of the current folder that is name with its ASCII
// letters in another case ("calinpt.dat" for "CALINPT.DAT"), the first such
// in sorted order; "" when there is none, when the folder holds name itself,
// or when the folder cannot be read.
std::string nameInOtherCase(std::string_view name);

}  // namespace edcalc
