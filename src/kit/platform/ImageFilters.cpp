// OpenCV's imgproc over rasters the caller owns: each filter wraps its input
// without copying and writes into a raster of its own.
#include "kit/platform/ImageFilters.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrava::ImageFilters {
namespace {

// The empty check comes first, so both sides are known to be positive before the casts; a negative
// width would turn into a huge size. A 4 x 2 RGB raster must hold exactly 4 * 2 * 3 = 24 bytes.
bool isConsistent(const Raster& raster) {
    return !raster.empty() && (raster.channels == 1 || raster.channels == 3) &&
           raster.bytes.size() == static_cast<std::size_t>(raster.width) *
                                      static_cast<std::size_t>(raster.height) * raster.channels;
}

// A matrix over the raster's own bytes, for reading.
cv::Mat view(const Raster& raster) {
    // The matrix owns nothing, so the raster must outlive it and keep its bytes where they are.
    // The const_cast is there because cv::Mat takes a mutable pointer; filters may only read
    // through this matrix.
    return cv::Mat(raster.height, raster.width, CV_8UC(raster.channels),
                   const_cast<std::uint8_t*>(raster.bytes.data()));
}

constexpr const char* kInconsistent = "inconsistent raster";

// A raster of the given shape and a matrix over its bytes, so that OpenCV
// writes the result in place.
Raster shaped(int width, int height, int channels) {
    return Raster{width, height, channels,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) *
                                            static_cast<std::size_t>(height) * channels)};
}

cv::Mat target(Raster& raster) {
    return cv::Mat(raster.height, raster.width, CV_8UC(raster.channels), raster.bytes.data());
}

// Hands the filter a matrix over out's bytes and turns a cv::Exception into a Failure; other
// exceptions pass through to the caller.
template <class Filter> Filtered<Raster> run(Raster out, Filter filter) {
    try {
        cv::Mat mat = target(out);
        const std::uint8_t* before = mat.data;
        filter(mat);
        // A filter that reallocates its output leaves out's bytes untouched, and the changed data
        // pointer is the only sign of it.
        if (mat.data != before)
            mat.copyTo(target(out)); // OpenCV chose a buffer of its own
    } catch (const cv::Exception& e) {
        return Failure{e.err};
    }
    return out;
}

Filtered<Raster> convert(const Raster& rgb, int code) {
    // Only the channel count is tested: an HSV raster passes too, so the caller must know which
    // one it holds.
    if (rgb.channels != 3)
        return Failure{"an RGB raster is needed"};
    if (!isConsistent(rgb))
        return Failure{kInconsistent};
    const cv::Mat source = view(rgb);
    // The channel count must match what the code produces: one for grey, three otherwise.
    return run(shaped(rgb.width, rgb.height, code == cv::COLOR_RGB2GRAY ? 1 : 3),
               [&](cv::Mat& out) { cv::cvtColor(source, out, code); });
}

} // namespace

Filtered<Raster> grey(const Raster& rgb) {
    return convert(rgb, cv::COLOR_RGB2GRAY);
}

Filtered<Raster> hsv(const Raster& rgb) {
    return convert(rgb, cv::COLOR_RGB2HSV);
}

Filtered<Raster> areaResized(const Raster& raster, int width, int height) {
    if (!isConsistent(raster))
        return Failure{kInconsistent};
    // Must precede shaped(), which casts both sides to unsigned sizes.
    if (width < 1 || height < 1)
        return Failure{"empty target size"};
    const cv::Mat source = view(raster);
    return run(shaped(width, height, raster.channels),
               [&](cv::Mat& out) { cv::resize(source, out, cv::Size(width, height), 0, 0, cv::INTER_AREA); });
}

Filtered<Raster> localRange(const Raster& raster) {
    if (!isConsistent(raster))
        return Failure{kInconsistent};
    const cv::Mat source = view(raster);
    return run(shaped(raster.width, raster.height, raster.channels), [&](cv::Mat& out) {
        cv::Mat high, low;
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        cv::dilate(source, high, kernel);
        cv::erode(source, low, kernel);
        // Dilation gives the neighbourhood's maximum and erosion its minimum, so high is never
        // below low: values from 10 to 60 give 50, a flat area 0.
        cv::absdiff(high, low, out);
    });
}

Filtered<MeanSpread> meanAndSpread(const Raster& grey) {
    if (grey.channels != 1)
        return Failure{"a grey raster is needed"};
    if (!isConsistent(grey))
        return Failure{kInconsistent};
    const cv::Mat source = view(grey);
    try {
        cv::Scalar mean, spread;
        cv::meanStdDev(source, mean, spread);
        // A single-channel matrix fills only the first slot of each scalar. The values 0 and 10
        // give mean 5 and spread 5.
        return MeanSpread{mean[0], spread[0]};
    } catch (const cv::Exception& e) {
        return Failure{e.err};
    }
}

} // namespace kestrava::ImageFilters
