// File digests, perceptual hashes, sharpness, flatness and face quality on generated pictures and files.
#include "kit/analysis/Hashing.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kit/analysis/Similarity.hpp"
#include "kit/platform/FaceDetection.hpp"

#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

using namespace kestrava;

namespace {

// Reference digest for the file tests: the whole buffer goes through one SHA256 call, so no
// reading in pieces is involved, and the 32 bytes come out as 64 lower-case hex digits.
std::string oneShotSha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string text;
    // Two digits and the terminating zero. The 02 in the format keeps a leading zero, so byte 0x0a
    // becomes "0a" and the text keeps its fixed length.
    char pair[3];
    for (unsigned char b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Fills a row-major raster from value(column, row). With width 9, index 10 is column 1 of row 1. N
// must be width times height, and results outside 0 to 255 wrap in the cast.
template <std::size_t N> std::array<std::uint8_t, N> raster(int width, auto value) {
    std::array<std::uint8_t, N> p{};
    for (std::size_t i = 0; i < N; ++i)
        p[i] = static_cast<std::uint8_t>(value(static_cast<int>(i) % width, static_cast<int>(i) / width));
    return p;
}

} // namespace

TEST(FileHasher, DigestsAtChunkBoundariesEqualOneShot) {
    test::TempDir dir;
    // The sizes cover the empty file, a single byte, one byte either side of 1 MiB, 1 MiB itself,
    // and three full MiB with a 17 byte rest.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1'048'575}, std::size_t{1'048'576},
                             std::size_t{1'048'577}, std::size_t{3 * 1'048'576 + 17}}) {
        std::string bytes(size, '\0');
        // i * 131 alone repeats every 256 bytes, which would make each 1 MiB piece the same. The i
        // / 7 term makes the pieces differ, so hashing one piece twice or in the wrong order
        // changes the digest.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        const std::string path = dir / ("f" + std::to_string(size));
        test::writeFile(path, bytes);
        const auto digest = FileHasher::sha256(path);
        ASSERT_TRUE(digest.has_value()) << size;
        EXPECT_EQ(*digest, oneShotSha256(bytes)) << size;
    }
    // f0 is the empty file from the first pass. Comparing it with a literal keeps this check
    // independent of oneShotSha256.
    EXPECT_EQ(FileHasher::sha256(dir / "f0"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileHasher, UnreadablePathsGiveNothing) {
    test::TempDir dir;
    EXPECT_FALSE(FileHasher::sha256(dir / "missing.jpg").has_value());
    // On Linux a directory can be opened for reading and only the read fails. Taking that failure
    // for the end of the file would yield the digest of empty input instead of nothing.
    EXPECT_FALSE(FileHasher::sha256(dir.path()).has_value());
}

TEST(DHash, GoldenAndEdgeRasters) {
    // A bit is set where a pixel is brighter than its right neighbour, with row 0 in the lowest
    // byte and column 0 in the lowest bit. Row 0 runs 0, 37, ... 222, 3, so its one drop is after
    // column 6 and gives 0x40. Row 4 starts at 44 and drops after column 5, which gives 0x20; row
    // 7 drops after column 4, which gives 0x10.
    EXPECT_EQ(DHash::hashOfRaster(raster<72>(9, [](int c, int r) { return (37 * c + 11 * r) % 256; })),
              0x1020202040404040ull);
    // Each row falls from left to right, so all 64 comparisons set their bit; the rising rows of
    // the next check set none.
    EXPECT_EQ(DHash::hashOfRaster(raster<72>(9, [](int c, int) { return 200 - c; })), ~0ull);
    EXPECT_EQ(DHash::hashOfRaster(raster<72>(9, [](int c, int) { return c; })), 0ull);
    // Equal neighbours leave the bit clear: the comparison is strict.
    EXPECT_EQ(DHash::hashOfRaster(raster<72>(9, [](int, int) { return 77; })), 0ull);
}

TEST(DHash, DistanceAndSimilarity) {
    const std::uint64_t h = 0x0123456789abcdefull;
    EXPECT_EQ(DHash::hamming(h, h), 0);
    EXPECT_EQ(DHash::similarity(h, h), 100.0);
    EXPECT_EQ(DHash::hamming(h, ~h), 64);
    EXPECT_EQ(DHash::similarity(h, ~h), 0.0);
    // 0x1F differs from 0 in five bits, so 59 of 64 agree: 100 * 59 / 64 = 92.1875. The value is
    // exact in binary, which allows a plain equality check.
    EXPECT_EQ(DHash::similarity(0, 0x1Full), 92.1875);
}

namespace {

// The DCT hash computed another way: the two-dimensional sum in long double
// with cosl, coefficient k = 8v + u - 1 for horizontal frequency u.
std::array<long double, 63> referenceCoefficients(const std::array<std::uint8_t, 1024>& p) {
    const long double pi = 3.141592653589793238462643383279502884L;
    // One factor of the orthonormal DCT over 32 samples. Frequency 0 needs the smaller scale
    // because its cosine is 1 at every sample; the other frequencies have squares that sum to 16.
    auto basis = [&](int frequency, int at) {
        const long double scale = frequency == 0 ? std::sqrt(1.0L / 32) : std::sqrt(2.0L / 32);
        return scale * std::cos((2 * at + 1) * frequency * pi / 64);
    };
    std::array<long double, 63> values{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            // The constant term is left out, and its index would be -1. The remaining 63 values
            // fill 0 (u = 1, v = 0) to 62 (u = v = 7).
            if (u == 0 && v == 0)
                continue;
            long double sum = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    sum += p[static_cast<std::size_t>(y * 32 + x)] * basis(u, x) * basis(v, y);
            values[static_cast<std::size_t>(8 * v + u - 1)] = sum;
        }
    }
    return values;
}

// Checks every bit whose reference coefficient lies clearly above or below the
// reference median. Coefficients within `epsilon` of the median (other than
// the median itself, when it stands alone) are rounding noise whose side
// depends on the last bit of the C library's cosine: their bits may be either
// value. Returns the number of such free bits.
int expectMatchesReference(std::uint64_t hash, const std::array<std::uint8_t, 1024>& p,
                           long double epsilon = 1e-6L) {
    const auto values = referenceCoefficients(p);
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The middle of 63 sorted values, with 31 on either side. It is itself one of the
    // coefficients, so comparing with it exactly is meaningful.
    const long double median = sorted[31];
    const auto close = [&](long double value) {
        return value >= median - epsilon && value <= median + epsilon;
    };
    // The median counts itself, so this is at least 1, and exactly 1 means no other coefficient is
    // within epsilon of it.
    const int near = static_cast<int>(std::count_if(values.begin(), values.end(), close));
    for (std::size_t k = 0; k < values.size(); ++k) {
        const bool set = (hash >> k) & 1u;
        if (values[k] > median + epsilon) {
            EXPECT_TRUE(set) << "bit " << k << ": " << static_cast<double>(values[k] - median)
                             << " above the median";
        } else if (values[k] < median - epsilon || near == 1) {
            // Besides values clearly below, a lone median ends up here. Its bit must be clear,
            // because only coefficients strictly above the median set theirs.
            EXPECT_FALSE(set) << "bit " << k << ": " << static_cast<double>(median - values[k])
                              << " below the median";
        }
    }
    // 63 coefficients fill bits 0 to 62, so the top bit has to stay zero.
    EXPECT_EQ(hash >> 63, 0ull);
    return near == 1 ? 0 : near;
}

} // namespace

TEST(PHash, GoldenAndEdgeRasters) {
    // Every coefficient of this raster lies far from the median: the exact
    // value holds whatever the C library's cosine rounds to.
    const auto golden = raster<1024>(32, [](int x, int y) { return (x * x + 3 * y * y + 5 * x * y) % 256; });
    EXPECT_EQ(PHash::hashOfRaster(golden), 0x7ef8f4f830507038ull);
    EXPECT_EQ(expectMatchesReference(PHash::hashOfRaster(golden), golden), 0);
    // A black raster makes every coefficient exactly 0, and none lies above a median of 0. Another
    // constant grey could leave rounding noise, whose bits could not be fixed.
    EXPECT_EQ(PHash::hashOfRaster(raster<1024>(32, [](int, int) { return 0; })), 0ull);
}

// A plain ramp has four real coefficients (the odd horizontal or vertical
// frequencies); the other 59 are rounding noise around a median of noise, so
// only the ramp's four bits are fixed.
TEST(PHash, AgreesWithAnIndependentComputation) {
    std::vector<std::array<std::uint8_t, 1024>> rasters{
        raster<1024>(32, [](int x, int) { return x; }),
        raster<1024>(32, [](int, int y) { return y; }),
        raster<1024>(32, [](int x, int y) { return (x * 37 + y * 101 + x * y * 13) % 256; }),
        raster<1024>(32, [](int x, int y) { return x < 12 || y > 20 ? 230 : 20; }),
    };
    // The seeds change the horizontal step, giving three more textured rasters with no coefficient
    // so close to the median that its bit is free.
    for (int seed : {1, 2, 3})
        rasters.push_back(
            raster<1024>(32, [seed](int x, int y) { return (x * 7 * seed + y * y * 13) % 251; }));
    for (std::size_t i = 0; i < rasters.size(); ++i) {
        SCOPED_TRACE(i);
        const int free = expectMatchesReference(PHash::hashOfRaster(rasters[i]), rasters[i]);
        // The two ramps must stay first in the list, since they are told apart by index. Each
        // leaves 63 - 4 = 59 free bits, the median included; for the other rasters every bit is
        // checked.
        EXPECT_EQ(free, i < 2 ? 59 : 0);
    }
}

TEST(Sharpness, FlatAndCheckerboard) {
    EXPECT_EQ(Sharpness::scoreOfRaster(raster<16384>(128, [](int, int) { return 90; })), 0.0);
    // Each pixel differs by 255 from its four direct neighbours, which adds up to 1020, and 1020
    // squared is 1040400. The expected score has the form v / (v + 90), which stays below 1 even
    // for this extreme pattern.
    EXPECT_EQ(
        Sharpness::scoreOfRaster(raster<16384>(128, [](int c, int r) { return (c + r) % 2 ? 255 : 0; })),
        1040400.0 / 1040490.0);
}

TEST(Flatness, OnlyRastersWithoutSpreadAreFlat) {
    EXPECT_TRUE(isFlat(raster<72>(9, [](int, int) { return 64; })));
    EXPECT_TRUE(isFlat(raster<72>(9, [](int, int) { return 0; })));
    auto almost = raster<72>(9, [](int, int) { return 128; });
    // Index 71 is the last pixel, column 8 of row 7. One grey level there is enough to count as
    // spread, and a loop that stopped early would miss it.
    almost[71] = 129;
    EXPECT_FALSE(isFlat(almost));
}

namespace {

// A photo-like picture: soft gradients, a few shapes with edges and some fine
// texture, different for each seed.
Picture scene(int width, int height, int seed) {
    Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Positions are fractions of the size, so gradients and shapes keep their place in the
            // frame at any width and height.
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            double r = 120 + 90 * std::sin(3.1 * u * (seed + 1) + v * 2.0);
            double g = 100 + 80 * std::cos(2.3 * v * (seed + 2) - u);
            double b = 140 + 60 * std::sin(5.0 * (u + v) + seed);
            // The seed moves the disc: its centre is (0.3, 0.55) for seed 0 and (0.45, 0.45) for
            // seed 1, with a radius of about 0.17.
            const double cx = 0.3 + 0.15 * seed, cy = 0.55 - 0.1 * seed;
            if ((u - cx) * (u - cx) + (v - cy) * (v - cy) < 0.03) {
                r = 230 - 40 * seed;
                g = 60 + 50 * seed;
                b = 40;
            }
            // Tested after the disc, so the rectangle covers it where the two overlap, as they do
            // for seed 1. It spans u from 0.6 to 0.85 for seed 0 and from 0.4 to 0.65 for seed 1.
            if (u > 0.6 - 0.2 * seed && u < 0.85 - 0.2 * seed && v > 0.15 && v < 0.4)
                r = g = b = 30 + 60 * seed;
            // Unlike the shapes, the grain depends on pixel positions, so it stays a fine texture
            // whatever the size.
            const double grain = 12 * std::sin(x * 0.9 + seed) * std::cos(y * 1.1);
            auto* px = &picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // Converting a double outside the byte's range is undefined in C++, so the clamp has
            // to come before the cast. A seed of 4, for example, would give the rectangle a grey
            // of 270.
            px[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0.0, 255.0));
            px[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0.0, 255.0));
            px[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0.0, 255.0));
            px[3] = 255;
        }
    }
    return picture;
}

Picture flat(int width, int height, std::uint8_t grey) {
    Picture picture{width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, grey)};
    // The constructor filled the alpha bytes with the grey as well; they are set back to opaque,
    // otherwise grey 0 would be a fully transparent picture.
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4)
        picture.rgba[i] = 255;
    return picture;
}

// A failed ASSERT leaves only this helper, not the calling test, and no file is written then. The
// helper must return void for ASSERT to compile.
void writeJpeg(const std::string& path, const Picture& picture, double quality) {
    const auto bytes = ImageDecoder::jpegData(picture, quality);
    ASSERT_TRUE(bytes.has_value());
    test::writeFile(path, std::string(bytes->begin(), bytes->end()));
}

// Decodes every file to the same 512 pixel limit before hashing, so variants of different sizes
// are compared alike. The result is empty when decoding fails or either hash is missing.
std::optional<PerceptualHashes> fingerprint(const std::string& path) {
    const auto thumb = ImageDecoder::thumbnail(path, 512);
    if (!thumb)
        return std::nullopt;
    const auto d = DHash::hash(*thumb);
    const auto p = PHash::hash(*thumb);
    if (!d || !p)
        return std::nullopt;
    return PerceptualHashes{*d, *p};
}

} // namespace

TEST(Fingerprints, VariantsOfOnePhotoAreSimilarOthersNot) {
    test::TempDir dir;
    writeJpeg(dir / "original.jpg", scene(1200, 800, 0), 0.92);
    // The limit is far above the 1200 pixel width, and the width check below confirms that the
    // picture is then decoded at its own size, not enlarged.
    const auto full = ImageDecoder::thumbnail(dir / "original.jpg", 100'000);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->width, 1200);
    writeJpeg(dir / "requality.jpg", *full, 0.4);
    writeJpeg(dir / "half.jpg", *ImageDecoder::thumbnail(dir / "original.jpg", 600), 0.85);
    Picture brighter = *full;
    // Every fourth byte is alpha and stays as it is. The sum is capped before the cast: 240 + 25
    // becomes 255, where a plain cast would wrap it to 9.
    for (std::size_t i = 0; i < brighter.rgba.size(); ++i)
        if (i % 4 != 3)
            brighter.rgba[i] = static_cast<std::uint8_t>(std::min(255, brighter.rgba[i] + 25));
    writeJpeg(dir / "bright.jpg", brighter, 0.9);
    writeJpeg(dir / "other.jpg", scene(1200, 800, 1), 0.92);

    const auto original = fingerprint(dir / "original.jpg");
    ASSERT_TRUE(original.has_value());
    // One limit serves both directions: the three copies must reach it, and the other scene must
    // stay below it.
    const double threshold = 92;
    for (const char* name : {"requality.jpg", "half.jpg", "bright.jpg"}) {
        const auto copy = fingerprint(dir / name);
        ASSERT_TRUE(copy.has_value()) << name;
        EXPECT_GE(PerceptualSimilarity::score(*original, *copy), threshold) << name;
    }
    const auto other = fingerprint(dir / "other.jpg");
    ASSERT_TRUE(other.has_value());
    EXPECT_LT(PerceptualSimilarity::score(*original, *other), threshold);
    EXPECT_GT(Sharpness::score(*full), 0.0);
    // The path overload decodes the file itself and must agree with hashing a 64 pixel thumbnail,
    // so a change of its decoding size shows here.
    EXPECT_EQ(DHash::hash(std::filesystem::path(dir / "original.jpg")),
              DHash::hash(*ImageDecoder::thumbnail(dir / "original.jpg", 64)));
    EXPECT_FALSE(VisionAnalysis::faceQuality(*full).has_value());
}

TEST(Fingerprints, FlatPicturesGetNoPerceptualHashes) {
    test::TempDir dir;
    for (std::uint8_t grey : {std::uint8_t{0}, std::uint8_t{64}, std::uint8_t{128}, std::uint8_t{255}}) {
        const Picture picture = flat(300, 200, grey);
        // The cast makes the failure message print a number; a uint8_t would be streamed as a
        // character.
        EXPECT_FALSE(DHash::hash(picture).has_value()) << int(grey);
        EXPECT_FALSE(PHash::hash(picture).has_value()) << int(grey);
        // Sharpness has no empty result: a flat picture scores 0, while both hashes are withheld.
        EXPECT_EQ(Sharpness::score(picture), 0.0);
        const std::string path = dir / ("grey" + std::to_string(grey) + ".jpg");
        writeJpeg(path, picture, 0.9);
        // The same grey must still count as flat after a trip through JPEG encoding and decoding.
        EXPECT_FALSE(fingerprint(path).has_value()) << int(grey);
    }
}

// Covers two kinds of failure: broken.jpg exists but holds plain text, and missing.jpg is not
// created at all.
TEST(Fingerprints, UnreadableFilesGiveNothing) {
    test::TempDir dir;
    test::writeFile(dir / "broken.jpg", "not a picture");
    EXPECT_FALSE(ImageDecoder::thumbnail(dir / "broken.jpg", 512).has_value());
    EXPECT_FALSE(ImageDecoder::thumbnailJPEG(dir / "broken.jpg", 512, 0.7).has_value());
    EXPECT_FALSE(DHash::hash(std::filesystem::path(dir / "broken.jpg")).has_value());
    EXPECT_FALSE(PHash::hash(std::filesystem::path(dir / "missing.jpg")).has_value());
    EXPECT_FALSE(VisionAnalysis::faceQuality(std::filesystem::path(dir / "broken.jpg")).has_value());
}

TEST(VisionAnalysis, FaceQualityGrowsWithSharpnessAndSize) {
    // A 400 × 300 grey frame with a busy (sharp) left half and a smooth right half.
    const int w = 400, h = 300;
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
    // The left half alternates 40 and 200 in blocks of 2 × 2 pixels; the right half rises slowly
    // from 100 to 149.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>(x < 200 ? ((x / 2 + y / 2) % 2 ? 200 : 40) : 100 + (x - 200) / 4);
    // Rectangles are x, y, width, height. The second differs from the first only in size, the
    // third only in lying on the smooth half, so each comparison below tests one influence.
    const double sharpLarge = VisionAnalysis::faceQualityOf(grey, w, h, {10, 10, 120, 120});
    const double sharpSmall = VisionAnalysis::faceQualityOf(grey, w, h, {10, 10, 30, 30});
    const double smooth = VisionAnalysis::faceQualityOf(grey, w, h, {220, 10, 120, 120});
    EXPECT_GT(sharpLarge, sharpSmall);
    EXPECT_GT(sharpLarge, smooth);
    for (double q : {sharpLarge, sharpSmall, smooth}) {
        EXPECT_GE(q, 0.0);
        EXPECT_LE(q, 1.0);
    }
    // A rectangle reaching past the frame is cut to it.
    const double edge = VisionAnalysis::faceQualityOf(grey, w, h, {350, 250, 200, 200});
    // Only 50 × 50 pixels of the rectangle lie inside the frame, as it starts at (350, 250).
    EXPECT_GE(edge, 0.0);
    EXPECT_LE(edge, 1.0);
}

TEST(VisionAnalysis, DrawnFaceHasAQuality) {
    const Picture picture = test::drawnFace();
    const auto quality = VisionAnalysis::faceQuality(picture);
    ASSERT_TRUE(quality.has_value());
    EXPECT_GT(*quality, 0.0);
    EXPECT_LE(*quality, 1.0);
    EXPECT_FALSE(VisionAnalysis::faceQuality(flat(400, 400, 120)).has_value());
}

namespace {

// The face quality as defined: faces searched on the picture's grey raster of
// at most 320 pixels, each measured on its full-size grey raster, the best
// kept. The analysis takes both rasters from one grey conversion; they must be
// the same bytes, so the same faces with the same qualities.
std::optional<double> faceQualityByDefinition(const Picture& picture) {
    const int longer = std::max(picture.width, picture.height);
    // Pictures of at most 320 pixels keep scale 1. For 512 × 377 the scale is 0.625, which gives a
    // search raster of 320 × 236.
    const double scale = longer > 320 ? 320.0 / longer : 1.0;
    // The lower limit of 1 keeps very long, thin pictures valid: 2000 × 2 would otherwise round to
    // a height of 0.
    const int sw = std::max(1, static_cast<int>(std::lround(picture.width * scale)));
    const int sh = std::max(1, static_cast<int>(std::lround(picture.height * scale)));
    const auto grey = Pictures::greyRaster(picture, picture.width, picture.height);
    const auto small = Pictures::greyRaster(picture, sw, sh);
    const auto faces = FaceDetection::frontalFaces(*small, sw, sh);
    if (!faces || faces->empty())
        return std::nullopt;
    double best = 0;
    // Dividing by the scale takes a face back to full size: x = 100 at 0.625 becomes 160. Offsets
    // are truncated and sizes rounded, and this must match the analysis, because the results are
    // compared for exact equality.
    for (const FaceRect& f : *faces)
        best = std::max(
            best, VisionAnalysis::faceQualityOf(*grey, picture.width, picture.height,
                                                {static_cast<int>(f.x / scale), static_cast<int>(f.y / scale),
                                                 static_cast<int>(std::lround(f.width / scale)),
                                                 static_cast<int>(std::lround(f.height / scale))}));
    return best;
}

} // namespace

TEST(VisionAnalysis, FaceQualityIsTheDefinedMeasure) {
    const Picture face = test::drawnFace();
    const Picture pictures[] = {
        face, Pictures::resized(face, 300, 300), // searched at its own size
        Pictures::resized(face, 512, 377),       // the scan's thumbnail size
        test::blockPicture(512, 341, 9),         // no face
    };
    int withFace = 0;
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height));
        const auto expected = faceQualityByDefinition(picture);
        withFace += expected.has_value();
        EXPECT_EQ(VisionAnalysis::faceQuality(picture), expected);
    }
    // Two empty results also compare equal, so this count proves that the three drawn faces were
    // really found and measured.
    EXPECT_EQ(withFace, 3);
}

// The scan measures one grey picture made of the thumbnail; every measure of
// it must be the one defined on the colour picture's own grey renderings.
TEST(GreyPicture, MeasuresAreThoseOfTheColourPicturesGreyRenderings) {
    const Picture face = test::drawnFace();
    const Picture pictures[] = {
        Pictures::resized(face, 512, 377),
        test::blockPicture(512, 341, 9),
        test::blockPicture(5, 3, 2),
        flat(300, 200, 120),
    };
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height));
        const auto grey = Pictures::grey(picture);
        ASSERT_TRUE(grey);
        // Each raster is averaged straight from the full-size colour picture, not from one of the
        // others, since a second averaging would round twice.
        const auto d = *Pictures::greyRaster(picture, 9, 8);
        const auto p = *Pictures::greyRaster(picture, 32, 32);
        const auto s = *Pictures::greyRaster(picture, 128, 128);
        // Flatness is judged on the 9 × 8 raster and decides for both hashes, also for the 32 × 32
        // one.
        const bool flatPicture = isFlat(d);
        EXPECT_EQ(DHash::hash(*grey),
                  flatPicture ? std::nullopt
                              : std::optional(DHash::hashOfRaster(std::span<const std::uint8_t, 72>(d))));
        EXPECT_EQ(PHash::hash(*grey),
                  flatPicture ? std::nullopt
                              : std::optional(PHash::hashOfRaster(std::span<const std::uint8_t, 1024>(p))));
        EXPECT_EQ(Sharpness::score(*grey), Sharpness::scoreOfRaster(std::span<const std::uint8_t, 16384>(s)));
        EXPECT_EQ(VisionAnalysis::faceQuality(*grey), faceQualityByDefinition(picture));
    }
    // Makes sure the loop compared a real quality at least once and not just empty results.
    EXPECT_TRUE(VisionAnalysis::faceQuality(*Pictures::grey(pictures[0])).has_value());
    // 4 × 4 pixels need 16 bytes, and there are 3. Each measure has to notice the mismatch before
    // reading pixels; sharpness reports it as 0, the others as an empty result.
    const GreyPicture broken{4, 4, {1, 2, 3}};
    EXPECT_FALSE(DHash::hash(broken));
    EXPECT_FALSE(PHash::hash(broken));
    EXPECT_EQ(Sharpness::score(broken), 0.0);
    EXPECT_FALSE(VisionAnalysis::faceQuality(broken));
}
