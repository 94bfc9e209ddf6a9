// Private seams between the image layer and its one-library-per-file decoders.
// Each decoder takes a descriptor of an opened regular file (which it does not
// close) or a checked path, and returns engine types only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kit/platform/ImageAccess.hpp"

namespace kestrava::ImageCodecs {

struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

/// A duplicate of fd positioned at the start of the file, or -1. For libraries
/// that close or move the descriptor they are given.
int duplicateAtStart(int fd);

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
/// -1 for unknown) stays within `ImageAccess::decodeBudgetBytes`.
bool fitsBudget(std::int64_t bytes);

/// Decoded size for a picture whose longer side is at most maxSide, from a
/// stored size (aspect kept, shorter side rounded, at least 1, never enlarged).
Size fittedSize(Size stored, int maxSide);

/// Turns straight alpha into premultiplied alpha in place.
void premultiply(Picture& picture);

/// Area-averaging resize of a premultiplied picture to exactly the given size.
Picture resized(const Picture& picture, int width, int height);

/// Picture turned upright by an EXIF orientation code (1 and unknown codes: unchanged).
Picture oriented(const Picture& picture, std::int64_t orientation);

// Header sizes (no pixels decoded).
std::optional<Size> jpegSize(int fd);
std::optional<Size> pngSize(int fd);
std::optional<Size> tiffSize(int fd);
std::optional<Size> webpSize(int fd);
std::optional<Size> heifStoredSize(const std::filesystem::path& path);

// Decoders. minSide: the decoder may shrink while the longer side stays >= minSide.
std::optional<Picture> jpegDecode(int fd, int minSide);
std::optional<Picture> pngDecode(int fd);
std::optional<Picture> tiffDecode(int fd);
std::optional<Picture> webpDecode(int fd, int maxSide);
std::optional<Picture> heifDecode(const std::filesystem::path& path);  // upright already
std::optional<Picture> rawDecode(const std::filesystem::path& path);   // upright already, half size

std::optional<std::vector<std::uint8_t>> jpegEncode(const Picture& picture, int quality);

/// Exiv2 metadata; absent when Exiv2 cannot read the file. pixel sizes are
/// Exiv2's own guess and only used when no codec header answers.
struct ExifResult {
    ImageProperties properties;
    std::optional<Size> exivSize;
};
void exifInitialize();
std::optional<ExifResult> exifRead(const std::filesystem::path& path);

/// LibRaw header facts (size as stored, orientation, camera data).
std::optional<ImageProperties> rawProperties(const std::filesystem::path& path);

} // namespace kestrava::ImageCodecs
