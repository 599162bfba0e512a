// Decoding one member's header block into an EntryRecord.
#include <cstring>

#include "../reader/reader.h"
#include "tar.h"

namespace tarflt {

namespace {

constexpr size_t kPathMax = FLT_PATH_CHARS - 1;    // 255 characters and a NUL
constexpr size_t kOwnerMax = FLT_OWNER_CHARS - 1;  // 31 characters and a NUL
// The end test looks at the block as 128 words.
constexpr int kBlockWords = kBlockSize / sizeof(uint32_t);
static_assert(hdr::kPrefixLen + 1 + hdr::kNameLen > kPathMax,
              "prefix, slash and name may exceed the path: the path is cut");

// Measures the header text at `field`: up to its first NUL, or all `width`
// bytes when the field holds none (a name of exactly 100 characters).
size_t TextLength(const uint8_t *field, size_t width) {
    const void *nul = std::memchr(field, 0, width);
    return nul == nullptr ? width : static_cast<size_t>(static_cast<const uint8_t *>(nul) - field);
}

// Appends what fits of `length` bytes of `text` to `dest` (holding `*used`
// characters, room for `max`), keeping it NUL-terminated.
void AppendCut(char *dest, size_t *used, size_t max, const uint8_t *text, size_t length) {
    size_t room = max - *used;
    size_t take = length < room ? length : room;
    std::memcpy(dest + *used, text, take);
    *used += take;
    dest[*used] = '\0';
}

// Copies the header text of the field at `field` (`width` bytes) into a
// destination of `max` characters and a NUL.
void CopyText(char *dest, size_t max, const uint8_t *field, size_t width) {
    size_t used = 0;
    dest[0] = '\0';
    AppendCut(dest, &used, max, field, TextLength(field, width));
}

// Answers true when all 512 bytes are zero, testing word by word and
// stopping at the first word that is not.
bool IsZeroBlock(const uint8_t *block) {
    for (int i = 0; i < kBlockWords; ++i) {
        uint32_t word;
        std::memcpy(&word, block + sizeof(word) * static_cast<size_t>(i), sizeof(word));
        if (word != 0) return false;
    }
    return true;
}

}  // namespace

Status DecodeEntry(EntryRecord *record, FilterProc *proc) {
    uint16_t got = ReadDecoded(kBlockSize, proc);
    // A short read always leaves endOfInput or failed set; the count is
    // tested as well so that stale bytes of the buffer are never decoded.
    if (proc->failed != 0 || proc->endOfInput != 0 || got != kBlockSize) return kFail;
    const uint8_t *block = proc->ioBuffer;
    if (CheckHeaderBlock(block) != kOk) return kFail;
    if (IsZeroBlock(block)) return kEndOfArchive;

    char path[FLT_PATH_CHARS];
    size_t used = 0;
    path[0] = '\0';
    if (proc->archiveKind == Ustar && block[hdr::kPrefix] != 0) {
        static constexpr uint8_t kSlash = '/';
        AppendCut(path, &used, kPathMax, block + hdr::kPrefix,
                  TextLength(block + hdr::kPrefix, hdr::kPrefixLen));
        AppendCut(path, &used, kPathMax, &kSlash, 1);
    }
    AppendCut(path, &used, kPathMax, block + hdr::kName,
              TextLength(block + hdr::kName, hdr::kNameLen));

    std::memcpy(record->path, path, used + 1);
    // The path names a directory, or nothing, when it ends in "/" or is empty.
    if (used == 0 || path[used - 1] == '/') {
        record->typeFlag = '?';
    } else {
        char flag = static_cast<char>(block[hdr::kTypeFlag]);
        record->typeFlag = flag == '\0' ? '0' : flag;
    }
    // Both parse: the header test has parsed them already.
    ParseOctalField(block + hdr::kSize, hdr::kNumLen, &record->size);
    ParseOctalField(block + hdr::kMtime, hdr::kNumLen, &record->mtime);
    if (proc->archiveKind == Ustar) {
        CopyText(record->user, kOwnerMax, block + hdr::kUname, hdr::kOwnerLen);
        CopyText(record->group, kOwnerMax, block + hdr::kGname, hdr::kOwnerLen);
    } else {
        // Old format: the uid and gid texts as they stand, spaces included.
        CopyText(record->user, kOwnerMax, block + hdr::kUid, hdr::kIdLen);
        CopyText(record->group, kOwnerMax, block + hdr::kGid, hdr::kIdLen);
    }
    return kOk;
}

}  // namespace tarflt
