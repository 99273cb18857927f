#include "output/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace edcalc {
namespace {

struct PictureCase {
  float value;
  const char* plain;
  const char* currency;
};

// What formatWithPicture writes, as a text.
std::string formatted(float value, std::string_view picture) {
  std::string text(std::max(picture.size(), kMaxAmountText), '\0');
  text.resize(static_cast<std::size_t>(formatWithPicture(value, picture, text.data()) - text.data()));
  return text;
}

std::string throughSelection(float value, PictureSet set) {
  std::string_view picture;
  selectPicture(value, set, picture);
  return formatted(value, picture);
}

TEST(Pictures, FitEveryDigitCountIntoTenCharacters) {
  const PictureCase cases[] = {
      {0.0f, "         0", "        $0"},         {9.0f, "         9", "        $9"},
      {10.0f, "        10", "       $10"},        {934.0f, "       934", "      $934"},
      {999.0f, "       999", "      $999"},       {1000.0f, "     1,000", "    $1,000"},
      {99999.0f, "    99,999", "   $99,999"},     {250000.0f, "   250,000", "  $250,000"},
      {999999.0f, "   999,999", "  $999,999"},    {1000000.0f, " 1,000,000", "$1,000,000"},
      {1234567.0f, " 1,234,567", "$1,234,567"},  {9999999.0f, " 9,999,999", "$9,999,999"},
  };
  for (const PictureCase& c : cases) {
    EXPECT_EQ(throughSelection(c.value, PictureSet::kPlain), c.plain) << c.value;
    EXPECT_EQ(throughSelection(c.value, PictureSet::kCurrency), c.currency) << c.value;
  }
}

TEST(Pictures, SelectPictureKeepsOnlyTheLatestMatchingChoice) {
  std::string_view picture;
  selectPicture(1234.0f, PictureSet::kPlain, picture);
  EXPECT_EQ(picture, "     #,###");
  selectPicture(12.0f, PictureSet::kCurrency, picture);
  EXPECT_EQ(picture, "       $##");
  // Eight digits match no row: the picture stays as it was.
  selectPicture(10000000.0f, PictureSet::kPlain, picture);
  EXPECT_EQ(picture, "       $##");
  selectPicture(12345678.0f, PictureSet::kPlain, picture);
  EXPECT_EQ(picture, "       $##");
}

TEST(Pictures, SelectPictureViewsTheTableAndKeepsItWhenNoneMatches) {
  std::string_view picture;
  selectPicture(250000.0f, PictureSet::kCurrency, picture);
  EXPECT_EQ(picture, "  $###,###");
  selectPicture(10000000.0f, PictureSet::kPlain, picture);
  EXPECT_EQ(picture, "  $###,###");
}

// Digit positions the digits and commas do not reach become blanks; they
// take the characters of the grouped digits as they come, whether "#" or
// ",".
TEST(Pictures, FormatWithPictureBlanksTheDigitPositionsLeftOver) {
  struct Case {
    float value;
    const char* picture;
    const char* text;
  };
  const Case cases[] = {
      {12.0f, " #,###,###", "        12"},
      {1234.0f, "$#,###,###", "$    1,234"},
      {0.0f, "   ###,###", "         0"},
      {12.0f, "#,#", " 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatted(c.value, c.picture), c.text) << c.value << c.picture;
}

// The layout worked out the plain way: grouped digits from the decimal
// text, laid into the digit positions from the right one by one.
std::string laidOut(std::uint32_t value, const std::string& picture) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  std::string text = picture;
  std::size_t next = grouped.size();
  for (std::size_t i = picture.size(); i-- > 0;) {
    if (picture[i] == '#' || picture[i] == ',') text[i] = next > 0 ? grouped[--next] : ' ';
  }
  if (next == 0) return text;
  const std::string wide = (picture.find('$') != std::string::npos ? "$" : "") + grouped;
  return std::string(wide.size() < 10 ? 10 - wide.size() : 0, ' ') + wide;
}

// Every amount at the edges of each digit count through every picture of
// both sets, its own and the others, and through pictures of no set (every
// value here is exactly a float).
TEST(Pictures, FormatWithPictureLaysEveryDigitCountThroughEveryPicture) {
  const char* pictures[] = {
      " #,###,###", "   ###,###", "    ##,###", "     #,###", "       ###", "        ##", "         #",
      "$#,###,###", "  $###,###", "   $##,###", "    $#,###", "      $###", "       $##", "        $#",
      "##########", "#-###-###", "", "$",
  };
  const std::uint32_t values[] = {0,      1,       9,       10,      99,       100,      999,     1000,
                                  9999,   10000,   99999,   100000,  999999,   1000000,  1234567, 9999999,
                                  10000000, 16777216, 123456792};
  for (const char* picture : pictures) {
    for (std::uint32_t value : values) {
      const auto amount = static_cast<float>(value);
      EXPECT_EQ(formatted(amount, picture), laidOut(value, picture)) << value << " through \"" << picture << '"';
      // A copy of a picture lays out as the picture itself.
      EXPECT_EQ(formatted(amount, std::string(picture)), laidOut(value, picture)) << value;
    }
  }
}

// An amount of more than seven digits through the widest picture of its
// set, as the results writer lays it, is written in full.
TEST(Pictures, FormatWithPictureWritesEveryDigitOfALongAmount) {
  EXPECT_EQ(formatted(12345678.0f, widestPicture(PictureSet::kPlain)), "12,345,678");
  EXPECT_EQ(formatted(12345678.0f, widestPicture(PictureSet::kCurrency)), "$12,345,678");
  EXPECT_EQ(formatted(1e9f, widestPicture(PictureSet::kPlain)), "1,000,000,000");
  EXPECT_EQ(formatted(10000000.0f, widestPicture(PictureSet::kCurrency)), "$10,000,000");
  EXPECT_EQ(throughSelection(5.0f, PictureSet::kCurrency), "        $5");
  // A picture too short for the amount never loses a digit.
  EXPECT_EQ(formatted(12345678.0f, "       ###"), "12,345,678");
  EXPECT_EQ(formatted(12345678.0f, "$#,###,###"), "$12,345,678");
  EXPECT_EQ(formatted(7.0f, ""), "         7");
}

}  // namespace
}  // namespace edcalc
