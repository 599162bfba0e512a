// The host's system services on 32-bit Windows (and under wine). See os.h.
#include "os.h"

#include <cerrno>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>

#include "files.h"
#include "plugin.h"

namespace host {
namespace {

// Seconds from 1601-01-01 (the start of a FILETIME) to 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 11644473600;
// FILETIME counts 100-nanosecond steps.
constexpr int64_t kFileTimeStepsPerSecond = 10000000;

volatile LONG gInterrupted = 0;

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

HANDLE HandleOf(std::FILE *file) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

// The system's text for a Win32 error code, without its closing period.
std::string SystemText(DWORD code) {
    char buffer[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buffer, sizeof buffer, nullptr);
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == '.' ||
                     buffer[n - 1] == ' '))
        --n;
    if (n == 0) return "error " + std::to_string(code);
    return std::string(buffer, n);
}

}  // namespace

void *OpenLibrary(const std::string &path, std::string *error) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (!module) *error = "cannot load " + path + ": " + SystemText(::GetLastError());
    return reinterpret_cast<void *>(module);
}

void *LibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void *library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

const char *PluginFileName() { return "tarflt.dll"; }

std::string ExecutablePath() {
    char buffer[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return std::string();
    return std::string(buffer, n);
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string LastSystemError() { return SystemText(::GetLastError()); }

bool SeekFile(std::FILE *file, uint64_t offset) {
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

size_t ReadFileAt(std::FILE *file, uint64_t offset, void *buffer, size_t count) {
    return SeekFile(file, offset) ? std::fread(buffer, 1, count, file) : 0;
}

int64_t FileLength(std::FILE *file) { return ::_filelengthi64(::_fileno(file)); }

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

bool OpenInputFile(const std::string &path, InputHandle *input, std::string *reason) {
    *input = InputHandle();
    if (!path.empty()) {
        DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *reason = "it is a folder";
            return false;
        }
    }
    int fd = path.empty() ? ::_dup(0) : ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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
    std::setvbuf(input->file, nullptr, _IONBF, 0);
    input->kind = ::GetFileType(HandleOf(input->file)) == FILE_TYPE_DISK ? InputKind::Regular
                                                                          : InputKind::Stream;
    struct __stat64 st;
    if (input->kind == InputKind::Regular && ::_fstat64(fd, &st) == 0) {
        input->haveTime = true;
        input->mtime = static_cast<int64_t>(st.st_mtime);
    }
    return true;
}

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
    if (gInterrupted) {
        *error = 0;
        return -1;
    }
    return n;
}

std::FILE *CreateUnnamedTemp(std::string *folder, std::string *reason) {
    char path[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof path, path);
    if (n == 0 || n > MAX_PATH) {
        *folder = "the folder of temporary files";
        *reason = SystemText(::GetLastError());
        return nullptr;
    }
    *folder = std::string(path, n);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = *folder + "flthost-" + std::to_string(ProcessId()) + "-" +
                           std::to_string(attempt) + ".tmp";
        // The system deletes the file when its last handle closes, which
        // the end of the process does however it ends.
        HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            *reason = SystemText(code);
            return nullptr;
        }
        int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            *reason = ErrorText(errno);
            ::CloseHandle(h);
            return nullptr;
        }
        std::FILE *file = ::_fdopen(fd, "w+b");
        if (!file) {
            *reason = ErrorText(errno);
            ::_close(fd);
        }
        return file;
    }
    *reason = "no free temporary name";
    return nullptr;
}

bool SetFileModified(std::FILE *file, int64_t seconds, std::string *reason) {
    if (std::fflush(file) != 0) {
        *reason = ErrorText(errno);
        return false;
    }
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
    if (length > static_cast<uint64_t>(INT64_MAX) ||
        !::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) {
        *reason = length > static_cast<uint64_t>(INT64_MAX) ? ErrorText(EFBIG)
                                                              : SystemText(::GetLastError());
        return false;
    }
    bool ok = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    DWORD code = ok ? 0 : ::GetLastError();
    ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    if (!ok) *reason = SystemText(code);
    return ok;
}

bool IsSpecialOutput(const std::string &path) {
    if (path.compare(0, 4, "\\\\.\\") == 0) return true;  // \\.\NAME: a device
    size_t cut = path.find_last_of("/\\:");
    return IsWindowsDeviceName(cut == std::string::npos ? path : path.substr(cut + 1));
}

std::FILE *OpenSpecialOutput(const std::string &path, std::string *reason) {
    int fd = ::_open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        *reason = ErrorText(errno);
        return nullptr;
    }
    std::FILE *file = ::_fdopen(fd, "wb");
    if (!file) {
        *reason = ErrorText(errno);
        ::_close(fd);
    }
    return file;
}

void SetBinaryStandardStreams() {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
}

bool IsTerminal(std::FILE *stream) {
    // The C library calls every character device a terminal, NUL too; only
    // a console answers GetConsoleMode.
    DWORD mode = 0;
    return ::_isatty(::_fileno(stream)) != 0 && ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

unsigned TerminalColumns(std::FILE *stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

void InstallInterruptHandler() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool Interrupted() { return gInterrupted != 0; }

}  // namespace host
