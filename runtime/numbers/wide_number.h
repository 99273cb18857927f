// Non-negative integers of many 32-bit words, for the exact steps of the
// number model: a decimal text's value beside its power of ten when it is
// converted, and a significand raised to a whole power.
#pragma once

#include <cstdint>

#include "runtime/numbers/precision.h"

namespace edcalc {

// Words a WideNumber holds: room for a 24-bit significand raised to the
// largest whole exponent the power takes (1,536 bits), with a word to spare
// for a shift; the conversion of a decimal text needs at most 576 bits.
inline constexpr int kWideWords = 50;

// An unsigned integer, least significant word first; size words are in
// use and the top one is not zero (0 has size 0).
struct WideNumber {
  std::uint32_t word[kWideWords] = {};
  int size = 0;
};

// value as a WideNumber.
WideNumber wideNumber(std::uint32_t value);

// n * factor + addend, in place.
void multiplyAdd(WideNumber& n, std::uint32_t factor, std::uint32_t addend);

// n * 2^bits, in place; bits that would pass the top word are dropped.
void shiftLeft(WideNumber& n, int bits);

// -1, 0 or 1 as a is below, equal to or above b.
int compare(const WideNumber& a, const WideNumber& b);

// a - b, in place, for a not below b.
void subtract(WideNumber& a, const WideNumber& b);

// The number of bits up to the highest one set; 0 for 0.
int bitLength(const WideNumber& n);

// True when bit i (0 the lowest) is set.
bool bitAt(const WideNumber& n, int i);

// True when any of the bits below position i is set.
bool anyBitBelow(const WideNumber& n, int i);

// m * 2^exponent, m above 0, rounded once to the nearest float, ties to
// even: 24 significant bits, fewer where the result is subnormal; infinity
// beyond the largest float.
float roundToFloat(const WideNumber& m, int exponent);

// The value within three roundings of double precision, from its top three
// words.
double approximate(const WideNumber& n);

}  // namespace edcalc
