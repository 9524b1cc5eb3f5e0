// The top of the Windows extractor. Instead of the full mingw start-up files,
// the runtime library's own wide start-up splits the command line (wildcard
// expansion off) and the runtime's exit ends the process. This keeps the
// stub a few KiB.
//
// A window program (mksfx --gui) imports nothing but kernel32: it takes the
// runtime's start-up from System32 itself, by its full path. (Windows takes
// msvcrt.dll from System32 whatever the search order, as one of its known
// DLLs; not every system that runs Windows programs does, and a
// msvcrt.dll beside a downloaded program is then the one loaded.)
#include "driver/driver.h"

namespace {
struct StartupInfo {
    int new_mode;
};
}  // namespace

typedef int(__cdecl* MainArguments)(int* argc, wchar_t*** argv, wchar_t*** env,
                                    int expand_wildcards, StartupInfo* info);

#ifdef TINYSFX_WINDOW_PROGRAM
#include <windows.h>

static MainArguments FindMainArguments() {
    wchar_t path[MAX_PATH + 16];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    for (const wchar_t* name = L"\\msvcrt.dll";; ++name)
        if ((path[length++] = *name) == 0) break;
    HMODULE runtime = LoadLibraryExW(path, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
    return runtime ? reinterpret_cast<MainArguments>(
                         reinterpret_cast<void*>(GetProcAddress(runtime, "__wgetmainargs")))
                   : 0;
}
#define EXIT(status) ExitProcess(static_cast<UINT>(status))
#else
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                      int expand_wildcards, StartupInfo* info);
extern "C" void __cdecl exit(int status);
static MainArguments FindMainArguments() { return __wgetmainargs; }
#define EXIT(status) exit(status)
#endif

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
    MainArguments main_arguments = FindMainArguments();
    if (!main_arguments || main_arguments(&argc, &argv, &env, 0, &info) != 0) EXIT(1);
    EXIT(RunExtractor(argc, argv, nullptr));
}
