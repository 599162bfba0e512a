// What the host needs of the operating system, in one place: loading the
// plug-in, 64-bit file positions, input files that may be pipes, unnamed
// temporary files, file times, the terminal and Ctrl-C.
//
// Each platform has its own implementation, os_posix.cpp and os_win32.cpp;
// the build compiles the one of its target. The rest of the host is written
// once against these declarations. Paths and texts are byte strings: on
// POSIX in the system's own encoding, on Win32 always UTF-8, which the
// Win32 implementation converts to and from the UTF-16 of the system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// True where paths follow Windows' rules: '\' separates folders as '/' does,
// "C:" names a drive, and names such as NUL or CON are devices everywhere.
#if defined(_WIN32)
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif
inline constexpr std::string_view kPathSeparators = kWindowsPaths ? "/\\" : "/";
inline constexpr char kPreferredSeparator = kWindowsPaths ? '\\' : '/';

// ------------------------------------------------------- command line ---

// The program's arguments, argv[0] first: on POSIX `argv` as it is; on
// Win32 the UTF-16 command line of the process, as UTF-8 (the narrow argv
// would hold it in the ANSI code page, losing what that cannot spell).
std::vector<std::string> CommandLineArguments(int argc, char **argv);

// A member path from an archive (untrusted bytes in no known character
// set) as this system spells names: on POSIX the bytes themselves; on
// Win32, UTF-8 when the bytes are valid UTF-8 (as pax, GNU tar and bsdtar
// write names today), else read in the ANSI code page (as names of older
// archives were written there), converted to UTF-8.
std::string SystemMemberPath(std::string_view path);

// ------------------------------------------------------------ plug-in ---

// Loads the shared library at `path`; null with the system's reason (which
// does not repeat the path).
void *OpenLibrary(const std::string &path, std::string *error);
// The address of the exported `name`, or null.
void *LibrarySymbol(void *library, const char *name);
void CloseLibrary(void *library);
// The full path of the running program, or "" when the system does not say.
std::string ExecutablePath();
// The file name of the plug-in on this platform: libtarflt.so / tarflt.dll.
const char *PluginFileName();

// -------------------------------------------------------------- files ---

// The text of the C library's error number `error` (strerror).
std::string ErrorText(int error);
// The system's text for the error of the system call that just failed
// (errno on POSIX, GetLastError on Win32).
std::string LastSystemError();
// Moves `file` to the absolute byte position `offset`; false on failure.
// Positions are 64-bit on every platform (long is 32 bits on Win32).
bool SeekFile(std::FILE *file, uint64_t offset);
// Reads up to `count` bytes at the absolute position `offset` of the
// unbuffered, seekable `file` into `buffer` with one system call where the
// system has one; returns the number read (0 at the end or on failure).
// Where the file stands afterwards is not said.
size_t ReadFileAt(std::FILE *file, uint64_t offset, void *buffer, size_t count);
// The length of the open `file` in bytes, or -1.
int64_t FileLength(std::FILE *file);
// The number of this process, for unique file names.
unsigned long ProcessId();

// What an opened input is. A regular file can be read in place; anything
// else (a pipe, a FIFO, a terminal, a device) reads once, front to back.
enum class InputKind { Regular, Stream };

// An input opened for reading by OpenInputFile.
struct InputHandle {
    std::FILE *file = nullptr;  // read unbuffered; the caller closes it
    InputKind kind = InputKind::Regular;
    bool haveTime = false;      // a regular file's modification time is known
    int64_t mtime = 0;          //   in seconds since 1970-01-01 00:00:00 UTC
};

// Opens `path` for reading, or standard input when `path` is empty. False
// with the system's reason, or "it is a folder".
bool OpenInputFile(const std::string &path, InputHandle *input, std::string *reason);

// Reads up to `count` bytes from the input `file` (of kind Stream) into
// `buffer`, straight from the system. Returns the number read, 0 at the end
// of the input, or -1 with *error set; after a Ctrl-C (see Interrupted) it
// returns -1 with *error 0 soon, even while a pipe's writer is quiet.
long ReadInput(std::FILE *file, void *buffer, size_t count, int *error);

// Creates an unnamed temporary file, open for reading and writing, in the
// folder of temporary files (TMPDIR, else /tmp; on Win32 the folder
// GetTempPath names, from TMP or TEMP). The system removes it once it is
// closed or the process ends, however it ends. Null with the folder's name
// in *folder and the system's reason in *reason.
std::FILE *CreateUnnamedTemp(std::string *folder, std::string *reason);

// Sets the modification time of the open `file` (flushed first) to
// `seconds` since 1970-01-01 00:00:00 UTC. False with the system's reason.
bool SetFileModified(std::FILE *file, int64_t seconds, std::string *reason);

// Makes the new, empty regular `file` ready to hold holes: runs of zeros
// that are skipped rather than written read back as zeros and take no disk
// space. Returns the size of the blocks in which holes are worth making
// (the file system's block size), or 0 where every byte must be written:
// on Win32 the file is marked sparse here, and a file system that refuses
// sparse files gets its zeros written.
uint32_t PrepareHoles(std::FILE *file);
// Sets the length of the open `file` (flushed first) to `length` bytes; a
// file made longer reads as zeros past its old end. False with the system's
// reason, e.g. "File too large" beyond the file system's or the process's
// limit.
bool SetFileLength(std::FILE *file, uint64_t length, std::string *reason);

// True when `path` names something other than a regular file or a folder
// that can be written to as it is (a device such as /dev/null or NUL, a
// FIFO, a terminal): output goes into it rather than beside it.
bool IsSpecialOutput(const std::string &path);
// Opens such a special file for writing; null with the system's reason.
std::FILE *OpenSpecialOutput(const std::string &path, std::string *reason);

// -------------------------------------------------- console and Ctrl-C ---

// Makes standard input, output and error pass bytes unchanged (Win32's
// C library would otherwise turn "\n" into "\r\n").
void SetBinaryStandardStreams();
// True when `stream` is a terminal (on Win32 a console, not the NUL device).
bool IsTerminal(std::FILE *stream);
// Writes the UTF-8 `text` to `stream`. On a Win32 console it goes out as
// UTF-16 (what was buffered in `stream` first), so that the console shows
// every character whatever its code page; anywhere else (a file, a pipe, a
// POSIX terminal) as the bytes themselves, through the stream's buffer.
// False, with errno set, when the write failed.
bool WriteText(std::FILE *stream, std::string_view text);
// The width of the terminal behind `stream` in cells, or 0 when unknown.
unsigned TerminalColumns(std::FILE *stream);

// Makes Ctrl-C, and the other requests to end the program, set the flag
// that Interrupted reads instead of ending the program, so that it removes
// what it was writing and exits with status 1. On POSIX these are SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (each unless ignored when the program
// started, as under nohup); a second one of the same ends the program at
// once. SIGXFSZ is ignored: a write past the file-size limit then fails
// with EFBIG, which names the cause. On Win32 they are the console's
// Ctrl-C, Ctrl-Break, close, logoff and shutdown events.
void InstallInterruptHandler();
bool Interrupted();

}  // namespace host
