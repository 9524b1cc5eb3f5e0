// The top of the Linux extractor, which runs with no C library: the kernel
// enters _start with the stack pointer on argc, followed by the argv
// pointers.
#include "base/crc32c.h"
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

// What the compiler calls on its own, written here in place of libgcc's:
// kept through the link-time optimisation, which sees no caller (libgcc's
// calls come after).
#define RUNTIME_HOOK extern "C" __attribute__((used, externally_visible))

#if defined(__riscv) && !defined(__riscv_zbb)
// Leading zeros of a 64-bit word and its trailing zeros, which
// RV64GC has no instruction for (the Zstandard decoder and the x86 filter
// count them): libgcc's routines look their table up through a global
// offset table, which is a page of data in the file. Never called with 0.
RUNTIME_HOOK int __clzdi2(unsigned long x) {
    int n = 0;
    for (int step = 32; step > 0; step >>= 1)
        if (!(x >> (64 - step))) {
            n += step;
            x <<= step;
        }
    return n;
}
RUNTIME_HOOK int __ctzdi2(unsigned long x) {
    int n = 0;
    while (!(x & 1)) {
        ++n;
        x >>= 1;
    }
    return n;
}
#endif

#if defined(__arm__)
// What the run-time library's division calls on a division by zero, which
// the extractor never makes; libgcc's own would call the C library's
// raise(). The process ends as SIGFPE would end it.
RUNTIME_HOOK int __aeabi_idiv0(int) { SysExitGroup(128 + 8); }
RUNTIME_HOOK long long __aeabi_ldiv0(long long) { SysExitGroup(128 + 8); }

// 32-bit division, which ARMv7-A may have no instruction for: the run-time
// ABI's entry points (the quotient in r0, the remainder in r1, as a 64-bit
// value is returned), one bit a step. The extractor divides only to show
// numbers, times and progress; libgcc's unrolled routines took 1.3 KB of
// the stub.
static unsigned long long DivideUnsigned(unsigned n, unsigned d) {
    if (d == 0) __aeabi_idiv0(0);
    unsigned q = 0, r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        // The remainder, shifted, may need a 33rd bit: then it is d or more.
        const bool carry = r >> 31;
        r = r << 1 | (n >> bit & 1);
        if (carry || r >= d) {
            r -= d;
            q |= 1u << bit;
        }
    }
    return q | static_cast<unsigned long long>(r) << 32;
}
RUNTIME_HOOK unsigned long long __aeabi_uidivmod(unsigned n, unsigned d) {
    return DivideUnsigned(n, d);
}
RUNTIME_HOOK unsigned __aeabi_uidiv(unsigned n, unsigned d) {
    return static_cast<unsigned>(DivideUnsigned(n, d));
}
// Toward zero, the remainder taking the dividend's sign, as C divides.
RUNTIME_HOOK unsigned long long __aeabi_idivmod(int n, int d) {
    const unsigned long long qr = DivideUnsigned(n < 0 ? 0u - n : n, d < 0 ? 0u - d : d);
    const unsigned q = static_cast<unsigned>(qr), r = static_cast<unsigned>(qr >> 32);
    return ((n < 0) != (d < 0) ? 0u - q : q) | static_cast<unsigned long long>(n < 0 ? 0u - r : r)
                                                   << 32;
}
RUNTIME_HOOK int __aeabi_idiv(int n, int d) { return static_cast<int>(__aeabi_idivmod(n, d)); }
#endif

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
#elif defined(__riscv)
// gp, which the linker may turn accesses near it into, is set before any
// of them (with no relaxing of its own load).
__asm__(
    ".text\n"
    ".global _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "  .option push\n"
    "  .option norelax\n"
    "  lla gp, __global_pointer$\n"
    "  .option pop\n"
    "  li ra, 0\n"
    "  mv a0, sp\n"
    "  andi sp, sp, -16\n"
    "  call StartWithStack\n");
#elif defined(__arm__)
// In the instruction set the rest is compiled to (Thumb-2 on Debian's
// armhf): the stack 8-aligned for the call, as EABI asks.
__asm__(
    ".text\n"
    ".syntax unified\n"
    ".global _start\n"
    ".type _start, %function\n"
#if defined(__thumb__)
    ".thumb_func\n"
#endif
    "_start:\n"
    "  mov r0, sp\n"
    "  bic r1, r0, #7\n"
    "  mov sp, r1\n"
    "  mov r1, #0\n"
    "  mov lr, r1\n"
    "  bl StartWithStack\n");
#elif defined(__i386__)
// The argument on the stack, which is 16-aligned at the call.
__asm__(
    ".text\n"
    ".global _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %esp, %eax\n"
    "  and $-16, %esp\n"
    "  sub $12, %esp\n"
    "  push %eax\n"
    "  call StartWithStack\n"
    "  hlt\n");
#elif defined(__powerpc64__)
// The kernel sets no TOC pointer: r2 is loaded with the linker's .TOC.
// (the program is not position-independent), and the call gets the
// smallest frame the ABI has, with a null back chain.
__asm__(
    ".text\n"
    ".global _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "  lis 2, .TOC.@highest\n"
    "  ori 2, 2, .TOC.@higher\n"
    "  rldicr 2, 2, 32, 31\n"
    "  oris 2, 2, .TOC.@h\n"
    "  ori 2, 2, .TOC.@l\n"
    "  mr 3, 1\n"
    "  clrrdi 1, 1, 4\n"
    "  li 0, 0\n"
    "  stdu 0, -32(1)\n"
    "  mtlr 0\n"
    "  bl StartWithStack\n"
    "  nop\n");
#elif defined(__s390x__)
// The call gets the 160-byte save area the ABI has below the stack
// pointer, with a null back chain.
__asm__(
    ".text\n"
    ".global _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "  lgr %r2, %r15\n"
    "  aghi %r15, -160\n"
    "  xc 0(8,%r15), 0(%r15)\n"
    "  brasl %r14, StartWithStack\n");
#endif
