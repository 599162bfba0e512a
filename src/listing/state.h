// The listing layer's state in the FilterProc: the save data (where the
// listing resumes, which the host saves and restores) and ListingState (the
// whole row number, the last decoded entry and where its header is, and
// the name of the file). Only src/listing/ reads or writes them; the frame
// exchanges the save data with the host through listing.h.
#pragma once

#include <cstdint>

#include "tarflt.h"
#include "reader/state.h"
#include "tar/state.h"

// Where listing resumes: the next tar header to read and the number of the
// next row modulo 65536. Exchanged with the host as FLT_SAVE_DATA_SIZE
// bytes: pos.base, pos.offset (4 bytes each), entryNumber (2 bytes),
// little-endian, byte by byte.
struct StreamSaveData {
    StreamPos pos;
    uint16_t entryNumber;
};

namespace tarflt {

struct ListingState {
    uint32_t rowNumber;       // the whole number of the next row
    bool saveRestored;        // the host restored save data, whose row number the
                              // next listing works out
    bool lastHeaderPosValid;  // entry and lastHeaderPos belong together
    StreamPos lastHeaderPos;  // position of the header in entry
    EntryRecord entry;        // header of the current entry
    char fileName[256];       // name given to the open, NUL-terminated: the row of
                              // a compressed file that holds no tar archive
};

}  // namespace tarflt
