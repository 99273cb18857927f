#include "output/pictures.h"

#include <algorithm>

#include "runtime/numbers.h"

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

// The picture of set for value's number of digits, or none.
const std::string_view* pictureFor(float value, PictureSet set) {
  const float digitCount = static_cast<float>(plainTextLength(value) - 1);
  for (const PictureRow& row : kPictures) {
    if (digitCount == row.digitCount) return set == PictureSet::kPlain ? &row.plain : &row.currency;
  }
  return nullptr;
}

bool isDigitPosition(char c) { return c == '#' || c == ','; }

char* putWideText(std::string_view digits, PictureSet set, char* to) {
  const std::size_t length = digits.size() + (set == PictureSet::kCurrency ? 1 : 0);
  for (std::size_t blanks = length; blanks < kAmountWidth; ++blanks) *to++ = ' ';
  if (set == PictureSet::kCurrency) *to++ = '$';
  for (char c : digits) *to++ = c;
  return to;
}

}  // namespace

void selectPicture(float value, PictureSet set, std::string& picture) {
  if (const std::string_view* chosen = pictureFor(value, set)) picture = *chosen;
}

void selectPicture(float value, PictureSet set, std::string_view& picture) {
  if (const std::string_view* chosen = pictureFor(value, set)) picture = *chosen;
}

std::string formatWithPicture(float value, std::string_view picture) {
  std::string text(std::max(picture.size(), kMaxWideAmount), ' ');
  text.resize(static_cast<std::size_t>(putWithPicture(value, picture, text.data()) - text.data()));
  return text;
}

char* putWithPicture(float value, std::string_view picture, char* to) {
  const GroupedDigitText grouped = groupedDigitText(value);
  const std::string_view digits = grouped.view();
  // The picture is copied from the right, its digit positions filled with
  // the digits or, once they run out, blanks. Digits left over mean the
  // picture is too short: the amount is written in full instead.
  std::size_t next = digits.size();
  for (std::size_t i = picture.size(); i-- > 0;) {
    const char c = picture[i];
    to[i] = !isDigitPosition(c) ? c : next > 0 ? digits[--next] : ' ';
  }
  if (next > 0) {
    const bool currency = picture.find('$') != std::string_view::npos;
    return putWideText(digits, currency ? PictureSet::kCurrency : PictureSet::kPlain, to);
  }
  return to + picture.size();
}

std::string formatWide(float value, PictureSet set) {
  char text[kMaxWideAmount];
  return std::string(text, putWide(value, set, text));
}

char* putWide(float value, PictureSet set, char* to) { return putWideText(groupedDigitText(value).view(), set, to); }

}  // namespace edcalc
