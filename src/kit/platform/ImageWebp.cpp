// WebP through libwebp, using the decoder's own scaling. Animated files are
// refused: the plain decoder cannot pick their first frame.
#include "kit/platform/ImageCodecs.hpp"

#include <unistd.h>

#include <webp/decode.h>

namespace kestrava::ImageCodecs {
namespace {

constexpr std::size_t kHeaderBytes = 64 * 1024;

std::vector<std::uint8_t> readAll(int fd, std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    off_t offset = 0;
    while (bytes.size() < limit) {
        ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
        if (n < 0) return {};
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        offset += n;
    }
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

} // namespace

std::optional<Size> webpSize(int fd) {
    std::vector<std::uint8_t> head = readAll(fd, kHeaderBytes);
    WebPBitstreamFeatures features{};
    if (head.empty() || WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    if (features.width < 1 || features.height < 1) return std::nullopt;
    return Size{features.width, features.height};
}

std::optional<Picture> webpDecode(int fd, int maxSide) {
    std::vector<std::uint8_t> data = readAll(fd, std::size_t{1} << 32);
    WebPDecoderConfig config;
    if (data.empty() || !WebPInitDecoderConfig(&config)) return std::nullopt;
    if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK) return std::nullopt;
    if (config.input.has_animation) return std::nullopt;
    Size stored{config.input.width, config.input.height};
    if (stored.width < 1 || stored.height < 1) return std::nullopt;
    Size target = fittedSize(stored, maxSide);
    if (target.width * target.height > ImageAccess::maxDecodedPixels) return std::nullopt;
    if (target.width != stored.width || target.height != stored.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(target.width);
        config.options.scaled_height = static_cast<int>(target.height);
    }
    Picture picture{static_cast<int>(target.width), static_cast<int>(target.height),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(target.width * target.height) * 4)};
    // Premultiplied output ("rgbA") is what the picture type holds.
    config.output.colorspace = MODE_rgbA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.rgba.data();
    config.output.u.RGBA.stride = picture.width * 4;
    config.output.u.RGBA.size = picture.rgba.size();
    VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::nullopt;
    return picture;
}

} // namespace kestrava::ImageCodecs
