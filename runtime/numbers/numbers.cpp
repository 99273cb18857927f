#include "runtime/numbers/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace edcalc {

namespace {

// Most digits a whole number may have and always be exactly a float: seven
// digits stay below 2^24.
constexpr std::size_t kExactDigits = 7;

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

// Digits of a 32-bit whole number, without writing them.
std::size_t digitCount(std::uint32_t whole) {
  std::size_t count = 1;
  while (whole >= 10) {
    whole /= 10;
    ++count;
  }
  return count;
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

// Texts up to this length are copied on the stack for strtof.
constexpr std::size_t kShortText = 64;

// The float nearest the value of a plain decimal text (digits and at most
// one point), rounded once; infinity beyond the largest float, 0 below half
// the smallest subnormal.
float nearestFloat(std::string_view plainDecimal) {
  // The C library's strtof rounds the decimal text straight to float, and
  // correctly for a text of any length in glibc, musl, MinGW-w64 and the
  // BSDs; going through double first would round twice and can differ in
  // the last place. Its decimal point is the C locale's '.': the program
  // never calls setlocale, so the "C" locale holds. The blanks, signs,
  // exponents, hex floats, "inf" and "nan" that strtof also takes never
  // reach it: the text has been checked to be plain. It needs a terminated
  // copy, and it sets errno on overflow and underflow, put back here so that
  // no later report of a failed call picks it up.
  const int savedErrno = errno;
  float value = 0.0f;
  if (plainDecimal.size() < kShortText) {
    char copy[kShortText];
    std::memcpy(copy, plainDecimal.data(), plainDecimal.size());
    copy[plainDecimal.size()] = '\0';
    value = std::strtof(copy, nullptr);
  } else {
    const std::string copy(plainDecimal);
    value = std::strtof(copy.c_str(), nullptr);
  }
  errno = savedErrno;
  return value;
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
  if (text.size() <= kExactDigits && text.find('.') == std::string_view::npos) {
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

std::size_t plainTextLength(float x) {
  std::uint32_t whole = 0;
  if (isWhole32(std::fabs(x), &whole)) return 1 + digitCount(whole);
  return plainText(x).size();
}

GroupedDigitText groupedDigitText(float wholeValue) {
  GroupedDigitText text;
  char* const end = text.chars + kMaxGroupedDigits;
  char* begin = putWholeDigits(std::fabs(wholeValue), true, end);
  if (wholeValue < 0.0f) *--begin = '-';
  text.size = static_cast<std::size_t>(end - begin);
  return text;
}

}  // namespace edcalc
