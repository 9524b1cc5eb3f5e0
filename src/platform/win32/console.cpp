// A console program and the person who runs it: a console, or nobody.
#include <windows.h>
#include <winternl.h>

#include "platform/platform.h"
#include "platform/win32/win32_layer.h"

// /S: nobody is waited for.
static bool Silent;

void MeetPerson(bool, bool silent) { Silent = silent; }
bool ShowsWindow() { return false; }
bool AskInWindow(const WindowQuestion&, PathChar*, size_t) { return true; }
void NoteProgress(uint64_t, const char*) {}
void SetupStarted() {}

bool StandardErrorIsTerminal() { return IsConsole[STANDARD_ERROR]; }

// A person's words go where the listing goes (PERSON_WORDS is
// STANDARD_ERROR here).
void WriteText(TextStream stream, const char* text, size_t length) {
    WriteStandard(stream, text, length);
}

// Waits only where a person sees the console and nothing else uses it: a
// console made for this program alone (started from the desktop, whose
// window would close before anyone read it), its window shown, outside the
// services' session 0. Never when standard input or error is not the console
// (a launcher, a pipe), nor for a console without a window
// (CREATE_NO_WINDOW), one started hidden (a launcher's silent install), or
// wine's console on a Unix terminal: the shell that started the program is
// no Windows process, so the program seems alone in a console whose window
// is never shown. (Whether wine's start.exe shares that console depends on
// whether the program's architecture is that of the loader wine was started
// with, which is why one Windows extractor waited there and the other did
// not.) Never after /S, which asks nothing of anybody. user32 is loaded only
// here, at the end of a run at a console.
void FinishRun(int) {
    DWORD processes[2];
    if (Silent || !IsConsole[STANDARD_ERROR] || !IsConsole[0] ||
        GetConsoleProcessList(processes, 2) != 1 ||
        NtCurrentTeb()->ProcessEnvironmentBlock->SessionId == 0)
        return;
    // Functions looked up where they are needed: the extractor's imports
    // stay those of its every run.
    FARPROC console_window = KernelCall("GetConsoleWindow");
    HMODULE user32 = LoadFromSystem32(L"user32.dll");
    FARPROC shown = user32 ? GetProcAddress(user32, "IsWindowVisible") : 0;
    // IsWindowVisible(0), for a console without a window, is FALSE.
    if (!console_window || !shown ||
        !reinterpret_cast<BOOL(WINAPI*)(HWND)>(reinterpret_cast<void*>(shown))(
            reinterpret_cast<HWND(WINAPI*)()>(reinterpret_cast<void*>(console_window))()))
        return;
    static const char PRESS_ENTER[] ELEMENT_ALIGNED = "Press Enter to close this window.";
    WriteText(STANDARD_ERROR, PRESS_ENTER, sizeof PRESS_ENTER - 1);
    wchar_t answer[8];
    ReadConsoleLine(answer);
}
