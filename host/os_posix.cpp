// The host's system services on POSIX systems (Linux). See os.h.
#include "os.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace host {
namespace {

// How long a read of an idle input waits before it looks at the Ctrl-C
// flag again, in milliseconds.
constexpr int kIdlePollMs = 100;
// Longest path that readlink of /proc/self/exe is given room for.
constexpr size_t kMaxExecutablePath = 4096;

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

// Makes the open descriptor `fd` a FILE with `mode`. Null with the system's
// reason; `fd` is closed then.
std::FILE *FileOfDescriptor(int fd, const char *mode, std::string *reason) {
    std::FILE *file = ::fdopen(fd, mode);
    if (!file) {
        *reason = ErrorText(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
    return args;
}

std::string SystemMemberPath(std::string_view path) { return std::string(path); }

void *OpenLibrary(const std::string &path, std::string *error) {
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *text = ::dlerror();
        *error = text ? text : "cannot be loaded";
        // dlerror names the file first ("PATH: cannot open shared object
        // file: ..."); the caller names it already.
        const std::string prefix = path + ": ";
        if (error->compare(0, prefix.size(), prefix) == 0) error->erase(0, prefix.size());
    }
    return library;
}

void *LibrarySymbol(void *library, const char *name) { return ::dlsym(library, name); }

void CloseLibrary(void *library) { ::dlclose(library); }

const char *PluginFileName() { return "libtarflt.so"; }

std::string ExecutablePath() {
    char buffer[kMaxExecutablePath];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string LastSystemError() { return ErrorText(errno); }

bool SeekFile(std::FILE *file, uint64_t offset) {
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

size_t ReadFileAt(std::FILE *file, uint64_t offset, void *buffer, size_t count) {
    ssize_t n;
    do {
        n = ::pread(::fileno(file), buffer, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

int64_t FileLength(std::FILE *file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

bool OpenInputFile(const std::string &path, InputHandle *input, std::string *reason) {
    *input = InputHandle();
    int fd = path.empty() ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                          : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = ErrorText(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *reason = ErrorText(errno);
        ::close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *reason = "it is a folder";
        ::close(fd);
        return false;
    }
    input->file = FileOfDescriptor(fd, "rb", reason);
    if (!input->file) return false;
    std::setvbuf(input->file, nullptr, _IONBF, 0);
    input->kind = S_ISREG(st.st_mode) ? InputKind::Regular : InputKind::Stream;
    input->haveTime = S_ISREG(st.st_mode);
    input->mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

long ReadInput(std::FILE *file, void *buffer, size_t count, int *error) {
    const int fd = ::fileno(file);
    for (;;) {
        if (gInterrupted) {
            *error = 0;
            return -1;
        }
        // Wait for bytes a while at a time, so that Ctrl-C is seen even
        // when a pipe's writer has gone quiet (the read itself would be
        // restarted after the signal).
        struct pollfd p;
        p.fd = fd;
        p.events = POLLIN;
        p.revents = 0;
        int ready = ::poll(&p, 1, kIdlePollMs);
        if (ready < 0 && errno != EINTR) {
            *error = errno;
            return -1;
        }
        if (ready <= 0) continue;
        ssize_t n = ::read(fd, buffer, count);
        if (gInterrupted) continue;  // what came with the Ctrl-C is not wanted
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        *error = errno;
        return -1;
    }
}

std::FILE *CreateUnnamedTemp(std::string *folder, std::string *reason) {
    const char *tmpdir = std::getenv("TMPDIR");
    *folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string name = *folder;
    if (name.back() != '/') name.push_back('/');
    name += "flthost-XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = ErrorText(errno);
        return nullptr;
    }
    // Removed at once: the open descriptor keeps the bytes, and nothing is
    // left behind whatever ends the process (Ctrl-C, a kill, a crash).
    ::unlink(name.c_str());
    return FileOfDescriptor(fd, "w+b", reason);
}

bool SetFileModified(std::FILE *file, int64_t seconds, std::string *reason) {
    if (std::fflush(file) != 0) {
        *reason = ErrorText(errno);
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (::futimens(::fileno(file), times) != 0) {
        *reason = ErrorText(errno);
        return false;
    }
    return true;
}

uint32_t PrepareHoles(std::FILE *file) {
    // Holes are made in whole blocks of the file system; a size that is not
    // a power of two in the usual range is not taken on trust.
    constexpr uint32_t kDefaultBlock = 4096, kMinBlock = 512, kMaxBlock = 1024 * 1024;
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || st.st_blksize <= 0) return kDefaultBlock;
    const auto block = static_cast<unsigned long>(st.st_blksize);
    if (block < kMinBlock || block > kMaxBlock || (block & (block - 1)) != 0) return kDefaultBlock;
    return static_cast<uint32_t>(block);
}

bool SetFileLength(std::FILE *file, uint64_t length, std::string *reason) {
    errno = 0;
    if (std::fflush(file) != 0) {
        *reason = ErrorText(errno != 0 ? errno : EIO);
        return false;
    }
    if (length > static_cast<uint64_t>(INT64_MAX) ||
        ::ftruncate(::fileno(file), static_cast<off_t>(length)) != 0) {
        *reason = ErrorText(length > static_cast<uint64_t>(INT64_MAX) ? EFBIG : errno);
        return false;
    }
    return true;
}

bool IsSpecialOutput(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::FILE *OpenSpecialOutput(const std::string &path, std::string *reason) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = ErrorText(errno);
        return nullptr;
    }
    return FileOfDescriptor(fd, "wb", reason);
}

void SetBinaryStandardStreams() {}

bool IsTerminal(std::FILE *stream) { return ::isatty(::fileno(stream)) != 0; }

bool WriteText(std::FILE *stream, std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return true;
    if (errno == 0) errno = EIO;
    return false;
}

unsigned TerminalColumns(std::FILE *stream) {
    struct winsize size;
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void InstallInterruptHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A second signal of the same kind ends the program at once, should the
    // filter not come back to the host soon enough.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // One ignored from the start (nohup, a shell's background job)
        // stays ignored.
        struct sigaction before;
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    // Past the file-size limit a write or a new length then fails with
    // EFBIG, which is reported, instead of the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupted() { return gInterrupted != 0; }

}  // namespace host
