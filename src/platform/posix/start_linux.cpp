// The start of the Linux extractor, which runs with no C library: the
// kernel enters _start with the stack pointer on argc, followed by the argv
// pointers. Also the few memory routines the compiler may call by itself
// even in freestanding code.
#include "archive/crc32c.h"
#include "driver/driver.h"
#include "platform/posix/linux_calls.h"

// After argv and its null come the environment's pointers and a null, then
// the auxiliary vector's (type, value) pairs up to type 0. Type 16
// (AT_HWCAP) tells which instructions the processor has.
static unsigned long HardwareCaps(char** argv, int argc) {
    char** p = argv + argc + 1;
    while (*p) ++p;
    for (unsigned long* aux = reinterpret_cast<unsigned long*>(p + 1); aux[0] != 0; aux += 2)
        if (aux[0] == 16) return aux[1];
    return 0;
}

extern "C" [[noreturn]] __attribute__((used)) void StartWithStack(long* stack) {
    int argc = static_cast<int>(stack[0]);
    char** argv = reinterpret_cast<char**>(stack + 1);
    Crc32cSetHardwareCaps(HardwareCaps(argv, argc));
    SysExitGroup(RunExtractor(argc, argv));
}

#if defined(__x86_64__)
// No frame to return to (rbp 0 ends a backtrace); the call leaves the
// stack aligned as a function expects.
__asm__(
    ".text\n"
    ".global _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call StartWithStack\n"
    "  hlt\n");
#elif defined(__aarch64__)
__asm__(
    ".text\n"
    ".global _start\n"
    ".type _start, %function\n"
    "_start:\n"
    "  mov x29, #0\n"
    "  mov x30, #0\n"
    "  mov x0, sp\n"
    "  and sp, x0, #-16\n"
    "  bl StartWithStack\n");
#endif

// The empty asm in each loop keeps the compiler from turning the loop back
// into a call of the very function it is in.
extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    for (size_t i = 0; i < count; ++i) {
        d[i] = s[i];
        __asm__ volatile("" ::: "memory");
    }
    return to;
}

void* memmove(void* to, const void* from, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    if (d <= s) return memcpy(to, from, count);
    while (count--) {
        d[count] = s[count];
        __asm__ volatile("" ::: "memory");
    }
    return to;
}

void* memset(void* to, int value, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < count; ++i) {
        d[i] = static_cast<unsigned char>(value);
        __asm__ volatile("" ::: "memory");
    }
    return to;
}

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}
}
