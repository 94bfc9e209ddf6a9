// Cost of the on-device classifier per preview, whole and by part, on
// generated 640-pixel pictures. The label of each run shows what it found.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "kit/ai/OnDevice.hpp"
#include "kit/ai/OnDeviceParts.hpp"
#include "kit/analysis/Hashing.hpp"
#include "kit/platform/ImageFilters.hpp"

namespace {

using namespace kestrava;

// Expects the channels in the order red, green, blue, not OpenCV's usual blue first. The pictures
// below are drawn that way: the sky has its 230 in the third channel.
std::vector<std::uint8_t> encodeJpeg(const cv::Mat& rgb) {
    Picture picture{rgb.cols, rgb.rows, {}};
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
            picture.rgba.insert(picture.rgba.end(), {p[0], p[1], p[2], 255});
        }
    return ImageDecoder::jpegData(picture, 0.7).value();
}

// Ten lines of text, 55 pixels apart: the baselines run from 50 to 545 and so stay inside the 640
// rows. The number changes from 1000 to 1009, so no two lines are equal.
cv::Mat textPage() {
    cv::Mat page(640, 452, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int i = 0; i < 10; ++i)
        cv::putText(page, "Rechnung " + std::to_string(1000 + i) + " Kaffee Euro", cv::Point(20, 50 + 55 * i),
                    cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar(0, 0, 0), 2, cv::LINE_AA);
    return page;
}

// Blue sky over a green field with a fixed ripple.
cv::Mat landscape() {
    cv::Mat picture(427, 640, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) {
            // The ripple stays within -14 and 14, so the sky's red, for example, moves between 66
            // and 94 and no channel reaches the limits of a byte.
            const int r = static_cast<int>(14 * std::sin(x * 0.7) * std::cos(y * 0.9));
            // 427 / 2 is 213 in whole numbers, so rows 0 to 212 are sky and the other 214 are
            // field.
            const bool sky = y < picture.rows / 2;
            picture.at<cv::Vec3b>(y, x) =
                sky ? cv::Vec3b(cv::saturate_cast<uchar>(80 + r), cv::saturate_cast<uchar>(140 + r), 230)
                    : cv::Vec3b(cv::saturate_cast<uchar>(60 + r), cv::saturate_cast<uchar>(150 + r),
                                cv::saturate_cast<uchar>(50 + r));
        }
    return picture;
}

// A busy texture like gravel or foliage: hashed noise, lightly blurred.
cv::Mat texture() {
    cv::Mat picture(427, 640, CV_8UC3);
    std::uint32_t state = 12345;
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) {
            // Unsigned arithmetic wraps at 32 bits by definition, and the start value is fixed, so
            // the noise is the same on every run. The top byte is used because the low bits of
            // such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            const int v = static_cast<int>(state >> 24);
            // Scales one value per channel, which tints the noise brown: v = 200 gives 200, 150,
            // 100.
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(v), static_cast<uchar>(v * 3 / 4), static_cast<uchar>(v / 2));
        }
    cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
    return picture;
}

// The pictures are drawn once, on the first call, and live until the program ends, so the returned
// reference stays valid. An index outside 0 to 3 throws.
const cv::Mat& picture(int index) {
    static const std::vector<cv::Mat> pictures{textPage(), landscape(), texture(),
                                               cv::Mat(427, 640, CV_8UC3, cv::Scalar(120, 120, 120))};
    return pictures.at(static_cast<std::size_t>(index));
}

// Must keep the order of the list in picture(), since the same index picks the picture and its
// name.
const char* kNames[] = {"text page", "landscape", "texture", "blank"};

// Measures the whole classifier on one picture. The JPEG and the provider are made ahead of the
// loop, and result outlives it so that the label can show the last answer.
void BM_Classify(benchmark::State& state) {
    const cv::Mat& rgb = picture(static_cast<int>(state.range(0)));
    const auto jpeg = encodeJpeg(rgb);
    const auto provider = makeOnDeviceProvider();
    const ImageAIContext context{rgb.cols, rgb.rows, true};
    AIClassification result = provider->classify(jpeg, context, {}); // starts this thread's engines
    for (auto _ : state)
        result = provider->classify(jpeg, context, {});
    std::string label = std::string(kNames[state.range(0)]) + ": " + std::string(result.category.rawValue());
    for (const auto& tag : result.tags)
        label += " " + tag;
    state.SetLabel(label);
}
// Both ends of the range are included, which gives one run for each of the four pictures.
BENCHMARK(BM_Classify)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Times one step of the classifier: the first argument picks the step, the second the picture.
// Every input is computed before the loop, so a step is not charged for the ones it depends on.
void BM_Parts(benchmark::State& state) {
    const auto jpeg = encodeJpeg(picture(static_cast<int>(state.range(1))));
    // Decoded from the JPEG rather than taken from the drawn picture, so the later steps work on
    // pixels that went through compression.
    const Raster rgb = OnDevice::detail::decodePreview(jpeg);
    const Raster grey = OnDevice::detail::filtered(ImageFilters::grey(rgb));
    // Needed as input for the label step. It also means that detection has run once before it is
    // timed, as text recognition has through the loop below.
    const auto faces = OnDevice::detail::detectFaces(grey);
    std::size_t textCharacters = 0;
    for (const auto& line : OnDevice::detail::recognizeText(grey))
        textCharacters += line.size();
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(OnDevice::detail::decodePreview(jpeg));
            break;
        case 1:
            benchmark::DoNotOptimize(OnDevice::detail::sceneLabels(rgb, faces));
            break;
        case 2:
            benchmark::DoNotOptimize(OnDevice::detail::recognizeText(grey));
            break;
        case 3:
            benchmark::DoNotOptimize(OnDevice::detail::detectFaces(grey));
            break;
        }
    }
    const char* parts[] = {"decode", "labels", "text", "faces"};
    state.SetLabel(std::string(parts[state.range(0)]) + " on " + kNames[state.range(1)] + " (text bytes " +
                   std::to_string(textCharacters) + ")");
}
// Each of the four steps runs on pictures 0 and 2, the text page and the texture, which makes
// eight runs.
BENCHMARK(BM_Parts)->ArgsProduct({{0, 1, 2, 3}, {0, 2}})->Unit(benchmark::kMillisecond);

} // namespace
