// The top of the Windows extractor. Instead of the full mingw start-up files,
// the runtime library's own wide start-up splits the command line (wildcard
// expansion off) and the runtime's exit ends the process. This keeps the
// stub a few KiB.
#include "driver/driver.h"

namespace {
struct StartupInfo {
    int new_mode;
};
}  // namespace

extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                      int expand_wildcards, StartupInfo* info);
extern "C" void __cdecl exit(int status);

// 32-bit Windows enters with a stack aligned to 4 bytes only; x86_64
// Windows calls the entry point like any function, aligned as the compiler
// expects (and realigning there would cost an unwind table of its own).
#if defined(__i386__)
#define ENTRY_ALIGNMENT __attribute__((force_align_arg_pointer))
#else
#define ENTRY_ALIGNMENT
#endif
extern "C" ENTRY_ALIGNMENT void StubStart() {
    int argc = 0;
    wchar_t** argv = 0;
    wchar_t** env = 0;
    StartupInfo info = {0};
    if (__wgetmainargs(&argc, &argv, &env, 0, &info) != 0) exit(1);
    exit(RunExtractor(argc, argv, nullptr));
}
