// The power against a reference of its own: exact integer arithmetic for
// whole exponents, and for the one-twelfth exponent an exact comparison of
// each candidate's midpoints through y^12 = x * x^(2^-25). Every base a valid
// plan can produce is checked with every exponent, then random bases and the
// hard cases: results near a midpoint, ties, overflow and subnormals.
#include "runtime/numbers/power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "calc/plan.h"
#include "calc/costs.h"
#include "runtime/numbers/numbers.h"

namespace edcalc {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// An unbounded non-negative integer, 32-bit words, least significant first.
using Natural = std::vector<std::uint32_t>;

void trim(Natural& n) {
  while (!n.empty() && n.back() == 0) n.pop_back();
}

Natural naturalOf(std::uint64_t value) {
  Natural n = {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
  trim(n);
  return n;
}

Natural times(const Natural& a, std::uint32_t factor) {
  Natural product;
  std::uint64_t carry = 0;
  for (std::uint32_t word : a) {
    carry += static_cast<std::uint64_t>(word) * factor;
    product.push_back(static_cast<std::uint32_t>(carry));
    carry >>= 32;
  }
  product.push_back(static_cast<std::uint32_t>(carry));
  trim(product);
  return product;
}

Natural shifted(const Natural& a, int bits) {
  if (a.empty()) return a;
  Natural out(static_cast<std::size_t>(bits / 32), 0);
  std::uint32_t carry = 0;
  const int rest = bits % 32;
  for (std::uint32_t word : a) {
    out.push_back(rest == 0 ? word : (word << rest) | carry);
    carry = rest == 0 ? 0 : word >> (32 - rest);
  }
  out.push_back(carry);
  trim(out);
  return out;
}

int compareNaturals(const Natural& a, const Natural& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// a - b for a >= b.
Natural minus(const Natural& a, const Natural& b) {
  Natural d;
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t subtrahend = (i < b.size() ? b[i] : 0) + borrow;
    const std::uint64_t word = a[i];
    borrow = word < subtrahend ? 1 : 0;
    d.push_back(static_cast<std::uint32_t>(word + (borrow << 32) - subtrahend));
  }
  trim(d);
  return d;
}

double toDouble(const Natural& n) {
  double value = 0.0;
  for (std::size_t i = n.size(); i-- > 0;) value = value * 4294967296.0 + static_cast<double>(n[i]);
  return value;
}

// An exact binary number: mantissa * 2^exponent.
struct Dyadic {
  Natural mantissa;
  int exponent = 0;
};

Dyadic dyadicOf(double positive) {
  int exponent = 0;
  const double fraction = std::frexp(positive, &exponent);
  return {naturalOf(static_cast<std::uint64_t>(std::ldexp(fraction, 53))), exponent - 53};
}

// a and b brought to one exponent, in place.
void align(Dyadic& a, Dyadic& b) {
  const int common = std::min(a.exponent, b.exponent);
  a.mantissa = shifted(a.mantissa, a.exponent - common);
  b.mantissa = shifted(b.mantissa, b.exponent - common);
  a.exponent = b.exponent = common;
}

// Where a value lies against a midpoint between two floats.
enum class Side { kBelow, kAt, kAbove, kUndecided };

Side sideOf(int comparison) {
  if (comparison == 0) return Side::kAt;
  return comparison < 0 ? Side::kBelow : Side::kAbove;
}

// The midpoint between a non-negative float and the next one up; past the
// largest float, where rounding goes to infinity.
double midpointAbove(float c) {
  if (c == std::numeric_limits<float>::max()) return static_cast<double>(c) + 0x1p103;
  return (static_cast<double>(c) + static_cast<double>(std::nextafter(c, kInfinity))) * 0.5;
}

bool isEven(float c) { return (std::bit_cast<std::uint32_t>(c) & 1u) == 0; }

// The float nearest a positive value that is known only through where it
// lies against midpoints, walking from a guess; NaN when a comparison
// cannot decide.
float nearestFloat(float guess, const std::function<Side(double)>& against) {
  float c = guess;
  for (int step = 0; step < 64; ++step) {
    if (c > 0.0f) {
      const float below = std::nextafter(c, 0.0f);
      const Side side = against(midpointAbove(below));
      if (side == Side::kUndecided) return kNan;
      if (side == Side::kBelow) {
        c = below;
        continue;
      }
      if (side == Side::kAt) return isEven(c) ? c : below;
    }
    if (c < kInfinity) {
      const float above = std::nextafter(c, kInfinity);
      const Side side = against(midpointAbove(c));
      if (side == Side::kUndecided) return kNan;
      if (side == Side::kAbove) {
        c = above;
        continue;
      }
      if (side == Side::kAt) return isEven(c) ? c : above;
    }
    return c;
  }
  return kNan;
}

// A first guess for a positive double result, clamped to the floats.
float guessOf(double value) {
  if (!(value <= static_cast<double>(std::numeric_limits<float>::max()))) return kInfinity;
  return static_cast<float>(value);
}

// x as significand * 2^exponent, the significand a whole number below 2^24.
Dyadic dyadicOf(float positive) {
  int exponent = 0;
  const double fraction = std::frexp(static_cast<double>(positive), &exponent);
  return {naturalOf(static_cast<std::uint64_t>(std::ldexp(fraction, 24))), exponent - 24};
}

// x^n for x positive and finite, from the exact value x^n = m^n 2^(e n).
float referenceWhole(float x, int n) {
  const Dyadic base = dyadicOf(x);
  Dyadic exact{naturalOf(1), base.exponent * n};
  const auto factor = static_cast<std::uint32_t>(toDouble(base.mantissa));
  for (int i = 0; i < n; ++i) exact.mantissa = times(exact.mantissa, factor);
  return nearestFloat(guessOf(std::pow(static_cast<double>(x), n)), [&](double midpoint) {
    Dyadic value = exact;
    Dyadic m = dyadicOf(midpoint);
    align(value, m);
    return sideOf(compareNaturals(value.mantissa, m.mantissa));
  });
}

// x^kOneTwelfth for x positive and finite. With e = kOneTwelfth, 12e is
// exactly 1 + 2^-25, so y = x^e lies above a midpoint m exactly when
// expm1(ln(x) / 2^25) > m^12 / x - 1. The right side is formed from exact
// integers and rounded a few times; the left side is at most 3.1e-6 and the
// library's log and expm1 give it within 2^-47 of itself (an allowance 2^5
// times wider than their usual error). A difference smaller than 2^-46 of
// the two sides is left undecided, and the test fails.
float referenceTwelfth(float x) {
  const double l = std::ldexp(std::log(static_cast<double>(x)), -25);
  const double expm1 = std::expm1(l);
  const auto against = [&](double midpoint) {
    int exponent = 0;
    const double fraction = std::frexp(midpoint, &exponent);
    // A midpoint between two floats has at most 25 significant bits.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    if ((mantissa & ((std::uint64_t{1} << 28) - 1)) != 0) return Side::kUndecided;
    const auto factor = static_cast<std::uint32_t>(mantissa >> 28);
    Dyadic twelfth{naturalOf(1), 12 * (exponent - 25)};
    for (int i = 0; i < 12; ++i) twelfth.mantissa = times(twelfth.mantissa, factor);
    Dyadic base = dyadicOf(x);
    align(twelfth, base);
    const int order = compareNaturals(twelfth.mantissa, base.mantissa);
    const Natural gap =
        order >= 0 ? minus(twelfth.mantissa, base.mantissa) : minus(base.mantissa, twelfth.mantissa);
    const double rho = (order >= 0 ? 1.0 : -1.0) * (toDouble(gap) / toDouble(base.mantissa));
    const double margin = 0x1p-46 * (std::fabs(expm1) + std::fabs(rho)) + 0x1p-100;
    if (std::fabs(expm1 - rho) <= margin) return Side::kUndecided;
    return expm1 > rho ? Side::kAbove : Side::kBelow;
  };
  return nearestFloat(guessOf(std::pow(static_cast<double>(x), static_cast<double>(kOneTwelfth))), against);
}

std::string hex(float x) {
  char text[32];
  char* const end = std::to_chars(text, text + sizeof text, x, std::chars_format::hex).ptr;
  return std::string(text, end);
}

// Same float, bit for bit (so -0 differs from +0); any NaN matches any NaN.
::testing::AssertionResult sameFloat(float got, float want) {
  if (std::isnan(got) && std::isnan(want)) return ::testing::AssertionSuccess();
  if (std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << hex(got) << ", want " << hex(want);
}

// Every text lines 6 and 7 accept: one to three characters, digits with at
// most one point, at least one digit.
std::vector<std::string> everyRateText() {
  const std::string alphabet = "0123456789.";
  std::vector<std::string> texts;
  std::function<void(const std::string&)> extend = [&](const std::string& text) {
    if (!text.empty() && std::count(text.begin(), text.end(), '.') < static_cast<std::ptrdiff_t>(text.size())) {
      texts.push_back(text);
    }
    if (text.size() == 3) return;
    for (char c : alphabet) {
      if (c == '.' && text.find('.') != std::string::npos) continue;
      extend(text + c);
    }
  };
  extend("");
  return texts;
}

// Every base a valid plan raises to a power: 1 + rate for the growth and
// the discount, and v = 1 / (1 + rate) for the saving, as the plan's own
// reading and scaling make them.
std::vector<float> everyPlanBase() {
  std::set<float> rates;
  std::set<float> bases;
  for (const std::string& text : everyRateText()) {
    const ParsedNumber parsed = parseNumber(text);
    EXPECT_EQ(parsed.problem, NumberProblem::kNone) << text;
    PlanInput plan;
    plan.returnRate = parsed.value;
    plan.inflationRate = parsed.value;
    scaleRates(plan);
    rates.insert(plan.returnRate);
    bases.insert(plan.inflationRate + 1.0f);
    bases.insert(plan.returnRate + 1.0f);
    bases.insert(1.0f / (plan.returnRate + 1.0f));
  }
  // "0", "00", "0.0", ... give one rate; 1,180 distinct rates in all.
  EXPECT_EQ(rates.size(), 1180u);
  return {bases.begin(), bases.end()};
}

TEST(Power, RaisesEveryPlanBaseToEveryWholeExponentExactly) {
  for (float base : everyPlanBase()) {
    for (int n = 0; n < kPeriodCount; ++n) {
      EXPECT_TRUE(sameFloat(power(base, static_cast<float>(n)), referenceWhole(base, n)))
          << hex(base) << " ^ " << n;
    }
  }
}

TEST(Power, TakesTheTwelfthOfEveryPlanBaseCorrectlyRounded) {
  for (float base : everyPlanBase()) {
    const float want = referenceTwelfth(base);
    ASSERT_FALSE(std::isnan(want)) << "the reference cannot decide " << hex(base);
    EXPECT_TRUE(sameFloat(power(base, kOneTwelfth), want)) << hex(base) << " ^ (1/12)";
  }
}

TEST(Power, AgreesWithTheReferenceOnRandomBases) {
  // A fixed seed, so that a failure can be run again.
  std::mt19937 random(20261222);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  // Any positive finite float, and the bases near 1 that plans use.
  std::uniform_int_distribution<std::uint32_t> anyFloat(1, 0x7F7FFFFF);
  std::uniform_int_distribution<std::uint32_t> nearOne(std::bit_cast<std::uint32_t>(0.5f),
                                                       std::bit_cast<std::uint32_t>(2.0f));
  std::uniform_int_distribution<int> wholeExponent(0, kLargestWholeExponent);
  for (int i = 0; i < 20000; ++i) {
    const float base = std::bit_cast<float>(i % 2 == 0 ? anyFloat(random) : nearOne(random));
    const int n = wholeExponent(random);
    EXPECT_TRUE(sameFloat(power(base, static_cast<float>(n)), referenceWhole(base, n))) << hex(base) << " ^ " << n;
    const float want = referenceTwelfth(base);
    ASSERT_FALSE(std::isnan(want)) << "the reference cannot decide " << hex(base);
    EXPECT_TRUE(sameFloat(power(base, kOneTwelfth), want)) << hex(base) << " ^ (1/12)";
  }
}

struct PowerCase {
  const char* what;
  float base;
  float exponent;
  float result;  // worked out exactly with rational arithmetic, apart
};

TEST(Power, DecidesTheHardCases) {
  const PowerCase cases[] = {
      // Plan bases where glibc's powf is one unit off.
      {"growth 15.36 % over 15 years", 0x1.03d70ap+0f, 15.0f, 0x1.400f3p+0f},
      {"growth 166.0 % over 3 years", 0x1.2a7efap+0f, 3.0f, 0x1.95d27p+0f},
      // x^(1/12) 3.1e-17 of itself below a midpoint: a double power
      // narrowed to float rounds up, wrongly.
      {"twelfth just below a midpoint", 0x1.7a2a5ap-109f, kOneTwelfth, 0x1.f33beap-10f},
      // Plan-range bases whose twelfth lies within 2^-46 of a midpoint, so
      // that only the exact comparison decides.
      {"twelfth decided exactly, below 1", 0x1.0a31d8p-1f, kOneTwelfth, 0x1.e4d6cp-1f},
      {"twelfth decided exactly, near 1", 0x1.00000cp+0f, kOneTwelfth, 1.0f},
      {"twelfth decided exactly, above 1", 0x1.c62988p+0f, kOneTwelfth, 0x1.0c86d8p+0f},
      // Whole powers within 2^-52 of a midpoint, each side of it: the only
      // two among all 24-bit significands and exponents up to 64.
      {"just above a midpoint", 0x1.5b548ep+0f, 33.0f, 0x1.7079dp+14f},
      {"just below a midpoint", 0x1.9c577ap+0f, 60.0f, 0x1.32efa4p+41f},
      // Midpoints themselves: ties go to the even neighbour, up for
      // 1.375^7 = 19487171 / 2^21 and down for (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24.
      {"a midpoint, the even neighbour above", 1.375f, 7.0f, 0x1.2959c4p+3f},
      {"a midpoint, the even neighbour below", 0x1.001p+0f, 2.0f, 0x1.002p+0f},
      {"the largest float", std::numeric_limits<float>::max(), 1.0f, std::numeric_limits<float>::max()},
      {"just below the largest float", 0x1.fffffep+63f, 2.0f, 0x1.fffffcp+127f},
      {"overflow", 0x1p+64f, 2.0f, kInfinity},
      {"1.5^64, 102 bits rounded to 24", 1.5f, 64.0f, 0x1.5ab6a6p+37f},
      {"2^-150 is halfway to the least subnormal: even", 0x1p-75f, 2.0f, 0.0f},
      {"just above halfway to the least subnormal", 0x1.000002p-75f, 2.0f, 0x1p-149f},
      {"a subnormal result rounded up", 0x1.8p-50f, 3.0f, 0x1p-148f},
      // In the top subnormal binade, [2^-127, 2^-126), a float has 23
      // significant bits: rounded once at 2^-149 the square gives bits
      // 0x007e5adf; rounded at 2^-150 first, as 24 bits would be, and then
      // again, 0x007e5ade.
      {"the top subnormal binade, rounded once", 0x1.fcb304p-64f, 2.0f, 0x0.fcb5bep-126f},
      {"2^128 overflows", 4.0f, 64.0f, kInfinity},
  };
  for (const PowerCase& c : cases) {
    EXPECT_TRUE(sameFloat(power(c.base, c.exponent), c.result)) << c.what;
    const float reference = c.exponent == kOneTwelfth ? referenceTwelfth(c.base)
                                                      : referenceWhole(c.base, static_cast<int>(c.exponent));
    EXPECT_TRUE(sameFloat(reference, c.result)) << c.what << " (reference)";
  }
}

TEST(Power, GivesWhatItSaysOutsideThePlansDomain) {
  const float largest = static_cast<float>(kLargestWholeExponent);
  const PowerCase cases[] = {
      {"anything to the 0th, NaN too", kNan, 0.0f, 1.0f},
      {"infinity to the 0th", kInfinity, 0.0f, 1.0f},
      {"0 to the 0th", 0.0f, 0.0f, 1.0f},
      {"NaN to a whole power", kNan, 3.0f, kNan},
      {"NaN to the twelfth", kNan, kOneTwelfth, kNan},
      {"0 to a whole power", 0.0f, 5.0f, 0.0f},
      {"-0 to an odd power", -0.0f, 5.0f, -0.0f},
      {"-0 to an even power", -0.0f, 4.0f, 0.0f},
      {"-0 to the twelfth", -0.0f, kOneTwelfth, 0.0f},
      {"0 to the twelfth", 0.0f, kOneTwelfth, 0.0f},
      {"a negative base to an odd power", -2.0f, 3.0f, -8.0f},
      {"a negative base to an even power", -1.5f, 2.0f, 2.25f},
      {"a negative base to the twelfth", -1.5f, kOneTwelfth, kNan},
      {"-infinity to an odd power", -kInfinity, 3.0f, -kInfinity},
      {"-infinity to an even power", -kInfinity, 2.0f, kInfinity},
      {"infinity to a whole power", kInfinity, 7.0f, kInfinity},
      {"infinity to the twelfth", kInfinity, kOneTwelfth, kInfinity},
      {"-infinity to the twelfth", -kInfinity, kOneTwelfth, kNan},
      {"1 to the twelfth", 1.0f, kOneTwelfth, 1.0f},
      {"the largest whole exponent", 2.0f, largest, 0x1p64f},
      {"past the largest whole exponent", 1.0f, largest + 1.0f, kNan},
      {"a fraction", 4.0f, 0.5f, kNan},
      {"a negative whole exponent", 2.0f, -1.0f, kNan},
      {"the float next above one twelfth", 2.0f, std::nextafter(kOneTwelfth, 1.0f), kNan},
      {"the float next below one twelfth", 2.0f, std::nextafter(kOneTwelfth, 0.0f), kNan},
      {"a NaN exponent", 1.0f, kNan, kNan},
      {"an infinite exponent", 2.0f, kInfinity, kNan},
      {"a huge whole exponent", 1.0f, 1e30f, kNan},
  };
  for (const PowerCase& c : cases) EXPECT_TRUE(sameFloat(power(c.base, c.exponent), c.result)) << c.what;
}

// wholePowers takes its own path to each power, one product per exponent:
// every power it gives must be the one power gives, bit for bit, on the
// plan's bases, on random ones, on the hard cases and outside the domain.
void expectWholePowersAsPower(float base, int count, const std::string& what) {
  std::vector<float> powers(static_cast<std::size_t>(count), -1.0f);
  wholePowers(base, count, powers.data());
  for (int n = 0; n < count; ++n) {
    EXPECT_TRUE(sameFloat(powers[static_cast<std::size_t>(n)], power(base, static_cast<float>(n))))
        << what << ": " << hex(base) << " ^ " << n;
  }
}

TEST(Power, WholePowersGivesEveryPowerAsPowerDoes) {
  for (float base : everyPlanBase()) expectWholePowersAsPower(base, kPeriodCount, "plan base");
  std::mt19937 random(20261222);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::uniform_int_distribution<std::uint32_t> anyFloat(1, 0x7F7FFFFF);
  for (int i = 0; i < 2000; ++i) {
    expectWholePowersAsPower(std::bit_cast<float>(anyFloat(random)), kLargestWholeExponent + 1, "random");
  }
  const float hard[] = {0x1.03d70ap+0f, 0x1.2a7efap+0f, 0x1.5b548ep+0f, 0x1.9c577ap+0f, 1.375f, 0x1.001p+0f,
                        1.5f, 4.0f, 0x1p-75f, 0x1.000002p-75f, 0x1.8p-50f, std::numeric_limits<float>::max()};
  for (float base : hard) expectWholePowersAsPower(base, kLargestWholeExponent + 1, "hard case");
  const float outside[] = {0.0f, -0.0f, -1.5f, -2.0f, kInfinity, -kInfinity, kNan, 0x1p-149f};
  for (float base : outside) expectWholePowersAsPower(base, kLargestWholeExponent + 1, "outside the domain");
}

}  // namespace
}  // namespace edcalc
