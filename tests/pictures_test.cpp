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
std::string formatted(float value, const Picture& picture) {
  std::string text(std::max(picture.text.size(), kMaxAmountText), '\0');
  text.resize(static_cast<std::size_t>(formatWithPicture(digitText(value), picture, text.data()) - text.data()));
  return text;
}

// The same through a text that is no picture of the table.
std::string formatted(float value, std::string_view picture) { return formatted(value, pictureOf(picture)); }

// The picture selectPicture chooses for value, from an empty one.
Picture selected(float value, PictureSet set) {
  Picture picture;
  selectPicture(digitText(value), set, picture);
  return picture;
}

std::string throughSelection(float value, PictureSet set) { return formatted(value, selected(value, set)); }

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
  Picture picture;
  selectPicture(digitText(1234.0f), PictureSet::kPlain, picture);
  EXPECT_EQ(picture.text, "     #,###");
  selectPicture(digitText(12.0f), PictureSet::kCurrency, picture);
  EXPECT_EQ(picture.text, "       $##");
  // Eight digits match no row: the picture stays as it was.
  selectPicture(digitText(10000000.0f), PictureSet::kPlain, picture);
  EXPECT_EQ(picture.text, "       $##");
  selectPicture(digitText(12345678.0f), PictureSet::kPlain, picture);
  EXPECT_EQ(picture.text, "       $##");
}

// The choice rests on the plain text's length alone, whole or not: 2.5 is
// " 2.5", three characters after the blank.
TEST(Pictures, SelectPictureChoosesByThePlainTextsLength) {
  EXPECT_EQ(selected(2.5f, PictureSet::kPlain).text, "       ###");
  EXPECT_EQ(selected(123.25f, PictureSet::kCurrency).text, "  $###,###");
  EXPECT_EQ(selected(-12.0f, PictureSet::kPlain).text, "        ##");
  EXPECT_EQ(selected(0.0f, PictureSet::kPlain).text, "         #");
  EXPECT_EQ(selected(1234.5625f, PictureSet::kPlain).text, "");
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
    }
  }
  // The table's own pictures, as selections give them, lay out as their
  // texts do, whatever the amount's digit count.
  for (const PictureSet set : {PictureSet::kPlain, PictureSet::kCurrency}) {
    for (float first = 1.0f; first <= 1e6f; first *= 10.0f) {
      const Picture picture = selected(first, set);
      for (std::uint32_t value : values) {
        EXPECT_EQ(formatted(static_cast<float>(value), picture), laidOut(value, std::string(picture.text)))
            << value << " through \"" << picture.text << '"';
      }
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
  // Grouped past 2^32 and 2^64 and with a sign, whose "-" never has a
  // comma after it.
  EXPECT_EQ(formatted(4294967296.0f, widestPicture(PictureSet::kPlain)), "4,294,967,296");
  EXPECT_EQ(formatted(1e20f, widestPicture(PictureSet::kCurrency)), "$100,000,002,004,087,734,272");
  EXPECT_EQ(formatted(-123456.0f, widestPicture(PictureSet::kPlain)), "  -123,456");
  EXPECT_EQ(formatted(-1234567.0f, "       ###"), "-1,234,567");
  EXPECT_EQ(formatted(-12.0f, "        ##"), "       -12");
}

}  // namespace
}  // namespace edcalc
