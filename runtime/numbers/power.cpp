#include "runtime/numbers/power.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace edcalc {

namespace {

// A non-negative integer in 32-bit words, least significant first: room for
// a 24-bit significand raised to kLargestWholeExponent.
constexpr int kWords = 24 * kLargestWholeExponent / 32 + 2;

struct WideNumber {
  std::uint32_t word[kWords] = {};
  int size = 0;
};

WideNumber wideOf(std::uint32_t value) {
  WideNumber n;
  n.word[0] = value;
  n.size = value == 0 ? 0 : 1;
  return n;
}

void multiplyBy(WideNumber& n, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < n.size; ++i) {
    const std::uint64_t product = static_cast<std::uint64_t>(n.word[i]) * factor + carry;
    n.word[i] = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) n.word[n.size++] = static_cast<std::uint32_t>(carry);
}

void shiftLeft(WideNumber& n, int bits) {
  if (n.size == 0 || bits == 0) return;
  const int words = bits / 32;
  const int rest = bits % 32;
  WideNumber shifted;
  for (int i = 0; i < n.size; ++i) {
    const std::uint64_t moved = static_cast<std::uint64_t>(n.word[i]) << rest;
    shifted.word[i + words] |= static_cast<std::uint32_t>(moved);
    shifted.word[i + words + 1] |= static_cast<std::uint32_t>(moved >> 32);
  }
  shifted.size = n.size + words + 1;
  while (shifted.size > 0 && shifted.word[shifted.size - 1] == 0) --shifted.size;
  n = shifted;
}

int compare(const WideNumber& a, const WideNumber& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (int i = a.size - 1; i >= 0; --i) {
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i] ? -1 : 1;
  }
  return 0;
}

// a - b, for a >= b.
WideNumber difference(const WideNumber& a, const WideNumber& b) {
  WideNumber d;
  std::int64_t borrow = 0;
  for (int i = 0; i < a.size; ++i) {
    const std::int64_t word = static_cast<std::int64_t>(a.word[i]) - (i < b.size ? static_cast<std::int64_t>(b.word[i]) : 0) - borrow;
    borrow = word < 0 ? 1 : 0;
    d.word[i] = static_cast<std::uint32_t>(word + (borrow << 32));
  }
  d.size = a.size;
  while (d.size > 0 && d.word[d.size - 1] == 0) --d.size;
  return d;
}

int bitLength(const WideNumber& n) {
  return n.size == 0 ? 0 : 32 * (n.size - 1) + static_cast<int>(std::bit_width(n.word[n.size - 1]));
}

bool bitAt(const WideNumber& n, int i) {
  if (i < 0 || i >= 32 * n.size) return false;
  return ((n.word[i / 32] >> (i % 32)) & 1u) != 0;
}

// True when any of the bits below position i is set.
bool anyBitBelow(const WideNumber& n, int i) {
  for (int w = 0; w < n.size && 32 * w < i; ++w) {
    const int bits = i - 32 * w;
    const std::uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1u;
    if ((n.word[w] & mask) != 0) return true;
  }
  return false;
}

// The value within three roundings of double precision (top three words).
double approximate(const WideNumber& n) {
  double value = 0.0;
  const int low = n.size > 3 ? n.size - 3 : 0;
  for (int i = n.size - 1; i >= low; --i) value = value * 4294967296.0 + static_cast<double>(n.word[i]);
  return std::ldexp(value, 32 * low);
}

// m * 2^exponent, m > 0, rounded once to the nearest float, ties to even:
// 24 significant bits, fewer where the result is subnormal.
float roundToFloat(const WideNumber& m, int exponent) {
  const int length = bitLength(m);
  if (length - 1 + exponent > 127) return std::numeric_limits<float>::infinity();
  int cut = length - 24;
  if (exponent + cut < -149) cut = -149 - exponent;
  if (cut <= 0) return static_cast<float>(std::ldexp(static_cast<double>(m.word[0]), exponent));
  std::uint32_t kept = 0;
  for (int b = 0; b < 24; ++b) kept |= (bitAt(m, cut + b) ? 1u : 0u) << b;
  if (bitAt(m, cut - 1) && (anyBitBelow(m, cut - 1) || (kept & 1u) != 0)) ++kept;
  const double rounded = std::ldexp(static_cast<double>(kept), cut + exponent);
  if (rounded >= 0x1p128) return std::numeric_limits<float>::infinity();
  return static_cast<float>(rounded);
}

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
  WideNumber m = wideOf(1);
  for (int i = 0; i < n; ++i) multiplyBy(m, d.significand);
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
  int me = 0;
  const double fraction = std::frexp(midpoint, &me);
  // A midpoint between two floats has 25 significant bits.
  const auto mi = static_cast<std::uint32_t>(std::ldexp(fraction, 25));
  me -= 25;
  const Decomposed xd = decompose(x);
  WideNumber twelfth = wideOf(1);
  for (int i = 0; i < 12; ++i) multiplyBy(twelfth, mi);
  WideNumber base = wideOf(xd.significand);
  const int common = std::min(12 * me, xd.exponent);
  shiftLeft(twelfth, 12 * me - common);
  shiftLeft(base, xd.exponent - common);
  // rho = m^12 / x - 1, within 7 * 2^-53 of itself.
  const bool twelfthLarger = compare(twelfth, base) >= 0;
  const WideNumber gap = twelfthLarger ? difference(twelfth, base) : difference(base, twelfth);
  const double rho = (twelfthLarger ? 1.0 : -1.0) * (approximate(gap) / approximate(base));
  // expm1(L) for L = ln(x) / 2^25, |L| < 2^-18: L^4/24 and beyond is below
  // 2^-77, and the whole within 8 * 2^-53 of |L| of itself.
  const double l = std::ldexp(logarithm(x), -25);
  const double expm1 = l + (l * l) * (0.5 + l * (1.0 / 6.0));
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
    for (int n = 0; n < count; ++n) powers[n] = power(base, static_cast<float>(n));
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
