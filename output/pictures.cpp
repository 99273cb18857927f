#include "output/pictures.h"

#include <cstring>
#include <iterator>

#include "runtime/numbers/numbers.h"

namespace edcalc {

namespace {

struct PictureRow {
  float digitCount;
  std::string_view plain;
  std::string_view currency;
};

// Rows in the order they are compared: seven digits first.
constexpr PictureRow kPictures[] = {
    {7.0f, " #,###,###", "$#,###,###"},
    {6.0f, "   ###,###", "  $###,###"},
    {5.0f, "    ##,###", "   $##,###"},
    {4.0f, "     #,###", "    $#,###"},
    {3.0f, "       ###", "      $###"},
    {2.0f, "        ##", "       $##"},
    {1.0f, "         #", "        $#"},
};

std::string_view pictureOf(const PictureRow& row, PictureSet set) {
  return set == PictureSet::kPlain ? row.plain : row.currency;
}

constexpr bool isDigitPosition(char c) { return c == '#' || c == ','; }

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
    for (std::string_view picture : {row.plain, row.currency}) {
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
  for (int i = 0; i < kMostDigits; ++i) {
    if (digitCount == kPictures[i].digitCount) {
      picture = {pictureOf(kPictures[i], set), kMostDigits - i};
      return;
    }
  }
}

Picture widestPicture(PictureSet set) { return {pictureOf(kPictures[0], set), kMostDigits}; }

char* formatWithPicture(const DigitText& value, const Picture& picture, char* to) {
  const std::string_view digits = value.grouped();
  const std::string_view text = picture.text;
  // Through the table's picture of as many digits as the value has, as the
  // results writer lays every amount, the digits fill exactly the picture's
  // last positions (rowsAsLaidOut): the picture is copied and the digits
  // written over its end, as laying them one by one would.
  if (picture.digitCount != 0 && digits.size() == groupedLength(picture.digitCount)) {
    std::memcpy(to, text.data(), kAmountWidth);
    std::memcpy(to + kAmountWidth - digits.size(), digits.data(), digits.size());
    return to + kAmountWidth;
  }
  std::size_t next = digits.size();
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    to[i] = !isDigitPosition(c) ? c : next > 0 ? digits[--next] : ' ';
  }
  if (next == 0) return to + text.size();

  // Too long for the picture: no digit is ever dropped.
  const bool currency = text.find('$') != std::string_view::npos;
  const std::size_t length = digits.size() + (currency ? 1 : 0);
  for (std::size_t blanks = length; blanks < kAmountWidth; ++blanks) *to++ = ' ';
  if (currency) *to++ = '$';
  for (const char c : digits) *to++ = c;
  return to;
}

}  // namespace edcalc
