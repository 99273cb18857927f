// Amount pictures: the 10-character layouts an amount is written through,
// chosen by its number of digits, plain or in the currency form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/numbers.h"

namespace edcalc {

// Width of an amount field in the results file.
inline constexpr std::size_t kAmountWidth = 10;
// The smallest amount with more than seven digits: no picture holds it.
inline constexpr float kFirstWideAmount = 10000000.0f;

// The two sets of pictures.
enum class PictureSet { kPlain, kCurrency };

// Replaces picture by the picture of set for value's number of digits, 1 to
// 7; leaves it unchanged for a value whose plain text has any other length.
void selectPicture(float value, PictureSet set, std::string& picture);
// The same for a picture held as a view: a chosen one views the picture
// table itself, so nothing is copied.
void selectPicture(float value, PictureSet set, std::string_view& picture);

// Value, a whole number, laid into picture: digits and commas into the "#"
// and "," positions from the right, other characters copied. A value too
// long for its picture (or any value through an empty one) is written in
// full instead, as formatWide does, in the currency form when the picture
// has a "$".
std::string formatWithPicture(float value, std::string_view picture);
// Writes formatWithPicture(value, picture) at to, which has room for
// picture.size() or kMaxWideAmount characters, whichever is more; returns
// the end of what it wrote.
char* putWithPicture(float value, std::string_view picture, char* to);

// A whole value in full however many digits it has: "$" first in the
// currency form, digits grouped by commas, right-aligned in 10 characters
// and wider when longer ("12,345,678", "$12,345,678").
std::string formatWide(float value, PictureSet set);
// Most characters formatWide gives: a "$" and the longest grouped digits.
inline constexpr std::size_t kMaxWideAmount = 1 + kMaxGroupedDigits;
// Writes formatWide(value, set) at to, which has room for kMaxWideAmount
// characters; returns the end of what it wrote.
char* putWide(float value, PictureSet set, char* to);

}  // namespace edcalc
