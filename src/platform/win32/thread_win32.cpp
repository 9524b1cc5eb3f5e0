// A second thread on Windows, for the decoder beside the writer: one made
// by CreateThread, counts kept in semaphores (Windows XP has no
// WaitOnAddress).
#include <windows.h>

#include "platform/platform.h"

unsigned ProcessorCount() {
    DWORD_PTR process, system;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (DWORD_PTR bits = process; bits; bits &= bits - 1) ++count;
    return count ? count : 1;
}

static void (*ThreadRun)(void* argument);
static void* ThreadArgument;

// 32-bit Windows starts a thread, as it starts the program, on a stack
// aligned to 4 bytes only.
#if defined(__i386__)
#define THREAD_ALIGNMENT __attribute__((force_align_arg_pointer))
#else
#define THREAD_ALIGNMENT
#endif

static THREAD_ALIGNMENT DWORD WINAPI RunThread(void*) {
    ThreadRun(ThreadArgument);
    return 0;
}

static HANDLE Thread;

// A console's Ctrl-C comes on a thread of its own, never this one.
bool StartThread(void (*run)(void* argument), void* argument) {
#if defined(__i386__)
    // A 32-bit program under wine decodes on its one thread: where the
    // kernel starts no 32-bit program, wine32 runs on qemu-user, which now
    // and then crashes or stalls a wine program of two busy threads.
    HMODULE ntdll = GetModuleHandleW(L"ntdll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version")) return false;
#endif
    ThreadRun = run;
    ThreadArgument = argument;
    Thread = CreateThread(0, 1 << 20, RunThread, 0, 0, 0);
    return Thread != 0;
}

// The process does not end while the thread still does.
void AwaitThread() {
    if (!Thread) return;
    WaitForSingleObject(Thread, INFINITE);
    CloseHandle(Thread);
    Thread = 0;
}

void SetCount(ThreadCount* count, unsigned value) {
    if (count->semaphore) CloseHandle(count->semaphore);
    count->semaphore = CreateSemaphoreW(0, static_cast<LONG>(value), 0x7FFFFFFF, 0);
}

void RaiseCount(ThreadCount* count) { ReleaseSemaphore(count->semaphore, 1, 0); }

void LowerCount(ThreadCount* count) { WaitForSingleObject(count->semaphore, INFINITE); }
