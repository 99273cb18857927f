// The number model's conversions and rounding: text to single-precision
// numbers, numbers to their plain text, rounding to whole units, and table
// indexes from single-precision counters.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/numbers/precision.h"

namespace edcalc {

// Why a text is not a number the plan may hold.
enum class NumberProblem {
  kNone,      // the text is a number
  kEmpty,     // the text is empty
  kNotPlain,  // anything but digits with at most one decimal point
  kTooLarge,  // beyond the largest single-precision number
  kTooSmall,  // nonzero, but below the smallest single-precision number
};

// A converted number, or the reason there is none.
struct ParsedNumber {
  float value = 0.0f;
  NumberProblem problem = NumberProblem::kNone;
};

// Converts plain unsigned decimal text ("12", "12.5", ".5", "12.") to the
// nearest float, rounding once from the decimal text.
ParsedNumber parseNumber(std::string_view text);

// Single-precision rounding to whole units: add one half in float, then take
// the integer part.
inline float roundWhole(float x) { return std::floor(x + 0.5f); }
// Double-precision rounding to whole units: add one half in double, then
// take the integer part.
inline double roundWhole(double x) { return std::floor(x + 0.5); }

// Number text: a blank (or "-" for a negative value) and then the decimal
// digits of a whole number, in full and without separators (1985 gives
// " 1985"); a value that is not whole gives its shortest exact decimal form
// (" 2030.5", " 1e+30").
std::string plainText(float x);
// Most characters plainText gives: a sign and the 39 digits of the largest
// float.
inline constexpr std::size_t kMaxPlainText = 40;
// Writes plainText(x) at to, which has room for kMaxPlainText characters;
// returns the end of what it wrote.
char* putPlainText(float x, char* to);

// Most characters the grouped digits of a float take: a "-", the 39 digits
// of the largest float and the 12 commas between their groups.
inline constexpr std::size_t kMaxGroupedDigits = 52;

// A number's digits, found once for laying it out as an amount: the digits
// of its integer part with a comma between groups of three counted from the
// right ("1,234,567", after a "-" when it is negative), held in place so
// that nothing is allocated, and the length of its plain text, which
// chooses the amount's picture.
struct DigitText {
  char chars[kMaxGroupedDigits];
  // Characters of the grouped digits, which end chars.
  std::size_t size = 0;
  // plainText(value).size(), at most kMaxPlainText: an int, which the
  // picture's choice turns into a float.
  int plainLength = 0;
  // The grouped digits.
  std::string_view grouped() const { return {chars + kMaxGroupedDigits - size, size}; }
};

// The grouped digits and the plain text's length of value.
DigitText digitText(float value);

// The table index of a single-precision period or child counter: the
// counter taken as the nearest whole number. Counters are whole and never
// negative, so adding one half and dropping the fraction gives it, inline
// (the near-half values that this rounds up never occur).
inline int tableIndex(float counter) {
  return static_cast<int>(counter + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
}

}  // namespace edcalc
