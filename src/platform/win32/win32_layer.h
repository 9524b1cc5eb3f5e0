// Inside the Windows layer: what platform_win32.cpp shares with the part
// that meets the person, console.cpp in a console program and window.cpp
// in a window program (mksfx --gui). Nothing outside platform/win32/ uses
// it.
#ifndef TINYSFX_PLATFORM_WIN32_LAYER_H
#define TINYSFX_PLATFORM_WIN32_LAYER_H

#include <windows.h>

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

#endif
