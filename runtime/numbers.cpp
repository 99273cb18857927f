#include "runtime/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace edcalc {

namespace {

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

// Appends the decimal digits of a whole, non-negative, finite value. Below
// 2^64 the value is exactly an unsigned integer, whose digits are found
// far more cheaply than by general floating-point formatting.
void appendWholeDigits(float magnitude, std::string& out) {
  constexpr float kTwoTo64 = 18446744073709551616.0f;
  if (magnitude < kTwoTo64) {
    auto whole = static_cast<std::uint64_t>(magnitude);
    char digits[20];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    while (count > 0) out.push_back(digits[--count]);
    return;
  }
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 0);
  out.append(digits, result.ptr);
}

bool hasNonzeroIntegerPart(std::string_view text) {
  for (char c : text) {
    if (c == '.') return false;
    if (c != '0') return true;
  }
  return false;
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
  // from_chars rounds the decimal text straight to float; going through
  // double first would round twice and can differ in the last place.
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), parsed.value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    parsed.value = 0.0f;
    parsed.problem = hasNonzeroIntegerPart(text) ? NumberProblem::kTooLarge : NumberProblem::kTooSmall;
  } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    parsed.value = 0.0f;
    parsed.problem = NumberProblem::kNotPlain;
  }
  return parsed;
}

float roundWhole(float x) { return std::floor(x + 0.5f); }

double roundWhole(double x) { return std::floor(x + 0.5); }

std::string plainText(float x) {
  std::string text(1, std::signbit(x) && x != 0.0f ? '-' : ' ');
  const float magnitude = std::fabs(x);
  // A whole value is written with every digit of its exact value; anything
  // else in the shortest form that reads back as the same float.
  if (std::isfinite(magnitude) && std::floor(magnitude) == magnitude) {
    appendWholeDigits(magnitude, text);
  } else {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, magnitude);
    text.append(digits, result.ptr);
  }
  return text;
}

std::string groupedDigits(float wholeValue) {
  std::string plain;
  appendWholeDigits(std::fabs(wholeValue), plain);
  std::string grouped = wholeValue < 0.0f ? "-" : "";
  grouped.reserve(plain.size() + plain.size() / 3 + 1);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && (plain.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(plain[i]);
  }
  return grouped;
}

}  // namespace edcalc
