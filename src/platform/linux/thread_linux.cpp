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
    unsigned long all = ~0ul;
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
#else
#error "no thread start for this architecture"
#endif

static void RunThread(void*) {
    unsigned long all = ~0ul;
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
