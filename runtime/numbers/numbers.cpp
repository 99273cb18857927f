#include "runtime/numbers/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/numbers/wide_number.h"

namespace edcalc {

namespace {

// Most digits a whole number may have and always be exactly a float: seven
// digits stay below 2^24.
constexpr int kExactDigits = 7;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when the text is digits with at most one decimal point and at least
// one digit: no sign, no exponent, no blanks, no separators.
bool isPlainDecimal(std::string_view text) {
  bool sawDigit = false;
  bool sawPoint = false;
  for (char c : text) {
    if (isDigit(c)) {
      sawDigit = true;
    } else if (c == '.' && !sawPoint) {
      sawPoint = true;
    } else {
      return false;
    }
  }
  return sawDigit;
}

constexpr float kTwoTo32 = 4294967296.0f;
constexpr float kTwoTo64 = 18446744073709551616.0f;

// The decimal digits of an unsigned integer written backwards so that they
// end at end, with a comma after every third from the right when grouped;
// returns where they begin.
template <typename Whole>
char* putDigits(Whole whole, bool grouped, char* end) {
  int inGroup = 0;
  do {
    if (grouped && inGroup == 3) {
      *--end = ',';
      inGroup = 0;
    }
    *--end = static_cast<char>('0' + whole % 10);
    whole /= 10;
    ++inGroup;
  } while (whole != 0);
  return end;
}

// The decimal digits of a whole, non-negative value (its integer part, for
// one that is not whole) backwards, ending at end, grouped or not; returns
// where they begin. Below 2^64 the value is exactly an unsigned integer,
// whose digits are found far more cheaply than by general floating-point
// formatting; below 2^32 a 32-bit one, cheaper again.
char* putWholeDigits(float magnitude, bool grouped, char* end) {
  if (magnitude < kTwoTo32) return putDigits(static_cast<std::uint32_t>(magnitude), grouped, end);
  if (magnitude < kTwoTo64) return putDigits(static_cast<std::uint64_t>(magnitude), grouped, end);
  // Beyond 2^64, and infinity or NaN: at most 39 characters.
  char digits[40];
  const auto result = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 0);
  const auto count = static_cast<std::size_t>(result.ptr - digits);
  for (std::size_t i = count; i-- > 0;) {
    *--end = digits[i];
    if (grouped && i > 0 && (count - i) % 3 == 0) *--end = ',';
  }
  return end;
}

// True, with *whole set, when a non-negative value is a whole number below
// 2^32: it survives the trip through a 32-bit integer. Cheaper than floor,
// which has no single instruction on the base x86-64.
bool isWhole32(float magnitude, std::uint32_t* whole) {
  if (!(magnitude < kTwoTo32)) return false;
  *whole = static_cast<std::uint32_t>(magnitude);
  return static_cast<float>(*whole) == magnitude;
}

// True when a digit of the text is not 0: its value is not zero.
bool hasNonzeroDigit(std::string_view text) { return text.find_first_of("123456789") != std::string_view::npos; }

// Significant digits of a text kept exactly when it is converted; any
// further nonzero digit only marks the value as lying above them. Every
// float and every midpoint between two floats has at most 112 significant
// digits, so a text cut after 120 lies on the same side of each of them as
// the whole text does.
constexpr int kKeptDigits = 120;
// A nonzero value of 10^39 or more is beyond the largest float (3.4e38) and
// one below 10^-46 is under half the smallest subnormal (2^-150, 7.0e-46).
constexpr int kTooLargeFrom = 39;
constexpr int kTooSmallBelow = -46;

// The largest number the conversion forms is the kept digits shifted over
// 10^165 (120 digits from the place 10^-46 end at 10^-165) with 27 bits to
// spare: 576 bits.
static_assert(576 / 32 <= kWideWords);

WideNumber powerOfTen(int exponent) {
  WideNumber n = wideNumber(1);
  for (int i = 0; i < exponent; ++i) multiplyAdd(n, 10, 0);
  return n;
}

// Powers of ten that a float holds exactly (5^10 is below 2^24).
constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int kLargestExactPowerOfTen = 10;

// The float nearest the value of a plain decimal text (digits and at most
// one point), rounded once; infinity beyond the largest float, 0 below half
// the smallest subnormal. Worked out here rather than by the C library's
// strtof, which depends on the locale's decimal point and is not correctly
// rounded everywhere (MinGW-w64's rounds some subnormal ties wrongly).
float nearestFloat(std::string_view plainDecimal) {
  const std::size_t point = std::min(plainDecimal.find('.'), plainDecimal.size());
  // The text as digits times 10^exponent, cut after kKeptDigits significant
  // digits; lead is the decimal place of the first of them.
  WideNumber digits;
  int kept = 0;
  int exponent = 0;
  int lead = 0;
  bool cutAbove = false;
  for (std::size_t i = 0; i < plainDecimal.size(); ++i) {
    if (i == point) continue;
    const auto digit = static_cast<std::uint32_t>(plainDecimal[i] - '0');
    if (kept == 0 && digit == 0) continue;
    const int place = i < point ? static_cast<int>(point - 1 - i) : -static_cast<int>(i - point);
    if (kept == 0) lead = place;
    if (kept < kKeptDigits) {
      multiplyAdd(digits, 10, digit);
      ++kept;
      exponent = place;
    } else if (digit != 0) {
      cutAbove = true;
    }
  }
  if (kept == 0 || lead < kTooSmallBelow) return 0.0f;
  if (lead >= kTooLargeFrom) return std::numeric_limits<float>::infinity();
  // Few digits over a small power of ten: both are exactly floats, and one
  // float division or multiplication, carried out in float's own precision
  // (runtime/numbers/precision.h), rounds their exact quotient or product
  // once, to nearest.
  if (kept <= kExactDigits && !cutAbove && exponent >= -kLargestExactPowerOfTen &&
      exponent <= kLargestExactPowerOfTen) {
    const auto whole = static_cast<float>(digits.word[0]);
    if (exponent < 0) return whole / kExactPowersOfTen[-exponent];
    return whole * kExactPowersOfTen[exponent];
  }
  // Otherwise exactly: numerator / denominator * 2^shift is the value, the
  // shift chosen so that the quotient has 27 or 28 bits.
  WideNumber numerator = digits;
  for (int i = 0; i < exponent; ++i) multiplyAdd(numerator, 10, 0);
  WideNumber denominator = powerOfTen(exponent < 0 ? -exponent : 0);
  const int shift = 27 - (bitLength(numerator) - bitLength(denominator));
  shiftLeft(shift > 0 ? numerator : denominator, shift > 0 ? shift : -shift);
  std::uint32_t quotient = 0;
  for (int bit = 28; bit-- > 0;) {
    WideNumber part = denominator;
    shiftLeft(part, bit);
    if (compare(numerator, part) >= 0) {
      subtract(numerator, part);
      quotient |= std::uint32_t{1} << bit;
    }
  }
  // A remainder, like a digit cut off, leaves the value above the quotient:
  // a bit set below its last one says so, and can never make a tie.
  const bool above = cutAbove || numerator.size != 0;
  return roundToFloat(wideNumber(2 * quotient + (above ? 1u : 0u)), -shift - 1);
}

// putPlainText for any value but a whole one from 0 to 2^32 - 1.
char* putOtherPlainText(float x, char* to) {
  *to++ = std::signbit(x) && x != 0.0f ? '-' : ' ';
  const float magnitude = std::fabs(x);
  std::uint32_t whole = 0;
  if (isWhole32(magnitude, &whole)) return std::to_chars(to, to + kMaxPlainText - 1, whole).ptr;
  // Any other whole value is written with every digit of its exact value;
  // anything else in the shortest form that reads back as the same float.
  if (std::isfinite(magnitude) && std::floor(magnitude) == magnitude) {
    char digits[kMaxPlainText];
    char* const end = digits + sizeof digits;
    for (const char* from = putWholeDigits(magnitude, false, end); from != end;) *to++ = *from++;
    return to;
  }
  return std::to_chars(to, to + kMaxPlainText - 1, magnitude).ptr;
}

}  // namespace

ParsedNumber parseNumber(std::string_view text) {
  ParsedNumber parsed;
  if (text.empty()) {
    parsed.problem = NumberProblem::kEmpty;
    return parsed;
  }
  if (!isPlainDecimal(text)) {
    parsed.problem = NumberProblem::kNotPlain;
    return parsed;
  }
  // Up to seven digits and no point, the number is a whole number below
  // 2^24 and so exactly a float: no rounding to get right.
  if (text.size() <= static_cast<std::size_t>(kExactDigits) && text.find('.') == std::string_view::npos) {
    std::uint32_t whole = 0;
    for (char c : text) whole = whole * 10 + static_cast<std::uint32_t>(c - '0');
    parsed.value = static_cast<float>(whole);
    return parsed;
  }
  const float value = nearestFloat(text);
  if (std::isinf(value)) {
    parsed.problem = NumberProblem::kTooLarge;
  } else if (value == 0.0f && hasNonzeroDigit(text)) {
    parsed.problem = NumberProblem::kTooSmall;
  } else {
    parsed.value = value;
  }
  return parsed;
}

std::string plainText(float x) {
  char text[kMaxPlainText];
  return std::string(text, putPlainText(x, text));
}

char* putPlainText(float x, char* to) {
  // Every year and count of a plan: a blank and its digits.
  std::uint32_t whole = 0;
  if (x >= 0.0f && isWhole32(x, &whole)) {
    *to = ' ';
    return std::to_chars(to + 1, to + kMaxPlainText, whole).ptr;
  }
  return putOtherPlainText(x, to);
}

DigitText digitText(float value) {
  DigitText text;
  char* const end = text.chars + kMaxGroupedDigits;
  char* begin = nullptr;
  std::uint32_t whole = 0;
  if (value >= 0.0f && isWhole32(value, &whole)) {
    // Every amount of a plan: a blank and the digits, one comma in four
    // characters of them.
    begin = putDigits(whole, true, end);
    const auto grouped = static_cast<int>(end - begin);
    text.plainLength = 1 + grouped - grouped / 4;
  } else {
    begin = putWholeDigits(std::fabs(value), true, end);
    if (value < 0.0f) *--begin = '-';
    char plain[kMaxPlainText];
    text.plainLength = static_cast<int>(putPlainText(value, plain) - plain);
  }
  text.size = static_cast<std::size_t>(end - begin);
  return text;
}

}  // namespace edcalc
