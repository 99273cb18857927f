/*
 * Carries out exact unsigned arithmetic in a fixed array of 32-bit words, with 64-bit
 * intermediates for carries and borrows, so that a result is rounded only when it is turned into a
 * float or double. A value starts in wideNumber, is changed in place by multiplyAdd, shiftLeft and
 * subtract, and leaves through roundToFloat or approximate. compare and bitLength take size as the
 * measure of magnitude, which is why shiftLeft and subtract trim zero words from the top.
 */
#include "runtime/numbers/wide_number.h"

#include <bit>
#include <cmath>
#include <limits>

namespace edcalc {

WideNumber wideNumber(std::uint32_t value) {
  WideNumber n;
  n.word[0] = value;
  n.size = value == 0 ? 0 : 1;
  return n;
}

void multiplyAdd(WideNumber& n, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (int i = 0; i < n.size; ++i) {
    // Cannot overflow: (2^32 - 1)^2 plus a carry of at most 2^32 - 1 stays below 2^64.
    const std::uint64_t product = static_cast<std::uint64_t>(n.word[i]) * factor + carry;
    n.word[i] = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  // For n = 0 the loop does not run and the addend becomes the first word; a carry out of a full
  // array is dropped.
  if (carry != 0 && n.size < kWideWords) n.word[n.size++] = static_cast<std::uint32_t>(carry);
}

void shiftLeft(WideNumber& n, int bits) {
  if (n.size == 0 || bits == 0) return;
  const int words = bits / 32;
  const int rest = bits % 32;
  WideNumber shifted;
  for (int i = 0; i < n.size && i + words < kWideWords; ++i) {
    // Shifting in 64 bits keeps rest = 0 defined, the high half then being 0. For bits = 40, word
    // 0 lands in words 1 and 2, shifted by 8.
    const std::uint64_t moved = static_cast<std::uint64_t>(n.word[i]) << rest;
    shifted.word[i + words] |= static_cast<std::uint32_t>(moved);
    if (i + words + 1 < kWideWords) shifted.word[i + words + 1] |= static_cast<std::uint32_t>(moved >> 32);
  }
  shifted.size = n.size + words + 1 < kWideWords ? n.size + words + 1 : kWideWords;
  while (shifted.size > 0 && shifted.word[shifted.size - 1] == 0) --shifted.size;
  n = shifted;
}

int compare(const WideNumber& a, const WideNumber& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (int i = a.size; i-- > 0;) {
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i] ? -1 : 1;
  }
  return 0;
}

void subtract(WideNumber& a, const WideNumber& b) {
  std::int64_t borrow = 0;
  for (int i = 0; i < a.size; ++i) {
    const std::int64_t difference =
        static_cast<std::int64_t>(a.word[i]) - (i < b.size ? static_cast<std::int64_t>(b.word[i]) : 0) - borrow;
    borrow = difference < 0 ? 1 : 0;
    // A negative difference gets 2^32 back: 0 - 1 stores 0xFFFFFFFF and borrows 1.
    a.word[i] = static_cast<std::uint32_t>(difference + (borrow << 32));
  }
  while (a.size > 0 && a.word[a.size - 1] == 0) --a.size;
}

int bitLength(const WideNumber& n) {
  return n.size == 0 ? 0 : 32 * (n.size - 1) + static_cast<int>(std::bit_width(n.word[n.size - 1]));
}

bool bitAt(const WideNumber& n, int i) {
  if (i < 0 || i >= 32 * n.size) return false;
  return ((n.word[i / 32] >> (i % 32)) & 1u) != 0;
}

bool anyBitBelow(const WideNumber& n, int i) {
  for (int w = 0; w < n.size && 32 * w < i; ++w) {
    const int bits = i - 32 * w;
    // A 32-bit shift by 32 is undefined, so whole words take the full mask.
    const std::uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1u;
    if ((n.word[w] & mask) != 0) return true;
  }
  return false;
}

float roundToFloat(const WideNumber& m, int exponent) {
  const int length = bitLength(m);
  if (length - 1 + exponent > 127) return std::numeric_limits<float>::infinity();
  // The place of the float's last bit: 24 bits below the top, no lower
  // than 2^-149.
  int cut = length - 24;
  // For m = 3, exponent = -150, cut rises from -22 to 1; kept is 1, the tie makes it 2, giving
  // 2^-148.
  if (exponent + cut < -149) cut = -149 - exponent;
  if (cut <= 0) return static_cast<float>(std::ldexp(static_cast<double>(m.word[0]), exponent));
  std::uint32_t kept = 0;
  for (int b = 0; b < 24; ++b) kept |= (bitAt(m, cut + b) ? 1u : 0u) << b;
  // Rounding up may carry kept to 2^24, hence the second test for infinity below.
  if (bitAt(m, cut - 1) && (anyBitBelow(m, cut - 1) || (kept & 1u) != 0)) ++kept;
  // kept is exact in double, and so is its power of two: one rounding only.
  const double rounded = std::ldexp(static_cast<double>(kept), cut + exponent);
  if (rounded >= 0x1p128) return std::numeric_limits<float>::infinity();
  return static_cast<float>(rounded);
}

double approximate(const WideNumber& n) {
  double value = 0.0;
  // The top word is not zero, so the words left out amount to less than 2^-64 of the value.
  const int low = n.size > 3 ? n.size - 3 : 0;
  for (int i = n.size - 1; i >= low; --i) value = value * 4294967296.0 + static_cast<double>(n.word[i]);
  return std::ldexp(value, 32 * low);
}

}  // namespace edcalc
