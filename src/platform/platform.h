// The extractor's only door to the operating system.
//
// One interface, two implementations (win32/ and linux/), picked by the build;
// a third, tests' own, injects faults. Callers never test the system: the
// path character type, the separator and the name rules come from
// platform_types.h, which the build takes from the chosen implementation.
#ifndef TINYSFX_PLATFORM_H
#define TINYSFX_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "archive/envelope.h"
#include "platform_types.h"

// Makes the process ready for a run, before anything else happens: a
// standard descriptor that is closed is opened on nothing (/dev/null), so
// that no file made later takes its number and gets the listing.
void PrepareProcess();

// Every path this layer is handed fits in this many units, its terminator
// included (extract/paths.h holds it to that).
static const size_t PATH_UNITS_MAX = 65536;

// The errors LastSystemError gives, beside the system's own numbers (none
// of which has these values), when an entry's path meets a symbolic link
// (or another kind of reparse point) below the destination; when what an
// attribute record names was not made by this run; when a folder on the
// way to the setup command, or the command itself, is another user's or
// can be written by another; and when memory could not be had.
static const int ERROR_LINK_IN_PATH = 0x20000001;
static const int ERROR_NOT_MADE = 0x20000002;
static const int ERROR_NOT_PRIVATE = 0x20000003;
static const int ERROR_NO_MEMORY = 0x20000004;

// Fills `out` with `count` bytes from the system's random source; false
// when it has none.
bool RandomBytes(void* out, size_t count);

// Memory of `bytes` bytes, zeroed, taken from the system at run time (no
// heap); null when it cannot be had. Given back with ReleaseMemory.
void* TakeMemory(size_t bytes);
void ReleaseMemory(void* memory, size_t bytes);

// Standard input, or no handle.
FileHandle OpenStandardInput();

// Opens an existing file read-only. No handle when it cannot be opened, or
// when it is a device that may never end.
FileHandle OpenSourceFile(const PathChar* path);

// The running program's own file, opened as a source, its full path in
// `path` (room for `capacity` units); no handle where the system cannot
// tell which file that is.
FileHandle OpenOwnProgramFile(PathChar* path, size_t capacity);

// Whether `source` is the running program's own file: the same file (by
// the system's identity of files), not merely the same name.
bool IsOwnProgramFile(FileHandle source);

// What the system tells one file apart from every other by.
struct FileIdentity {
    uint64_t volume;
    uint64_t index;
};

// The identity of the file `handle` is open on, one CreateOutputFile made
// (an entry: where every entry is on one volume, its identity may tell it
// from the other entries only); false when it cannot be had.
bool IdentifyHandle(FileHandle handle, FileIdentity* identity);

// Remembers what `source`, a file to be read twice, is now, and returns its
// size; SourceUnchanged then tells whether it still is: the same file, of
// the same size, last written at the same time. A file that changes under
// the extractor would have it write bytes that its check never saw.
uint64_t RememberSource(FileHandle source);
bool SourceUnchanged(FileHandle source);

// Everything below made or changed below the destination (a file, a
// directory, attributes, a link) is reached one component at a time from
// the destination, never through a symbolic link, whoever made it: an
// entry whose path meets one fails with ERROR_LINK_IN_PATH. Links in the
// destination's own path, above it, are followed.

// Whether `source` is a file that can be read again from an earlier place.
bool SourceRewinds(FileHandle source);

// Goes back in `source` to `offset` bytes after its start; false when it
// cannot.
bool RewindSource(FileHandle source, uint64_t offset);

// Creates a new file for writing at `name`. Whatever non-directory stands
// there is removed first, never written through (a hard link, a device, a
// symbolic link, a running program). No handle on failure. A private file
// is the receiver's alone (0600 on POSIX) until its attributes say
// otherwise; the setup command's (`command`) is private, and can be
// neither opened for writing nor changed by anybody else while it is made.
FileHandle CreateOutputFile(const PathChar* name, bool private_file, bool command);

// A handle on the file this run made at `name`, once the handle it was
// written through is closed: the same file (`made`, its identity), read
// only, and where the system can, held so that nobody writes to it,
// renames or deletes it while it is open. No handle when what stands there
// is another file (ERROR_NOT_MADE) or cannot be opened.
FileHandle HoldMadeFile(const PathChar* name, const FileIdentity& made);

// One read request of at most `count` bytes. Returns the bytes delivered;
// 0 at the end of the stream or after a failure. (The decoder's thread
// reads too: nothing here writes text.)
size_t ReadSome(FileHandle handle, void* buffer, size_t count);

// Moves up to `count` bytes from the current position of `source` straight
// into `output` inside the system (no copy through our buffers), where the
// system can. `method` is the caller's memory of what worked, 0 at first.
// Returns the bytes moved, 0 when the source has ended, or -1 when nothing
// can be moved this way; the caller then reads and writes instead.
int64_t MoveFileData(FileHandle source, FileHandle output, uint64_t count, int* method);

// Writes all `count` bytes; false when a write fails or falls short.
bool WriteAll(FileHandle handle, const void* buffer, size_t count);

// Closes an output or source; false when the system reports that data
// written before could not be stored.
bool CloseFile(FileHandle handle);

// The mode and time an attribute record gives a file, known before the
// file is made.
struct FileStamp {
    uint32_t permissions;  // 0777 and below
    int64_t seconds;
    uint32_t nanoseconds;
};

// Closes a file CreateOutputFile made. Unless `keep`, and when it cannot
// be closed whole, the file is removed, so that none is left that looks
// finished: only while its name still holds the file made (what stands
// there is told by its identity, or once a stamp was set, by the time the
// stamp gave it), and on Linux through the folder it was made in, never by
// its path looked up again. With `stamp`, a file kept whole is first given
// its mode and time through its own handle, by ApplyAttributes' rules;
// `*stamped` tells whether that was done. True when it is kept, whole.
// LastSystemError still says what failed before.
bool CloseOutputFile(FileHandle output, bool keep, const FileStamp* stamp, bool* stamped);

// From now on an interrupt (Ctrl-C, SIGTERM or SIGHUP on Linux, but one
// the program was started with ignored; Ctrl-C, Ctrl-Break or the
// console's closing on Windows) removes the file being written
// (CreateOutputFile's, not closed yet) as CloseOutputFile does, and the
// temporary folder the run holds, calls `tell`, told whether it removed a
// file, and ends the process with the status the system gives a program
// ended that way: 128 and the signal's number on Linux (130 for Ctrl-C),
// STATUS_CONTROL_C_EXIT (0xC000013A) on Windows.
void CatchInterrupts(void (*tell)(bool removed));

// The room on the file system of the destination UseDestination gave, as
// its base stands before any entry: the bytes free, the size of the blocks
// files take room in, and how many more files and folders it takes, for a
// user who is not its administrator (UINT64_MAX where the system sets no
// limit). False when the system cannot tell.
bool DestinationRoom(uint64_t* bytes, uint64_t* block, uint64_t* entries);

// Creates one directory of the destination's chain. True when it was
// created (`*created`) or a directory already stands at the path (links
// followed).
bool MakeDirectory(const PathChar* path, bool* created);

// Removes the directory at `path` (one of the destination's chain that this
// run made) when it is empty; false otherwise.
bool RemoveEmptyDirectory(const PathChar* path);

// Creates a directory entry's directory, private (0700 on POSIX) when
// `private_directory`, until its attributes say otherwise. True when it was
// created or a directory already stands at `name`; a symbolic link
// standing there is replaced by the directory, never followed. `*made` is
// the identity of the directory when this call made it, all zero when it
// stood already.
bool MakeEntryDirectory(const PathChar* name, bool private_directory, FileIdentity* made);

// Takes back what this run made at `name`, below the destination, as `kind`
// says: a file or a link while its name still holds `made`, a directory
// only when it is still `made` and empty. Never through a link; nothing
// else that stands there is touched. False when nothing was removed.
bool RemoveMadeEntry(const PathChar* name, RecordKind kind, const FileIdentity& made);

// Gives the regular file, directory or symbolic link (as `kind` says) at
// `name` the modification time `seconds` (since 1970, UTC) and
// `nanoseconds`, and a file or directory on POSIX the `permissions` (0777
// and below) less the umask. Anything else standing there (a device, a
// FIFO, a socket, another kind) is left as it is and the call fails;
// nothing is opened for writing, nothing is done through a link. Only what
// `made` says this run made is changed: anything else fails with
// ERROR_NOT_MADE.
bool ApplyAttributes(const PathChar* name, RecordKind kind, uint32_t permissions, int64_t seconds,
                     uint32_t nanoseconds, bool (*made)(const FileIdentity& identity));

// Makes a symbolic link at `name` (whose parts it may cut and restore)
// pointing at `target` ('/' or '\' separated). Whatever non-directory
// stands at the name is replaced; a directory stays. The directories above
// the name must be directories, not links. False where the system cannot
// make one; `*made` is the link's identity otherwise.
bool MakeSymbolicLink(const char* target, PathChar* name, FileIdentity* made);

// Says that the entries will be created below `base`, the destination's
// full path with its trailing separator (`length` units), in a buffer of
// PATH_UNITS_MAX units that stays the layer's while they are. A later call
// replaces an earlier one. Every call below that takes a `name` takes it
// relative to the destination, in the system's form (DecodeEntryName): on
// Linux it is reached from a handle on the destination, on Windows the
// layer puts it behind the base for the full path it needs (a name given
// where it would go is not copied).
void UseDestination(PathChar* base, size_t length);

// Writes the absolute, normalised form of `path` into `out` (room for
// `capacity` units, terminator included) and returns its length, or 0 when
// no full path of that size can be made.
size_t FullPathName(const PathChar* path, PathChar* out, size_t capacity);

// Turns an entry name (UTF-8 bytes up to a terminating zero) into the
// system's form, terminator included, in at most `capacity` units. Returns
// false when it does not fit.
bool DecodeEntryName(const char* name, PathChar* out, size_t capacity);

// The system's error number of the last failed call of this layer that
// made, opened, wrote or closed something.
int LastSystemError();

// Appends the system's words for error `code` to `out` (room for `room`
// bytes with a terminator) and returns the new length; `length` when it
// has none.
size_t DescribeError(int code, char* out, size_t length, size_t room);

// Appends `path` as UTF-8, the same way.
size_t DescribePath(const PathChar* path, char* out, size_t length, size_t room);

// Whether standard error is a terminal: a person, not a launcher, reads it.
// In a window program (mksfx --gui) that shows its window, the window stands
// for that terminal, and this is true.
bool StandardErrorIsTerminal();

// ---- the person who runs the program ------------------------------------------
//
// A console program speaks to a person at a terminal on standard error. A
// window program (a Windows program of mksfx --gui) shows a window instead
// when it extracts, unless it is silent: the lines in plain words
// (PERSON_WORDS) go there, its progress bar follows NoteProgress, and
// FinishRun shows how the run went. Elsewhere these are the terminal's,
// or nothing.

// Says how this run meets the person, once its words are read and before
// any of the calls below: whether it extracts (not --help, --list or
// --check), and whether it is silent (/S: no window, no question, no
// wait at the end).
void MeetPerson(bool extracting, bool silent);

// Whether the run shows its window.
bool ShowsWindow();

// What the window asks before anything is written: the licence to accept
// (UTF-8, `licence_length` bytes; null when there is none to accept), and
// unless the run unpacks into a temporary folder (`temporary`), where to
// unpack, with the room its data needs (`bytes`).
struct WindowQuestion {
    const char* licence;
    size_t licence_length;
    bool temporary;
    uint64_t bytes;
};

// Shows the window's pages: the licence, if any, with "I accept" and
// Cancel; then the destination in `destination` (room for `capacity`
// units; empty: a folder named after the program, beside its file), as
// its full path, which the person may change or browse for, the room it
// needs and what its drive has, and Install and Cancel; then the progress.
// The destination chosen is in `destination` when it returns true; false
// when the person cancelled.
bool AskInWindow(const WindowQuestion& question, PathChar* destination, size_t capacity);

// Whether standard input is a terminal, where the person can answer.
bool InputIsTerminal();

// Reads a line the person types at the terminal that is standard input
// (InputIsTerminal), to its end, so that none of it is left for the next
// program to read. Whether it is y or yes, in any case; false for anything
// else or the end of input.
bool TerminalSaysYes();

// Whether a line begins with y or yes, in any case, and ends there (or
// at its line end).
template <typename Unit>
inline bool IsYes(const Unit* a) {
    auto ends = [](Unit c) { return c == 0 || c == '\n' || c == '\r'; };
    return (a[0] | 0x20) == 'y' &&
           (ends(a[1]) || ((a[1] | 0x20) == 'e' && (a[2] | 0x20) == 's' && ends(a[3])));
}

// Where the extraction is: `bytes` of file data written, the entry `name`
// being read. Called as the reader waits for more.
void NoteProgress(uint64_t bytes, const char* name);

// The destination the installer switch /D= gives where the system takes
// such switches (INSTALLER_SWITCHES), once one of the program's words
// began with it: the rest of the program's command line after the last
// /D= that follows a blank, unquoted, spaces included, blanks at its end
// left out (it may be empty).
const PathChar* InstallerDestination();

// Whether `word` reaches the setup command at `path` exactly as it is.
// Where a command interpreter reads the words first (a batch file on
// Windows), a word it would change or act on cannot.
bool SetupWordPasses(const PathChar* path, const PathChar* word);

// Whether the setup command can be started with a destination whose full
// path is `length` units long (Windows starts no program in a folder whose
// path is longer than its oldest limit).
bool SetupCanStartIn(size_t length);

// What the setup command is started with.
struct SetupStart {
    FileHandle held;           // the command's file, held since this run made it (HoldMadeFile)
    const PathChar* name;      // its name below the destination UseDestination gave
    const char* const* words;  // UTF-8, its own first
    size_t count;
    PathChar* const* extra;  // the words the extractor was given after the destination
    size_t extra_count;
    char** environment;  // where the system passes one on
    // The program's own file, for TINYSFX_PROGRAM; the working directory the
    // program was started in goes in TINYSFX_CALLER_DIR.
    const PathChar* program;
    // Wait for the command and give its status (the extractor has more to
    // do), rather than become it where the system can.
    bool wait;
};

// Starts the setup command the archive holds once it has been extracted
// whole, in the destination as working directory. The destination, every
// folder down to the command and the command itself must be the
// receiver's (or the administrator's) and writable by nobody else, where
// the system tells (ERROR_NOT_PRIVATE). On Linux, unless it is to wait, the
// process becomes the command, and this returns only when it could not be
// started; otherwise it waits for the command and stores its status in
// `*status`, while an interrupt the program gets (but one a terminal sent
// its whole foreground group, which the command got already) is passed on
// to the command. False when it could not be started (LastSystemError says
// why). On Windows, from the command's start on, an interrupt is the
// command's: the program waits on for it, and CatchInterrupts' handling is
// over.
bool RunSetupCommand(const SetupStart& start, int* status);

// The value of the receiver's environment variable `name` (`length`
// bytes; with none, the user's home folder) in the system's form, in `out`
// (room for `capacity` units, terminator included): its length, 0 when it
// is not set, empty, or does not fit.
size_t EnvironmentValue(const char* name, size_t length, char** environment, PathChar* out,
                        size_t capacity);

// Makes a new folder of the receiver's own, that nobody else may enter,
// below the system's folder for temporary files, its name beginning with
// `name` (UTF-8): its full path in `out` (room for `capacity` units), and
// its length, and `out` stays as it is while the folder is in use; 0 when
// none could be made, `out` then naming the folder it was to be made in
// where the system tells one (LastSystemError says why). Where the system
// can, the run holds the folder from then on: it is the destination
// UseDestination gives, whatever its path leads to later, and an interrupt
// (CatchInterrupts) removes it.
size_t MakeTemporaryFolder(const char* name, char** environment, PathChar* out, size_t capacity);

// Removes the temporary folder MakeTemporaryFolder made, at `path`
// (`length` units in a buffer of PATH_UNITS_MAX, which it may use), and all
// it holds, never through a link. Where the run holds the folder, it is
// reached through that, never by its path, and only what stands on its own
// file system goes. False when something could not be removed.
bool RemoveFolder(PathChar* path, size_t length);

// The last thing a run does, which ends in `status`: where the program has
// a console window of its own (started from the desktop on Windows), it
// waits for the person to read what it said; a window shows how it went
// and waits for Close.
void FinishRun(int status);

// ---- a thread beside the run's own, for the decoder ----------------------

// How many processors this process may run on; 1 where the system cannot
// tell.
unsigned ProcessorCount();

// Starts `run(argument)` on a thread of its own, which shares everything
// with the run's and takes none of its signals; false when none can be
// started. The thread ends when `run` returns, or with the process.
bool StartThread(void (*run)(void* argument), void* argument);

// Waits until the thread StartThread started last, whose `run` has
// returned or is about to, has ended.
void AwaitThread();

// A count one thread raises and another lowers: SetCount starts it at
// `value` (no thread may be waiting on it then), RaiseCount adds one and
// wakes a thread waiting, LowerCount waits while it is 0 and then takes
// one. A raise makes what the raising thread wrote before it seen by the
// thread its lowering lets go on.
void SetCount(ThreadCount* count, unsigned value);
void RaiseCount(ThreadCount* count);
void LowerCount(ThreadCount* count);

// The standard streams: the listing lines and the progress line go to
// standard error; --help and --list to standard output. The lines in plain
// words for a person go to PERSON_WORDS: standard error, or the window.
enum TextStream { STANDARD_OUTPUT = 1, STANDARD_ERROR = 2, PERSON_WORDS = PERSON_WORDS_STREAM };

// Writes `text` (UTF-8, each '\n' a line end, which becomes the system's
// own) to `stream`. Text may gather until the extractor next waits for
// input; FlushText writes out what is held.
void WriteText(TextStream stream, const char* text, size_t length);
void FlushText();

#endif
