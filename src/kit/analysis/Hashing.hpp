// What images are compared by: the SHA-256 digest of a file (exact copies), the
// difference hash and the DCT hash of a small grey rendering (visual copies),
// the sharpness and the face quality of the picture (tie-breakers of the keeper
// choice), and the thumbnail and JPEG steps they share. Every function is pure
// and safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kit/analysis/Picture.hpp"
#include "kit/base/FaceRect.hpp"

namespace kestrava {

// Sizes of the grey rasters the measures are computed on (width × height).
/// Width of the difference hash's raster: one more column than bits per row.
inline constexpr int kDHashRasterWidth = 9;
/// Height of the difference hash's raster.
inline constexpr int kDHashRasterHeight = 8;
/// Side of the square raster the DCT hash transforms.
inline constexpr int kPHashRasterSide = 32;
/// Side of the square raster sharpness is measured on.
inline constexpr int kSharpnessRasterSide = 128;

namespace FileAccess {
class FileSystem;
}

namespace FileHasher {

/// Lower-case hexadecimal SHA-256 of the file's bytes (64 characters), read in
/// 1 MiB chunks from the live file system. Absent when the path is not a
/// regular file, cannot be opened, or a read fails.
std::optional<std::string> sha256(const std::filesystem::path& path);
/// The same, read through `fileSystem` (`FileSystem::readChunks`).
std::optional<std::string> sha256(const std::filesystem::path& path, FileAccess::FileSystem& fileSystem);

} // namespace FileHasher

namespace ImageDecoder {

/// The whole image decoded, upright, longer side at most maxPixelSize (never
/// enlarged). Absent for a file that is no decodable image.
std::optional<Picture> thumbnail(const std::filesystem::path& path, std::int64_t maxPixelSize);

/// thumbnail() of JPEG bytes in memory; absent for bytes that are no
/// readable JPEG, or claim a picture past the decoders' caps.
std::optional<Picture> jpegThumbnail(std::span<const std::uint8_t> jpeg, std::int64_t maxPixelSize);

/// One JPEG file of the picture at quality 0…1, without any metadata. Absent
/// when encoding fails.
std::optional<std::vector<std::uint8_t>> jpegData(const Picture& picture, double quality);

/// The thumbnail, then its JPEG; absent when either gives nothing.
std::optional<std::vector<std::uint8_t>> thumbnailJPEG(const std::filesystem::path& path,
                                                       std::int64_t maxPixelSize, double quality);

} // namespace ImageDecoder

/// True when every byte of the raster has the same value. Such a picture has no
/// perceptual hashes: its difference hash is 0 and its DCT hash is rounding
/// noise, so any two blank frames would look identical.
bool isFlat(std::span<const std::uint8_t> raster);

namespace DHash {

/// The difference hash of a 9 × 8 grey raster (rows top to bottom): bit 8r + c
/// is set when pixel (r, c) is strictly brighter than its right-hand neighbour.
std::uint64_t hashOfRaster(std::span<const std::uint8_t, 72> raster);

/// The difference hash of the picture's 9 × 8 grey rendering. Absent when the
/// rendering fails or is flat (see isFlat): a blank frame takes part only in
/// the exact comparison.
std::optional<std::uint64_t> hash(const Picture& picture);
/// hash() of the picture the grey picture was made of.
std::optional<std::uint64_t> hash(const GreyPicture& grey);

/// hash() of the file's thumbnail with longer side 64.
std::optional<std::uint64_t> hash(const std::filesystem::path& path);

/// Number of differing bits, 0…64.
inline std::int64_t hamming(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::int64_t>(__builtin_popcountll(a ^ b));
}

/// 100 − distance / 64 × 100 percent: 100 for equal hashes, 0 for complements.
inline double similarity(std::uint64_t a, std::uint64_t b) {
    return 100.0 - (static_cast<double>(hamming(a, b)) / 64.0) * 100.0;
}

} // namespace DHash

namespace PHash {

/// The DCT hash of a 32 × 32 grey raster: the 8 × 8 lowest frequencies of a
/// DCT-II without the DC term, each bit set when its coefficient is strictly
/// above the median of the 63. Bit 63 is never set.
std::uint64_t hashOfRaster(std::span<const std::uint8_t, 1024> raster);

/// The DCT hash of the picture's 32 × 32 grey rendering. Absent when a
/// rendering fails or the picture is flat by its 9 × 8 rendering, as for the
/// difference hash.
std::optional<std::uint64_t> hash(const Picture& picture);
/// hash() of the picture the grey picture was made of.
std::optional<std::uint64_t> hash(const GreyPicture& grey);

/// hash() of the file's thumbnail with longer side 32.
std::optional<std::uint64_t> hash(const std::filesystem::path& path);

} // namespace PHash

namespace Sharpness {

/// Variance v of the 4-neighbour Laplacian over the inner pixels of a
/// 128 × 128 grey raster, as v / (v + 90): 0 for a flat picture, towards 1
/// for a busy one.
double scoreOfRaster(std::span<const std::uint8_t, 16384> raster);

/// scoreOfRaster() of the picture's 128 × 128 grey rendering; 0 when it
/// cannot be rendered.
double score(const Picture& picture);
/// score() of the picture the grey picture was made of.
double score(const GreyPicture& grey);

} // namespace Sharpness

namespace VisionAnalysis {

/// Quality 0…1 of the best captured frontal face, absent when no face is
/// found or the detector is unavailable. Only breaks near-ties between copies.
std::optional<double> faceQuality(const Picture& picture);
/// faceQuality() of the picture the grey picture was made of.
std::optional<double> faceQuality(const GreyPicture& grey);

/// faceQuality() of the file's thumbnail with longer side 512.
std::optional<double> faceQuality(const std::filesystem::path& path);

/// The quality of one face in a width × height grey raster: the sharpness of
/// the face region (its 64 × 64 area-averaged rendering scored like
/// Sharpness), weighted by its size: sharpness × (0.5 + 0.5 × f), where f is
/// the face's shorter side over 30 % of the picture's shorter side, at most 1.
/// A sharp face that fills a good part of the frame scores highest.
double faceQualityOf(std::span<const std::uint8_t> grey, int width, int height, const FaceRect& face);

} // namespace VisionAnalysis

/// One candidate pair of the band index.
struct HashCandidate {
    std::int64_t a = 0;        ///< the smaller image id
    std::int64_t b = 0;        ///< the larger image id
    std::int64_t distance = 0; ///< Hamming distance of the two hashes

    friend bool operator==(const HashCandidate&, const HashCandidate&) = default;
};

/// An index over one family of 64-bit hashes that buckets every hash by each
/// of its eight bytes (band i holds byte i, band 0 the least significant), so
/// that only images agreeing in at least one whole byte are ever compared.
/// Image ids must lie in 0 … 2^32 − 1. Immutable once built.
class HashBandIndex {
  public:
    /// Entries (image id, hash) in any order; when an id repeats, its last entry counts.
    explicit HashBandIndex(std::vector<std::pair<std::int64_t, std::uint64_t>> hashes);

    /// Every pair within maxDistance bits, each once with a < b, sorted by a,
    /// then b. Each id meets per band only the first bucketLimit ids (the
    /// smallest) of its bucket, so two ids that both lie beyond the limit in
    /// every bucket they share are not paired. A limit of 0 gives nothing.
    /// Runs on up to 8 threads; the result does not depend on their timing.
    std::vector<HashCandidate> candidates(std::int64_t maxDistance, std::int64_t bucketLimit) const;

    /// Ids in ascending order and their hashes.
    const std::vector<std::int64_t>& ids() const { return m_ids; }
    const std::vector<std::uint64_t>& hashes() const { return m_hashes; }
    /// The ids of one bucket, ascending; empty when no hash has that byte.
    std::vector<std::int64_t> bucket(int band, std::uint8_t key) const;

  private:
    std::vector<std::int64_t> m_ids;
    std::vector<std::uint64_t> m_hashes;
    // Per band: bucket k holds positions m_members[band][m_offsets[band][k] … m_offsets[band][k+1]).
    std::array<std::array<std::uint32_t, 257>, 8> m_offsets{};
    std::array<std::vector<std::uint32_t>, 8> m_members;
};

} // namespace kestrava
