// TIFF through libtiff's RGBA reader, first directory only. The reader would
// apply the Orientation tag itself (and only partly for the transposing
// codes), so it is told the picture is stored upright; the caller applies the
// orientation once.
#include "kit/platform/ImageCodecs.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstring>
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
    UniqueFd copy = duplicateAtStart(fd);
    if (!copy.valid())
        return nullptr;
    TIFF* tiff = TIFFFdOpen(copy.get(), "image", "r");
    if (tiff)
        (void)copy.release(); // TIFFClose closes it now
    return Tiff(tiff);
}

struct RgbaImageEnd {
    TIFFRGBAImage* image;
    ~RgbaImageEnd() { TIFFRGBAImageEnd(image); }
};

// Memory of a whole-picture decode: the RGBA raster plus the buffer libtiff
// reads one strip or tile into (one per sample when samples lie in planes; a
// compressed file stored as one strip holds the whole picture there). -1 when
// it overflows.
std::int64_t decodeBytes(TIFF* tiff, std::uint32_t width, std::uint32_t height) {
    const std::int64_t raster = pictureBytes(width, height, 4);
    const std::uint64_t chunk = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    std::uint64_t total = 0;
    if (raster < 0 || __builtin_mul_overflow(chunk, planes, &total) ||
        __builtin_add_overflow(total, static_cast<std::uint64_t>(raster), &total) || total > INT64_MAX)
        return -1;
    return static_cast<std::int64_t>(total);
}

} // namespace

std::optional<Size> tiffSize(int fd) {
    Tiff tiff = openTiff(fd);
    if (!tiff)
        return std::nullopt;
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    if (width < 1 || height < 1)
        return std::nullopt;
    return Size{width, height};
}

std::optional<DecodedImage> tiffDecode(int fd) {
    Tiff tiff = openTiff(fd);
    if (!tiff)
        return std::nullopt;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        return std::nullopt;
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tiff.get(), 1, message))
        return std::nullopt;
    RgbaImageEnd end{&image};
    if (image.width < 1 || image.height < 1 ||
        !fitsBudget(decodeBytes(tiff.get(), image.width, image.height)))
        return std::nullopt;
    image.orientation = ORIENTATION_TOPLEFT;
    image.req_orientation = ORIENTATION_TOPLEFT;
    // libtiff fills 32-bit ABGR words; the picture's bytes hold them and are
    // then rewritten in place as R, G, B, A, so no second full-size buffer.
    const auto bytes = static_cast<std::size_t>(pictureBytes(image.width, image.height, 4));
    DecodedImage picture{static_cast<int>(image.width), static_cast<int>(image.height),
                         std::vector<std::uint8_t>(bytes)};
    auto* words = reinterpret_cast<std::uint32_t*>(picture.rgba.data());
    if (!TIFFRGBAImageGet(&image, words, image.width, image.height))
        return std::nullopt;
    // The raster is premultiplied already: libtiff associates unassociated alpha.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, &picture.rgba[i], 4);
        picture.rgba[i + 0] = static_cast<std::uint8_t>(TIFFGetR(word));
        picture.rgba[i + 1] = static_cast<std::uint8_t>(TIFFGetG(word));
        picture.rgba[i + 2] = static_cast<std::uint8_t>(TIFFGetB(word));
        picture.rgba[i + 3] = static_cast<std::uint8_t>(TIFFGetA(word));
    }
    return picture;
}

} // namespace kestrava::ImageCodecs
