// What the Win32 files of the host share (os_win32.cpp, files_win32.cpp):
// the conversions between the host's UTF-8 and the UTF-16 of the wide
// system calls, and the system's text for an error code.
//
// Inside the host every text is UTF-8: the command line arrives as UTF-16
// and is converted once; every path goes to the system through the wide
// functions, converted back at the call. No ANSI ("A") function is used, so
// the ANSI code page limits nothing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace host {

// `utf8` as UTF-16. A byte that is not part of valid UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// `wide` as UTF-8. A lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);
// `bytes` read in the ANSI code page, as UTF-8.
std::string FromAnsiCodePage(std::string_view bytes);

// The absolute "\\?\" form of `path` (UTF-8), which the wide file functions
// take up to 32767 characters and without rewriting its names; "" when the
// system cannot make it absolute. "\\server\share" becomes
// "\\?\UNC\server\share"; a path already in the form stays as it is.
std::wstring ExtendedPath(const std::string &path);

// The system's text for a Win32 error code, without its closing period.
std::string SystemText(DWORD code);

// The system handle of `file`.
HANDLE HandleOf(std::FILE *file);
// Makes the system handle `h` (which it then owns) a FILE: `flags` for the
// C library's descriptor (_O_RDONLY, _O_WRONLY, _O_RDWR; binary always),
// `mode` for fdopen. Null with the reason; `h` is closed then.
std::FILE *FileOfHandle(HANDLE h, int flags, const char *mode, std::string *reason);

}  // namespace host
