// The plug-in as the host sees it: its twenty entry points, reached either
// through a loaded shared library (dlopen / LoadLibrary, then FltGetRtns
// and the names FltGetRtns does not hand out), or linked in statically for
// unit tests.
#pragma once

#include <string>

#include "tarflt.h"

namespace host {

struct Plugin {
    void *library = nullptr;  // the loaded library; null when linked statically
    decltype(&::FltGetRtns) GetRtns = nullptr;
    decltype(&::FltAllocProc) AllocProc = nullptr;
    decltype(&::FltFreeProc) FreeProc = nullptr;
    decltype(&::FltSetUser) SetUser = nullptr;
    decltype(&::FltSetSoRtn) SetSoRtn = nullptr;
    decltype(&::FltLocalUp) LocalUp = nullptr;
    decltype(&::FltLocalDown) LocalDown = nullptr;
    decltype(&::FltGetInfo) GetInfo = nullptr;
    decltype(&::FltGetData) GetData = nullptr;
    decltype(&::FltSetData) SetData = nullptr;
    decltype(&::FltGetSectionData) GetSectionData = nullptr;
    decltype(&::FltSetSectionData) SetSectionData = nullptr;
    decltype(&::FltStreamReadRecord) StreamReadRecord = nullptr;
    decltype(&::FltStreamTell) StreamTell = nullptr;
    decltype(&::FltStreamSeek) StreamSeek = nullptr;
    decltype(&::FltStreamOpen) StreamOpen = nullptr;
    decltype(&::FltStreamClose) StreamClose = nullptr;
    decltype(&::FltStreamSection) StreamSection = nullptr;
    decltype(&::FltStreamRead) StreamRead = nullptr;
    decltype(&::FltDoSpecial) DoSpecial = nullptr;
};

// Host version passed to FltGetRtns: 22 gets every slot written.
constexpr uint16_t kHostVersion = 22;

// Loads the plug-in at `path`, fills the entry points through FltGetRtns
// (version kHostVersion) and by name for the rest. False with a message in
// *error when the library or an entry point is missing.
bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error);
// Unloads a plug-in that LoadPlugin loaded.
void UnloadPlugin(Plugin *plugin);

// Allocates an ExtractRequest for row `row` writing to `out` as a movable
// block of tarflt/memory.h (the kernel's on Win32, the memory library
// elsewhere); free it with FreeExtractRequest.
FltMemHandle NewExtractRequest(OutputStream *out, uint32_t row);
void FreeExtractRequest(FltMemHandle request);

}  // namespace host
