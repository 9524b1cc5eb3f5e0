// Starts a Windows program with an exact command line, which the usual
// routes (a shell, wine's own command line building) would re-quote:
//   winlaunch.exe PROGRAM COMMAND_LINE
// The program shares the launcher's standard handles; the launcher exits
// with its exit status (255 when it could not be started).
#include <wchar.h>
#include <windows.h>

extern "C" int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 255;
    static wchar_t command_line[32768];
    wcsncpy(command_line, argv[2], 32767);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], command_line, 0, 0, TRUE, 0, 0, 0, &startup, &process)) return 255;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
