// The Windows layer's text: to a console as UTF-16, to a pipe or a file as
// bytes; the system's words for errors; the command line's installer
// switch and the console's answers.
#include <windows.h>
#include <winternl.h>

#include "platform/platform.h"
#include "platform/win32/win32_layer.h"
#include "text/batch_words.h"

using namespace win32_layer;

// Text for standard output or error, UTF-8 with '\n' line ends: each line
// end goes out as CR LF; to a console the text goes as UTF-16, so that every
// name shows as it is, and to a pipe or a file as bytes, for launchers.
static wchar_t WideText[65600 + 2];

void WriteStandard(TextStream stream, const char* text, size_t length) {
    HANDLE to = Standard[stream];
    if (to == 0) return;
    while (length != 0) {
        size_t line = 0;
        while (line < length && line < 65600 && text[line] != '\n') ++line;
        const bool ends = line < length && text[line] == '\n';
        DWORD done;
        if (IsConsole[stream]) {
            int units =
                MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(line), WideText, 65600);
            if (ends) {
                WideText[units++] = L'\r';
                WideText[units++] = L'\n';
            }
            WriteConsoleW(to, WideText, static_cast<DWORD>(units), &done, 0);
        } else {
            if (line != 0) WriteAll(to, text, line);
            if (ends) WriteAll(to, "\r\n", 2);
        }
        text += line + ends;
        length -= line + ends;
    }
}

// Each line is out as soon as it is written.
void FlushText() {}

int LastSystemError() { return static_cast<int>(GetLastError()); }

// The system's own words, in its language, without the line end it puts
// after them; where it has none (the layer's own errors, and those wine
// has no text for), ours.
size_t DescribeError(int code, char* out, size_t length, size_t room) {
    static wchar_t Words[512];
    DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, 0,
                                 static_cast<DWORD>(code), 0, Words, 512, 0);
    // A name the words have a place for (%1) cannot be put there: "it".
    for (DWORD i = 0; i + 1 < units; ++i)
        if (Words[i] == L'%' && Words[i + 1] == L'1') Words[i] = L'i', Words[i + 1] = L't';
    if (units == 0) {
        const char* own = code == ERROR_LINK_IN_PATH ? "a symbolic link stands in its path"
                          : code == ERROR_NOT_MADE   ? "this run did not make it"
                          : code == ERROR_NOT_PRIVATE
                              ? "it, or a folder on its way, is another user's or others may "
                                "write to it"
                          : code == ERROR_NO_MEMORY      ? "not enough memory"
                          : code == ERROR_FILE_READ_ONLY ? "the file is read-only"
                                                         : nullptr;
        for (; own && *own && length + 1 < room; ++own) out[length++] = *own;
        out[length] = 0;
        return length;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, Words, static_cast<int>(units), out + length,
                                static_cast<int>(room - 1 - length), 0, 0);
    if (n > 0) length += static_cast<size_t>(n);
    while (length != 0 && (out[length - 1] == '\n' || out[length - 1] == '\r' ||
                           out[length - 1] == '.' || out[length - 1] == ' '))
        --length;
    out[length] = 0;
    return length;
}

size_t DescribePath(const PathChar* path, char* out, size_t length, size_t room) {
    int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, out + length, static_cast<int>(room - length),
                                0, 0);
    if (n > 0) length += static_cast<size_t>(n) - 1;
    out[length] = 0;
    return length;
}

// The destination after the last " /D=" (or tab) of the command line, as
// installers take it, its blanks at the end left out: ended where it
// stands, in the process's own copy of its command line (which the
// runtime has split into words already).
const PathChar* InstallerDestination() {
    const UNICODE_STRING& line =
        NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
    wchar_t* end = line.Buffer + line.Length / 2;
    wchar_t* at = end;
    while (at > line.Buffer + 3 &&
           !(at[-4] <= L' ' && at[-3] == L'/' && (at[-2] | 0x20) == L'd' && at[-1] == L'='))
        --at;
    while (end > at && end[-1] <= L' ') --end;
    *end = 0;
    return at;
}

bool InputIsTerminal() { return IsConsole[0]; }

bool ReadConsoleLine(wchar_t line[8]) {
    wchar_t c;
    DWORD got;
    size_t n = 0;
    for (line[0] = 0; ReadConsoleW(Standard[0], &c, 1, &got, 0) && got == 1 && c != L'\n';)
        if (n < 7) line[n++] = c, line[n] = 0;
    return true;
}

bool TerminalSaysYes() {
    wchar_t a[8];
    return ReadConsoleLine(a) && IsYes(a);
}
