// What the Linux layer's files share: files and walking
// (platform_linux.cpp), text (text_linux.cpp), and the setup command, the
// temporary folder and its removal (process_linux.cpp). Only they include
// this.
#ifndef TINYSFX_PLATFORM_LINUX_LAYER_H
#define TINYSFX_PLATFORM_LINUX_LAYER_H

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_syscalls.h"
#include "platform/platform.h"

// The extractor calls the kernel directly: the table, whose values the
// compiler knows, is only the tests' way in. (A table in writable memory
// would also be the stub's only data, which on aarch64 costs a page of
// padding in the file.)
inline long SplicePipe(int in, int out, size_t count) {
    return SysSplice(in, out, count, SPLICE_MOVE);
}
#define TINYSFX_KERNEL_CALLS                                                                      \
    {                                                                                             \
        SysOpenAt, SysRead, SysWrite, SysClose, SysMkdirAt, SysUnlinkAt, SysFstatAt, SysGetcwd,   \
            SysCopyFileRange, SplicePipe, SysFchmod, SysSetTimes, SysSymlinkAt, SysFcntl,         \
            SysIoctl, SysUmask, SysSigaction, SysLseek, SysChdir, SysExecve, SysExecveat,         \
            SysFchdir, SysGeteuid, SysGetegid, SysMapMemory, SysUnmapMemory, SysFstatfs, SysFork, \
            SysWait, SysGetdents, SysGetrandom, SysReadlink, SysSignalMask, SysSignalWait,        \
            SysKill, SysStatx, SysOpenBeneath                                                     \
    }
#if !__STDC_HOSTED__
// (In each of the layer's files, so that each call is folded there.)
static const LinuxSyscalls KERNEL_CALLS = TINYSFX_KERNEL_CALLS;
#define SystemCalls KERNEL_CALLS
#endif

namespace linux_layer {

// The layer's errors of its own beside platform.h's: a command on a file
// system mounted noexec that is no script; a script whose interpreter could
// not start.
static const int ERROR_NOT_A_SCRIPT = 0x20000012;
static const int ERROR_INTERPRETER = 0x20000013;

// The signals that end a run (hang-up, interrupt, quit, terminate).
static const unsigned long long ENDING_SIGNALS =
    SIGNAL_BIT(SIGNAL_HANG_UP) | SIGNAL_BIT(SIGNAL_INTERRUPT) | SIGNAL_BIT(SIGNAL_QUIT) |
    SIGNAL_BIT(SIGNAL_TERMINATE);

static const int STANDARD_INPUT = 0;

// ---- platform_linux.cpp ----------------------------------------------------------

// The error of the last call that failed, as LastSystemError tells it.
extern int LastError;
// Notes a failed call's error; returns its result.
long Noted(long result);
// The ending signals this process started with ignored.
extern unsigned long long IgnoredAtStart;
// Runs OnInterrupt for each ending signal not ignored at the start.
void CatchEndingSignals();
// openat, again where a signal interrupted it.
int OpenRetrying(int dir, const char* path, int flags);
// Anonymous memory, private or `shared` with a child.
void* Map(size_t bytes, bool shared);
// The destination's handle, plus one (0: none).
extern int DestinationPlusOne;
// The handles held on the folders of the last path walked, deepest last.
static const size_t HELD_MAX = 32;
extern size_t HeldDepth;
extern int HeldHandle[HELD_MAX];
extern size_t HeldCount;
// Whether every folder of a walk keeps its handle.
extern bool EachFolderHeld;
// Gives back the cached handle on the parent of the last name walked.
void DropParent();
// Walks to the folder of the last component of `relative`, a name below
// the destination; its handle (or NO_HANDLE), and the component in `name`.
int WalkToParent(const char* relative, const char** name, bool* trailing);
// The temporary folder's handle, plus one (0: none).
extern int TemporaryPlusOne;

// ---- process_linux.cpp -----------------------------------------------------------

// A script's interpreter that could not be started, and why.
extern const char* Interpreter;
extern int InterpreterError;
// Empties and removes the temporary folder this run holds.
bool RemoveTemporaryFolder();

}  // namespace linux_layer

#endif
