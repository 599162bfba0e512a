/*
 * Loads the plug-in library, collects its entry points in a Plugin, and creates the memory blocks
 * that hold extract requests. LoadPlugin first asks FltGetRtns for a table of addresses and then
 * looks up by name whatever the table left null, so a Plugin is either complete or reset to empty.
 * The addresses are valid until UnloadPlugin. Requests are handles to movable memory that must be
 * locked before their contents are touched.
 */
#include "plugin.h"

#include "os.h"
#include "tarflt/memory.h"

namespace host {
namespace {

// Fills `*slot` by exported name unless it already has an address, so entries from the table take
// precedence. The type of `*slot` determines the cast; nothing checks that the export really has
// that signature.
template <typename Fn>
bool Bind(void *library, const char *name, Fn *slot, std::string *error) {
    if (*slot != nullptr) return true;  // already handed out by FltGetRtns
    void *address = LibrarySymbol(library, name);
    if (!address) {
        *error = std::string("the plug-in does not export ") + name;
        return false;
    }
    *slot = reinterpret_cast<Fn>(address);
    return true;
}

// A null entry leaves `*slot` as it was, which lets Bind look for the name later.
template <typename Fn>
void FromTable(FltEntryPoint *table, int index, Fn *slot) {
    if (table[index] != nullptr) *slot = reinterpret_cast<Fn>(table[index]);
}

}  // namespace

bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error) {
    *plugin = Plugin();
    void *library = OpenLibrary(path, error);
    if (!library) return false;
    // Stored before the first Bind, so that UnloadPlugin can close the library on every failure
    // below.
    plugin->library = library;
    if (!Bind(library, "FltGetRtns", &plugin->GetRtns, error)) {
        UnloadPlugin(plugin);
        return false;
    }
    // Zeroed, so that an entry FltGetRtns does not write reads as null and not as a stray address.
    FltEntryPoint table[FLT_ENTRY_SLOTS] = {};
    plugin->GetRtns(table, kHostVersion);
    FromTable(table, 0, &plugin->StreamOpen);
    FromTable(table, 1, &plugin->StreamSection);
    FromTable(table, 2, &plugin->StreamRead);
    FromTable(table, 3, &plugin->StreamTell);
    FromTable(table, 4, &plugin->StreamSeek);
    FromTable(table, 5, &plugin->GetInfo);
    FromTable(table, 6, &plugin->GetData);
    FromTable(table, 7, &plugin->SetData);
    FromTable(table, 8, &plugin->LocalUp);
    FromTable(table, 9, &plugin->LocalDown);
    FromTable(table, 10, &plugin->AllocProc);
    FromTable(table, 11, &plugin->FreeProc);
    FromTable(table, 12, &plugin->SetUser);
    FromTable(table, 13, &plugin->SetSoRtn);
    FromTable(table, 14, &plugin->StreamClose);
    FromTable(table, 17, &plugin->StreamReadRecord);
    FromTable(table, 18, &plugin->DoSpecial);
    // The chain stops at the first missing export, and `*error` names that one. The two section
    // data functions have no table entry above and are found by name alone.
    bool ok = Bind(library, "FltAllocProc", &plugin->AllocProc, error) &&
              Bind(library, "FltFreeProc", &plugin->FreeProc, error) &&
              Bind(library, "FltSetUser", &plugin->SetUser, error) &&
              Bind(library, "FltSetSoRtn", &plugin->SetSoRtn, error) &&
              Bind(library, "FltLocalUp", &plugin->LocalUp, error) &&
              Bind(library, "FltLocalDown", &plugin->LocalDown, error) &&
              Bind(library, "FltGetInfo", &plugin->GetInfo, error) &&
              Bind(library, "FltGetData", &plugin->GetData, error) &&
              Bind(library, "FltSetData", &plugin->SetData, error) &&
              Bind(library, "FltGetSectionData", &plugin->GetSectionData, error) &&
              Bind(library, "FltSetSectionData", &plugin->SetSectionData, error) &&
              Bind(library, "FltStreamReadRecord", &plugin->StreamReadRecord, error) &&
              Bind(library, "FltStreamTell", &plugin->StreamTell, error) &&
              Bind(library, "FltStreamSeek", &plugin->StreamSeek, error) &&
              Bind(library, "FltStreamOpen", &plugin->StreamOpen, error) &&
              Bind(library, "FltStreamClose", &plugin->StreamClose, error) &&
              Bind(library, "FltStreamSection", &plugin->StreamSection, error) &&
              Bind(library, "FltStreamRead", &plugin->StreamRead, error) &&
              Bind(library, "FltDoSpecial", &plugin->DoSpecial, error);
    if (!ok) UnloadPlugin(plugin);
    return ok;
}

// Also resets every entry point, as the addresses lead into the unloaded library. A Plugin without
// a library is just reset.
void UnloadPlugin(Plugin *plugin) {
    if (plugin->library) CloseLibrary(plugin->library);
    *plugin = Plugin();
}

// Returns null when memory runs out. Fields not set here are zero from FLT_MEM_ZEROINIT. The block
// is unlocked again before it is handed over, so the caller locks it for access.
FltMemHandle NewExtractRequest(OutputStream *out, uint32_t row) {
    FltMemHandle handle = FltMemAlloc(FLT_MEM_MOVEABLE | FLT_MEM_ZEROINIT, sizeof(ExtractRequest));
    if (!handle) return nullptr;
    auto *request = static_cast<ExtractRequest *>(FltMemLock(handle));
    if (!request) {
        FltMemFree(handle);
        return nullptr;
    }
    request->outStream = out;
    request->rowNumber = row;
    FltMemUnlock(handle);
    return handle;
}

void FreeExtractRequest(FltMemHandle request) { FltMemFree(request); }

}  // namespace host
