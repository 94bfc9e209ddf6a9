// Indexing and counting a tree of 100,000 empty image files in nested folders
// (100 folders of 10 subfolders of 100 files, with one sidecar per subfolder).
#include "kit/scan/FileIndexer.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace kestrava;

namespace {
// Owns a temporary folder: the constructor creates and fills it, the destructor deletes it with
// all its content. The tree holds 100 × 10 × 100 = 100,000 images plus 1,000 sidecars.
class Tree {
  public:
    Tree() {
        // mkdtemp replaces the six X in place, so the string must be writable, and root is taken
        // from it only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrava-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        for (int a = 0; a < 100; ++a)
            for (int b = 0; b < 10; ++b) {
                const std::string folder = root + "/Reise " + std::to_string(a) + "/Tag " + std::to_string(b);
                std::filesystem::create_directories(folder);
                // Odd numbers become .JPG and even ones .cr2, 50 of each per folder, so no two
                // images in a folder share a stem.
                for (int c = 0; c < 100; ++c)
                    touch(folder + "/IMG_" + std::to_string(c) + (c % 2 ? ".JPG" : ".cr2"));
                // Lies beside IMG_1.JPG. The expected totals below stay at 100,000, so a sidecar
                // counted as an image would show up as an error.
                touch(folder + "/IMG_1.xmp");
            }
    }
    ~Tree() {
        // With an error code remove_all reports a failure instead of throwing, which must not
        // happen in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root;

  private:
    static void touch(const std::string& path) {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + path);
        ::close(fd);
    }
};

// Built on the first call and shared by both benchmarks, then removed at program exit. Both call
// it ahead of their loops, so creating the files is not timed.
const Tree& tree() {
    static const Tree t;
    return t;
}
} // namespace

static void BM_Index100k(benchmark::State& state) {
    const std::vector<ScanSource> sources = {ScanSource(tree().root, true)};
    for (auto _ : state) {
        FileIndexer::Output out = FileIndexer::index(sources, ScanOptions(), std::nullopt);
        if (out.files.size() != 100'000)
            state.SkipWithError("wrong file count");
        benchmark::DoNotOptimize(out);
    }
}
// A fixed count of three keeps the library from choosing its own number of these long iterations.
BENCHMARK(BM_Index100k)->Unit(benchmark::kSecond)->Iterations(3);

static void BM_Count100k(benchmark::State& state) {
    const ScanSource source(tree().root, true);
    for (auto _ : state) {
        std::int64_t n = FileIndexer::countImages(source, ScanOptions(), std::nullopt, [](std::int64_t) {});
        if (n != 100'000)
            state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_Count100k)->Unit(benchmark::kSecond)->Iterations(3);
