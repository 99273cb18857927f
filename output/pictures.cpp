#include "output/pictures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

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

// The most digits a picture holds: the row of n digits is row kMostDigits - n.
constexpr int kMostDigits = 7;

constexpr bool isDigitPosition(char c) { return c == '#' || c == ','; }

// Characters of n digits grouped by commas.
constexpr std::size_t groupedLength(int n) {
  const auto digits = static_cast<std::size_t>(n);
  return digits + (digits - 1) / 3;
}

// True when each row is in its place and its pictures are kAmountWidth
// characters whose digit positions are exactly the last groupedLength of its
// digit count: the grouped digits of an amount of that many digits then
// overwrite the end of a copy of the picture.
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
static_assert(rowsAsLaidOut(), "each picture holds the grouped digits of its row's digit count, at its end");

const std::string_view& pictureOf(const PictureRow& row, PictureSet set) {
  return set == PictureSet::kPlain ? row.plain : row.currency;
}

// True, with *whole set, for a whole value from 0 to 2^32 - 1: it survives
// the trip through a 32-bit integer.
bool isWhole32(float value, std::uint32_t* whole) {
  if (!(value >= 0.0f && value < 4294967296.0f)) return false;
  *whole = static_cast<std::uint32_t>(value);
  return static_cast<float>(*whole) == value;
}

// True, with *whole set, for a whole value from 0 to 9,999,999, an amount a
// picture holds: its plain text is a blank and its digits.
bool isPictureAmount(float value, std::uint32_t* whole) { return value < kFirstWideAmount && isWhole32(value, whole); }

// The number of decimal digits of whole.
int decimalDigits(std::uint32_t whole) {
  int digits = 1;
  for (std::uint64_t power = 10; power <= whole; power *= 10) ++digits;
  return digits;
}

// The three digits of each number from 0 to 999 ("007" for 7).
struct DigitGroups {
  char digits[1000][3];
};

constexpr DigitGroups makeDigitGroups() {
  DigitGroups groups{};
  for (int n = 0; n < 1000; ++n) {
    groups.digits[n][0] = static_cast<char>('0' + n / 100);
    groups.digits[n][1] = static_cast<char>('0' + n / 10 % 10);
    groups.digits[n][2] = static_cast<char>('0' + n % 10);
  }
  return groups;
}

constexpr DigitGroups kDigitGroups = makeDigitGroups();

// The decimal digits of whole, a comma between groups of three, written
// backwards so that they end at end; returns where they begin. The groups
// below the leading one are taken whole from kDigitGroups.
char* putGroupedDigits(std::uint32_t whole, char* end) {
  while (whole >= 1000) {
    end -= 3;
    std::memcpy(end, kDigitGroups.digits[whole % 1000], 3);
    *--end = ',';
    whole /= 1000;
  }
  do {
    *--end = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  return end;
}

// The picture of set for value's number of digits, or none.
const std::string_view* pictureFor(float value, PictureSet set) {
  // The plain text of a whole value below 2^32 is a blank and its digits:
  // an amount a picture holds has its row in the place of its digit count,
  // and from ten million up no row has as many digits.
  std::uint32_t whole = 0;
  if (isWhole32(value, &whole)) {
    if (whole >= static_cast<std::uint32_t>(kFirstWideAmount)) return nullptr;
    return &pictureOf(kPictures[kMostDigits - decimalDigits(whole)], set);
  }
  const float digitCount = static_cast<float>(plainTextLength(value) - 1);
  for (const PictureRow& row : kPictures) {
    if (digitCount == row.digitCount) return &pictureOf(row, set);
  }
  return nullptr;
}

// Lays whole into picture at to in one pass from the right: its digits, a
// comma between groups of three, into the digit positions as they come,
// blanks into those left over, every other character copied. False when
// digits are left over: the picture is too short for whole.
bool layWhole(std::uint32_t whole, std::string_view picture, char* to) {
  bool digitsLeft = true;
  int inGroup = 0;
  for (std::size_t i = picture.size(); i-- > 0;) {
    char c = picture[i];
    if (isDigitPosition(c)) {
      if (!digitsLeft) {
        c = ' ';
      } else if (inGroup == 3) {
        c = ',';
        inGroup = 0;
      } else {
        c = static_cast<char>('0' + whole % 10);
        whole /= 10;
        ++inGroup;
        digitsLeft = whole != 0;
      }
    }
    to[i] = c;
  }
  return !digitsLeft;
}

// The same for any other value, from its grouped digits.
bool layGroupedDigits(std::string_view digits, std::string_view picture, char* to) {
  std::size_t next = digits.size();
  for (std::size_t i = picture.size(); i-- > 0;) {
    const char c = picture[i];
    to[i] = !isDigitPosition(c) ? c : next > 0 ? digits[--next] : ' ';
  }
  return next == 0;
}

char* putWideText(std::string_view digits, PictureSet set, char* to) {
  const std::size_t length = digits.size() + (set == PictureSet::kCurrency ? 1 : 0);
  for (std::size_t blanks = length; blanks < kAmountWidth; ++blanks) *to++ = ' ';
  if (set == PictureSet::kCurrency) *to++ = '$';
  for (char c : digits) *to++ = c;
  return to;
}

// True when picture is one of row's two.
bool isPictureOf(std::string_view picture, const PictureRow& row) {
  return picture.size() == kAmountWidth && (std::memcmp(picture.data(), row.plain.data(), kAmountWidth) == 0 ||
                                            std::memcmp(picture.data(), row.currency.data(), kAmountWidth) == 0);
}

// putWithPicture through any picture: walked from the right.
char* putThroughAnyPicture(float value, std::string_view picture, char* to) {
  // Whole amounts below 2^32 have their digits found as they are laid.
  std::uint32_t whole = 0;
  const bool fits = isWhole32(value, &whole) ? layWhole(whole, picture, to)
                                              : layGroupedDigits(groupedDigitText(value).view(), picture, to);
  if (fits) return to + picture.size();
  // The picture is too short: the amount is written in full instead.
  const bool currency = picture.find('$') != std::string_view::npos;
  return putWide(value, currency ? PictureSet::kCurrency : PictureSet::kPlain, to);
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
  // Through the picture of its own digit count, as the results writer lays
  // every amount, the grouped digits fill the end of the picture exactly.
  std::uint32_t whole = 0;
  if (isPictureAmount(value, &whole) && isPictureOf(picture, kPictures[kMostDigits - decimalDigits(whole)])) {
    std::memcpy(to, picture.data(), kAmountWidth);
    putGroupedDigits(whole, to + kAmountWidth);
    return to + kAmountWidth;
  }
  return putThroughAnyPicture(value, picture, to);
}

std::string formatWide(float value, PictureSet set) {
  char text[kMaxWideAmount];
  return std::string(text, putWide(value, set, text));
}

char* putWide(float value, PictureSet set, char* to) {
  std::uint32_t whole = 0;
  if (!isWhole32(value, &whole)) return putWideText(groupedDigitText(value).view(), set, to);
  // Below 2^32 the length is known from the digit count, and the digits
  // are written straight into place.
  const std::size_t length = groupedLength(decimalDigits(whole)) + (set == PictureSet::kCurrency ? 1 : 0);
  for (std::size_t blanks = length; blanks < kAmountWidth; ++blanks) *to++ = ' ';
  if (set == PictureSet::kCurrency) *to++ = '$';
  char* const end = to + (set == PictureSet::kCurrency ? length - 1 : length);
  putGroupedDigits(whole, end);
  return end;
}

}  // namespace edcalc
