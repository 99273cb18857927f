// Refuses a build whose floating-point arithmetic is not carried out in the
// precision of its types. Included by the number headers, and so by every
// file that computes figures.
#pragma once

#include <cfloat>

// Every figure is defined by rounding each float operation to float and each
// double operation to double. An evaluation method other than 0 (the x87
// unit of 32-bit x86 without SSE2, which works in extended precision and
// rounds only when a value is stored) gives other figures in the last unit,
// so such a build must not exist. The project's CMake adds -msse2
// -mfpmath=sse on 32-bit x86; a build made otherwise needs them too.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "edcalc needs float and double arithmetic in their own precision (FLT_EVAL_METHOD 0): on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif
