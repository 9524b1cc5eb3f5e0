// What every part of the decoder shares: how it marks hot and cold code, the
// one value that says "damaged", and the coverage counts of test builds.
// Internal to src/zstd/; callers include zstd/zstd.h.
#ifndef TINYSFX_ZSTD_COMMON_H
#define TINYSFX_ZSTD_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "base/invariant.h"
#include "zstd/zstd.h"

#ifdef ZSTD_COVERAGE
#define EVENT(e) (++ZstdEvents[e])
#else
#define EVENT(e) ((void)0)
#endif

#define ALWAYS_INLINE inline __attribute__((always_inline))
// Keeps out of line the 32-bit refill, and the few functions called once a
// block that GCC would inline into one large function, where register
// pressure makes more code than the calls cost (most of all on i686).
#define NOINLINE __attribute__((noinline))
// The hottest loops, optimised for speed where the stub is optimised for
// size, less GCC's alignment padding and loop header copies, which cost
// bytes for nothing measured here. Out of line: GCC inlines no function
// whose options differ from its caller's.
#if defined(__GNUC__) && !defined(__clang__)
#define HOT_LOOP                                                                                   \
    __attribute__((noinline, optimize("O2", "no-align-loops", "no-align-jumps", "no-align-labels", \
                                      "no-align-functions", "no-tree-ch")))
#else
#define HOT_LOOP NOINLINE
#endif
// A table aligned as its elements, not to the 16 bytes x86-64 gives an
// array of 16 bytes or more.
#define TABLE_ALIGNED __attribute__((aligned(1)))
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

// What a part that returns a count of bytes returns for damaged input: larger
// than any count, so that a check that the count fits its room refuses it too.
static const size_t BAD = ~static_cast<size_t>(0);

#endif
