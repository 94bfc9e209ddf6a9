// File digests and the perceptual measures on grey rasters. The floating-point
// order of the DCT hash is part of the hash: this file is compiled without FMA
// contraction and without fast-math.
#include "kit/analysis/Hashing.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "kit/platform/Digest.hpp"
#include "kit/platform/FaceDetection.hpp"
#include "kit/platform/ImageAccess.hpp"

namespace kestrava {
namespace {

// The DCT-II basis, built in exactly this order of operations: the odd number
// as a double times pi, times u, times 1/64, the cosine, then the scale.
std::array<std::array<double, 32>, 8> dctRows() {
    constexpr double pi = 3.141592653589793;
    constexpr double c0 = 0.1767766952966369;  // sqrt(1/32)
    constexpr double c1 = 0.25;                 // sqrt(2/32)
    std::array<std::array<double, 32>, 8> d{};
    for (int u = 0; u < 8; ++u) {
        // The two scales give every basis row unit length; row 0 is constant because its cosine is
        // 1 throughout.
        const double scale = u == 0 ? c0 : c1;
        for (int x = 0; x < 32; ++x) {
            const double odd = static_cast<double>(2 * x + 1);
            d[u][x] = std::cos(odd * pi * static_cast<double>(u) * 0.015625) * scale;
        }
    }
    return d;
}

// N must equal width times height: 72 for 9 × 8, 1024 for 32 × 32. Any other raster size returns
// nothing, which also keeps the copy within the array.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> render(const Picture& picture, int width, int height) {
    auto grey = Pictures::greyRaster(picture, width, height);
    if (!grey || grey->size() != N)
        return std::nullopt;
    std::array<std::uint8_t, N> raster;
    std::copy(grey->begin(), grey->end(), raster.begin());
    return raster;
}

// Both hashes use this as their gate. A raster of one value has no falling step, so all such
// pictures would get dHash 0 and match one another.
std::optional<std::array<std::uint8_t, 72>> nonFlatDHashRaster(const Picture& picture) {
    auto raster = render<72>(picture, dHashRasterWidth, dHashRasterHeight);
    if (!raster || isFlat(*raster))
        return std::nullopt;
    return raster;
}

constexpr int faceSearchSide = 320;

// Negative sizes become 0 and sizes beyond int become its maximum, so the narrowing never wraps.
int clampedSize(std::int64_t size) {
    return static_cast<int>(std::clamp<std::int64_t>(size, 0, std::numeric_limits<int>::max()));
}

// Fits a decoded picture into maxSide by area averaging, in its stored
// orientation, then turns it upright.
std::optional<Picture> finish(std::optional<DecodedImage> decoded, int maxSide) {
    if (!decoded || decoded->width < 1 || decoded->height < 1)
        return std::nullopt;
    // An exception from fitting, resizing or turning ends as an empty result, the same as a failed
    // decode.
    try {
        const PixelSize target = ImageAccess::fittedSize({decoded->width, decoded->height}, maxSide);
        // The pixels are moved out of the decoded image here; afterwards only its other fields,
        // such as the orientation, may be read.
        Picture picture{decoded->width, decoded->height, std::move(decoded->rgba)};
        // The size check spares a resize when the decoded picture already has the target size.
        if (target.width != picture.width || target.height != picture.height)
            picture = Pictures::resized(picture, static_cast<int>(target.width), static_cast<int>(target.height));
        return Pictures::oriented(picture, decoded->orientation);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Variance of the 4-neighbour Laplacian over the inner pixels of a side × side raster.
double laplacianVariance(std::span<const std::uint8_t> p, int side) {
    // Exact 64-bit sums are needed: one value can reach ±1020, its square 1,040,400, and the 3844
    // inner pixels of a 64-pixel raster could together exceed a signed 32-bit integer.
    std::int64_t sum = 0;
    std::int64_t sumOfSquares = 0;
    // The border is left out because its pixels lack a neighbour.
    for (int r = 1; r < side - 1; ++r) {
        for (int c = 1; c < side - 1; ++c) {
            const int at = r * side + c;
            const std::int64_t l = std::int64_t{p[at - 1]} + p[at + 1] + p[at - side] + p[at + side] - 4 * std::int64_t{p[at]};
            sum += l;
            sumOfSquares += l * l;
        }
    }
    // side must be greater than 2, otherwise there are no inner pixels and this count is no valid
    // divisor.
    const double count = static_cast<double>(side - 2) * static_cast<double>(side - 2);
    const double mean = static_cast<double>(sum) / count;
    // Mean of the squares minus the square of the mean; rounding can push an even raster slightly
    // below zero, hence the floor.
    return std::max(static_cast<double>(sumOfSquares) / count - mean * mean, 0.0);
}

// Box average of a region of a grey raster onto side × side pixels; each
// target pixel averages the whole source pixels its box covers (at least one).
std::vector<std::uint8_t> regionRaster(std::span<const std::uint8_t> grey, int width, const FaceRect& r, int side) {
    // The region must lie inside the raster, as nothing here checks bounds; faceQualityOf clamps
    // it first.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (int ty = 0; ty < side; ++ty) {
        const int y0 = r.y + ty * r.height / side;
        // With r.y 10 and height 100 on 64 rows, target row 1 covers source rows 11 and 12. With
        // height 32, rows 0 and 1 both use source row 10, as max keeps the box from being empty.
        // The last box ends with the region.
        const int y1 = std::max(y0 + 1, r.y + (ty + 1) * r.height / side);
        for (int tx = 0; tx < side; ++tx) {
            const int x0 = r.x + tx * r.width / side;
            const int x1 = std::max(x0 + 1, r.x + (tx + 1) * r.width / side);
            std::int64_t total = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    total += grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            const std::int64_t count = std::int64_t{y1 - y0} * (x1 - x0);
            // Adding half the count rounds to nearest: a total of 10 over 4 pixels gives 3, where
            // plain division gives 2.
            out[static_cast<std::size_t>(ty * side + tx)] = static_cast<std::uint8_t>((total + count / 2) / count);
        }
    }
    return out;
}

} // namespace

// The decoder receives the limit too, but finish does the exact fitting and the turning.
std::optional<Picture> ImageDecoder::thumbnail(const std::filesystem::path& path, std::int64_t maxPixelSize) {
    const int maxSide = clampedSize(maxPixelSize);
    return finish(ImageAccess::decode(path, maxSide), maxSide);
}

// Takes the same path as the file version, starting from JPEG bytes in memory.
std::optional<Picture> ImageDecoder::jpegThumbnail(std::span<const std::uint8_t> jpeg, std::int64_t maxPixelSize) {
    const int maxSide = clampedSize(maxPixelSize);
    return finish(ImageAccess::decodeJpeg(jpeg, maxSide), maxSide);
}

std::optional<std::vector<std::uint8_t>> ImageDecoder::jpegData(const Picture& picture, double quality) {
    return ImageAccess::jpegData(picture.rgba, picture.width, picture.height, quality);
}

// Decodes and encodes anew; the result is empty if either step yields nothing.
std::optional<std::vector<std::uint8_t>> ImageDecoder::thumbnailJPEG(const std::filesystem::path& path,
                                                                     std::int64_t maxPixelSize, double quality) {
    const auto picture = thumbnail(path, maxPixelSize);
    if (!picture)
        return std::nullopt;
    return jpegData(*picture, quality);
}

std::optional<std::uint64_t> DHash::hash(const Picture& picture) {
    const auto raster = nonFlatDHashRaster(picture);
    if (!raster)
        return std::nullopt;
    return hashOfRaster(*raster);
}

std::optional<std::uint64_t> DHash::hash(const std::filesystem::path& path) {
    // The small copy is averaged down again to the 9 × 8 raster, so a hash taken from a larger
    // Picture of the same image may differ in some bits.
    const auto picture = ImageDecoder::thumbnail(path, 64);
    return picture ? hash(*picture) : std::nullopt;
}

std::optional<std::uint64_t> PHash::hash(const Picture& picture) {
    // Flatness is judged on the dHash raster, not on the 32 × 32 one, so a picture refused by
    // DHash gets no PHash either.
    if (!nonFlatDHashRaster(picture))
        return std::nullopt;
    const auto raster = render<1024>(picture, pHashRasterSide, pHashRasterSide);
    if (!raster)
        return std::nullopt;
    return hashOfRaster(*raster);
}

std::optional<std::uint64_t> PHash::hash(const std::filesystem::path& path) {
    const auto picture = ImageDecoder::thumbnail(path, 32);
    return picture ? hash(*picture) : std::nullopt;
}

double Sharpness::score(const Picture& picture) {
    const auto raster = render<16384>(picture, sharpnessRasterSide, sharpnessRasterSide);
    // A picture that cannot be rendered scores 0.0, the same as an entirely flat one.
    return raster ? scoreOfRaster(*raster) : 0.0;
}

// Combines the sharpness of the face region with its share of the frame. width and height must be
// at least 1, or the clamp bounds would cross.
double VisionAnalysis::faceQualityOf(std::span<const std::uint8_t> grey, int width, int height, const FaceRect& face) {
    const FaceRect r{std::clamp(face.x, 0, width - 1), std::clamp(face.y, 0, height - 1), 0, 0};
    // A face at x 90 with width 30 in a picture 100 wide is cut to width 10; at least one pixel
    // remains in each direction.
    const FaceRect inside{r.x, r.y, std::clamp(face.width, 1, width - r.x), std::clamp(face.height, 1, height - r.y)};
    constexpr int side = 64;
    // Every face is brought to 64 × 64 first, so the variance is taken on the same raster size for
    // large and small faces.
    const double v = laplacianVariance(regionRaster(grey, width, inside, side), side);
    // Maps the unbounded variance into 0 up to but excluding 1: 90 gives 0.5, 810 gives 0.9.
    const double sharpness = v / (v + 90.0);
    const double shorter = static_cast<double>(std::min(width, height));
    // Full size credit starts at 30 % of the picture's shorter side. A face of 150 pixels in a
    // picture with shorter side 1000 gets 150 / 300 = 0.5.
    const double sizeFactor = std::min(1.0, static_cast<double>(std::min(inside.width, inside.height)) / (0.3 * shorter));
    // Size can take away at most half: the factor 0.5 from that example multiplies the sharpness
    // by 0.75.
    return sharpness * (0.5 + 0.5 * sizeFactor);
}

std::optional<double> VisionAnalysis::faceQuality(const Picture& picture) {
    // The grey raster keeps the full size because the faces are scored on it; the smaller copy
    // serves the search alone.
    const auto grey = Pictures::greyRaster(picture, picture.width, picture.height);
    if (!grey)
        return std::nullopt;
    // Faces are looked for on a copy of at most 320 pixels (faces below 6 % of
    // the frame are not looked for anyway): a third of the detector's time at 512.
    const int longer = std::max(picture.width, picture.height);
    // A 512 × 384 picture gets scale 0.625 and is searched at 320 × 240; pictures of 320 pixels or
    // less are never enlarged.
    const double scale = longer > faceSearchSide ? static_cast<double>(faceSearchSide) / longer : 1.0;
    const int searchWidth = std::max(1, static_cast<int>(std::lround(picture.width * scale)));
    const int searchHeight = std::max(1, static_cast<int>(std::lround(picture.height * scale)));
    const auto small = scale < 1.0 ? Pictures::greyRaster(picture, searchWidth, searchHeight) : grey;
    if (!small)
        return std::nullopt;
    const auto faces = FaceDetection::frontalFaces(*small, searchWidth, searchHeight);
    // A failed search and a picture without faces both give no value, which differs from a found
    // face that scores 0.0.
    if (!faces || faces->empty())
        return std::nullopt;
    double best = 0.0;
    for (const FaceRect& found : *faces) {
        // Dividing by the scale returns to full-size coordinates: at 0.625, x 100 becomes 160 and
        // width 50 becomes 80. Rounding may pass the edge by a little, which faceQualityOf clamps.
        const FaceRect face{static_cast<int>(found.x / scale), static_cast<int>(found.y / scale),
                            static_cast<int>(std::lround(found.width / scale)),
                            static_cast<int>(std::lround(found.height / scale))};
        best = std::max(best, faceQualityOf(*grey, picture.width, picture.height, face));
    }
    return best;
}

std::optional<double> VisionAnalysis::faceQuality(const std::filesystem::path& path) {
    const auto picture = ImageDecoder::thumbnail(path, 512);
    return picture ? faceQuality(*picture) : std::nullopt;
}

std::optional<std::string> FileHasher::sha256(const std::filesystem::path& path) {
    return Digest::sha256OfFile(path);
}

bool isFlat(std::span<const std::uint8_t> raster) {
    // Looks for the first neighbouring pair that differs. An empty raster or a single pixel has
    // none and counts as flat.
    return std::adjacent_find(raster.begin(), raster.end(), std::not_equal_to<>()) == raster.end();
}

// Each row of nine pixels gives eight comparisons, and a bit is set where brightness falls to the
// right; equal neighbours leave 0. For r = 1 and c = 2, p[11] > p[12] sets bit 10. Row r fills
// byte r, so one band of HashBandIndex stands for one raster row.
std::uint64_t DHash::hashOfRaster(std::span<const std::uint8_t, 72> p) {
    std::uint64_t hash = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (p[r * 9 + c] > p[r * 9 + c + 1])
                hash |= std::uint64_t{1} << (8 * r + c);
        }
    }
    return hash;
}

// Splits the two-dimensional transform into a pass along rows and one along columns, then sets a
// bit for each coefficient above the median. Reordering either sum can change the last digits and
// with them a bit near the median.
std::uint64_t PHash::hashOfRaster(std::span<const std::uint8_t, 1024> p) {
    const auto d = dctRows();
    // Row pass: only the 8 lowest frequencies reach the column pass.
    double t[32][8];
    for (int y = 0; y < 32; ++y) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int x = 0; x < 32; ++x)
                sum += static_cast<double>(p[y * 32 + x]) * d[u][x];
            t[y][u] = sum;
        }
    }
    std::array<double, 63> values{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            // The (0, 0) term reflects just the overall brightness, so it takes no part in the
            // hash.
            if (v == 0 && u == 0)
                continue;
            double sum = 0.0;
            for (int y = 0; y < 32; ++y)
                sum += t[y][u] * d[v][y];
            // The -1 closes the gap left by the skipped term: (v 0, u 1) lands at 0 and (7, 7) at
            // 62, so bit 63 of the hash stays 0.
            values[static_cast<std::size_t>(8 * v + u - 1)] = sum;
        }
    }
    // Sorting works on a copy because the bit positions depend on the original order.
    std::array<double, 63> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Index 31 is the middle of 63 values. With the strict comparison below, at most 31 bits are
    // set, and equal coefficients give hash 0.
    const double median = sorted[31];
    std::uint64_t hash = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] > median)
            hash |= std::uint64_t{1} << k;
    }
    return hash;
}

double Sharpness::scoreOfRaster(std::span<const std::uint8_t, 16384> p) {
    const double variance = laplacianVariance(p, sharpnessRasterSide);
    // Uses the same curve as faceQualityOf, so a variance of 30 gives 0.25 and the score stays
    // below 1.
    return variance / (variance + 90.0);
}

// ---- band index ----

namespace {

// Shifts the wanted byte to the bottom and masks it, so the result is a bucket key from 0 to 255.
int byteOf(std::uint64_t hash, int band) { return static_cast<int>((hash >> (8 * band)) & 0xFF); }

// Bit i set when byte i of both hashes agrees.
unsigned sharedBands(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t x = a ^ b;
    unsigned mask = 0;
    for (int band = 0; band < 8; ++band) {
        // 0x0501 and 0x0701 differ in byte 1 alone, which gives the mask 0xFD.
        if (((x >> (8 * band)) & 0xFF) == 0)
            mask |= 1u << band;
    }
    return mask;
}

// The first bucketLimit positions of every bucket with their hashes side by
// side, so the inner loop reads memory in order.
struct BucketHeads {
    // positions and hashes run in parallel within a band, and one offsets row delimits the buckets
    // of both.
    std::array<std::array<std::uint32_t, 257>, 8> offsets{};
    std::array<std::vector<std::uint32_t>, 8> positions;
    std::array<std::vector<std::uint64_t>, 8> hashes;
    // Bit b: the position is among the heads of its band-b bucket.
    std::vector<std::uint8_t> headBands;
};

// Bundles what the scan reads; as it stores references, it must not outlive candidates().
struct CandidateSearch {
    const std::vector<std::uint64_t>& hashes;
    const std::vector<std::int64_t>& ids;
    const BucketHeads& heads;
    std::int64_t maxDistance;
};

// Partners of one position within the bound. The distance test comes first;
// a partner is dropped when it was met in an earlier band, or when the pair is
// also reached from the partner's side (the partner's scan, the smaller id,
// already reported it).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("popcnt", "default")))
#endif
void searchRange(const CandidateSearch& s, std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& seen,
                 std::vector<HashCandidate>& out) {
    for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint64_t h = s.hashes[i];
        // seen[p] equal to this stamp means p was already handled for this i; old stamps from
        // other positions do not match.
        const std::uint32_t stamp = i + 1;
        for (int band = 0; band < 8; ++band) {
            const int key = byteOf(h, band);
            const std::uint32_t from = s.heads.offsets[band][key];
            const std::uint32_t to = s.heads.offsets[band][key + 1];
            const std::uint64_t* partnerHashes = s.heads.hashes[band].data();
            for (std::uint32_t j = from; j < to; ++j) {
                const std::int64_t d = __builtin_popcountll(h ^ partnerHashes[j]);
                // Testing the distance before seen avoids a random memory access for the partners
                // that are too far away.
                if (d > s.maxDistance)
                    continue;
                const std::uint32_t p = s.heads.positions[band][j];
                if (p == i || seen[p] == stamp)
                    continue;
                seen[p] = stamp;
                if (p > i) {
                    out.push_back({s.ids[i], s.ids[p], d});
                } else if ((sharedBands(h, s.hashes[p]) & s.heads.headBands[i]) == 0) {
                    // The smaller position p could not reach i, because i lies beyond the limit in
                    // every bucket they share. If i is a head in even one shared band, p's scan
                    // reports the pair and it is skipped here.
                    out.push_back({s.ids[p], s.ids[i], d});
                }
            }
        }
    }
}

BucketHeads makeHeads(const std::array<std::array<std::uint32_t, 257>, 8>& offsets,
                      const std::array<std::vector<std::uint32_t>, 8>& members, const std::vector<std::uint64_t>& hashes,
                      std::uint32_t limit) {
    BucketHeads heads;
    heads.headBands.assign(hashes.size(), 0);
    for (int band = 0; band < 8; ++band) {
        auto& positions = heads.positions[band];
        auto& headHashes = heads.hashes[band];
        for (int key = 0; key < 256; ++key) {
            heads.offsets[band][key] = static_cast<std::uint32_t>(positions.size());
            const std::uint32_t from = offsets[band][key];
            // A bucket shorter than the limit is taken whole; a longer one keeps its smallest ids,
            // since members are listed in ascending order.
            const std::uint32_t to = std::min(offsets[band][key + 1], from + limit);
            for (std::uint32_t j = from; j < to; ++j) {
                const std::uint32_t p = members[band][j];
                positions.push_back(p);
                headHashes.push_back(hashes[p]);
                heads.headBands[p] |= static_cast<std::uint8_t>(1u << band);
            }
        }
        // Closes the last bucket, so that key + 1 is a valid index for key 255.
        heads.offsets[band][256] = static_cast<std::uint32_t>(positions.size());
    }
    return heads;
}

} // namespace

HashBandIndex::HashBandIndex(std::vector<std::pair<std::int64_t, std::uint64_t>> entries) {
    // A stable sort is required: among equal ids the last in input order must stay last, since the
    // loop keeps that one.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    ids_.reserve(entries.size());
    hashes_.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k + 1 < entries.size() && entries[k + 1].first == entries[k].first)
            continue;  // a later entry for the same id wins
        assert(entries[k].first >= 0 && entries[k].first <= 0xFFFFFFFFll && "image id outside 0 ... 2^32 - 1");
        ids_.push_back(entries[k].first);
        hashes_.push_back(entries[k].second);
    }
    // Counting sort per band; positions go in ascending, so buckets list ids ascending.
    const auto n = static_cast<std::uint32_t>(ids_.size());
    for (int band = 0; band < 8; ++band) {
        std::array<std::uint32_t, 257> counts{};
        // The shift by one slot turns the sums below into starts: bytes 1, 1, 3 give offsets 0, 0,
        // 2, 2, 3, so key 1 covers places 0 and 1 and key 3 covers place 2.
        for (std::uint64_t h : hashes_)
            ++counts[byteOf(h, band) + 1];
        for (int key = 0; key < 256; ++key)
            counts[key + 1] += counts[key];
        offsets_[band] = counts;
        std::vector<std::uint32_t> members(n);
        // The cursors move as positions are placed, while offsets_ keeps the untouched starts for
        // bucket and makeHeads.
        std::array<std::uint32_t, 257> next = counts;
        for (std::uint32_t i = 0; i < n; ++i)
            members[next[byteOf(hashes_[i], band)]++] = i;
        members_[band] = std::move(members);
    }
}

std::vector<std::int64_t> HashBandIndex::bucket(int band, std::uint8_t key) const {
    std::vector<std::int64_t> result;
    if (band < 0 || band > 7)
        return result;
    // Members are positions, not ids, and need the step through ids_.
    for (std::uint32_t j = offsets_[band][key]; j < offsets_[band][key + 1]; ++j)
        result.push_back(ids_[members_[band][j]]);
    return result;
}

std::vector<HashCandidate> HashBandIndex::candidates(std::int64_t maxDistance, std::int64_t bucketLimit) const {
    const auto n = static_cast<std::uint32_t>(ids_.size());
    // One hash has no partner, and a limit of zero or a negative distance admits none.
    if (n < 2 || bucketLimit <= 0 || maxDistance < 0)
        return {};
    const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(bucketLimit, n));
    const BucketHeads heads = makeHeads(offsets_, members_, hashes_, limit);
    const CandidateSearch search{hashes_, ids_, heads, maxDistance};

    constexpr std::uint32_t chunk = 4096;
    // Rounds up so a partial chunk counts: 5000 hashes make two, the second with 904.
    const std::uint32_t chunkCount = (n + chunk - 1) / chunk;
    std::vector<std::vector<HashCandidate>> found(chunkCount);
    std::atomic<std::uint32_t> nextChunk{0};
    auto work = [&] {
        std::vector<std::uint32_t> seen(n, 0);
        // The atomic increment hands each chunk to exactly one worker; a worker stops at the first
        // number past the end.
        for (std::uint32_t c = nextChunk++; c < chunkCount; c = nextChunk++)
            searchRange(search, c * chunk, std::min(n, (c + 1) * chunk), seen, found[c]);
    };
    const unsigned threads = std::min({8u, std::max(1u, std::thread::hardware_concurrency()), chunkCount});
    if (threads <= 1) {
        work();
    } else {
        // The jthread destructors wait for the workers, which use locals of this function by
        // reference.
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(work);
    }

    std::vector<HashCandidate> result;
    std::size_t total = 0;
    for (const auto& part : found)
        total += part.size();
    result.reserve(total);
    for (const auto& part : found)
        result.insert(result.end(), part.begin(), part.end());
    // Every pair occurs once, so comparing both ids settles the order completely.
    std::sort(result.begin(), result.end(),
              [](const HashCandidate& x, const HashCandidate& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    return result;
}

} // namespace kestrava
