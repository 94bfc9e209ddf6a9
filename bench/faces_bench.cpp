// Where the time of the face analysis goes, step by step, on the scan's
// 512-pixel thumbnails: the whole call (VisionAnalysis::faceQuality), the grey
// conversions it needs, the detector alone (histogram equalisation and the
// cascade on the 320-pixel search raster) and the sharpness of one face
// region. Times are per picture.
//
// The pictures are the thumbnails of the first 60 photos (in path order) of
// the folder named by KESTRAVA_FACE_PHOTOS, else generated ones: a drawn face
// and a busy texture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/FaceDetection.hpp"
#include "kit/platform/ImageReduction.hpp"
#include "kit/records/ImageTypes.hpp"

namespace {

using namespace kestrava;

constexpr int kSearchSide = 320;

Picture fromGrey(const cv::Mat& grey) {
    Picture picture{grey.cols, grey.rows, {}};
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            const std::uint8_t v = grey.at<std::uint8_t>(y, x);
            picture.rgba.insert(picture.rgba.end(), {v, v, v, 255});
        }
    return picture;
}

Picture drawnFace() {
    cv::Mat grey(341, 512, CV_8UC1, cv::Scalar(60));
    cv::ellipse(grey, {256, 170}, {80, 104}, 0, 0, 360, cv::Scalar(190), cv::FILLED);
    for (int side : {-1, 1}) {
        cv::ellipse(grey, {256 + side * 32, 146}, {18, 10}, 0, 0, 360, cv::Scalar(40), cv::FILLED);
        cv::ellipse(grey, {256 + side * 32, 126}, {22, 5}, 0, 0, 360, cv::Scalar(70), cv::FILLED);
    }
    cv::ellipse(grey, {256, 182}, {8, 20}, 0, 0, 360, cv::Scalar(150), cv::FILLED);
    cv::ellipse(grey, {256, 222}, {32, 8}, 0, 0, 360, cv::Scalar(80), cv::FILLED);
    cv::blur(grey, grey, {9, 9});
    return fromGrey(grey);
}

Picture texture() {
    cv::Mat grey(341, 512, CV_8UC1);
    std::uint32_t state = 12345;
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            state = state * 1664525u + 1013904223u;
            grey.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(state >> 24);
        }
    cv::GaussianBlur(grey, grey, {3, 3}, 0);
    return fromGrey(grey);
}

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> all = [] {
        std::vector<Picture> result;
        if (const char* folder = std::getenv("KESTRAVA_FACE_PHOTOS")) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                if (entry.is_regular_file() &&
                    ImageFormat::fromFileExtension(Paths::extension(entry.path().string())))
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                if (result.size() == 60)
                    break;
                if (auto thumbnail = ImageDecoder::thumbnail(file, 512))
                    result.push_back(std::move(*thumbnail));
            }
        }
        if (result.empty())
            result = {drawnFace(), texture()};
        return result;
    }();
    return all;
}

struct Search {
    std::vector<std::uint8_t> raster;
    int width, height;
};

Search searchRaster(const Picture& picture) {
    const int longer = std::max(picture.width, picture.height);
    const double scale = longer > kSearchSide ? static_cast<double>(kSearchSide) / longer : 1.0;
    Search s{{},
             std::max(1, static_cast<int>(std::lround(picture.width * scale))),
             std::max(1, static_cast<int>(std::lround(picture.height * scale)))};
    s.raster = *Pictures::greyRaster(picture, s.width, s.height);
    return s;
}

// Runs step(i) over every picture per iteration; reports the time per picture.
template <class Step> void perPicture(benchmark::State& state, Step step) {
    const std::size_t count = pictures().size();
    for (auto _ : state)
        for (std::size_t i = 0; i < count; ++i)
            step(i);
    state.counters["per_picture"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(count) + " pictures");
}

void BM_FaceQuality(benchmark::State& state) {
    std::size_t found = 0;
    for (const Picture& p : pictures())
        found += VisionAnalysis::faceQuality(p).has_value();
    perPicture(state,
               [](std::size_t i) { benchmark::DoNotOptimize(VisionAnalysis::faceQuality(pictures()[i])); });
    state.SetLabel(std::to_string(pictures().size()) + " pictures, " + std::to_string(found) +
                   " with a face");
}
BENCHMARK(BM_FaceQuality)->Unit(benchmark::kMillisecond);

// The grey picture at full size, which the face regions are measured on.
void BM_GreyFullSize(benchmark::State& state) {
    perPicture(state, [](std::size_t i) {
        const Picture& p = pictures()[i];
        benchmark::DoNotOptimize(Pictures::greyRaster(p, p.width, p.height));
    });
}
BENCHMARK(BM_GreyFullSize)->Unit(benchmark::kMillisecond);

// The 320-pixel search raster, made from the colour picture.
void BM_SearchRaster(benchmark::State& state) {
    perPicture(state, [](std::size_t i) { benchmark::DoNotOptimize(searchRaster(pictures()[i])); });
}
BENCHMARK(BM_SearchRaster)->Unit(benchmark::kMillisecond);

// The same raster as the face analysis makes it: averaged from the grey picture.
void BM_SearchRasterFromGrey(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> greys;
    std::vector<Search> sizes;
    for (const Picture& p : pictures()) {
        greys.push_back(Pictures::lumaRaster(p));
        sizes.push_back(searchRaster(p));
    }
    perPicture(state, [&](std::size_t i) {
        const Picture& p = pictures()[i];
        benchmark::DoNotOptimize(
            AreaReduction::resample(greys[i].data(), p.width, p.height, 1, sizes[i].width, sizes[i].height));
    });
}
BENCHMARK(BM_SearchRasterFromGrey)->Unit(benchmark::kMillisecond);

// The detector's own work: equalisation and cascade on the search raster.
void BM_Detector(benchmark::State& state) {
    std::vector<Search> rasters;
    for (const Picture& p : pictures())
        rasters.push_back(searchRaster(p));
    perPicture(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(
            FaceDetection::frontalFaces(rasters[i].raster, rasters[i].width, rasters[i].height));
    });
}
BENCHMARK(BM_Detector)->Unit(benchmark::kMillisecond);

// Its first part alone.
void BM_Equalize(benchmark::State& state) {
    std::vector<Search> rasters;
    for (const Picture& p : pictures())
        rasters.push_back(searchRaster(p));
    perPicture(state, [&](std::size_t i) {
        const cv::Mat in(rasters[i].height, rasters[i].width, CV_8UC1, rasters[i].raster.data());
        cv::Mat out;
        cv::equalizeHist(in, out);
        benchmark::DoNotOptimize(out.data);
    });
}
BENCHMARK(BM_Equalize)->Unit(benchmark::kMillisecond);

// The sharpness of one face region a third of the shorter side across.
void BM_FaceRegion(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> greys;
    for (const Picture& p : pictures())
        greys.push_back(*Pictures::greyRaster(p, p.width, p.height));
    perPicture(state, [&](std::size_t i) {
        const Picture& p = pictures()[i];
        const int side = std::min(p.width, p.height) / 3;
        benchmark::DoNotOptimize(VisionAnalysis::faceQualityOf(
            greys[i], p.width, p.height, {p.width / 2 - side / 2, p.height / 3, side, side}));
    });
}
BENCHMARK(BM_FaceRegion)->Unit(benchmark::kMillisecond);

// For scale: the hashes and sharpness the scan computes on the same
// thumbnail, each from the colour picture, and as the scan does, from one
// grey picture.
void BM_HashesAndSharpness(benchmark::State& state) {
    perPicture(state, [](std::size_t i) {
        const Picture& p = pictures()[i];
        benchmark::DoNotOptimize(DHash::hash(p));
        benchmark::DoNotOptimize(PHash::hash(p));
        benchmark::DoNotOptimize(Sharpness::score(p));
    });
}
BENCHMARK(BM_HashesAndSharpness)->Unit(benchmark::kMillisecond);

void BM_HashesAndSharpnessFromGrey(benchmark::State& state) {
    perPicture(state, [](std::size_t i) {
        const auto grey = Pictures::grey(pictures()[i]);
        benchmark::DoNotOptimize(DHash::hash(*grey));
        benchmark::DoNotOptimize(PHash::hash(*grey));
        benchmark::DoNotOptimize(Sharpness::score(*grey));
    });
}
BENCHMARK(BM_HashesAndSharpnessFromGrey)->Unit(benchmark::kMillisecond);

} // namespace
