// Amount pictures: the 10-character layouts an amount is written through,
// chosen by its number of digits, plain or in the currency form.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/numbers/numbers.h"

namespace edcalc {

// Width of an amount field in the results file.
inline constexpr std::size_t kAmountWidth = 10;
// The smallest amount with more than seven digits: no picture holds it.
inline constexpr float kFirstWideAmount = 10000000.0f;

// The two sets of pictures.
enum class PictureSet { kPlain, kCurrency };

// True for the characters that mark a picture's digit positions.
constexpr bool isDigitPosition(char c) { return c == '#' || c == ','; }

// A picture of at most kAmountWidth characters: its text, in which "#" and
// "," mark the digit positions and every other character stands for
// itself, and where its digit positions are, found once.
struct Picture {
  std::string_view text;
  // The digit positions' places in the text, from the right.
  std::array<std::uint8_t, kAmountWidth> digitPlaces{};
  std::size_t digitPositions = 0;
};

// The picture whose text is text, at most kAmountWidth characters.
constexpr Picture pictureOf(std::string_view text) {
  Picture picture{text};
  // A longer text is no picture; its places past the first kAmountWidth
  // are never written through.
  for (std::size_t i = std::min(text.size(), kAmountWidth); i-- > 0;) {
    if (isDigitPosition(text[i])) picture.digitPlaces[picture.digitPositions++] = static_cast<std::uint8_t>(i);
  }
  return picture;
}

// Replaces picture by the picture of set for the value's number of digits,
// 1 to 7 (the length of its plain text less its blank); leaves it unchanged
// for a value whose plain text has any other length.
void selectPicture(const DigitText& value, PictureSet set, Picture& picture);

// The picture of set for seven digits, the widest there is.
const Picture& widestPicture(PictureSet set);

// Most characters formatWithPicture writes for a picture of up to
// kAmountWidth characters: a "$" and the longest grouped digits.
inline constexpr std::size_t kMaxAmountText = 1 + kMaxGroupedDigits;

// Writes value, a whole number, laid into picture's text at to: its digits,
// with a comma after every third from the right, into the "#" and ","
// positions from the right one character a position, blanks into the
// positions left over, every other character copied. A value too long for
// its picture (or any value through an empty one) is written in full
// instead: a "$" first when the picture has one, right-aligned in 10
// characters and wider when longer. to has room for the picture's length or
// kMaxAmountText characters, whichever is more; gives the end of what was
// written.
char* formatWithPicture(const DigitText& value, const Picture& picture, char* to);

}  // namespace edcalc
