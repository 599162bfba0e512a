// Listing: the section and its columns, rows with resumable save data, and
// the conversion of tar times to the host's packed date and time.
//
// Between calls the listing's state is saveData (the next header and the
// number of the next row) plus the EntryIndex. saveData.pos moves past a
// member only once its row is emitted and recorded, so the save data taken
// after any row resume with the following member, and a row that could not
// be recorded comes again under the same number.
//
// lastHeaderPosValid holds only from the end of a member's data pass until
// the next decoding begins: entry then holds the member whose header is at
// lastHeaderPos and the reader stands after its data. A decoding that fails
// or meets the end of the archive clears it.
#pragma once

#include <cstdint>

#include "platform/base.h"

namespace tarflt {

// Drops what the listing keeps of the last decoded entry (lastHeaderPos,
// and lastHeaderPosValid false), for a new stream on the record.
void ForgetListedEntry(FilterProc *proc);
// Where the listing of the stream being opened begins: saveData.pos.
inline StreamPos ListingStart(const FilterProc *proc) { return proc->saveData.pos; }
void SetListingStart(FilterProc *proc, StreamPos start);
// Numbers the rows of a new stream from 0: the row number and the save
// data's number 0, no save data of the host's to match.
void RestartRowNumbers(FilterProc *proc);
// The save data as FltGetData gives them to the host, and as FltSetData
// takes them back: the next listing then works out which row they name.
inline StreamSaveData SaveDataOf(const FilterProc *proc) { return proc->saveData; }
void RestoreSaveData(FilterProc *proc, const StreamSaveData &data);
// Keeps the host's NUL-terminated file name, the row of a compressed file
// that holds no tar archive, cut to 255 characters; reads no byte past the
// host's NUL. A null name is kept empty.
void KeepFileName(FilterProc *proc, const char *name);
// Sends `length` bytes of `text` in pieces of at most 128 bytes through
// routines 10 and 11.
void EmitText(const char *text, uint32_t length, FilterProc *proc);
// Sends the fields of `record` as one row, with the path of the last
// decoded member (record block locked) and `shownSize` as its size.
void EmitRow(const EntryRecord *record, uint32_t shownSize, FilterProc *proc);
// Converts seconds since 1970 (UTC) into the packed date (high 16 bits)
// and time (low 16 bits). Times before 1980 get the date 1980-01-01.
uint32_t TarTimeToDosTime(uint32_t seconds);
// Clamps a tar time to what the conversion takes: 0 to 4294967295 (a time
// before 1970 then shows as 1980-01-01 00:00:00, one after 2106 as
// 2106-02-07 06:28:14).
uint32_t ClampTarTime(int64_t seconds);

}  // namespace tarflt
