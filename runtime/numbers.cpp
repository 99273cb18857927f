#include "runtime/numbers.h"

#include <charconv>
#include <cmath>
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
  char digits[64];
  const float magnitude = std::fabs(x);
  const bool whole = std::isfinite(magnitude) && std::floor(magnitude) == magnitude;
  // A whole value is written with every digit of its exact value; anything
  // else in the shortest form that reads back as the same float.
  const auto result = whole ? std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 0)
                            : std::to_chars(digits, digits + sizeof digits, magnitude);
  text.append(digits, result.ptr);
  return text;
}

std::string groupedDigits(float wholeValue) {
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(wholeValue), std::chars_format::fixed, 0);
  const std::string_view plain(digits, static_cast<std::size_t>(result.ptr - digits));
  std::string grouped = wholeValue < 0.0f ? "-" : "";
  grouped.reserve(plain.size() + plain.size() / 3 + 1);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && (plain.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(plain[i]);
  }
  return grouped;
}

int tableIndex(float counter) { return static_cast<int>(std::lround(counter)); }

}  // namespace edcalc
