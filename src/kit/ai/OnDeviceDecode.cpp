// Decodes the JPEG preview for the on-device analysis.
#include "kit/ai/OnDeviceParts.hpp"

#include <memory>

#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include "kit/ai/OnDevice.hpp"

namespace kestrava::OnDevice::detail {
namespace {

// Lets the unique_ptr release the decoder on each way out, including when a throw unwinds
// decodePreview.
struct TjDeleter {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// Far beyond any preview; a header claiming more is refused before decoding.
constexpr long long kMaxPixels = 100'000'000;

// Needs a live handle: the decoder's message is copied into the exception before unwinding
// destroys the handle.
[[noreturn]] void fail(tjhandle handle) {
    throw AnalysisError(std::string("Die Vorschau ist kein lesbares JPEG-Bild (") + tjGetErrorStr2(handle) + ").");
}

// The smallest DCT scale that still keeps the longer side at kWorkingSize or more.
tjscalingfactor scaleFor(int width, int height) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    // Full size is the fallback, so a picture already under kWorkingSize is neither shrunk nor
    // enlarged.
    tjscalingfactor best{1, 1};
    const int longer = std::max(width, height);
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        const int scaled = TJSCALED(longer, f);
        // With a longer side of 4000, 1/8 gives 500 and is skipped, while 1/4 gives 1000 and wins.
        if (f.num > f.denom || scaled < kWorkingSize)
            continue;
        if (scaled < TJSCALED(longer, best))
            best = f;
    }
    return best;
}

} // namespace

// Shrinks in two stages: a coarse DCT scale saves decoding work and memory, then an area resize
// brings the longer side to exactly kWorkingSize.
cv::Mat decodePreview(std::span<const std::uint8_t> jpeg) {
    TjHandle handle(tjInitDecompress());
    if (!handle)
        throw AnalysisError("Der JPEG-Decoder konnte nicht gestartet werden.");
    if (jpeg.empty())
        throw AnalysisError("Die Vorschau ist leer.");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        fail(handle.get());
    // Widened before multiplying, since the product of two int sides could overflow.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxPixels)
        throw AnalysisError("Die Vorschau hat eine unbrauchbare Bildgröße.");

    const tjscalingfactor scale = scaleFor(width, height);
    // TJSCALED rounds up as the decoder does, so the buffer fits its output; cv::Mat takes rows
    // first.
    cv::Mat rgb(TJSCALED(height, scale), TJSCALED(width, scale), CV_8UC3);
    // Warnings (a truncated file) still leave a usable picture; only errors fail.
    if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data, rgb.cols,
                      static_cast<int>(rgb.step), rgb.rows, TJPF_RGB, 0) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING)
        fail(handle.get());

    const int longer = std::max(rgb.cols, rgb.rows);
    if (longer <= kWorkingSize)
        return rgb;
    // 1000 × 750 gives 0.64 and so 640 × 480; the lower bound of 1 keeps a very thin strip from
    // rounding to an empty side.
    const double factor = static_cast<double>(kWorkingSize) / longer;
    cv::Mat small;
    cv::resize(rgb, small,
               cv::Size(std::max(1, cvRound(rgb.cols * factor)), std::max(1, cvRound(rgb.rows * factor))), 0, 0,
               cv::INTER_AREA);
    return small;
}

} // namespace kestrava::OnDevice::detail
