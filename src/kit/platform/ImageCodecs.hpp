// Private seams between the image layer and its one-library-per-file decoders.
// Each decoder takes a descriptor of an opened regular file (which it does not
// close) or a checked path, and returns engine types only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/platform/ImageAccess.hpp"
#include "kit/platform/UniqueFd.hpp"

namespace kestrava::ImageCodecs {

using Size = PixelSize;

/// A duplicate of fd positioned at the start of the file, or none. For
/// libraries that close or move the descriptor they are given.
UniqueFd duplicateAtStart(int fd);

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileStream = std::unique_ptr<std::FILE, FileCloser>;

/// A stdio stream of its own over `duplicateAtStart(fd)`, so closing it leaves
/// the caller's descriptor open; null on failure.
FileStream openStream(int fd);

/// width × height × bytesPerPixel, or -1 when a factor is negative or the
/// product overflows.
std::int64_t pictureBytes(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel);

/// Whether a decode that needs `bytes` (from `pictureBytes` and sums of them;
/// -1 for unknown) stays within `ImageAccess::kDecodeBudgetBytes`.
bool fitsBudget(std::int64_t bytes);

/// Turns `pixels` RGBA pixels of straight alpha into premultiplied alpha in place.
void premultiply(std::uint8_t* rgba, std::size_t pixels);

// Header sizes (no pixels decoded).
std::optional<Size> jpegSize(int fd);
std::optional<Size> jpegSize(std::span<const std::uint8_t> bytes);
std::optional<Size> pngSize(int fd);
std::optional<Size> tiffSize(int fd);
std::optional<Size> webpSize(int fd);
std::optional<Size> heifStoredSize(const std::filesystem::path& path);

/// Where a decoder puts a picture: its size first, then its rows from the top,
/// each width premultiplied RGBA pixels. A decoder reports success only after
/// it delivered every row; after a failure whatever the sink got is dropped.
/// One sink may see a second begin() when a first decoder gave up.
class RowSink {
  public:
    virtual ~RowSink() = default;
    /// The decoded size, before any row; false ends the decode as a failure.
    virtual bool begin(int width, int height) noexcept = 0;
    /// The next row.
    virtual void row(const std::uint8_t* rgba) noexcept = 0;
};

// Decoders; true when every row reached the sink. minSide: the decoder may
// shrink while the longer side stays >= minSide.
bool jpegDecode(int fd, int minSide, RowSink& sink);
bool jpegDecode(std::span<const std::uint8_t> bytes, int minSide, RowSink& sink);
bool pngDecode(int fd, RowSink& sink);
bool tiffDecode(int fd, RowSink& sink);
bool webpDecode(int fd, int maxSide, RowSink& sink);
bool heifDecode(const std::filesystem::path& path, RowSink& sink); // upright already
bool rawDecode(const std::filesystem::path& path, RowSink& sink);  // upright already, half size

/// width × height RGBA pixels (alpha ignored) as a JPEG file.
std::optional<std::vector<std::uint8_t>> jpegEncode(std::span<const std::uint8_t> rgba, int width, int height,
                                                    int quality);

/// width × height straight (not premultiplied) RGBA pixels as a PNG file, with
/// or without the alpha channel.
std::optional<std::vector<std::uint8_t>> pngEncode(std::span<const std::uint8_t> rgba, int width, int height,
                                                   bool withAlpha);

/// Exiv2 metadata; absent when Exiv2 cannot read the file. pixel sizes are
/// Exiv2's own guess and only used when no codec header answers.
struct ExifResult {
    ImageProperties properties;
    std::optional<Size> exivSize;
};
void exifInitialize();
std::optional<ExifResult> exifRead(const std::filesystem::path& path);
std::optional<ExifResult> exifRead(std::span<const std::uint8_t> bytes);

/// The JPEG or PNG bytes with the capture data's EXIF and TIFF values set
/// through Exiv2; absent when Exiv2 cannot read or write them.
std::optional<std::vector<std::uint8_t>> exifWrite(std::span<const std::uint8_t> bytes,
                                                   const CaptureData& data);

/// LibRaw header facts (size as stored, orientation, camera data).
std::optional<ImageProperties> rawProperties(const std::filesystem::path& path);

} // namespace kestrava::ImageCodecs
