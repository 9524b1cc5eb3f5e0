// A failed check in a fuzz target: says what went wrong and aborts, which
// libFuzzer reports as a crash and saves the input for.
#ifndef TINYSFX_FUZZ_FUZZ_CHECK_H
#define TINYSFX_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

// Where failed checks are reported: the real standard error, also while a
// target has `stderr` pointed elsewhere to capture listing lines.
inline std::FILE* g_fuzz_report = nullptr;

#define FUZZ_CHECK(condition, ...)                                                     \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::FILE* report_ = g_fuzz_report ? g_fuzz_report : stderr;               \
            std::fprintf(report_, "check failed at %s:%d: %s\n  ", __FILE__, __LINE__, \
                         #condition);                                                  \
            std::fprintf(report_, __VA_ARGS__);                                        \
            std::fprintf(report_, "\n");                                               \
            std::fflush(report_);                                                      \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

#endif
