// HEIC/HEIF through libheif: the stored size comes from the primary image's
// 'ispe' property (the handle's size is already rotated); decoding applies the
// file's rotation and mirroring.
#include "kit/platform/ImageCodecs.hpp"

#include <memory>

#include <libheif/heif.h>

namespace kestrava::ImageCodecs {
namespace {

struct ContextFree {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

Handle primaryHandle(const std::filesystem::path& path, Context& context) {
    context.reset(heif_context_alloc());
    if (!context) return nullptr;
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return nullptr;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return nullptr;
    return Handle(handle);
}

} // namespace

std::optional<Size> heifStoredSize(const std::filesystem::path& path) {
    Context context;
    Handle handle = primaryHandle(path, context);
    if (!handle) return std::nullopt;
    Size size{heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get())};
    if (size.width < 1 || size.height < 1) return std::nullopt;
    return size;
}

std::optional<DecodedImage> heifDecode(const std::filesystem::path& path) {
    Context context;
    Handle handle = primaryHandle(path, context);
    if (!handle) return std::nullopt;
    const std::int64_t ispe = static_cast<std::int64_t>(heif_image_handle_get_ispe_width(handle.get())) *
                              heif_image_handle_get_ispe_height(handle.get());
    if (ispe <= 0 || ispe > ImageAccess::maxDecodedPixels) return std::nullopt;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    Image image(decoded);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || width < 1 || height < 1 || stride < width * 4) return std::nullopt;
    DecodedImage picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = plane + static_cast<std::size_t>(y) * stride;
        std::copy(row, row + width * 4, picture.rgba.begin() + static_cast<std::ptrdiff_t>(y) * width * 4);
    }
    premultiply(picture);
    return picture;
}

} // namespace kestrava::ImageCodecs
