// The image operations the engine needs from the system: properties of a file's
// first image without decoding pixels, its pixels decoded as small as the codec
// allows, and clean JPEG bytes. Built on Exiv2, libjpeg-turbo, libpng, libtiff,
// libwebp, libheif and LibRaw; no library error or exception leaves this layer.
// Files are opened through a `FileAccess::FileSystem`, which lets only regular
// files through; the decoders read the open descriptor, while Exiv2, libheif
// and LibRaw, which only take paths, open the checked path once more.
#pragma once

#include "kit/platform/FileAccess.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrava {

/// Pixels as a decoder gives them: 8-bit RGBA with premultiplied alpha (the
/// colour channels already show the picture over black), rows top to bottom,
/// no padding (rgba.size() == width * height * 4).
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    /// The EXIF orientation code that still turns the pixels upright; 1 when
    /// they are upright already.
    std::int64_t orientation = 1;

    bool operator==(const DecodedImage&) const = default;
};

/// A size in pixels.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const PixelSize&) const = default;
};

/// EXIF values of the first image, each present only with the expected type.
struct ExifProperties {
    std::optional<std::string> lensModel; ///< cut at the first NUL
    std::optional<std::vector<std::int64_t>> isoSpeedRatings;
    std::optional<double> fNumber;
    std::optional<double> exposureTime; ///< seconds
    std::optional<std::string> dateTimeOriginal;
    std::optional<std::string> dateTimeDigitized;

    bool operator==(const ExifProperties&) const = default;
};

/// TIFF (IFD0) values of the first image.
struct TiffProperties {
    std::optional<std::string> make;  ///< cut at the first NUL
    std::optional<std::string> model; ///< cut at the first NUL

    bool operator==(const TiffProperties&) const = default;
};

/// Properties of the first image of a file. The pixel size is the one stored
/// in the file (orientation not applied), taken from the codec's header.
struct ImageProperties {
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::int64_t> orientation; ///< EXIF code 1…8 when the file names one
    ExifProperties exif;
    TiffProperties tiff;

    bool operator==(const ImageProperties&) const = default;
};

/// Capture data to write into an image file: every present value becomes its
/// EXIF or TIFF tag, absent ones are left out.
struct CaptureData {
    ExifProperties exif;
    TiffProperties tiff;

    bool operator==(const CaptureData&) const = default;
};

namespace ImageAccess {

/// Prepares Exiv2 (BMFF support, XMP parser) and silences the libraries'
/// console output. Safe to call often and from any thread; the other
/// operations call it themselves.
void initialize();

/// Properties of image 0 without decoding pixels. Absent when the path is not
/// a regular file, cannot be opened, or is not an image any decoder knows.
/// A recognised image whose header is broken yields properties without a
/// pixel size.
std::optional<ImageProperties> properties(const std::filesystem::path& path,
                                          FileAccess::FileSystem& fileSystem = FileAccess::real());
/// `properties` of a file opened already (`FileSystem::openFile`).
std::optional<ImageProperties> properties(const FileAccess::OpenFile& file);

/// Properties of JPEG bytes in memory, read as `properties` reads a JPEG
/// file. Absent for bytes that are no JPEG.
std::optional<ImageProperties> jpegProperties(std::span<const std::uint8_t> jpeg);

/// Size of a picture of `stored` size scaled so that its longer side is at
/// most maxSide: aspect kept, shorter side rounded, at least 1, never enlarged.
PixelSize fittedSize(PixelSize stored, int maxSide);

/// The whole first image decoded (never an embedded preview), at the
/// smallest size the codec decodes to that is not below
/// fittedSize(stored, maxPixelSize): JPEG at the smallest DCT scale that
/// reaches it, WebP at exactly that size, HEIF whole, camera raw at half
/// size, the rest whole. HEIF and raw come upright; the others carry the
/// file's EXIF orientation. Absent for unreadable, corrupt, truncated or
/// oversized input (decompression bombs) and for maxPixelSize < 1.
std::optional<DecodedImage> decode(const std::filesystem::path& path, int maxPixelSize,
                                   FileAccess::FileSystem& fileSystem = FileAccess::real());
/// `decode` of a file opened already (`FileSystem::openFile`).
std::optional<DecodedImage> decode(const FileAccess::OpenFile& file, int maxPixelSize);

/// `decode` of JPEG bytes in memory, with the same caps and budget. Absent
/// for bytes that are no JPEG.
std::optional<DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg, int maxPixelSize);

/// `decode`, fitted by area averaging (`AreaReduction`) to
/// fittedSize(decoded size, maxPixelSize), still in the stored orientation.
/// The same pixels as resampling the whole `decode` result, but the decoders
/// hand their rows over as they come (JPEG and PNG one row at a time, TIFF a
/// strip or a row of tiles, a tall strip one scanline at a time), so a decode
/// holds the fitted picture and a few rows, not the full-size picture. Where
/// the codec decodes whole anyway (interlaced PNG, HEIF, lossless WebP,
/// camera raw) its own picture is held but no full-size copy of it; WebP,
/// which libwebp scales while decoding, is copied once at the fitted size.
std::optional<DecodedImage> fitted(const std::filesystem::path& path, int maxPixelSize,
                                   FileAccess::FileSystem& fileSystem = FileAccess::real());
/// `fitted` of a file opened already (`FileSystem::openFile`).
std::optional<DecodedImage> fitted(const FileAccess::OpenFile& file, int maxPixelSize);
/// `fitted` of JPEG bytes in memory.
std::optional<DecodedImage> fittedJpeg(std::span<const std::uint8_t> jpeg, int maxPixelSize);

/// One complete baseline JPEG file of width × height premultiplied RGBA
/// pixels (transparent parts black) at quality 0…1 (clamped; mapped to
/// libjpeg quality 1…100). It carries no metadata of any source. Absent for
/// an empty or inconsistent picture or a quality that is not a number.
std::optional<std::vector<std::uint8_t>> jpegData(std::span<const std::uint8_t> rgba, int width, int height,
                                                  double quality);

/// One complete PNG file of width × height premultiplied RGBA pixels: 8-bit
/// RGB when every pixel is opaque, else 8-bit RGBA with straight alpha. It
/// carries no metadata. Absent for an empty or inconsistent picture.
std::optional<std::vector<std::uint8_t>> pngData(std::span<const std::uint8_t> rgba, int width, int height);

/// JPEG or PNG bytes with the capture data written into them (Exiv2: an EXIF
/// segment in a JPEG, a raw EXIF profile text chunk in a PNG), so that
/// `properties` reads the same values back. Numbers become exact EXIF
/// rationals where one with a 32-bit denominator exists. Absent when the
/// bytes are no JPEG or PNG or the data cannot be written.
std::optional<std::vector<std::uint8_t>> withCaptureData(std::span<const std::uint8_t> image,
                                                         const CaptureData& data);

/// Memory one whole decode may take for the decoded picture and the
/// decoders' own full-size buffers (each worker decodes one file at a time):
/// 400 MiB, room for a 100-megapixel PNG or TIFF, a progressive JPEG of that
/// size, and any JPEG that DCT scaling shrinks. A file that would need more
/// is not decoded instead of exhausting memory; `fitted` holds far less but
/// refuses the same files.
inline constexpr std::int64_t kDecodeBudgetBytes = std::int64_t{400} << 20;

/// Largest decoded picture, in pixels (four bytes each), any decoder allocates.
inline constexpr std::int64_t kMaxDecodedPixels = kDecodeBudgetBytes / 4; // about 105 megapixels

} // namespace ImageAccess
} // namespace kestrava
