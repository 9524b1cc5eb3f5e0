// What a window shows, read as Windows itself reads it, for the tests of
// window programs:
//   wintext.exe TITLE SHOWN SECONDS
// waits up to SECONDS for a visible top-level window whose title holds
// TITLE and one of whose visible controls shows SHOWN (its text holds it),
// then writes the window's title and each visible control's class, text
// and place in the window's client area, one line each ("Button\tI
// &accept\t364,322,84,23": left, top, width, height; a line end in a text
// as "\n"), as UTF-8 to standard output, and exits 0; 2 when none came in
// time.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static const wchar_t* Title;
static const wchar_t* Shown;
static HWND Found;
static bool ShowsIt;

static BOOL CALLBACK LookAtControl(HWND control, LPARAM) {
    static wchar_t Text[65536];
    if (!IsWindowVisible(control)) return TRUE;
    SendMessageW(control, WM_GETTEXT, 65536, reinterpret_cast<LPARAM>(Text));
    if (wcsstr(Text, Shown)) ShowsIt = true;
    return TRUE;
}

static BOOL CALLBACK LookAtWindow(HWND window, LPARAM) {
    wchar_t title[512];
    if (!IsWindowVisible(window) || !GetWindowTextW(window, title, 512) || !wcsstr(title, Title))
        return TRUE;
    ShowsIt = false;
    EnumChildWindows(window, LookAtControl, 0);
    if (!ShowsIt) return TRUE;
    Found = window;
    return FALSE;
}

static void Write(const wchar_t* text) {
    static char Utf8[4 * 65536];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, Utf8, sizeof Utf8, 0, 0);
    for (int i = 0; i + 1 < n; ++i) {
        if (Utf8[i] == '\r') continue;
        if (Utf8[i] == '\n')
            fputs("\\n", stdout);
        else
            fputc(Utf8[i], stdout);
    }
}

static BOOL CALLBACK WriteControl(HWND control, LPARAM) {
    static wchar_t Text[65536];
    wchar_t kind[64];
    if (!IsWindowVisible(control)) return TRUE;
    GetClassNameW(control, kind, 64);
    SendMessageW(control, WM_GETTEXT, 65536, reinterpret_cast<LPARAM>(Text));
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(0, Found, reinterpret_cast<POINT*>(&place), 2);
    Write(kind);
    fputc('\t', stdout);
    Write(Text);
    printf("\t%ld,%ld,%ld,%ld\n", place.left, place.top, place.right - place.left,
           place.bottom - place.top);
    return TRUE;
}

extern "C" int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 255;
    Title = argv[1];
    Shown = argv[2];
    const DWORD until = GetTickCount() + 1000u * static_cast<DWORD>(_wtoi(argv[3]));
    for (;;) {
        Found = 0;
        EnumWindows(LookAtWindow, 0);
        if (Found) break;
        if (static_cast<int>(GetTickCount() - until) > 0) return 2;
        Sleep(100);
    }
    wchar_t title[512];
    GetWindowTextW(Found, title, 512);
    Write(title);
    fputc('\n', stdout);
    EnumChildWindows(Found, WriteControl, 0);
    return 0;
}
