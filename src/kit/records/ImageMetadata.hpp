// The facts the system knows about one image file (pixel size, format, file
// size and dates, camera, lens and exposure data, orientation) and the reader
// that fills them from a file without decoding any pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/base/Date.hpp"
#include "kit/records/ImageTypes.hpp"

namespace kestrava {

/// A plain value; fields in this order (aggregate initialisation follows it),
/// the nine optional fields default to absent.
struct ImageMetadata {
    std::int64_t pixelWidth = 0;            ///< as stored in the file, orientation not applied
    std::int64_t pixelHeight = 0;           ///< as stored in the file
    ImageFormat format;                     ///< the format the file name extension names
    std::int64_t fileSize = 0;              ///< bytes; 0 when the file system does not report it
    std::optional<Date> captureDate;        ///< EXIF DateTimeOriginal, else DateTimeDigitized
    std::optional<Date> creationDate;       ///< file system creation (birth) time; often absent on Linux
    std::optional<Date> modificationDate;   ///< file system content modification time
    std::optional<std::string> cameraMake;  ///< trimmed, never empty when present (from the reader)
    std::optional<std::string> cameraModel; ///< trimmed, never empty when present (from the reader)
    std::optional<std::string> lensModel;   ///< trimmed, never empty when present (from the reader)
    std::optional<std::int64_t> iso;        ///< first entry of the ISO speed ratings
    std::optional<double> fNumber;
    std::optional<double> exposureTime; ///< seconds
    std::int64_t orientation = 1;       ///< EXIF orientation code, 1 = upright

    bool operator==(const ImageMetadata&) const = default;

    /// Capture date, else creation date, else modification date, else time value 0.
    Date sortDate() const;
    /// width × height / 1,000,000 in double.
    double megapixels() const;
    /// fileSize / (width × height); 0 when the pixel count is not above 0.
    double bytesPerPixel() const;
    bool hasCaptureDate() const;
    /// Make or model present and not empty.
    bool hasCamera() const;
    /// 0…1: date 0.40, make 0.15, model 0.15, lens 0.10, ISO 0.08, f-number 0.06,
    /// exposure 0.06, added in that order and capped at 1.
    double exifCompleteness() const;
};

/// Combines all fourteen fields.
std::size_t hashValue(const ImageMetadata& metadata);

namespace FileAccess {
class FileSystem;
}

namespace ImageMetadataReader {

/// Reads the metadata of an image file without decoding pixels. Absent for an
/// extension no format claims, a file that is not a readable regular image
/// file, or one without a usable pixel size. Never throws; safe on any thread.
std::optional<ImageMetadata> read(const std::filesystem::path& path);
/// The same, the file opened through `fileSystem` (`FileSystem::openFile`).
std::optional<ImageMetadata> read(const std::filesystem::path& path, FileAccess::FileSystem& fileSystem);

/// Parses the EXIF form "YYYY:MM:DD hh:mm[:ss]" as local time of this machine.
/// Absent for any other shape, for out-of-range components, for the all-zero
/// placeholder "0000:00:00 00:00:00" and for dates the date type cannot hold
/// (before 1677 or after 2262). A local time that falls into a daylight-saving
/// gap moves forward by the gap.
std::optional<Date> parseExifDate(std::string_view text);

} // namespace ImageMetadataReader
} // namespace kestrava

template <> struct std::hash<kestrava::ImageMetadata> {
    std::size_t operator()(const kestrava::ImageMetadata& metadata) const noexcept {
        return kestrava::hashValue(metadata);
    }
};
