// TIFF through libtiff's RGBA reader, first directory only, one strip (or one
// row of tiles) at a time, which is how libtiff reads them anyway, so the
// pixels are those of a whole-picture read. Strips too tall to hold (a whole
// picture stored as one compressed strip) are read one scanline at a time and
// turned into pixels by the reader's own conversion routine. The reader would apply the
// Orientation tag itself (and only partly for the transposing codes), so it
// is told the picture is stored upright; the caller applies the orientation
// once.
#include "kit/platform/ImageCodecs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

// TIFFClose closes its descriptor, so libtiff gets a duplicate. "m": read, not
// mapped: a mapped file counts whole in the resident memory of every worker
// that decodes one, while reading takes a strip at a time.
Tiff openTiff(int fd) {
    silence();
    UniqueFd copy = duplicateAtStart(fd);
    if (!copy.valid())
        return nullptr;
    TIFF* tiff = TIFFFdOpen(copy.get(), "image", "rm");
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

// Largest band of RGBA rows held at once; taller strips are read by scanline.
constexpr std::size_t kMaxBandBytes = std::size_t{1} << 20;

// Rows read at once: one strip, or one row of tiles, so that libtiff decodes
// each strip or tile once.
std::uint32_t bandRows(TIFF* tiff, std::uint32_t height) {
    std::uint32_t rows = 0;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    return rows < 1 || rows > height ? height : rows;
}

// Whether the picture can go scanline by scanline through the reader's
// conversion routine: stripped, samples interleaved, a codec that decodes
// row by row, and no YCbCr (whose routines convert blocks of rows).
bool readsByScanline(TIFF* tiff, const TIFFRGBAImage& image) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const bool rowCodec = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
                          compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
                          compression == COMPRESSION_PACKBITS;
    return !TIFFIsTiled(tiff) && image.isContig && image.put.contig && rowCodec &&
           image.photometric != PHOTOMETRIC_YCBCR;
}

// libtiff's 32-bit ABGR words rewritten in place as R, G, B, A bytes.
std::uint8_t* asRgba(std::uint32_t* words, std::uint32_t count) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(words);
    for (std::uint32_t x = 0; x < count; ++x) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + x * 4, 4);
        bytes[x * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(word));
        bytes[x * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(word));
        bytes[x * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(word));
        bytes[x * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(word));
    }
    return bytes;
}

// One scanline at a time, converted as the reader converts a strip's rows.
bool decodeScanlines(TIFF* tiff, TIFFRGBAImage& image, RowSink& sink) {
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    if (lineBytes <= 0)
        return false;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
    std::vector<std::uint32_t> words(image.width);
    if (!sink.begin(static_cast<int>(image.width), static_cast<int>(image.height)))
        return false;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0)
            return false;
        image.put.contig(&image, words.data(), 0, y, image.width, 1, 0, 0, line.data());
        sink.row(asRgba(words.data(), image.width));
    }
    return true;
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

bool tiffDecode(int fd, RowSink& sink) {
    Tiff tiff = openTiff(fd);
    if (!tiff)
        return false;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        return false;
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tiff.get(), 1, message))
        return false;
    RgbaImageEnd end{&image};
    // The budget counts the whole raster, as if it were held, so that the
    // same files decode as when every TIFF was read whole.
    if (image.width < 1 || image.height < 1 ||
        !fitsBudget(decodeBytes(tiff.get(), image.width, image.height)))
        return false;
    image.orientation = ORIENTATION_TOPLEFT;
    image.req_orientation = ORIENTATION_TOPLEFT;
    const std::uint32_t band = bandRows(tiff.get(), image.height);
    if (static_cast<std::size_t>(image.width) * band * 4 > kMaxBandBytes &&
        readsByScanline(tiff.get(), image))
        return decodeScanlines(tiff.get(), image, sink);
    // libtiff fills 32-bit ABGR words; each row is rewritten in place as
    // R, G, B, A before it goes on.
    std::vector<std::uint32_t> words(static_cast<std::size_t>(image.width) * band);
    if (!sink.begin(static_cast<int>(image.width), static_cast<int>(image.height)))
        return false;
    for (std::uint32_t top = 0; top < image.height; top += band) {
        const std::uint32_t rows = std::min(band, image.height - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, words.data(), image.width, rows))
            return false;
        // The raster is premultiplied already: libtiff associates unassociated alpha.
        for (std::uint32_t y = 0; y < rows; ++y)
            sink.row(asRgba(words.data() + static_cast<std::size_t>(y) * image.width, image.width));
    }
    return true;
}

} // namespace kestrava::ImageCodecs
