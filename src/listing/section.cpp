// The "Archive Section" and its column declarations.
//
// The series of routine calls is fixed: the host builds its table from it.
// Only archiveKind decides anything: one column for a compressed file that
// holds no tar archive, five for a tar archive, with the user and group
// titles by kind (names for ustar and GNU archives, numeric ids as octal
// text for old tar).
#include "platform/base.h"
#include "platform/host.h"
#include "tar/tar.h"
#include "listing.h"

namespace tarflt {
namespace {

// Routine 18: the kind of section the host opens.
constexpr uint32_t kSectionKind = 5;
// Routine 99 after the section's name, and after each column.
constexpr uint32_t kAttrSection = 84;
constexpr uint32_t kAttrSectionValue = 0x00254BD0u;
constexpr uint32_t kAttrColumn = 79;
constexpr uint32_t kAttrColumnValue = 2;
// Routine 100's third argument, the same for every column.
constexpr uint32_t kColumnConstant = 5;

constexpr char kSectionName[] = "Archive Section";

// Builds a routine-101 word from its two 16-bit halves.
constexpr uint32_t Halves(uint32_t high, uint32_t low) { return high * 65536u + low; }

// The low half of the third format word: what the column's row field is.
constexpr uint32_t kFieldText = 12;   // sent by EmitText
constexpr uint32_t kFieldValue = 1;   // sent by routine 9 as a 32-bit value
// The first format word shared by the time, user and group columns.
constexpr uint32_t kTimeOwnerFormat = Halves(9, 0x4688);

struct ColumnDecl {
    uint32_t width;
    uint32_t titleId;
    uint32_t format[3];
};

constexpr ColumnDecl kPathColumn = {25, FLT_TITLE_PATH, {Halves(0, 0), 0x08000000u, Halves(1, kFieldText)}};
constexpr ColumnDecl kSizeColumn = {10, FLT_TITLE_SIZE, {Halves(0, 0), 0x10000008u, Halves(2, kFieldValue)}};
constexpr ColumnDecl kTimeColumn = {18, FLT_TITLE_MODIFIED, {kTimeOwnerFormat, 0x142B4100u, Halves(1, kFieldValue)}};
// The user and group columns differ only in their title ids.
constexpr uint32_t kOwnerWidth = 10;
constexpr uint32_t kOwnerWord2 = 0x00000000u;
constexpr uint32_t kOwnerWord3 = Halves(1, kFieldText);

// Declares one column: routine 100, routine 101, then routine 99 (79, 2).
void DeclareColumn(FilterProc *proc, const ColumnDecl &column) {
    CallColumn(proc, column.width, column.titleId, kColumnConstant);
    CallFormat(proc, column.format[0], column.format[1], column.format[2]);
    CallAttribute(proc, kAttrColumn, kAttrColumnValue);
}

}  // namespace
}  // namespace tarflt

using namespace tarflt;

extern "C" {

// Declares the section and its columns through the host's routines. Reads
// only archiveKind and the user values; `stream` is not used.
FLT_EXPORT int16_t FLT_CALL FltStreamSection(HostStream * /*stream*/, FilterProc *proc) {
    CallSection(proc, kSectionKind, 0, 0);
    CallName(proc, kSectionName);
    CallAttribute(proc, kAttrSection, kAttrSectionValue);
    CallPlain(proc, FLT_RTN_COLUMNS_BEGIN);
    DeclareColumn(proc, kPathColumn);
    if (ArchiveKindOf(proc) == NotTar) {
        CallPlain(proc, FLT_RTN_COLUMNS_END);
        return 0;
    }
    const bool names = ShowsOwnerNames(ArchiveKindOf(proc));
    DeclareColumn(proc, kSizeColumn);
    DeclareColumn(proc, kTimeColumn);
    DeclareColumn(proc, {kOwnerWidth, names ? uint32_t{FLT_TITLE_USER_NAME} : uint32_t{FLT_TITLE_USER_ID},
                         {kTimeOwnerFormat, kOwnerWord2, kOwnerWord3}});
    DeclareColumn(proc, {kOwnerWidth, names ? uint32_t{FLT_TITLE_GROUP_NAME} : uint32_t{FLT_TITLE_GROUP_ID},
                         {kTimeOwnerFormat, kOwnerWord2, kOwnerWord3}});
    CallPlain(proc, FLT_RTN_COLUMNS_END);
    return 0;
}

}  // extern "C"
