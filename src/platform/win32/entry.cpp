// The program's entry point. Instead of the full mingw start-up files, the
// runtime library's own wide start-up splits the command line (wildcard
// expansion off) and the runtime's exit ends the process, flushing what it
// holds. This keeps the stub a few KiB.
#include "driver/driver.h"

namespace {
struct StartupInfo {
    int new_mode;
};
}  // namespace

extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                      int expand_wildcards, StartupInfo* info);
extern "C" void __cdecl exit(int status);

// The system enters with a stack aligned for its own conventions only.
extern "C" __attribute__((force_align_arg_pointer)) void StubStart() {
    int argc = 0;
    wchar_t** argv = 0;
    wchar_t** env = 0;
    StartupInfo info = {0};
    if (__wgetmainargs(&argc, &argv, &env, 0, &info) != 0) exit(1);
    exit(RunExtractor(argc, argv));
}
