// The host's system services on 32-bit Windows (and under wine). See os.h.
//
// Every path and text is UTF-8 inside the host and UTF-16 at the system:
// only wide ("W") functions are called (os_win32.h).
#include "os.h"

#include <cerrno>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "files.h"
#include "os_win32.h"
#include "text.h"

namespace host {
namespace {

// Seconds from 1601-01-01 (the start of a FILETIME) to 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 11644473600;
// FILETIME counts 100-nanosecond steps.
constexpr int64_t kFileTimeStepsPerSecond = 10000000;
// The longest path the wide functions take, in UTF-16 units.
constexpr DWORD kLongestPath = 32768;
// UTF-16 units handed to one WriteConsoleW call: consoles take large
// writes poorly, and a surrogate pair is never split between two calls.
constexpr size_t kConsolePiece = 8192;

// Set to 1 on the thread that runs the handler and never cleared, so one interrupt also stops
// every later ReadInput.
volatile LONG gInterrupted = 0;

// Windows calls this on a thread of its own, so it does no more than raise the flag. TRUE marks
// the event as handled; without it the default handler would end the process at once, before the
// main thread could clean up.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        InterlockedExchange(&gInterrupted, 1);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns: wait here
        // while the main thread removes its partial file and exits (which
        // ends this thread too), until the system's grace period is over.
        InterlockedExchange(&gInterrupted, 1);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

// GetConsoleMode succeeds for console handles alone, so files, pipes and NUL give false.
bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Converts in two calls: the first, without a buffer, returns the number of units needed, the
// second fills them. The length is passed explicitly, so no terminator is counted and a NUL inside
// the text is kept. Empty input returns early because the system function rejects a length of 0.
std::wstring ToWide(UINT codePage, std::string_view bytes) {
    if (bytes.empty()) return std::wstring();
    const int length = static_cast<int>(bytes.size());
    int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), length, &wide[0], n);
    return wide;
}

// Seconds since 1970 of a FILETIME.
int64_t UnixSeconds(const FILETIME &t) {
    // The two halves are joined by shifts, as a FILETIME need not be aligned like a 64-bit
    // integer.
    const uint64_t steps = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    // 116444736000000000 steps are 11644473600 seconds, which less the offset gives 0, the start
    // of 1970. Fractions of a second are dropped.
    return static_cast<int64_t>(steps / kFileTimeStepsPerSecond) - kFileTimeEpochOffset;
}

}  // namespace

// The handle still belongs to `file` and must not be closed on its own. Bytes waiting in the
// stream's buffer are unknown to it, so callers that change the file through the handle flush
// first.
HANDLE HandleOf(std::FILE *file) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

// Ownership climbs from handle to descriptor to FILE, and a failure closes the level reached:
// CloseHandle while there is no descriptor, _close afterwards, which closes the handle too.
// Closing both would release the handle twice.
std::FILE *FileOfHandle(HANDLE h, int flags, const char *mode, std::string *reason) {
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        *reason = ErrorText(errno);
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE *file = ::_fdopen(fd, mode);
    if (!file) {
        *reason = ErrorText(errno);
        ::_close(fd);
    }
    return file;
}

std::wstring Widen(std::string_view utf8) { return ToWide(CP_UTF8, utf8); }

std::string FromAnsiCodePage(std::string_view bytes) { return Narrow(ToWide(CP_ACP, bytes)); }

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    const int length = static_cast<int>(wide.size());
    // The last two arguments have to be null for CP_UTF8, otherwise the call fails.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &text[0], n, nullptr, nullptr);
    return text;
}

// The prefix turns off the system's own path parsing, so "/", "." and ".." must be resolved before
// it is added. With C:\work as the current folder, "a/../b.txt" becomes "\\?\C:\work\b.txt".
std::wstring ExtendedPath(const std::string &path) {
    const std::wstring wide = Widen(path);
    if (wide.empty()) return wide;
    if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
    // With no buffer the result counts the terminator, with one it does not: for "C:\a" first 5,
    // then 4. The resize below cuts the spare unit, which would otherwise end up inside the path.
    DWORD full = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (full == 0) return std::wstring();
    std::wstring absolute(full, L'\0');
    full = ::GetFullPathNameW(wide.c_str(), full, &absolute[0], nullptr);
    absolute.resize(full);
    // A device name ("NUL", "COM1") comes back as "\\.\NUL": the device.
    if (absolute.compare(0, 4, L"\\\\?\\") == 0 || absolute.compare(0, 4, L"\\\\.\\") == 0)
        return absolute;
    if (absolute.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

std::string SystemText(DWORD code) {
    wchar_t buffer[512];
    // Inserts are ignored because some messages hold placeholders such as %1, for which there are
    // no arguments here.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L'.' ||
                     buffer[n - 1] == L' '))
        --n;
    // Reached for a code without a message and for a message that does not fit the buffer; code
    // 99999 might then read "error 99999".
    if (n == 0) return "error " + std::to_string(code);
    return Narrow(std::wstring_view(buffer, n));
}

// argv holds the arguments in the ANSI code page, which cannot express every name, so the UTF-16
// command line is split again. If that fails, argv is passed on unconverted, with "" for a null
// entry.
std::vector<std::string> CommandLineArguments(int argc, char **argv) {
    std::vector<std::string> args;
    int count = 0;
    // The pointers and their strings are one block, released by a single LocalFree.
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide) {
        for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
        ::LocalFree(wide);
        return args;
    }
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
    return args;
}

// Plain ASCII is valid UTF-8 and passes unchanged. A lone byte E9 is not, and under code page 1252
// it becomes the two bytes C3 A9.
std::string SystemMemberPath(std::string_view path) {
    if (IsValidUtf8(path)) return std::string(path);
    return FromAnsiCodePage(path);
}

// `*error` is written on failure alone, when the result is null.
void *OpenLibrary(const std::string &path, std::string *error) {
    HMODULE module = ::LoadLibraryW(Widen(path).c_str());
    if (!module) *error = SystemText(::GetLastError());
    return reinterpret_cast<void *>(module);
}

void *LibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

// Addresses obtained through LibrarySymbol must not be called once the library is gone.
void CloseLibrary(void *library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

const char *PluginFileName() { return "tarflt.dll"; }

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A buffer that is too small is filled completely and its size returned, so n equal to the
        // size means that the path was cut and a larger buffer is needed.
        DWORD n = ::GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
        // The size doubles from 260 and passes the limit at 33280, which is still tried once
        // before giving up.
        if (buffer.size() >= kLongestPath) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

// For errno values. Win32 codes are a different set of numbers and go through SystemText.
std::string ErrorText(int error) { return std::strerror(error); }

// Call it directly after the failed system call, before another one replaces the code.
std::string LastSystemError() { return SystemText(::GetLastError()); }

bool SeekFile(std::FILE *file, uint64_t offset) {
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

// Moves the stream's position. A failed seek gives 0, just as reading at the end of the file does.
size_t ReadFileAt(std::FILE *file, uint64_t offset, void *buffer, size_t count) {
    return SeekFile(file, offset) ? std::fread(buffer, 1, count, file) : 0;
}

// Asks the descriptor, so bytes still in the stream's buffer are not counted.
int64_t FileLength(std::FILE *file) { return ::_filelengthi64(::_fileno(file)); }

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

bool OpenInputFile(const std::string &path, InputHandle *input, std::string *reason) {
    *input = InputHandle();
    if (path.empty()) {
        // An empty path means standard input. The duplicate lets the caller close input->file
        // without closing descriptor 0.
        int fd = ::_dup(0);
        if (fd < 0) {
            *reason = ErrorText(errno);
            return false;
        }
        ::_setmode(fd, _O_BINARY);
        input->file = ::_fdopen(fd, "rb");
        if (!input->file) {
            *reason = ErrorText(errno);
            ::_close(fd);
            return false;
        }
    } else {
        const std::wstring wide = ExtendedPath(path);
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        // Folders are caught here because CreateFileW would refuse them with a less telling error.
        // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a path that does
        // not exist would pass for a folder.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *reason = "it is a folder";
            return false;
        }
        // The sharing flags let other programs write, rename or delete the file while it is open
        // here.
        HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            *reason = LastSystemError();
            return false;
        }
        input->file = FileOfHandle(h, _O_RDONLY, "rb", reason);
        if (!input->file) return false;
    }
    // ReadInput reads from the descriptor, past the FILE. With a buffer, bytes taken in by an
    // fread would be missing from the next ReadInput. This has to precede the first read.
    std::setvbuf(input->file, nullptr, _IONBF, 0);
    HANDLE h = HandleOf(input->file);
    // Standard input redirected from a disk file counts as Regular too; pipes and consoles are
    // Streams.
    input->kind = ::GetFileType(h) == FILE_TYPE_DISK ? InputKind::Regular : InputKind::Stream;
    FILETIME modified;
    if (input->kind == InputKind::Regular && ::GetFileTime(h, nullptr, nullptr, &modified)) {
        input->haveTime = true;
        input->mtime = UnixSeconds(modified);
    }
    return true;
}

// Returns the number of bytes, 0 at the end of the input, or -1. With -1, an `*error` of 0 means
// an interrupt, any other value is an errno.
long ReadInput(std::FILE *file, void *buffer, size_t count, int *error) {
    if (gInterrupted) {
        *error = 0;
        return -1;
    }
    // A blocked read of a pipe does not wake up on Ctrl-C here; the flag is
    // seen once the next piece arrives or the input ends.
    int n = ::_read(::_fileno(file), buffer, static_cast<unsigned>(count));
    if (n < 0) {
        *error = errno;
        return -1;
    }
    // Checked again because the interrupt may have come during the read; the bytes just read are
    // then given up.
    if (gInterrupted) {
        *error = 0;
        return -1;
    }
    return n;
}

// `*folder` is filled in on failure as well, so that the caller can name the place in its message.
std::FILE *CreateUnnamedTemp(std::string *folder, std::string *reason) {
    wchar_t path[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    if (n == 0 || n > MAX_PATH) {
        *folder = "the folder of temporary files";
        *reason = SystemText(::GetLastError());
        return nullptr;
    }
    *folder = Narrow(std::wstring_view(path, n));
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::wstring name = std::wstring(path, n) + L"flthost-" + std::to_wstring(ProcessId()) +
                            L"-" + std::to_wstring(attempt) + L".tmp";
        // The system deletes the file when its last handle closes, which
        // the end of the process does however it ends.
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = ::GetLastError();
            // A taken name moves on to the next attempt number. Other errors, such as a folder
            // without write access, would recur with each name and end the search.
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            *reason = SystemText(code);
            return nullptr;
        }
        return FileOfHandle(h, _O_RDWR, "w+b", reason);
    }
    *reason = "no free temporary name";
    return nullptr;
}

bool SetFileModified(std::FILE *file, int64_t seconds, std::string *reason) {
    // Buffered bytes must reach the file first, since writing them later would set the time anew.
    if (std::fflush(file) != 0) {
        *reason = ErrorText(errno);
        return false;
    }
    // The inverse of UnixSeconds: 0 seconds becomes 116444736000000000 steps, split into two
    // 32-bit halves below.
    const uint64_t steps =
        static_cast<uint64_t>(seconds + kFileTimeEpochOffset) * kFileTimeStepsPerSecond;
    FILETIME modified;
    modified.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
    modified.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    if (!::SetFileTime(HandleOf(file), nullptr, nullptr, &modified)) {
        *reason = SystemText(::GetLastError());
        return false;
    }
    return true;
}

uint32_t PrepareHoles(std::FILE *file) {
    // A sparse file's holes read as zeros and take no clusters; without the
    // mark, a hole in the middle of a file would be given zeroed clusters
    // anyway, so the zeros are written instead.
    constexpr uint32_t kHoleBlock = 4096;
    DWORD returned = 0;
    if (!::DeviceIoControl(HandleOf(file), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                           nullptr))
        return 0;
    return kHoleBlock;
}

bool SetFileLength(std::FILE *file, uint64_t length, std::string *reason) {
    // Cleared so that a failed flush that sets no errno can be told apart; it is then reported as
    // EIO.
    errno = 0;
    if (std::fflush(file) != 0) {
        *reason = ErrorText(errno != 0 ? errno : EIO);
        return false;
    }
    // The C library's position stays where it was; only the end moves.
    HANDLE h = HandleOf(file);
    LARGE_INTEGER here, zero, end;
    zero.QuadPart = 0;
    end.QuadPart = static_cast<LONGLONG>(length);
    // The range test stands first, so a length that turned negative in the cast above never
    // reaches the system.
    if (length > static_cast<uint64_t>(INT64_MAX) ||
        !::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) {
        *reason = length > static_cast<uint64_t>(INT64_MAX) ? ErrorText(EFBIG)
                                                              : SystemText(::GetLastError());
        return false;
    }
    // SetEndOfFile cuts or extends the file at the current position, which is why the pointer
    // travels to `length` and back to `here`.
    bool ok = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    // Saved now, as the call that restores the position may replace the error code.
    DWORD code = ok ? 0 : ::GetLastError();
    ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    if (!ok) *reason = SystemText(code);
    return ok;
}

bool IsSpecialOutput(const std::string &path) {
    if (path.compare(0, 4, "\\\\.\\") == 0) return true;  // \\.\NAME: a device
    // The last component alone is tested: "out/NUL" is checked as "NUL".
    size_t cut = path.find_last_of("/\\:");
    return IsWindowsDeviceName(cut == std::string::npos ? path : path.substr(cut + 1));
}

std::FILE *OpenSpecialOutput(const std::string &path, std::string *reason) {
    // OPEN_EXISTING, because a device is already there: a name that matches nothing fails instead
    // of creating a file.
    HANDLE h = ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *reason = LastSystemError();
        return nullptr;
    }
    return FileOfHandle(h, _O_WRONLY, "wb", reason);
}

// In text mode the C library would write each LF as CR LF and take a Ctrl-Z byte in the input for
// its end, which damages binary data.
void SetBinaryStandardStreams() {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
}

bool IsTerminal(std::FILE *stream) {
    // The C library calls every character device a terminal, NUL too; only
    // a console answers GetConsoleMode.
    return IsConsole(HandleOf(stream));
}

unsigned TerminalColumns(std::FILE *stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
    // The visible window counts, not the wider scroll buffer. Right is inclusive: columns 0 to 79
    // make 80.
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

// Files and pipes receive the UTF-8 bytes unchanged. A console gets UTF-16 directly, so its output
// code page plays no part.
bool WriteText(std::FILE *stream, std::string_view text) {
    HANDLE h = HandleOf(stream);
    if (!IsConsole(h)) {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return true;
        if (errno == 0) errno = EIO;
        return false;
    }
    // What the stream holds goes first, so that the order stays.
    if (std::fflush(stream) != 0) return false;
    const std::wstring wide = Widen(text);
    size_t at = 0;
    while (at < wide.size()) {
        size_t take = wide.size() - at < kConsolePiece ? wide.size() - at : kConsolePiece;
        // If unit 8192 of a piece is a high surrogate, 8191 are sent and the pair opens the next
        // piece. At the end of the text nothing is held back, otherwise a lone surrogate there
        // would make `take` 0.
        if (at + take < wide.size() && IS_HIGH_SURROGATE(wide[at + take - 1])) --take;
        DWORD written = 0;
        // Success with nothing written counts as an error too, since the loop would otherwise not
        // advance.
        if (!::WriteConsoleW(h, wide.data() + at, static_cast<DWORD>(take), &written, nullptr) ||
            written == 0) {
            errno = EIO;
            return false;
        }
        at += written;
    }
    return true;
}

void InstallInterruptHandler() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool Interrupted() { return gInterrupted != 0; }

}  // namespace host
