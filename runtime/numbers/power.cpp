#include "runtime/numbers/power.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/numbers/wide_number.h"

namespace edcalc {

namespace {

// A 24-bit significand raised to kLargestWholeExponent, shifted, fits.
static_assert(24 * kLargestWholeExponent / 32 + 2 <= kWideWords);

// A positive finite float as significand * 2^exponent, significand below 2^24.
struct Decomposed {
  std::uint32_t significand;
  int exponent;
};

Decomposed decompose(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  const auto biased = static_cast<int>(bits >> 23);
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  if (biased == 0) return {fraction, -149};
  return {fraction | 0x800000u, biased - 150};
}

// A double result is decided by narrowing unless it lies within this many of
// its own units in the last place of a midpoint between two floats: its
// error, below 2^-47 of itself, is at most 2^6 of them.
constexpr std::uint64_t kMidpointMargin = 256;
constexpr std::uint64_t kBelowFloat = (std::uint64_t{1} << 29) - 1;  // double bits a float lacks
constexpr std::uint64_t kMidpointBits = std::uint64_t{1} << 28;

bool nearMidpoint(double y) {
  const std::uint64_t below = std::bit_cast<std::uint64_t>(y) & kBelowFloat;
  return below + kMidpointMargin - kMidpointBits <= 2 * kMidpointMargin;
}

float exactWholePower(float x, int n) {
  const Decomposed d = decompose(x);
  WideNumber m = wideNumber(1);
  for (int i = 0; i < n; ++i) multiplyAdd(m, d.significand, 0);
  return roundToFloat(m, d.exponent * n);
}

// The float a double result y of x^n rounds to, when y is decided by its
// error bound; otherwise the exact path's. Outside the normal floats the
// exact path handles overflow and the subnormal results' shorter
// significands.
float narrowedWholePower(double y, float x, int n) {
  if (!(y >= 0x1p-126 && y < 0x1p127) || nearMidpoint(y)) return exactWholePower(x, n);
  return static_cast<float>(y);
}

// x^n for x positive and finite.
float positiveWholePower(float x, int n) {
  // Square and multiply: n - 1 roundings in all (see the header).
  double result = 1.0;
  double square = static_cast<double>(x);
  for (int k = n;;) {
    if ((k & 1) != 0) result *= square;
    k >>= 1;
    if (k == 0) break;
    square *= square;
  }
  return narrowedWholePower(result, x, n);
}

float wholePower(float base, int n) {
  if (n == 0) return 1.0f;
  if (std::isnan(base)) return base;
  const float magnitude = std::fabs(base);
  const float result = (magnitude == 0.0f || std::isinf(magnitude)) ? magnitude : positiveWholePower(magnitude, n);
  return std::signbit(base) && n % 2 == 1 ? -result : result;
}

// ln 2 in two parts; kLn2Hi has 21 trailing zero bits, so k * kLn2Hi is
// exact for every |k| below 2^21.
constexpr double kLn2Hi = 0x1.62e42feep-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr double kInverseLn2 = 0x1.71547652b82fep0;
constexpr double kSqrtHalf = 0x1.6a09e667f3bcdp-1;

// ln x for x positive and finite, relative error below 5 * 2^-53.
double logarithm(float x) {
  int k = 0;
  double m = std::frexp(static_cast<double>(x), &k);
  if (m < kSqrtHalf) {
    m *= 2.0;
    --k;
  }
  // m in [sqrt(1/2), sqrt(2)): m - 1 and m + 1 are exact, |s| < 0.1716, and
  // ln m = 2 atanh(s) = 2s + 2s^3/3 + ...; the terms after 2s^19/19 add
  // less than 2^-55 of 2s.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double series = 2.0 / 19.0;
  series = series * s2 + 2.0 / 17.0;
  series = series * s2 + 2.0 / 15.0;
  series = series * s2 + 2.0 / 13.0;
  series = series * s2 + 2.0 / 11.0;
  series = series * s2 + 2.0 / 9.0;
  series = series * s2 + 2.0 / 7.0;
  series = series * s2 + 2.0 / 5.0;
  series = series * s2 + 2.0 / 3.0;
  // The tail is below 1/98 of 2s, so its roundings hardly count.
  const double lnM = 2.0 * s + s * (s2 * series);
  const double kd = static_cast<double>(k);
  return kd * kLn2Hi + (kd * kLn2Lo + lnM);
}

// e^t for |t| < 9.
double exponential(double t) {
  const int j = static_cast<int>(t * kInverseLn2 + (t < 0.0 ? -0.5 : 0.5));
  const double jd = static_cast<double>(j);
  // t - j * kLn2Hi is exact (the two are within a factor 2 of each other);
  // |r| < 0.35, and the terms after r^13/13! add less than 2^-57.
  const double r = (t - jd * kLn2Hi) - jd * kLn2Lo;
  double p = 1.0 / 6227020800.0;
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  return std::ldexp(p, j);
}

// True when x^kOneTwelfth lies above the midpoint m, decided from
// y^12 = x * x^(2^-25): y > m exactly when x^(2^-25) - 1 > m^12 / x - 1.
bool twelfthPowerAbove(float x, double midpoint) {
  // expm1(L) for L = ln(x) / 2^25, |L| < 2^-18: L^4/24 and beyond is below
  // 2^-77, and the whole within 8 * 2^-53 of |L| of itself.
  const double l = std::ldexp(logarithm(x), -25);
  const double expm1 = l + (l * l) * (0.5 + l * (1.0 / 6.0));
  int me = 0;
  const double fraction = std::frexp(midpoint, &me);
  // A midpoint between two floats has 25 significant bits.
  const auto mi = static_cast<std::uint32_t>(std::ldexp(fraction, 25));
  me -= 25;
  const Decomposed xd = decompose(x);
  WideNumber twelfth = wideNumber(1);
  for (int i = 0; i < 12; ++i) multiplyAdd(twelfth, mi, 0);
  WideNumber base = wideNumber(xd.significand);
  const int common = std::min(12 * me, xd.exponent);
  shiftLeft(twelfth, 12 * me - common);
  shiftLeft(base, xd.exponent - common);
  // rho = m^12 / x - 1, within 7 * 2^-53 of itself.
  const bool twelfthLarger = compare(twelfth, base) >= 0;
  WideNumber gap = twelfthLarger ? twelfth : base;
  subtract(gap, twelfthLarger ? base : twelfth);
  const double rho = (twelfthLarger ? 1.0 : -1.0) * (approximate(gap) / approximate(base));
  // The two differ by far more than 16 * 2^-53 (|L| + |rho|) + 2^-76, the
  // sum of their errors, for every float; the sign of the difference decides.
  return expm1 > rho;
}

float twelfthPower(float base) {
  if (std::isnan(base)) return base;
  if (base == 0.0f) return 0.0f;
  if (base < 0.0f) return std::numeric_limits<float>::quiet_NaN();
  if (std::isinf(base)) return base;
  const double y = exponential(static_cast<double>(kOneTwelfth) * logarithm(base));
  // y lies between 2^-13 and 2^11: always a normal float.
  if (!nearMidpoint(y)) return static_cast<float>(y);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(y);
  const auto below = static_cast<float>(std::bit_cast<double>(bits & ~kBelowFloat));
  const double midpoint = std::bit_cast<double>((bits & ~kBelowFloat) | kMidpointBits);
  return twelfthPowerAbove(base, midpoint) ? std::nextafter(below, std::numeric_limits<float>::infinity()) : below;
}

}  // namespace

float power(float base, float exponent) {
  if (exponent >= 0.0f && exponent <= static_cast<float>(kLargestWholeExponent)) {
    const int n = static_cast<int>(exponent);
    if (static_cast<float>(n) == exponent) return wholePower(base, n);
  }
  if (exponent == kOneTwelfth) return twelfthPower(base);
  return std::numeric_limits<float>::quiet_NaN();
}

void wholePowers(float base, int count, float* powers) {
  if (!(base > 0.0f && base < std::numeric_limits<float>::infinity())) {
    for (int n = 0; n < count; ++n) powers[n] = wholePower(base, n);
    return;
  }
  // One product in double per exponent (see the header for its error).
  const auto x = static_cast<double>(base);
  double result = 1.0;
  for (int n = 0; n < count; ++n) {
    powers[n] = narrowedWholePower(result, base, n);
    result *= x;
  }
}

}  // namespace edcalc
