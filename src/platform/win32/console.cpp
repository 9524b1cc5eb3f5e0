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

void WriteText(TextStream stream, const char* text, size_t length) {
    WriteStandard(stream == PERSON_WORDS ? STANDARD_ERROR : stream, text, length);
}

// A function of a system DLL, looked up where it is needed: the
// extractor's imports stay those of its every run.
static FARPROC Lookup(const wchar_t* module, const char* name) {
    HMODULE handle = LoadSystemLibrary(module);
    return handle ? GetProcAddress(handle, name) : 0;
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
    FARPROC console_window = Lookup(L"kernel32.dll", "GetConsoleWindow");
    FARPROC shown = Lookup(L"user32.dll", "IsWindowVisible");
    // IsWindowVisible(0), for a console without a window, is FALSE.
    if (!console_window || !shown ||
        !reinterpret_cast<BOOL(WINAPI*)(HWND)>(reinterpret_cast<void*>(shown))(
            reinterpret_cast<HWND(WINAPI*)()>(reinterpret_cast<void*>(console_window))()))
        return;
    static const char PRESS_ENTER[] ELEMENT_ALIGNED = "Press Enter to close this window.";
    WriteText(STANDARD_ERROR, PRESS_ENTER, sizeof PRESS_ENTER - 1);
    wchar_t answer[16];
    DWORD got;
    ReadConsoleW(Standard[0], answer, 16, &got, 0);
}
