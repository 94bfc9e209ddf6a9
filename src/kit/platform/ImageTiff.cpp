// TIFF through libtiff's RGBA reader, first directory only. The reader would
// apply the Orientation tag itself (and only partly for the transposing
// codes), so it is told the picture is stored upright; the caller applies the
// orientation once.
#include "kit/platform/ImageCodecs.hpp"

#include <unistd.h>

#include <memory>
#include <mutex>

#include <tiffio.h>

namespace kestrava::ImageCodecs {
namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// libtiff's handlers are process-wide; they are silenced once.
void silence() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// TIFFClose closes its descriptor, so libtiff gets a duplicate.
Tiff openTiff(int fd) {
    silence();
    int copy = duplicateAtStart(fd);
    if (copy < 0) return nullptr;
    TIFF* tiff = TIFFFdOpen(copy, "image", "r");
    if (!tiff) ::close(copy);
    return Tiff(tiff);
}

struct RgbaImageEnd {
    TIFFRGBAImage* image;
    ~RgbaImageEnd() { TIFFRGBAImageEnd(image); }
};

} // namespace

std::optional<Size> tiffSize(int fd) {
    Tiff tiff = openTiff(fd);
    if (!tiff) return std::nullopt;
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    if (width < 1 || height < 1) return std::nullopt;
    return Size{width, height};
}

std::optional<Picture> tiffDecode(int fd) {
    Tiff tiff = openTiff(fd);
    if (!tiff) return std::nullopt;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message)) return std::nullopt;
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tiff.get(), 1, message)) return std::nullopt;
    RgbaImageEnd end{&image};
    const auto pixels = static_cast<std::int64_t>(image.width) * image.height;
    if (pixels <= 0 || pixels > ImageAccess::maxDecodedPixels) return std::nullopt;
    image.orientation = ORIENTATION_TOPLEFT;
    image.req_orientation = ORIENTATION_TOPLEFT;
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(pixels));
    if (!TIFFRGBAImageGet(&image, raster.data(), image.width, image.height)) return std::nullopt;
    // The raster is premultiplied already: libtiff associates unassociated alpha.
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(pixels) * 4)};
    for (std::size_t i = 0; i < raster.size(); ++i) {
        picture.rgba[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        picture.rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        picture.rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
        picture.rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
    }
    return picture;
}

} // namespace kestrava::ImageCodecs
