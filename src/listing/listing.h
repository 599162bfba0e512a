// Listing: the section and its columns, rows with resumable save data, and
// the conversion of tar times to the host's packed date and time.
#pragma once

#include <cstdint>

#include "../platform/base.h"

namespace tarflt {

// Sends `length` bytes of `text` in pieces of at most 128 bytes through
// routines 10 and 11.
void EmitText(const char *text, uint32_t length, FilterProc *proc);
// Sends the five fields of `record` as one row.
void EmitRow(const EntryRecord *record, FilterProc *proc);
// Converts seconds since 1970 (UTC) into the packed date (high 16 bits)
// and time (low 16 bits). Times before 1980 get the date 1980-01-01.
uint32_t TarTimeToDosTime(uint32_t seconds);

}  // namespace tarflt
