// Starts a Windows program with an exact command line, which the usual
// routes (a shell, wine's own command line building) would re-quote:
//   winlaunch.exe REPORT PROGRAM COMMAND_LINE [CONSOLE]
// The program shares the launcher's standard handles, or with CONSOLE it
// is started as unattended installs start programs, with the standard
// handles of a console of its own: "hidden" (a new console, its window
// hidden), "no-window" (CREATE_NO_WINDOW) or "detached" (no console at
// all). The launcher exits
// with its exit status (255 when it could not be started). It also writes
// "exit N" or "not started ERROR" to the file REPORT, so that the tests can
// tell a run of the program from wine failing around the launcher.
// Each variable WINLAUNCH_NAME of its environment is set as NAME for the
// program: wine sets some (TMP, TEMP) itself over what the host's
// environment says.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static void Report(const wchar_t* path, const char* what, unsigned long number) {
    char line[64];
    int size = snprintf(line, sizeof line, "%s %lu\n", what, number);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(size), &written, 0);
    CloseHandle(file);
}

extern "C" int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && argc != 5) return 255;
    static wchar_t command_line[32768];
    wcsncpy(command_line, argv[3], 32767);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    DWORD flags = 0;
    if (argc == 5) {
        startup.dwFlags = 0;
        if (wcscmp(argv[4], L"hidden") == 0) {
            flags = CREATE_NEW_CONSOLE;
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_HIDE;
        } else if (wcscmp(argv[4], L"no-window") == 0) {
            flags = CREATE_NO_WINDOW;
        } else if (wcscmp(argv[4], L"detached") == 0) {
            flags = DETACHED_PROCESS;
        } else {
            return 255;
        }
    }
    const wchar_t* prefix = L"WINLAUNCH_";
    wchar_t* all = GetEnvironmentStringsW();
    for (const wchar_t* entry = all; *entry; entry += wcslen(entry) + 1) {
        if (wcsncmp(entry, prefix, wcslen(prefix)) != 0) continue;
        static wchar_t name[32768];
        wcsncpy(name, entry + wcslen(prefix), 32767);
        wchar_t* equals = wcschr(name, L'=');
        if (!equals) continue;
        *equals = 0;
        SetEnvironmentVariableW(name, equals + 1);
    }
    FreeEnvironmentStringsW(all);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[2], command_line, 0, 0, argc == 4, flags, 0, 0, &startup, &process)) {
        Report(argv[1], "not started", GetLastError());
        return 255;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(process.hProcess, &status);
    Report(argv[1], "exit", status);
    return static_cast<int>(status);
}
