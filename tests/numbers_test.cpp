#include "runtime/numbers/numbers.h"

#include <gtest/gtest.h>

#include <cmath>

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

TEST(Numbers, GroupedDigitsPutsACommaBetweenGroupsOfThree) {
  EXPECT_EQ(std::string(groupedDigitText(0.0f).view()), "0");
  EXPECT_EQ(std::string(groupedDigitText(999.0f).view()), "999");
  EXPECT_EQ(std::string(groupedDigitText(1000.0f).view()), "1,000");
  EXPECT_EQ(std::string(groupedDigitText(1234567.0f).view()), "1,234,567");
  EXPECT_EQ(std::string(groupedDigitText(12345678.0f).view()), "12,345,678");
}

}  // namespace
}  // namespace edcalc
