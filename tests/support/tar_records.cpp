/*
 * Builds the pieces of test archives: pax records, members that carry metadata, base-256 number
 * fields, and sparse files in four encodings. A SparseFile lists (offset, length) extents and a
 * real size; PackedData makes the bytes stored for it and ExpandedFile the contents expected after
 * unpacking. SparseMembers joins the extents and the packed bytes into the members to write, so
 * the same SparseFile and seed must serve all three for a test to compare them.
 */
#include "tar_records.h"

#include <cstring>

namespace support {

std::string PaxRecord(const std::string &keyword, const std::string &value) {
    const std::string body = " " + keyword + "=" + value + "\n";
    // The length counts its own digits: find the fixed point.
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    // A 9-byte body such as " path=xy\n" starts the search at 10, where two digits make 11, and
    // settles at 11.
    return std::to_string(length) + body;
}

TarMember RecordMember(char flag, const std::string &data, TarMember::Format format) {
    TarMember m;
    m.typeflag = flag;
    m.format = format;
    m.name = flag == 'L' || flag == 'K' ? "././@LongLink" : flag == 'g' ? "GlobalHead.0.1" : "PaxHeaders/x";
    m.data.assign(data.begin(), data.end());
    m.uname = "root";
    m.gname = "root";
    return m;
}

TarMember LongName(const std::string &name, char flag) {
    std::string data = name;
    // The terminating NUL is part of the data, which is thus one byte longer than the name.
    data.push_back('\0');
    return RecordMember(flag, data, TarMember::OldGnu);
}

void PutBase256(uint8_t *field, size_t width, int64_t value) {
    auto v = static_cast<uint64_t>(value);
    for (size_t i = width; i-- > 0;) {
        field[i] = static_cast<uint8_t>(v);
        // The shift is on an unsigned value, so a negative one gets its sign bits put back; bytes
        // beyond the eighth then come out as 0xFF, or as 0 for a positive value.
        v = value < 0 ? (v >> 8) | 0xFF00000000000000ull : v >> 8;
    }
    // The first byte is overwritten as the marker of the form, which leaves width - 1 bytes for
    // the number. In 12 bytes, 256 becomes 0x80, nine zeros, 0x01, 0x00.
    field[0] = value < 0 ? 0xFF : 0x80;
}

// Each extent follows a hole of `gap` bytes, and `tail` is a last hole. Count 2, length 10, gap 5
// and tail 3 give extents {5, 10} and {20, 10} and a real size of 33.
SparseFile EvenSparse(size_t count, uint64_t length, uint64_t gap, uint64_t tail) {
    SparseFile f;
    uint64_t at = 0;
    for (size_t k = 0; k < count; ++k) {
        at += gap;
        f.extents.push_back({at, length});
        at += length;
    }
    f.realSize = at + tail;
    return f;
}

std::vector<uint8_t> PackedData(const SparseFile &f, uint32_t seed) {
    std::vector<uint8_t> out;
    for (const auto &e : f.extents) {
        // The seed moves on by the bytes already packed: with seed 7 and extents of 100 bytes, the
        // second uses 107.
        std::vector<uint8_t> part = Pattern(e.second, seed + static_cast<uint32_t>(out.size()));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Holes stay zero from the initial fill. Each extent must end within realSize, since the copy does
// not check it.
std::vector<uint8_t> ExpandedFile(const SparseFile &f, uint32_t seed) {
    std::vector<uint8_t> out(f.realSize, 0);
    const std::vector<uint8_t> packed = PackedData(f, seed);
    size_t from = 0;
    for (const auto &e : f.extents) {
        std::memcpy(out.data() + e.first, packed.data() + from, e.second);
        from += e.second;
    }
    return out;
}

namespace {

// Writes `value` in octal over a 12-byte sparse field, as GNU tar does.
void PutSparseEntry(uint8_t *at, uint64_t offset, uint64_t length) {
    PutOctal(at, 12, offset);
    PutOctal(at + 12, 12, length);
}

}  // namespace

std::vector<uint8_t> Pax10Map(const SparseFile &f) {
    std::string text = std::to_string(f.extents.size()) + "\n";
    for (const auto &e : f.extents)
        text += std::to_string(e.first) + "\n" + std::to_string(e.second) + "\n";
    std::vector<uint8_t> out(text.begin(), text.end());
    // Rounds up to whole blocks, adding nothing when the text already fills them, so data appended
    // after the map begins on a block boundary.
    out.resize((out.size() + kTarBlock - 1) / kTarBlock * kTarBlock, 0);
    return out;
}

std::vector<TarMember> SparseMembers(SparseForm form, const std::string &name, const SparseFile &f,
                                     const std::vector<uint8_t> &packed) {
    TarMember m;
    m.name = name;
    m.data = packed;
    m.mtime = 1600000000;
    if (form == SparseForm::Gnu) {
        // Four entries in the header, then blocks of 21 while "is extended".
        m.format = TarMember::OldGnu;
        m.typeflag = 'S';
        const auto extents = f.extents;
        const uint64_t realSize = f.realSize;
        // Captures copies, because the member and its tweak outlive this call and must not refer
        // to `f`.
        m.tweak = [extents, realSize](uint8_t *b) {
            for (size_t i = 0; i < extents.size() && i < 4; ++i)
                PutSparseEntry(b + 386 + 24 * i, extents[i].first, extents[i].second);
            b[482] = extents.size() > 4 ? 1 : 0;
            PutOctal(b + 483, 12, realSize);
        };
        // With 30 extents, 4 go in the header, 21 in the first block and 5 in the second; byte 504
        // is 1 in the first and 0 in the last. Four or fewer add no block.
        for (size_t i = 4; i < f.extents.size(); i += 21) {
            std::vector<uint8_t> block(kTarBlock, 0);
            for (size_t k = 0; k < 21 && i + k < f.extents.size(); ++k)
                PutSparseEntry(block.data() + 24 * k, f.extents[i + k].first, f.extents[i + k].second);
            block[504] = i + 21 < f.extents.size() ? 1 : 0;
            m.afterHeader.insert(m.afterHeader.end(), block.begin(), block.end());
        }
        return {m};
    }
    std::string records;
    m.name = "GNUSparseFile.0/" + name;
    switch (form) {
    case SparseForm::Pax00:
        // This form writes no GNU.sparse.name record, so the header itself must carry the real
        // name.
        m.name = name;
        records += PaxRecord("GNU.sparse.size", std::to_string(f.realSize));
        records += PaxRecord("GNU.sparse.numblocks", std::to_string(f.extents.size()));
        for (const auto &e : f.extents) {
            records += PaxRecord("GNU.sparse.offset", std::to_string(e.first));
            records += PaxRecord("GNU.sparse.numbytes", std::to_string(e.second));
        }
        break;
    case SparseForm::Pax01: {
        records += PaxRecord("GNU.sparse.size", std::to_string(f.realSize));
        records += PaxRecord("GNU.sparse.numblocks", std::to_string(f.extents.size()));
        records += PaxRecord("GNU.sparse.name", name);
        // Offsets and lengths alternate in one comma-separated value: {5, 10} and {20, 10} become
        // "5,10,20,10".
        std::string map;
        for (const auto &e : f.extents)
            map += (map.empty() ? "" : ",") + std::to_string(e.first) + "," + std::to_string(e.second);
        records += PaxRecord("GNU.sparse.map", map);
        break;
    }
    case SparseForm::Pax10: {
        records += PaxRecord("GNU.sparse.major", "1");
        records += PaxRecord("GNU.sparse.minor", "0");
        records += PaxRecord("GNU.sparse.name", name);
        records += PaxRecord("GNU.sparse.realsize", std::to_string(f.realSize));
        std::vector<uint8_t> data = Pax10Map(f);
        data.insert(data.end(), packed.begin(), packed.end());
        m.data = data;
        break;
    }
    // Already returned above; listed so that the switch names each form used here.
    case SparseForm::Gnu: break;
    }
    records += PaxRecord("mtime", "1600000000.5");
    // The 'x' member comes first because its records apply to the member that follows it.
    return {RecordMember('x', records), m};
}

}  // namespace support
