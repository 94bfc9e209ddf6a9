// WebP through libwebp, using the decoder's own scaling. Animated files are
// refused: the plain decoder cannot pick their first frame.
#include "kit/platform/ImageCodecs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <webp/decode.h>

namespace kestrava::ImageCodecs {
namespace {

constexpr std::size_t kHeaderBytes = 64 * 1024;

// Up to `limit` bytes from the start of the file, fewer when it is shorter;
// empty on a read error. The buffer is never larger than the file.
std::vector<std::uint8_t> readPrefix(int fd, std::size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0)
        return {};
    std::vector<std::uint8_t> bytes(std::min(limit, static_cast<std::size_t>(st.st_size)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// The file length the RIFF header announces: libwebp needs exactly these
// bytes, and anything after them (padding, appended data) is never read.
std::int64_t announcedLength(const std::vector<std::uint8_t>& head) {
    if (head.size() < 12)
        return -1;
    const std::uint32_t payload =
        head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uint32_t>(head[7]) << 24;
    return std::int64_t{payload} + 8;
}

// Memory of a decode beyond the file's bytes and the output: lossless
// pictures are decoded whole as 32-bit pixels before scaling, and so is the
// alpha plane of a lossy one (then kept as one byte per pixel); lossy colour
// is scaled while it is decoded.
std::int64_t workingBytes(const WebPBitstreamFeatures& features) {
    const std::int64_t perPixel = features.format == 1 ? (features.has_alpha ? 5 : 0) : 4;
    return pictureBytes(features.width, features.height, perPixel);
}

} // namespace

std::optional<Size> webpSize(int fd) {
    std::vector<std::uint8_t> head = readPrefix(fd, kHeaderBytes);
    WebPBitstreamFeatures features{};
    if (head.empty() || WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK)
        return std::nullopt;
    if (features.width < 1 || features.height < 1)
        return std::nullopt;
    return Size{features.width, features.height};
}

bool webpDecode(int fd, int maxSide, RowSink& sink) {
    std::vector<std::uint8_t> head = readPrefix(fd, kHeaderBytes);
    WebPDecoderConfig config;
    if (head.empty() || !WebPInitDecoderConfig(&config))
        return false;
    if (WebPGetFeatures(head.data(), head.size(), &config.input) != VP8_STATUS_OK)
        return false;
    if (config.input.has_animation)
        return false;
    Size stored{config.input.width, config.input.height};
    if (stored.width < 1 || stored.height < 1)
        return false;
    Size target = ImageAccess::fittedSize(stored, maxSide);
    const std::int64_t length = announcedLength(head);
    const std::int64_t output = pictureBytes(target.width, target.height, 4);
    const std::int64_t working = workingBytes(config.input);
    if (length < 0 || output < 0 || working < 0 || !fitsBudget(length + output + working))
        return false;
    const auto needed = static_cast<std::size_t>(length);
    std::vector<std::uint8_t> data = needed <= head.size() ? std::move(head) : readPrefix(fd, needed);
    if (data.size() > needed)
        data.resize(needed);
    if (data.empty())
        return false;
    if (target.width != stored.width || target.height != stored.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(target.width);
        config.options.scaled_height = static_cast<int>(target.height);
    }
    DecodedImage picture{static_cast<int>(target.width), static_cast<int>(target.height),
                         std::vector<std::uint8_t>(static_cast<std::size_t>(output))};
    // Premultiplied output ("rgbA") is what the picture type holds.
    config.output.colorspace = MODE_rgbA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.rgba.data();
    config.output.u.RGBA.stride = picture.width * 4;
    config.output.u.RGBA.size = picture.rgba.size();
    VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK || !sink.begin(picture.width, picture.height))
        return false;
    for (int y = 0; y < picture.height; ++y)
        sink.row(picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4);
    return true;
}

} // namespace kestrava::ImageCodecs
