#include "output/pictures.h"

#include <algorithm>

#include "runtime/numbers.h"

namespace edcalc {

namespace {

struct PictureRow {
  float digitCount;
  const char* plain;
  const char* currency;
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

bool isDigitPosition(char c) { return c == '#' || c == ','; }

std::string wideText(const std::string& digits, PictureSet set) {
  const std::size_t length = digits.size() + (set == PictureSet::kCurrency ? 1 : 0);
  std::string text(length < kAmountWidth ? kAmountWidth - length : 0, ' ');
  if (set == PictureSet::kCurrency) text += '$';
  text += digits;
  return text;
}

}  // namespace

void selectPicture(float value, PictureSet set, std::string& picture) {
  const std::string text = plainText(value);
  const float digitCount = static_cast<float>(text.size() - 1);
  for (const PictureRow& row : kPictures) {
    if (digitCount == row.digitCount) {
      picture = set == PictureSet::kPlain ? row.plain : row.currency;
      return;
    }
  }
}

std::string formatWithPicture(float value, std::string_view picture) {
  const std::string digits = groupedDigits(value);
  const auto positions = static_cast<std::size_t>(std::count_if(picture.begin(), picture.end(), isDigitPosition));
  if (digits.size() > positions) {
    const bool currency = picture.find('$') != std::string_view::npos;
    return wideText(digits, currency ? PictureSet::kCurrency : PictureSet::kPlain);
  }
  std::string text(picture);
  std::size_t next = digits.size();
  for (std::size_t i = text.size(); i-- > 0;) {
    if (!isDigitPosition(text[i])) continue;
    text[i] = next > 0 ? digits[--next] : ' ';
  }
  return text;
}

std::string formatWide(float value, PictureSet set) { return wideText(groupedDigits(value), set); }

}  // namespace edcalc
