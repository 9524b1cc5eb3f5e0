// The top of the Linux extractor, which runs with no C library: the kernel
// enters _start with the stack pointer on argc, followed by the argv
// pointers.
#include "archive/crc32c.h"
#include "driver/driver.h"
#include "platform/linux/linux_calls.h"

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
    SysExitGroup(RunExtractor(argc, argv, argv + argc + 1));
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
