// The single-precision power of the plan's arithmetic, correctly rounded to
// nearest (ties to even), so that every compiler, C library and processor
// gives the same figures. It does not call the C library's pow or powf.
//
// Whole exponents n (0 to kLargestWholeExponent) are exact: |base| is an
// integer m times 2^e, m^n is raised exactly in multi-word integers and
// rounded once. A cheaper double path decides first: square-and-multiply in
// double has a relative error below (1 + 2^-53)^(n-1) - 1 < 2^-47 for n <= 64
// (each rounding error is raised to the remaining power; the powers add up to
// n - 1). wholePowers multiplies by the base once per exponent instead: x^n
// then takes n - 1 roundings, each raised to the power 1, and the same bound
// holds. Narrowing the double result rounds as the exact value would unless
// a midpoint between two floats lies within that error; the double path
// keeps a margin of 256 units in its last place (at least 2^-45 of it) and
// leaves anything nearer a midpoint to the exact path.
//
// The exponent kOneTwelfth (11184811 / 2^27, not quite 1/12): y = exp(e ln x)
// in double. ln x comes from the atanh series within 5 * 2^-53 of itself, so
// t = e ln x is within 6|t| 2^-53 with |t| < 8.7; exp by Cody-Waite reduction
// and a degree-13 Taylor polynomial adds below 5 * 2^-53, the truncations
// below 2^-55: y is within 60 * 2^-53 < 2^-47 of itself, and the same margin
// is kept. Near a midpoint M the slower path compares exactly: 12e is
// 1 + 2^-25, so y > M exactly when x^(2^-25) - 1 > M^12 / x - 1. The right
// side is formed in exact integers (M^12 has 300 bits) and rounded three
// times; the left side, expm1(ln(x) / 2^25), at most 3.1e-6, comes from three
// Taylor terms within 8 * 2^-53 of itself plus 2^-77. Every positive float
// was run through once: 1,977 of them reach this comparison, and their two
// sides differ by at least 46,000 times the sum of those errors, so the
// comparison always decides.
//
// Outside the plan's domain (bases positive and finite):
// - whole n: n = 0 gives 1 for any base, NaN too; otherwise a NaN base gives
//   NaN; a negative base gives the sign of (-1)^n, so do -0 and -inf; a zero
//   base gives 0 and an infinite one infinity; results too large give
//   infinity and results too small a correctly rounded subnormal or 0;
// - kOneTwelfth: a NaN or negative base (-0 aside) gives NaN, +-0 gives +0,
//   +inf gives +inf;
// - every other exponent, NaN included, gives NaN: the plan never asks for
//   one, and the run refuses figures that are not finite.
#pragma once

#include "runtime/numbers/precision.h"

namespace edcalc {

// The single-precision number nearest one twelfth (0.0833333358), the
// exponent of one month's discount.
inline constexpr float kOneTwelfth = 1.0f / 12.0f;

// The largest whole exponent power() raises to.
inline constexpr int kLargestWholeExponent = 64;

// base raised to exponent, correctly rounded to the nearest float (ties to
// even) for whole exponents 0 to kLargestWholeExponent and for kOneTwelfth.
float power(float base, float exponent);

// The powers base^0 to base^(count - 1) into powers[0] to powers[count - 1],
// each exactly power(base, n), for count up to kLargestWholeExponent + 1;
// far cheaper than count calls where every exponent is wanted.
void wholePowers(float base, int count, float* powers);

}  // namespace edcalc
