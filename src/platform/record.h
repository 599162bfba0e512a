// The FilterProc record: all of the filter's state for one file, internal
// to the filter. The public header declares the type only; hosts allocate
// records through FltAllocProc and exchange the save data through
// FltGetData and FltSetData.
//
// The record only composes the state of each layer, declared in that
// layer's state.h; a layer reads and writes its own part and reaches the
// others only through their functions. What hosts rely on: the save data
// lead the record (its first FLT_SAVE_DATA_SIZE bytes as FltGetData writes
// them), and the record is at least the 796 bytes that information query 2
// reports (frame.cpp proves both).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarflt.h"
#include "state.h"
#include "extract/state.h"
#include "frame/state.h"
#include "listing/state.h"
#include "reader/state.h"
#include "tar/state.h"

struct FilterProc {
    StreamSaveData saveData;        // listing: where listing resumes; the host may restore it
    tarflt::HostRoutines routines;  // platform: the host's routines and user values
    tarflt::FrameState frame;       // frame: the record's own allocation
    tarflt::ReaderState reader;     // reader: input stream, buffers, position, decoder
    tarflt::TarState tar;           // tar: archive kind, EntryIndex, record block
    tarflt::ListingState listing;   // listing: row number, last decoded entry, file name
    tarflt::ExtractState extract;   // extract: output stream, progress, pending output
};

static_assert(offsetof(FilterProc, saveData) == 0, "the save data lead the record");
