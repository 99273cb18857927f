#include "output/pictures.h"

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

}  // namespace

void selectPicture(float value, PictureSet set, std::string_view& picture) {
  const float digitCount = static_cast<float>(plainTextLength(value) - 1);
  for (const PictureRow& row : kPictures) {
    if (digitCount == row.digitCount) {
      picture = pictureOf(row, set);
      return;
    }
  }
}

std::string_view widestPicture(PictureSet set) { return pictureOf(kPictures[0], set); }

char* formatWithPicture(float value, std::string_view picture, char* to) {
  const GroupedDigitText grouped = groupedDigitText(value);
  const std::string_view digits = grouped.view();
  std::size_t next = digits.size();
  for (std::size_t i = picture.size(); i-- > 0;) {
    const char c = picture[i];
    to[i] = !isDigitPosition(c) ? c : next > 0 ? digits[--next] : ' ';
  }
  if (next == 0) return to + picture.size();

  // Too long for the picture: no digit is ever dropped.
  const bool currency = picture.find('$') != std::string_view::npos;
  const std::size_t length = digits.size() + (currency ? 1 : 0);
  for (std::size_t blanks = length; blanks < kAmountWidth; ++blanks) *to++ = ' ';
  if (currency) *to++ = '$';
  for (const char c : digits) *to++ = c;
  return to;
}

}  // namespace edcalc
