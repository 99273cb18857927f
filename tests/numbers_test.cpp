#include "runtime/numbers/numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace edcalc {
namespace {

struct NumberCase {
  const char* text;
  float value;
};

TEST(Numbers, ParseNumberReadsPlainDecimalsToTheNearestFloat) {
  const NumberCase cases[] = {
      {"0", 0.0f},
      {"12", 12.0f},
      {"12.5", 12.5f},
      {".5", 0.5f},
      {"12.", 12.0f},
      {"0.1", 0.1f},
      {"007", 7.0f},
      // Halfway between two floats: ties go to the even one.
      {"16777217", 16777216.0f},
      // Just above the midpoint between 1 and the next float. Rounded once
      // it is the next float; rounded through double it would land exactly
      // on the midpoint and then go down to 1.
      {"1.0000000596046447753906251", std::nextafter(1.0f, 2.0f)},
      {"340282346638528859811704183484516925440", 3.40282347e38f},
      // The longest whole numbers a float always holds exactly, and past
      // them, beyond 32 bits: 2^32 itself, and 99,999,999,999, between the
      // floats 99,999,997,952 and 100,000,006,144, nearer the first.
      {"9999999", 9999999.0f},
      {"0000100", 100.0f},
      {"4294967296", 4294967296.0f},
      {"99999999999", 99999997952.0f},
  };
  for (const NumberCase& c : cases) {
    const ParsedNumber parsed = parseNumber(c.text);
    EXPECT_EQ(parsed.problem, NumberProblem::kNone) << c.text;
    EXPECT_EQ(parsed.value, c.value) << c.text;
  }
}

// exact with a 1 put 31 places after its last digit: just above it.
std::string justAbove(std::string exact) {
  if (exact.find('.') == std::string::npos) exact += '.';
  return exact + std::string(30, '0') + "1";
}

// exact with its last digit, never a 0 here, one less and then 30 nines:
// just below it.
std::string justBelow(std::string exact) {
  --exact.back();
  if (exact.find('.') == std::string::npos) exact += '.';
  return exact + std::string(30, '9');
}

struct BitsCase {
  std::string text;
  std::uint32_t bits;
  NumberProblem problem = NumberProblem::kNone;
};

// The float nearest a whole number below 2^64, worked out in integers: its
// top 24 bits, rounded up when the bits below them are more than half of
// their last place, or exactly half with that last bit odd.
float nearestWholeFloat(std::uint64_t n) {
  const int shift = std::max(0, static_cast<int>(std::bit_width(n)) - 24);
  if (shift == 0) return static_cast<float>(n);
  std::uint64_t top = n >> shift;
  const std::uint64_t below = n & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (below > half || (below == half && (top & 1) != 0)) ++top;
  return std::ldexp(static_cast<float>(top), shift);
}

// Whole numbers of eight digits and more, the texts that go past the exact
// reading of seven digits: at each place from 2^25 to 2^63, the decision
// made by the bit just below the rounding bit, by the rounding bit alone
// (a tie, to the even neighbour), by the two together, and by the lowest
// bit beside a tie, on an even and an odd last kept bit and where rounding
// up carries into the next power of two.
TEST(Numbers, ParseNumberRoundsEveryWholeNumberOfEightDigitsOrMoreByTheBitsBesideTheRoundingBit) {
  EXPECT_EQ(parseNumber("33554435").value, 33554436.0f);
  EXPECT_EQ(parseNumber("33554434").value, 33554432.0f);
  EXPECT_EQ(parseNumber("33554438").value, 33554440.0f);
  for (int shift = 2; shift <= 40; ++shift) {
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    for (const std::uint64_t top : {std::uint64_t{1} << 23, (std::uint64_t{1} << 23) + 1, (std::uint64_t{1} << 24) - 1}) {
      for (const std::uint64_t below : {half >> 1, half - 1, half, half + 1, half + (half >> 1)}) {
        const std::uint64_t n = (top << shift) + below;
        const std::string text = std::to_string(n);
        ASSERT_GE(text.size(), 8u);
        const ParsedNumber parsed = parseNumber(text);
        EXPECT_EQ(parsed.problem, NumberProblem::kNone) << text;
        EXPECT_EQ(parsed.value, nearestWholeFloat(n)) << text;
        // A tie broken by a digit far past the point goes up.
        if (below == half) {
          EXPECT_EQ(parseNumber(text + ".00000000000000000001").value, nearestWholeFloat(n + 1)) << text;
        }
      }
    }
  }
}

TEST(Numbers, ParseNumberRoundsOnceToNearestEvenAtTheMidpointsBetweenFloats) {
  // Each midpoint M between two neighbouring floats written out exactly:
  // M itself goes to the neighbour with the even significand, a text just
  // above or below it to the nearer one, even where what puts it there is a
  // digit past the 120th significant one.
  const std::string oneUp = "1.000000059604644775390625";  // 1 + 2^-24: from 1 (even) to 1 + 2^-23
  const std::string threeUp = "1.000000178813934326171875";  // 1 + 3 * 2^-24: even above
  const std::string pastTwoTo24 = "16777219";                // 2^24 + 3: even above
  // 2^-150, half the smallest subnormal: 0 is the even neighbour.
  const std::string halfSmallest =
      "0.000000000000000000000000000000000000000000000700649232162408535461864791644958065640130970938257885878534"
      "141944895541342930300743319094181060791015625";
  // 3 * 2^-150, between the two smallest subnormals.
  const std::string subnormal =
      "0.000000000000000000000000000000000000000000002101947696487225606385594374934874196920392912814773657635602"
      "425834686624028790902229957282543182373046875";
  // (2^24 - 1) * 2^-150, between the largest subnormal and the smallest
  // normal float 2^-126.
  const std::string belowNormal =
      "0.000000000000000000000000000000000000011754942807573642917278829910357665133228589927589904276829631184250"
      "030649651730385585324256680905818939208984375";
  // 2^128 - 2^103, between the largest float and 2^128: the even neighbour
  // is beyond the range.
  const std::string pastLargest = "340282356779733661637539395458142568448";
  const BitsCase cases[] = {
      {oneUp, 0x3f800000},
      {justAbove(oneUp), 0x3f800001},
      {justBelow(oneUp), 0x3f800000},
      // The 1 as the 120th significant digit and as the 121st.
      {oneUp + std::string(120 - 1 - (oneUp.size() - 1), '0') + "1", 0x3f800001},
      {oneUp + std::string(121 - 1 - (oneUp.size() - 1), '0') + "1", 0x3f800001},
      {std::string(200, '0') + oneUp + std::string(3000, '0'), 0x3f800000},
      {threeUp, 0x3f800002},
      {justAbove(threeUp), 0x3f800002},
      {justBelow(threeUp), 0x3f800001},
      {pastTwoTo24, 0x4b800002},
      {justAbove(pastTwoTo24), 0x4b800002},
      {justBelow(pastTwoTo24), 0x4b800001},
      {halfSmallest, 0, NumberProblem::kTooSmall},
      {justAbove(halfSmallest), 0x00000001},
      {justBelow(halfSmallest), 0, NumberProblem::kTooSmall},
      {subnormal, 0x00000002},
      {justAbove(subnormal), 0x00000002},
      {justBelow(subnormal), 0x00000001},
      {belowNormal, 0x00800000},
      {justAbove(belowNormal), 0x00800000},
      {justBelow(belowNormal), 0x007fffff},
      {pastLargest, 0, NumberProblem::kTooLarge},
      {justAbove(pastLargest), 0, NumberProblem::kTooLarge},
      {justBelow(pastLargest), 0x7f7fffff},
      // Exact values with many digits: 2^-149 in full, and 12.5 with a 1 at
      // the 73rd decimal.
      {"0.00000000000000000000000000000000000000000000140129846432481707092372958328991613128026194187651577175706"
       "8283889791082685860601486638188362121582031250",
       0x00000001},
      {"12.5" + std::string(70, '0') + "1", 0x41480000},
      {"0.0000", 0},
      // 8e-46, the first digit at the 46th decimal place: above 2^-150.
      {"0.0000000000000000000000000000000000000000000008", 0x00000001},
      // Ordinary texts: up to seven digits over a power of ten from 10^-10 to
      // 10^10, and past either bound.
      {"0.3", 0x3e99999a},
      {"2.675", 0x402b3333},
      {"0.0000000001", 0x2edbe6ff},
      {"0.00000000001", 0x2d2febff},
      {"1234567.8", 0x4996b43e},
      // Eight digits, beyond what a float holds exactly: 16777217 as a float
      // is 16777216, and a tenth of that would round to 1677721.625.
      {"1677721.7", 0x49ccccce},
      {"9999999000", 0x501502f8},
      {"0.0000001234567", 0x34048f85},
  };
  for (const BitsCase& c : cases) {
    const ParsedNumber parsed = parseNumber(c.text);
    EXPECT_EQ(parsed.problem, c.problem) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(parsed.value), c.bits) << c.text;
  }
}

struct RefusedCase {
  const char* text;
  NumberProblem problem;
};

TEST(Numbers, ParseNumberRefusesAnythingButAPlainNumber) {
  const RefusedCase cases[] = {
      {"", NumberProblem::kEmpty},
      {"10,000", NumberProblem::kNotPlain},
      {"-5", NumberProblem::kNotPlain},
      {"+5", NumberProblem::kNotPlain},
      {"1e5", NumberProblem::kNotPlain},
      {"1.2.3", NumberProblem::kNotPlain},
      {".", NumberProblem::kNotPlain},
      {"12 5", NumberProblem::kNotPlain},
      {"0x10", NumberProblem::kNotPlain},
      {"inf", NumberProblem::kNotPlain},
      {"nan", NumberProblem::kNotPlain},
      {"1000000000000000000000000000000000000000", NumberProblem::kTooLarge},
      {"0.00000000000000000000000000000000000000000000001", NumberProblem::kTooSmall},
  };
  for (const RefusedCase& c : cases) EXPECT_EQ(parseNumber(c.text).problem, c.problem) << '"' << c.text << '"';
}

TEST(Numbers, RoundWholeAddsOneHalfInItsOwnPrecision) {
  EXPECT_EQ(roundWhole(0.5f), 1.0f);
  EXPECT_EQ(roundWhole(2.5f), 3.0f);
  EXPECT_EQ(roundWhole(1.4999999f), 1.0f);
  EXPECT_EQ(roundWhole(11024.998f), 11025.0f);
  // The largest float below one half: adding 0.5 in float rounds up to 1.
  EXPECT_EQ(roundWhole(0.49999997f), 1.0f);
  // The same in double, where the sum rounds up as well.
  EXPECT_EQ(roundWhole(0.49999999999999994), 1.0);
  EXPECT_EQ(roundWhole(11024.998046875), 11025.0);
}

TEST(Numbers, RoundWholeRoundsTheSumOfAnOddWholeNumberAndOneHalf) {
  // From 2^23 up a float holds no halves: an odd whole x plus 0.5 is a tie
  // that goes to the even neighbour, so x becomes x + 1. Rounding x itself
  // to the nearest whole number (round, nearbyint, lround) would keep it.
  EXPECT_EQ(roundWhole(8388609.0f), 8388610.0f);
  EXPECT_EQ(roundWhole(8388611.0f), 8388612.0f);
  EXPECT_EQ(roundWhole(8388610.0f), 8388610.0f);
  EXPECT_EQ(roundWhole(16777215.0f), 16777216.0f);
  // The same in double from 2^52 up.
  EXPECT_EQ(roundWhole(4503599627370497.0), 4503599627370498.0);
  EXPECT_EQ(roundWhole(4503599627370499.0), 4503599627370500.0);
  EXPECT_EQ(roundWhole(4503599627370498.0), 4503599627370498.0);
}

TEST(Numbers, PlainTextGivesABlankAndTheDigits) {
  EXPECT_EQ(plainText(7.0f), " 7");
  EXPECT_EQ(plainText(1985.0f), " 1985");
  EXPECT_EQ(plainText(0.0f), " 0");
  EXPECT_EQ(plainText(9999999.0f), " 9999999");
  EXPECT_EQ(plainText(12345678.0f), " 12345678");
  EXPECT_EQ(plainText(1e10f), " 10000000000");
  EXPECT_EQ(plainText(2030.5f), " 2030.5");
  EXPECT_EQ(plainText(-5.0f), "-5");
}

// The grouped digits of the integer part, and the plain text's length,
// which counts a fraction's characters too.
TEST(Numbers, DigitTextGroupsTheDigitsAndMeasuresThePlainText) {
  const struct {
    float value;
    const char* grouped;
    std::size_t plainLength;
  } cases[] = {
      {0.0f, "0", 2},
      {999.0f, "999", 4},
      {1000.0f, "1,000", 5},
      {1234567.0f, "1,234,567", 8},
      {12345678.0f, "12,345,678", 9},
      {4294967295.0f, "4,294,967,296", 11},
      {1e20f, "100,000,002,004,087,734,272", 22},
      {2.5f, "2", 4},
      {2030.5f, "2,030", 7},
      {-1234.0f, "-1,234", 5},
  };
  for (const auto& c : cases) {
    const DigitText text = digitText(c.value);
    EXPECT_EQ(text.grouped(), c.grouped) << c.value;
    EXPECT_EQ(text.plainLength, static_cast<int>(c.plainLength)) << c.value;
    EXPECT_EQ(static_cast<std::size_t>(text.plainLength), plainText(c.value).size()) << c.value;
  }
}

}  // namespace
}  // namespace edcalc
