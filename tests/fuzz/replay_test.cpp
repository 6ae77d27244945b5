// Runs one fuzz target's entry point over every file of its corpus and of
// its saved crash inputs, each in an exact-size heap block as the fuzzer
// passes it. A broken invariant traps, which fails the test; the file being
// replayed is printed first so that the failure names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

size_t Replay(const fs::path& dir) {
    size_t count = 0;
    for (const fs::path& file : FilesIn(dir)) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        if (in.bad()) {
            ADD_FAILURE() << "cannot read " << file;
            continue;
        }
        std::fprintf(stderr, "replaying %s\n", file.string().c_str());
        std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), block.get());
        EXPECT_EQ(LLVMFuzzerTestOneInput(block.get(), bytes.size()), 0) << file;
        ++count;
    }
    return count;
}

TEST(FuzzReplay, Corpus) {
    const fs::path dir = fs::path(RYL_FUZZ_DIR) / "corpus" / RYL_FUZZ_TARGET;
    size_t count = 0;
    ASSERT_NO_FATAL_FAILURE(count = Replay(dir));
    EXPECT_GT(count, 0u) << "no seeds in " << dir;
}

TEST(FuzzReplay, Regressions) {
    ASSERT_NO_FATAL_FAILURE(Replay(fs::path(RYL_FUZZ_DIR) / "regressions" / RYL_FUZZ_TARGET));
}

}  // namespace
