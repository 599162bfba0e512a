// Runs a fuzz harness over kept inputs without libFuzzer, so that any
// compiler (g++, clang, the mingw cross compiler) can replay the corpus and
// the regression inputs as an ordinary test. Each argument is a file or a
// folder whose files are all run, in name order. A failing check of the
// harness aborts the program, which fails the test.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_common.h"

namespace {

bool RunFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // libFuzzer never passes a null pointer; neither do we.
    static const uint8_t kEmpty = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    size_t runs = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(arg, error))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto &file : files) {
                ok = RunFile(file) && ok;
                ++runs;
            }
        } else if (std::filesystem::exists(arg, error)) {
            ok = RunFile(arg) && ok;
            ++runs;
        }
        // A folder that does not exist yet (no regression kept) is no error.
    }
    std::printf("replayed %zu inputs\n", runs);
    return ok ? 0 : 1;
}
