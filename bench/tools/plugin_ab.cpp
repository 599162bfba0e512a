// Times builds of the plug-in against each other inside one process, as a
// viewer runs it: no process start, no file system, nothing but the
// plug-in's own work. Every plug-in is loaded at once (two DLLs of the same
// name load side by side from different folders, under wine too), the file
// is held in memory, and each round runs every plug-in once, in turn; a
// plug-in's figure is the median over the rounds of its time divided by the
// first plug-in's in the same round, so that load lasting longer than a
// round touches all alike.
//
//   tarflt_plugin_ab [--rounds N] FILE PLUGIN...
//
// FILE is listed whole with FltStreamRead; when it is a .Z that holds no
// tar archive, its content is then extracted with FltDoSpecial into a
// stream that only counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin.h"
#include "recorder.h"
#include "streams.h"
#include "tarflt.h"

namespace {

using Clock = std::chrono::steady_clock;

uint16_t FLT_CALL GoOn(uint32_t, uint32_t) { return 0; }

struct Run {
    double ms = 0;
    uint64_t bytes = 0;  // extracted bytes (0 for a listing)
    uint32_t rows = 0;
    bool ok = false;
};

// Opens, and extracts or lists, `file` with `plugin` once.
Run Once(const host::Plugin &plugin, const std::vector<uint8_t> &file) {
    Run run;
    const bool compressed = file.size() >= 2 && file[0] == 0x1F && file[1] == 0x9D;
    host::MemoryStream input(file);
    host::MemoryStream output;
    output.discardWrites = true;
    host::Recorder recorder;
    recorder.keepCalls = false;
    recorder.keepRows = false;
    recorder.onRow = [&run](const host::Row &) { ++run.rows; };
    const Clock::time_point start = Clock::now();
    FilterProc *proc = plugin.AllocProc();
    if (proc == nullptr) return run;
    recorder.Install(plugin, proc);
    OpenFileInfo info{};
    if (plugin.StreamOpen(input.stream(), compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR, "file",
                          &info, proc) == FLT_OPEN_OK) {
        plugin.StreamSection(input.stream(), proc);
        int16_t status = 0;
        while (status == 0 && !recorder.ended) status = plugin.StreamRead(input.stream(), proc);
        run.ok = status == 0 && recorder.failures == 0;
        if (run.ok && std::strcmp(info.typeName, "Tar") != 0) {
            FltMemHandle request = host::NewExtractRequest(output.stream(), 0);
            uint16_t failed = 1;
            plugin.DoSpecial(input.stream(), request, GoOn, 0, &failed, 0, proc);
            host::FreeExtractRequest(request);
            run.ok = failed == 0;
        }
        plugin.StreamClose(input.stream(), proc);
    }
    plugin.FreeProc(proc);
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.bytes = output.counts.bytesWritten;
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 11;
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "--rounds") == 0) {
        rounds = std::max(1, std::atoi(argv[at + 1]));
        at += 2;
    }
    if (argc - at < 2) {
        std::fprintf(stderr, "usage: tarflt_plugin_ab [--rounds N] FILE PLUGIN...\n");
        return 2;
    }
    std::vector<uint8_t> file;
    if (!host::ReadWholeFile(argv[at], &file)) {
        std::fprintf(stderr, "tarflt_plugin_ab: cannot read %s\n", argv[at]);
        return 2;
    }
    std::vector<host::Plugin> plugins;
    std::vector<std::string> names;
    for (int i = at + 1; i < argc; ++i) {
        host::Plugin plugin;
        std::string error;
        if (!host::LoadPlugin(argv[i], &plugin, &error)) {
            std::fprintf(stderr, "tarflt_plugin_ab: %s\n", error.c_str());
            return 2;
        }
        plugins.push_back(plugin);
        names.push_back(argv[i]);
    }

    // A warm-up round, whose outcome must agree between the plug-ins.
    const Run first = Once(plugins[0], file);
    for (size_t p = 0; p < plugins.size(); ++p) {
        const Run r = Once(plugins[p], file);
        if (!r.ok || r.bytes != first.bytes || r.rows != first.rows) {
            std::fprintf(stderr, "tarflt_plugin_ab: %s: %s (%llu bytes, %u rows)\n", names[p].c_str(),
                         r.ok ? "differs from the first plug-in" : "failed",
                         static_cast<unsigned long long>(r.bytes), r.rows);
            return 1;
        }
    }
    std::vector<double> best(plugins.size(), 1e300);
    std::vector<std::vector<double>> ratios(plugins.size());
    for (int round = 0; round < rounds; ++round) {
        double base = 0;
        for (size_t p = 0; p < plugins.size(); ++p) {
            const double ms = Once(plugins[p], file).ms;
            best[p] = std::min(best[p], ms);
            if (p == 0) base = ms;
            ratios[p].push_back(ms / base);
        }
    }
    const char *name = std::strrchr(argv[at], '/');
    std::printf("%s: %u rows, %llu bytes extracted\n", name ? name + 1 : argv[at], first.rows,
                static_cast<unsigned long long>(first.bytes));
    for (size_t p = 0; p < plugins.size(); ++p) {
        std::printf("  %s: best %.1f ms", names[p].c_str(), best[p]);
        if (first.bytes != 0) std::printf(" (%.0f MB/s)", static_cast<double>(first.bytes) / best[p] / 1000);
        if (p != 0) std::printf(", median time ratio to the first %.3f", Median(ratios[p]));
        std::printf("\n");
    }
    for (host::Plugin &plugin : plugins) host::UnloadPlugin(&plugin);
    return 0;
}
