// Camera raw files through LibRaw (thread-safe build): header facts, and the
// full image developed at half size, never the embedded preview. LibRaw turns
// its output by the raw file's own orientation.
#include "kit/platform/ImageCodecs.hpp"

#include <ctime>
#include <memory>
#include <vector>

#include <libraw/libraw.h>

namespace kestrava::ImageCodecs {
namespace {

// Two entry points share openRaw, which parses the file and hands back an owning handle, or null.
// The properties path stops there and copies header fields, so it never unpacks sensor data. The
// decoding path goes on in LibRaw's required order (parameters, unpack, process, memory image),
// then widens each developed row to RGBA for the sink. A failed step returns early, and the smart
// pointers release what was acquired.
struct RawClose {
    void operator()(libraw_data_t* raw) const noexcept { libraw_close(raw); }
};
using Raw = std::unique_ptr<libraw_data_t, RawClose>;

// The developed image is an allocation of its own, which libraw_close does not release.
struct MemImageClear {
    void operator()(libraw_processed_image_t* image) const noexcept { libraw_dcraw_clear_mem(image); }
};

// Replaces LibRaw's default handler, which prints to stderr.
void ignoreDataError(void*, const char*, const int) {}

Raw openRaw(const std::filesystem::path& path) {
    Raw raw(libraw_init(0));
    if (!raw)
        return nullptr;
    libraw_set_dataerror_handler(raw.get(), ignoreDataError, nullptr);
    if (libraw_open_file(raw.get(), path.c_str()) != LIBRAW_SUCCESS)
        return nullptr;
    if (raw->sizes.width < 1 || raw->sizes.height < 1)
        return nullptr;
    return raw;
}

// LibRaw's flip code to the EXIF orientation code.
std::int64_t orientationFromFlip(int flip) {
    // Flip 5 is a quarter turn counterclockwise, EXIF 8; flip 6 is clockwise, EXIF 6.
    switch (flip) {
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        return 1;
    }
}

std::optional<std::string> text(const char* value) {
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> exifDate(time_t timestamp) {
    // Zero counts as no date, so it never turns into one in 1970.
    if (timestamp <= 0)
        return std::nullopt;
    std::tm local{};
    if (!localtime_r(&timestamp, &local))
        return std::nullopt;
    char buffer[32];
    if (std::strftime(buffer, sizeof buffer, "%Y:%m:%d %H:%M:%S", &local) == 0)
        return std::nullopt;
    return std::string(buffer);
}

} // namespace

std::optional<ImageProperties> rawProperties(const std::filesystem::path& path) {
    Raw raw = openRaw(path);
    if (!raw)
        return std::nullopt;
    ImageProperties properties;
    // Size before turning, to be read together with the orientation; the rows from rawDecode are
    // already turned.
    properties.pixelWidth = raw->sizes.width;
    properties.pixelHeight = raw->sizes.height;
    properties.orientation = orientationFromFlip(raw->sizes.flip);
    properties.tiff.make = text(raw->idata.make);
    properties.tiff.model = text(raw->idata.model);
    properties.exif.lensModel = text(raw->lens.Lens);
    // A zero here means unknown, so the field stays unset; the same goes for aperture and shutter.
    if (raw->other.iso_speed > 0)
        properties.exif.isoSpeedRatings =
            std::vector<std::int64_t>{static_cast<std::int64_t>(raw->other.iso_speed)};
    if (raw->other.aperture > 0)
        properties.exif.fNumber = raw->other.aperture;
    if (raw->other.shutter > 0)
        properties.exif.exposureTime = raw->other.shutter;
    properties.exif.dateTimeOriginal = exifDate(raw->other.timestamp);
    return properties;
}

bool rawDecode(const std::filesystem::path& path, RowSink& sink) {
    Raw raw = openRaw(path);
    if (!raw)
        return false;
    // Checked before unpacking allocates the sensor data. Half size leaves about a quarter of the
    // pixels, hence the factor 4: 6000 × 4000 develops to about 3000 × 2000.
    const std::int64_t rawPixels = static_cast<std::int64_t>(raw->sizes.raw_width) * raw->sizes.raw_height;
    if (rawPixels <= 0 || rawPixels > 4 * ImageAccess::kMaxDecodedPixels)
        return false;
    raw->params.half_size = 1;
    raw->params.use_camera_wb = 1;
    raw->params.output_bps = 8;
    if (libraw_unpack(raw.get()) != LIBRAW_SUCCESS)
        return false;
    if (libraw_dcraw_process(raw.get()) != LIBRAW_SUCCESS)
        return false;
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, MemImageClear> image(
        libraw_dcraw_make_mem_image(raw.get(), &error));
    if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8)
        return false;
    const int channels = image->colors;
    if ((channels != 1 && channels != 3) || image->width < 1 || image->height < 1)
        return false;
    const std::size_t pixels = static_cast<std::size_t>(image->width) * image->height;
    // The loops below index by width, height and channels alone, so the buffer must hold them all:
    // 3000 × 2000 × 3 needs 18,000,000 bytes.
    if (image->data_size < pixels * channels)
        return false;
    // LibRaw holds the developed picture; it goes on row by row.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image->width) * 4);
    if (!sink.begin(image->width, image->height))
        return false;
    for (int y = 0; y < image->height; ++y) {
        const std::uint8_t* source = image->data + static_cast<std::size_t>(y) * image->width * channels;
        for (int x = 0; x < image->width; ++x) {
            // Grey repeats its one sample: for x = 2, c = 1 the target is row[9], from source[7]
            // with three channels, source[2] with one.
            for (int c = 0; c < 3; ++c)
                row[static_cast<std::size_t>(x) * 4 + c] = source[x * channels + (channels == 3 ? c : 0)];
            // With full alpha, premultiplied and plain colours are equal.
            row[static_cast<std::size_t>(x) * 4 + 3] = 255;
        }
        // The next pass overwrites this buffer.
        sink.row(row.data());
    }
    return true;
}

} // namespace kestrava::ImageCodecs
