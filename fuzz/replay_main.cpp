// SPDX-License-Identifier: Apache-2.0
// Runs fuzz inputs without libFuzzer, so a crash file replays under ctest,
// gdb or valgrind:  replay FILE_OR_FOLDER...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The fuzzer's entry point, called here once for each input file, just as libFuzzer would call it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

static void replay(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // The whole file is read as raw bytes; a file that cannot be opened yields no bytes and is
    // still replayed as an empty input.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

int main(int argc, char** argv) {
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            // Not recursive: only the folder's direct entries are replayed, in the order the
            // filesystem lists them.
            for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
                replay(entry.path());
                ++inputs;
            }
        } else {
            replay(argv[i]);
            ++inputs;
        }
    }
    std::printf("replayed %zu inputs\n", inputs);
    // Status 1 when nothing was replayed, so a run with no arguments or an empty folder fails
    // instead of passing.
    return inputs > 0 ? 0 : 1;
}
