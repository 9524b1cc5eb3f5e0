// TINYSFX_ASSERT(cond): an invariant the code beside it relies on, stated
// where it holds. mksfx, the tests and the sanitizer and fuzz builds check it
// (in release builds too, unlike assert(): a broken one prints where and
// aborts); the extractor stubs, built with TINYSFX_STUB, compile it to
// nothing: they have no C library to report with and no bytes to spare, and
// the condition is never evaluated there, so it may cost what it likes.
#ifndef TINYSFX_BASE_INVARIANT_H
#define TINYSFX_BASE_INVARIANT_H

#ifdef TINYSFX_STUB

#define TINYSFX_ASSERT(cond) ((void)sizeof(!(cond)))

#else

#include <stdio.h>
#include <stdlib.h>

[[noreturn]] inline void TinysfxAssertFailed(const char* condition, const char* file, int line) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    abort();
}

#define TINYSFX_ASSERT(cond) \
    (__builtin_expect(!!(cond), 1) ? (void)0 : TinysfxAssertFailed(#cond, __FILE__, __LINE__))

#endif

#endif
