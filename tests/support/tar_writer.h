// A small tar writer for fixtures made at test time.
//
// It writes 512-byte header blocks the way archive tools do (octal numbers
// with a trailing NUL, the checksum as six digits, a NUL and a space), and
// lets a test bend any byte of a header before the checksum is taken, or
// write the checksum itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

constexpr size_t kTarBlock = 512;

struct TarMember {
    std::string name;            // up to 100 bytes (exactly 100: no NUL)
    std::string prefix;          // ustar prefix, up to 155
    std::vector<uint8_t> data;
    char typeflag = '0';         // '\0' allowed
    uint32_t mtime = 0, mode = 0644, uid = 1000, gid = 1000;
    std::string uname = "user", gname = "group";
    // Magic "ustar\0" with version "00" / "ustar  \0" / none at all.
    enum Format { Ustar, OldGnu, V7 } format = Ustar;
    std::optional<uint64_t> sizeField;  // size written in the header if not data.size()
    std::function<void(uint8_t *block)> tweak;  // edits the header before the checksum
    bool keepChecksum = false;   // tweak wrote the checksum itself
    std::vector<uint8_t> afterHeader;  // whole blocks between the header and the data
                                       // (GNU sparse extension blocks)
};

// One 512-byte header block with its checksum.
std::vector<uint8_t> TarHeader(const TarMember &m);
// Each member's header and data (padded to whole blocks), then `zeroBlocks`
// blocks of zeros.
std::vector<uint8_t> MakeTar(const std::vector<TarMember> &members, int zeroBlocks = 2);
// Writes the unsigned byte sum of the block (the checksum field counted as
// spaces) into the checksum field as "%06o", a NUL and a space.
void SetChecksum(uint8_t *block);
// Writes `value` as `width - 1` octal digits and a NUL at `field`; the low
// digits are kept when the value is too wide.
void PutOctal(uint8_t *field, size_t width, uint64_t value);
// The byte texts of a string, for member data.
std::vector<uint8_t> Bytes(const std::string &text);
// `size` bytes of member data that differ from seed to seed and from byte to
// byte, the same on every platform.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

}  // namespace support
