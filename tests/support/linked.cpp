/*
 * Gathers the addresses of the statically linked Flt entry points into a host::Plugin and returns
 * it by value, so a test can hand the filter to code that calls it through the struct's pointers.
 */
#include "linked.h"

namespace support {

host::Plugin LinkedPlugin() {
    host::Plugin p;
    p.GetRtns = &FltGetRtns;
    p.AllocProc = &FltAllocProc;
    p.FreeProc = &FltFreeProc;
    p.SetUser = &FltSetUser;
    p.SetSoRtn = &FltSetSoRtn;
    p.LocalUp = &FltLocalUp;
    p.LocalDown = &FltLocalDown;
    p.GetInfo = &FltGetInfo;
    p.GetData = &FltGetData;
    p.SetData = &FltSetData;
    p.GetSectionData = &FltGetSectionData;
    p.SetSectionData = &FltSetSectionData;
    p.StreamReadRecord = &FltStreamReadRecord;
    p.StreamTell = &FltStreamTell;
    p.StreamSeek = &FltStreamSeek;
    p.StreamOpen = &FltStreamOpen;
    p.StreamClose = &FltStreamClose;
    p.StreamSection = &FltStreamSection;
    p.StreamRead = &FltStreamRead;
    p.DoSpecial = &FltDoSpecial;
    return p;
}

}  // namespace support
