#include "output/pictures.h"

#include <cstring>
#include <iterator>

#include "runtime/numbers/numbers.h"

namespace edcalc {

namespace {

struct PictureRow {
  float digitCount;
  Picture plain;
  Picture currency;
};

// Rows in the order they are compared: seven digits first.
constexpr PictureRow kPictures[] = {
    {7.0f, pictureOf(" #,###,###"), pictureOf("$#,###,###")},
    {6.0f, pictureOf("   ###,###"), pictureOf("  $###,###")},
    {5.0f, pictureOf("    ##,###"), pictureOf("   $##,###")},
    {4.0f, pictureOf("     #,###"), pictureOf("    $#,###")},
    {3.0f, pictureOf("       ###"), pictureOf("      $###")},
    {2.0f, pictureOf("        ##"), pictureOf("       $##")},
    {1.0f, pictureOf("         #"), pictureOf("        $#")},
};

const Picture& rowPicture(const PictureRow& row, PictureSet set) {
  return set == PictureSet::kPlain ? row.plain : row.currency;
}

// The most digits a picture holds: the row of n digits is row kMostDigits - n.
constexpr int kMostDigits = 7;

// Characters of n digits grouped by commas.
constexpr std::size_t groupedLength(int n) {
  const auto digits = static_cast<std::size_t>(n);
  return digits + (digits - 1) / 3;
}

// True when each row is in its place and its pictures are kAmountWidth
// characters whose digit positions are exactly their last groupedLength of
// its digit count.
constexpr bool rowsAsLaidOut() {
  if (std::size(kPictures) != kMostDigits) return false;
  for (int i = 0; i < kMostDigits; ++i) {
    const PictureRow& row = kPictures[i];
    const int digits = kMostDigits - i;
    if (row.digitCount != static_cast<float>(digits)) return false;
    for (const Picture& each : {row.plain, row.currency}) {
      const std::string_view picture = each.text;
      if (picture.size() != kAmountWidth) return false;
      const std::size_t literals = kAmountWidth - groupedLength(digits);
      for (std::size_t c = 0; c < kAmountWidth; ++c) {
        if (isDigitPosition(picture[c]) != (c >= literals)) return false;
      }
    }
  }
  return true;
}
static_assert(rowsAsLaidOut(), "each picture holds the grouped digits of its row's digit count at its end");

}  // namespace

void selectPicture(const DigitText& value, PictureSet set, Picture& picture) {
  const float digitCount = static_cast<float>(value.plainLength - 1);
  for (const PictureRow& row : kPictures) {
    if (digitCount == row.digitCount) {
      picture = rowPicture(row, set);
      return;
    }
  }
}

const Picture& widestPicture(PictureSet set) { return rowPicture(kPictures[0], set); }

char* formatWithPicture(const DigitText& value, const Picture& picture, char* to) {
  const std::string_view digits = value.grouped();
  const std::string_view text = picture.text;
  if (digits.size() <= picture.digitPositions) {
    // The picture copied, then its digit positions from the right: each
    // takes the next of the grouped digits, and those left over a blank.
    std::memcpy(to, text.data(), text.size());
    std::size_t k = 0;
    for (; k < digits.size(); ++k) to[picture.digitPlaces[k]] = digits[digits.size() - 1 - k];
    for (; k < picture.digitPositions; ++k) to[picture.digitPlaces[k]] = ' ';
    return to + text.size();
  }
  // Too long for the picture: no digit is ever dropped.
  const bool currency = text.find('$') != std::string_view::npos;
  const std::size_t length = digits.size() + (currency ? 1 : 0);
  for (std::size_t blanks = length; blanks < kAmountWidth; ++blanks) *to++ = ' ';
  if (currency) *to++ = '$';
  for (const char c : digits) *to++ = c;
  return to;
}

}  // namespace edcalc
