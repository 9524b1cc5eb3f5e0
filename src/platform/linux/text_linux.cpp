// The Linux layer's text: the system's words for errors, the text that
// gathers before it goes out, and the terminal.
#include "archive/format.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_layer.h"
#include "platform/linux/linux_syscalls.h"
#include "platform/platform.h"
#include "text/decimal.h"

using namespace linux_layer;

// Each text follows its error number's byte; the list ends with a zero.
static const char ERROR_WORDS[] ELEMENT_ALIGNED =
    "\001operation not permitted\0\002no such file or directory\0\005input/output error\0"
    "\023a device, not a file\0\015permission denied\0\021something else stands there\0"
    "\024a file stands where a directory should\0\025a directory stands there\0"
    "\033file too large\0\034no space left on the device\0\036read-only file system\0"
    "\044name too long\0\050too many symbolic links\0\172disk quota exceeded\0"
    "\177a symbolic link stands in its path\0\007too many words\0"
    "\010not a program this system can start\0\176this run did not make it\0"
    "\175it, or a folder on its way, is another user's, or others may write to it\0"
    "\014not enough memory\0\032the file is in use\0"
    "\173its file system is mounted noexec, and it is no #! script\0"
    "\030too many open files\0"
#if LINUX_32BIT_CALLS
    // A time past 2038 on a 32-bit kernel before 5.1 (linux_calls.h).
    "\113a time this kernel cannot set\0"
#endif
    ;

static size_t Append(const char* text, char* out, size_t length, size_t room) {
    while (*text && length + 1 < room) out[length++] = *text++;
    out[length] = 0;
    return length;
}

size_t DescribeError(int code, char* out, size_t length, size_t room) {
    // The layer's own errors have numbers of their own here.
    if (code == ERROR_LINK_IN_PATH) code = 0177;
    if (code == ERROR_NOT_MADE) code = 0176;
    if (code == ERROR_NOT_PRIVATE) code = 0175;
    if (code == ERROR_NO_MEMORY) code = 014;
    if (code == ERROR_NOT_A_SCRIPT) code = 0173;
    if (code == ERROR_INTERPRETER) {
        length = Append("its interpreter ", out, length, room);
        length = Append(Interpreter, out, length, room);
        length = Append(" cannot be started: ", out, length, room);
        code = InterpreterError;
    }
    for (const char* p = ERROR_WORDS; *p; p += 2) {
        if (*p == code) return Append(p + 1, out, length, room);
        while (p[1]) ++p;
    }
    return length;
}

size_t DescribePath(const PathChar* path, char* out, size_t length, size_t room) {
    return Append(path, out, length, room);
}

static bool IsTerminal(int fd);
bool StandardErrorIsTerminal() { return IsTerminal(STANDARD_ERROR); }

// Text gathers here and goes out in one write before the extractor next
// waits for input (or moves data), and at the end: a launcher sees each
// listing line as soon as its entry is done, without a system call per
// entry. It all goes to one stream at a time.
static char TextBuffer[65536];
static size_t TextLength;
static int TextStreamPlusOne;  // 0: standard error, which most text is for

static void WriteAllOf(int fd, const char* text, size_t length) {
    while (length != 0) {
        long n = SystemCalls.write_fn(fd, text, length);
        if (n == -ERROR_INTERRUPTED) continue;
        if (n <= 0) return;  // no one to tell
        text += n;
        length -= static_cast<size_t>(n);
    }
}

static int TextFd() { return TextStreamPlusOne ? TextStreamPlusOne - 1 : STANDARD_ERROR; }

void FlushText() {
    WriteAllOf(TextFd(), TextBuffer, TextLength);
    TextLength = 0;
}

void WriteText(TextStream stream, const char* text, size_t length) {
    if (stream != TextFd() || TextLength + length > sizeof TextBuffer) {
        FlushText();
        TextStreamPlusOne = stream + 1;
    }
    if (length > sizeof TextBuffer) return WriteAllOf(stream, text, length);
    for (size_t i = 0; i < length; ++i) TextBuffer[TextLength++] = text[i];
}

// ---- the person: a terminal, never a window ----------------------------------

void MeetPerson(bool, bool) {}
bool ShowsWindow() { return false; }
bool AskInWindow(const WindowQuestion&, PathChar*, size_t) { return true; }
void NoteProgress(uint64_t, const char*) {}
const PathChar* InstallerDestination() { return ""; }

static bool IsTerminal(int fd) {
    unsigned char settings[64];
    return SystemCalls.ioctl_fn(fd, IOCTL_TERMINAL_GET, settings) == 0;
}

bool InputIsTerminal() { return IsTerminal(STANDARD_INPUT); }

bool TerminalSaysYes() {
    char a[8] = {};
    for (size_t n = 0;;) {
        char c;
        const long got = SystemCalls.read_fn(STANDARD_INPUT, &c, 1);
        if (got == -ERROR_INTERRUPTED) continue;
        if (got <= 0 || c == '\n') break;
        if (n < sizeof a - 1) a[n++] = c;
    }
    return IsYes(a);
}
