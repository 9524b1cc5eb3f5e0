// A second thread on Linux, for the decoder beside the writer: made with
// clone and synchronised with futexes, with no C library in the extractor
// (pthreads in a build that has one: the tests and the sanitizer build,
// whose C library keeps state of its own per thread).
#include "platform/linux/linux_calls.h"
#include "platform/platform.h"

// The calls only the thread makes: none of them goes through the table the
// tests replace, which the decoder's thread never reaches.
static long SysFutex(int* word, int operation, int value) {
    return LinuxCall(NR_FUTEX, reinterpret_cast<long>(word), operation, value, 0, 0, 0);
}
static const int FUTEX_WAIT_PRIVATE = 128, FUTEX_WAKE_PRIVATE = 129;

unsigned ProcessorCount() {
    unsigned long mask[16] = {};
    long n = LinuxCall(NR_SCHED_GETAFFINITY, 0, sizeof mask, reinterpret_cast<long>(mask));
    unsigned count = 0;
    for (long i = 0; n > 0 && i < n / static_cast<long>(sizeof mask[0]); ++i)
        for (unsigned long bits = mask[i]; bits; bits &= bits - 1) ++count;
    return count ? count : 1;
}

void SetCount(ThreadCount* count, unsigned value) {
    __atomic_store_n(&count->value, static_cast<int>(value), __ATOMIC_RELEASE);
}

void RaiseCount(ThreadCount* count) {
    __atomic_fetch_add(&count->value, 1, __ATOMIC_RELEASE);
    SysFutex(&count->value, FUTEX_WAKE_PRIVATE, 1);
}

void LowerCount(ThreadCount* count) {
    for (;;) {
        int value = __atomic_load_n(&count->value, __ATOMIC_ACQUIRE);
        if (value > 0) {
            if (__atomic_compare_exchange_n(&count->value, &value, value - 1, false,
                                            __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                return;
            continue;
        }
        // Sleeps while it is still 0; a raise in between wakes it at once.
        SysFutex(&count->value, FUTEX_WAIT_PRIVATE, 0);
    }
}

// exit_group ends every thread of the process wherever it is: a thread
// whose work is done need not be waited for.
void AwaitThread() {}

// What the new thread runs.
static void (*ThreadRun)(void* argument);
static void* ThreadArgument;

#if __STDC_HOSTED__
extern "C" {
typedef unsigned long pthread_t;
int pthread_create(pthread_t* thread, const void* attributes, void* (*run)(void*), void* argument);
int pthread_detach(pthread_t thread);
}

static void* RunThread(void*) {
    // Every signal stays with the run's own thread.
    unsigned long long all = ~0ull;
    LinuxCall(NR_RT_SIGPROCMASK, 2 /* SIG_SETMASK */, reinterpret_cast<long>(&all), 0, sizeof all);
    ThreadRun(ThreadArgument);
    return nullptr;
}

bool StartThread(void (*run)(void* argument), void* argument) {
    ThreadRun = run;
    ThreadArgument = argument;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunThread, nullptr) != 0) return false;
    pthread_detach(thread);
    return true;
}
#else
// clone's child starts on the stack it is given, with nothing of the
// parent's frame: TinysfxCloneThread(flags, stack_top, run, argument) puts
// `run` and `argument` on that stack, and the child takes them from there,
// calls run(argument) and ends its thread (exit, not exit_group). The parent
// gets the child's id, or a negated error number.
extern "C" long TinysfxCloneThread(unsigned long flags, void* stack_top, void (*run)(void*),
                                   void* argument);

#if defined(__x86_64__)
__asm__(
    ".section .text.TinysfxCloneThread, \"ax\", @progbits\n"
    ".global TinysfxCloneThread\n"
    ".type TinysfxCloneThread, @function\n"
    "TinysfxCloneThread:\n"
    "  mov %rcx, -8(%rsi)\n"
    "  mov %rdx, -16(%rsi)\n"
    "  sub $16, %rsi\n"
    "  xor %edx, %edx\n"
    "  xor %r10d, %r10d\n"
    "  xor %r8d, %r8d\n"
    "  mov $56, %eax\n"  // clone
    "  syscall\n"
    "  test %rax, %rax\n"
    "  jnz 1f\n"
    "  xor %ebp, %ebp\n"
    "  pop %rax\n"
    "  pop %rdi\n"
    "  call *%rax\n"
    "  xor %edi, %edi\n"
    "  mov $60, %eax\n"  // exit
    "  syscall\n"
    "  hlt\n"
    "1:\n"
    "  ret\n"
    ".text\n");
#elif defined(__aarch64__)
__asm__(
    ".section .text.TinysfxCloneThread, \"ax\", %progbits\n"
    ".global TinysfxCloneThread\n"
    ".type TinysfxCloneThread, %function\n"
    "TinysfxCloneThread:\n"
    "  stp x2, x3, [x1, #-16]!\n"
    "  mov x2, xzr\n"
    "  mov x3, xzr\n"
    "  mov x4, xzr\n"
    "  mov x8, #220\n"  // clone
    "  svc #0\n"
    "  cbnz x0, 1f\n"
    "  ldp x2, x0, [sp], #16\n"
    "  mov x29, xzr\n"
    "  mov x30, xzr\n"
    "  blr x2\n"
    "  mov x0, xzr\n"
    "  mov x8, #93\n"  // exit
    "  svc #0\n"
    "1:\n"
    "  ret\n"
    ".text\n");
#elif defined(__riscv) && __riscv_xlen == 64
__asm__(
    ".section .text.TinysfxCloneThread, \"ax\", @progbits\n"
    ".global TinysfxCloneThread\n"
    ".type TinysfxCloneThread, @function\n"
    "TinysfxCloneThread:\n"
    "  addi a1, a1, -16\n"
    "  sd a2, 0(a1)\n"
    "  sd a3, 8(a1)\n"
    "  li a7, 220\n"  // clone
    "  ecall\n"
    "  bnez a0, 1f\n"
    "  ld a5, 0(sp)\n"
    "  ld a0, 8(sp)\n"
    "  addi sp, sp, 16\n"
    "  jalr a5\n"
    "  li a0, 0\n"
    "  li a7, 93\n"  // exit
    "  ecall\n"
    "1:\n"
    "  ret\n"
    ".text\n");
#elif defined(__arm__)
// In ARM state, whatever the compiler's own code is in: calls between the
// two go through the registers' low bit (blx, bx).
__asm__(
    ".section .text.TinysfxCloneThread, \"ax\", %progbits\n"
    ".arm\n"
    ".global TinysfxCloneThread\n"
    ".type TinysfxCloneThread, %function\n"
    "TinysfxCloneThread:\n"
    "  stmdb r1!, {r2, r3}\n"
    "  mov ip, r7\n"
    "  mov r7, #120\n"  // clone
    "  svc #0\n"
    "  cmp r0, #0\n"
    "  beq 1f\n"
    "  mov r7, ip\n"
    "  bx lr\n"
    "1:\n"
    "  ldmia sp!, {r2, r3}\n"
    "  mov r0, r3\n"
    "  blx r2\n"
    "  mov r0, #0\n"
    "  mov r7, #1\n"  // exit
    "  svc #0\n"
    ".text\n");
#elif defined(__i386__)
// The arguments on the stack; ebx is the caller's, and goes back.
__asm__(
    ".section .text.TinysfxCloneThread, \"ax\", @progbits\n"
    ".global TinysfxCloneThread\n"
    ".type TinysfxCloneThread, @function\n"
    "TinysfxCloneThread:\n"
    "  push %ebx\n"
    "  mov 8(%esp), %ebx\n"
    "  mov 12(%esp), %ecx\n"
    "  mov 16(%esp), %eax\n"
    "  mov 20(%esp), %edx\n"
    "  sub $16, %ecx\n"
    "  mov %eax, 0(%ecx)\n"
    "  mov %edx, 4(%ecx)\n"
    "  mov $120, %eax\n"  // clone
    "  int $0x80\n"
    "  test %eax, %eax\n"
    "  jnz 1f\n"
    "  xor %ebp, %ebp\n"
    "  mov 0(%esp), %eax\n"
    "  mov 4(%esp), %edx\n"
    "  mov %edx, 0(%esp)\n"
    "  call *%eax\n"
    "  xor %ebx, %ebx\n"
    "  mov $1, %eax\n"  // exit
    "  int $0x80\n"
    "  hlt\n"
    "1:\n"
    "  pop %ebx\n"
    "  ret\n"
    ".text\n");
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The child's stack begins with a frame of its own (a null back chain,
// room for what the function called saves in it); the kernel says an error
// by the summary overflow bit, its number positive.
__asm__(
    ".section .text.TinysfxCloneThread, \"ax\", @progbits\n"
    ".global TinysfxCloneThread\n"
    ".type TinysfxCloneThread, @function\n"
    "TinysfxCloneThread:\n"
    "  addi 4, 4, -64\n"
    "  std 5, 48(4)\n"
    "  std 6, 56(4)\n"
    "  li 0, 0\n"
    "  std 0, 0(4)\n"
    "  li 0, 120\n"  // clone
    "  sc\n"
    "  bso 2f\n"
    "  cmpdi 3, 0\n"
    "  bne 1f\n"
    "  ld 12, 48(1)\n"
    "  ld 3, 56(1)\n"
    "  mtctr 12\n"
    "  bctrl\n"
    "  li 3, 0\n"
    "  li 0, 1\n"  // exit
    "  sc\n"
    "2:\n"
    "  neg 3, 3\n"
    "1:\n"
    "  blr\n"
    ".text\n");
#elif defined(__s390x__)
// clone takes the stack first here; the child's stack begins with the save
// area every function called may write (160 bytes) and a null back chain.
__asm__(
    ".section .text.TinysfxCloneThread, \"ax\", @progbits\n"
    ".global TinysfxCloneThread\n"
    ".type TinysfxCloneThread, @function\n"
    "TinysfxCloneThread:\n"
    "  aghi %r3, -176\n"
    "  stg %r4, 160(%r3)\n"
    "  stg %r5, 168(%r3)\n"
    "  xc 0(8,%r3), 0(%r3)\n"
    "  lgr %r0, %r2\n"
    "  lgr %r2, %r3\n"
    "  lgr %r3, %r0\n"
    "  lghi %r1, 120\n"  // clone
    "  svc 0\n"
    "  ltgr %r2, %r2\n"
    "  jnz 1f\n"
    "  lg %r1, 160(%r15)\n"
    "  lg %r2, 168(%r15)\n"
    "  basr %r14, %r1\n"
    "  lghi %r2, 0\n"
    "  lghi %r1, 1\n"  // exit
    "  svc 0\n"
    "1:\n"
    "  br %r14\n"
    ".text\n");
#else
#error "no thread start for this architecture"
#endif

static void RunThread(void*) {
    unsigned long long all = ~0ull;
    LinuxCall(NR_RT_SIGPROCMASK, 2 /* SIG_SETMASK */, reinterpret_cast<long>(&all), 0, sizeof all);
    ThreadRun(ThreadArgument);
}

bool StartThread(void (*run)(void* argument), void* argument) {
    // The decoder's frames are small: its tables and state are static.
    static const size_t STACK_BYTES = 1 << 18;
    unsigned char* stack = static_cast<unsigned char*>(TakeMemory(STACK_BYTES));
    if (!stack) return false;
    ThreadRun = run;
    ThreadArgument = argument;
    // CLONE_VM, CLONE_FS, CLONE_FILES, CLONE_SIGHAND, CLONE_THREAD,
    // CLONE_SYSVSEM: a thread of this process.
    const unsigned long flags = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000 | 0x40000;
    if (TinysfxCloneThread(flags, stack + STACK_BYTES, RunThread, nullptr) < 0) {
        ReleaseMemory(stack, STACK_BYTES);
        return false;
    }
    return true;
}
#endif
