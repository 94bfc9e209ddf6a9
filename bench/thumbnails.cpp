// Thumbnails per second on a folder of real photos, against decoding the same
// files at full size. Usage: thumbnails FOLDER [MAX_PIXEL_SIZE=512]
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/ImageAccess.hpp"
#include "kit/records/ImageTypes.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::filesystem::path> photos(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> result;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        if (kestrava::ImageFormat::fromFileExtension(kestrava::Paths::extension(it->path().string())))
            result.push_back(it->path());
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Seconds for one pass over all files; counts the pictures that came back.
double pass(const std::vector<std::filesystem::path>& files, int maxPixelSize, int& decoded) {
    decoded = 0;
    auto start = Clock::now();
    for (const auto& file : files) {
        if (kestrava::ImageDecoder::thumbnail(file, maxPixelSize))
            ++decoded;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Aufruf: %s ORDNER [MAXIMALE_KANTENLAENGE]\n", argv[0]);
        return 2;
    }
    int maxPixelSize = 512;
    if (argc >= 3)
        std::from_chars(argv[2], argv[2] + std::char_traits<char>::length(argv[2]), maxPixelSize);
    auto files = photos(argv[1]);
    if (files.empty()) {
        std::fprintf(stderr, "Keine Fotos in %s gefunden.\n", argv[1]);
        return 1;
    }
    kestrava::ImageAccess::initialize();
    int warm = 0;
    pass(files, maxPixelSize, warm); // fills the page cache
    int thumbs = 0, full = 0;
    double thumbSeconds = pass(files, maxPixelSize, thumbs);
    // "Decode only": the whole picture at its stored size, no resampling.
    double fullSeconds = pass(files, 1 << 30, full);
    std::printf("files: %zu (thumbnails %d, full decodes %d)\n", files.size(), thumbs, full);
    std::printf("thumbnails (max %d px): %.2f s, %.1f per second\n", maxPixelSize, thumbSeconds,
                thumbs / thumbSeconds);
    std::printf("full-size decode:        %.2f s, %.1f per second\n", fullSeconds, full / fullSeconds);
    std::printf("ratio thumbnail/decode time: %.2f\n", thumbSeconds / fullSeconds);
    return 0;
}
