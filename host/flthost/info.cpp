// flthost info: what the plug-in's information queries answer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"
#include "os.h"
#include "text.h"

namespace flthost {
namespace {

// The host's names of the file types it hands the plug-in.
const char *TypeName(uint32_t id) {
    switch (id) {
    case FLT_TYPE_COMPRESS: return "UNIX Compress";
    case FLT_TYPE_TAR: return "Tar";
    // An id the host has no name for is still listed, with its number beside this word.
    default: return "unknown";
    }
}

// Reads an unsigned little-endian number from the last byte down, so the host's own byte order
// plays no part: bytes 34 12 (hex) give 0x12 first, then 0x1234. More than 4 bytes would push the
// high ones out of the result.
uint32_t Little(const uint8_t *p, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = bytes; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}

}  // namespace

// All answers are gathered before any output is built. A query the plug-in declines does not fail
// the command; only a failed write does.
int RunInfo(const Options &o, const host::Plugin &plugin, const std::string &pluginPath) {
    SetUpStdout();
    // Enough for any answer: query 7 writes two bytes per file type, and
    // query 6 counts at most 65535 of them.
    std::vector<uint8_t> buffer(2 * 65536 + 16);
    // Every query shares the one buffer, so an answer must be copied out before the next call.
    // Clearing it first keeps bytes of an earlier answer from being read as part of this one.
    auto ask = [&](uint16_t code) {
        std::fill(buffer.begin(), buffer.end(), 0);
        return plugin.GetInfo(buffer.data(), code) != 0;
    };
    // The limit bounds the search for the terminator, so a text without one is cut there.
    auto text = [&](size_t limit) {
        return std::string(reinterpret_cast<const char *>(buffer.data()),
                           strnlen(reinterpret_cast<const char *>(buffer.data()), limit));
    };
    // Queries 1 to 13: 12 and 13 answer 32-bit values, 8 and 9 texts, 7 a
    // list; the others 16-bit values.
    uint32_t numbers[14] = {};
    bool answered[14] = {};
    for (uint16_t q = 1; q <= 13; ++q) {
        if (q == 7 || q == 8 || q == 9) continue;
        answered[q] = ask(q);
        numbers[q] = Little(buffer.data(), q >= 12 ? 4 : 2);
    }
    answered[8] = ask(8);
    const std::string date = text(64);
    answered[9] = ask(9);
    const std::string time = text(64);
    answered[7] = ask(7);
    std::vector<uint32_t> ids;
    // Needs the count from query 6, taken in the loop above, and the buffer as query 7 left it.
    // Entry i lies at bytes 2i and 2i+1; with the largest count, 65535, the last ends at byte
    // 131069 of 131088.
    for (uint32_t i = 0; answered[7] && i < numbers[6]; ++i) ids.push_back(Little(&buffer[2 * i], 2));

    std::string out;
    if (o.json) {
        out += "{\"plugin\": ";
        host::AppendJsonString(pluginPath, &out);
        out += ", \"build_date\": ";
        host::AppendJsonString(date, &out);
        out += ", \"build_time\": ";
        host::AppendJsonString(time, &out);
        out += ", \"types\": [";
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i) out += ", ";
            out += "{\"id\": " + std::to_string(ids[i]) + ", \"name\": ";
            host::AppendJsonString(TypeName(ids[i]), &out);
            out += "}";
        }
        out += "], \"save_data_size\": " + std::to_string(numbers[1]);
        out += ", \"instance_data_size\": " + std::to_string(numbers[2]);
        out += ", \"queries\": {";
        // The comma cannot depend on q, since query 1 itself may be left out as unanswered.
        bool first = true;
        for (uint16_t q = 1; q <= 13; ++q) {
            if (q == 7 || q == 8 || q == 9 || !answered[q]) continue;
            if (!first) out += ", ";
            first = false;
            // Built by appending: GCC 12 warns falsely (-Wrestrict) on a chain of +.
            out += '"';
            out += std::to_string(q);
            out += "\": ";
            out += std::to_string(numbers[q]);
        }
        out += "}}\n";
    } else {
        out += "plug-in:        " + Shown(pluginPath) + "\n";
        out += "built:          " + Shown(date) + " " + Shown(time) + "\n";
        // Counts the ids read, so it is 0 when query 7 was declined, whatever query 6 said.
        out += "file types:     " + std::to_string(ids.size()) + "\n";
        for (uint32_t id : ids) out += "  " + std::to_string(id) + "  " + TypeName(id) + "\n";
        out += "save data:      " + std::to_string(numbers[1]) + " bytes\n";
        out += "instance data:  " + std::to_string(numbers[2]) + " bytes\n";
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(numbers[12]));
        out += "other answers:  3=" + std::to_string(numbers[3]) + " 4=" + std::to_string(numbers[4]) +
               " 5=" + std::to_string(numbers[5]) + " 10=" + std::to_string(numbers[10]) +
               " 11=" + std::to_string(numbers[11]) + " 12=" + hex +
               " 13=" + std::to_string(numbers[13]) + "\n";
    }
    // Buffered output may fail only when flushed, so both steps are checked.
    if (!PutOut(out) || !FlushStdout()) {
        FileMessage("standard output", "cannot write: " + host::ErrorText(errno));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace flthost
