// Inside the Windows layer: what platform_win32.cpp shares with the part
// that meets the person, console.cpp in a console program and window.cpp
// in a window program (mksfx --gui). Nothing outside platform/win32/ uses
// it.
#ifndef TINYSFX_PLATFORM_WIN32_LAYER_H
#define TINYSFX_PLATFORM_WIN32_LAYER_H

#include <windows.h>
#include <winternl.h>

#include "platform/platform.h"

// Standard input, output and error (0 where the process has none), and
// which of them are a console: text goes to a console as UTF-16.
extern HANDLE Standard[3];
extern bool IsConsole[3];

// A DLL of the system, loaded by its full path in System32.
HMODULE LoadFromSystem32(const wchar_t* name);

// A function of kernel32.
FARPROC KernelCall(const char* name);

// Writes `text` to standard output or error as WriteText does.
void WriteStandard(TextStream stream, const char* text, size_t length);

// What an interrupt does before the process ends: the file being written
// is closed and removed, and the extractor's words for it said.
void Interrupt();

// Reads a line from the console that is standard input, to its end; its
// first 7 characters, terminated, in `line`.
bool ReadConsoleLine(wchar_t line[8]);

// Called once the setup command has started.
void SetupStarted();

// What platform_win32.cpp (files and walking) shares with text_win32.cpp
// (text, the console's line) and process_win32.cpp (the setup command, the
// temporary folder and its removal).
namespace win32_layer {

// Files are opened for others to read, write and delete too.
static const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The destination's length, in units of its extended path.
extern size_t BaseLength;
// Whether the setup command has been started.
extern bool CommandRuns;
// The full path of `name` below the destination: the destination's, with
// the name behind it; null (ERROR_FILENAME_EXCED_RANGE) when it is longer
// than a path can be.
PathChar* FullPathOf(const PathChar* name);
// Reads what `which` says of the file `handle` is open on into `out`.
bool Query(HANDLE handle, void* out, ULONG length, FILE_INFORMATION_CLASS which);

}  // namespace win32_layer

#endif
