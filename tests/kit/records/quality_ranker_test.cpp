// Scoring images and choosing the keeper of a group of copies.
#include "kit/records/QualityScore.hpp"
#include "kit/records/ScanModels.hpp"
#include "support/Records.hpp"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace kestrava;

namespace {
// Builds the input for a score. With complete false, the date, camera, lens, ISO, aperture and
// exposure fields keep their defaults, which the empty case below counts as 0 EXIF points; with
// true, all seven are set, which earns the full EXIF share.
ImageMetadata metadata(std::int64_t w, std::int64_t h, ImageFormat format, std::int64_t bytes,
                       bool complete) {
    ImageMetadata m;
    m.pixelWidth = w;
    m.pixelHeight = h;
    m.format = format;
    m.fileSize = bytes;
    if (complete) {
        m.captureDate = Date(std::chrono::seconds(1'700'000'000));
        m.cameraMake = "Canon";
        m.cameraModel = "EOS R5";
        m.lensModel = "RF 24-70mm";
        m.iso = 100;
        m.fNumber = 2.8;
        m.exposureTime = 0.004;
    }
    return m;
}

// Sets the four values that the comparisons below vary and leaves the point fields at their
// defaults, so that those can't tip a result. An omitted sharpness or face quality is absent,
// which is not the same as 0, and the shared default of 12 megapixels keeps that tie-breaker
// neutral.
QualityScore scoreOf(double total, std::optional<double> sharpness = {}, std::optional<double> face = {},
                     double megapixels = 12) {
    QualityScore s;
    s.total = total;
    s.sharpness = sharpness;
    s.faceQuality = face;
    s.megapixels = megapixels;
    return s;
}
} // namespace

TEST(QualityRanker, ScoreTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ImageMetadata jpeg12 = metadata(4000, 3000, ImageFormat::jpeg, 3'000'000, true);
    const QualityScore standard = QualityRanker::score(jpeg12, QualityWeights::standard);
    // The sum of the four parts: about 31.874 for resolution, 20 for file size, 20 for EXIF data
    // and 8 for the format.
    EXPECT_NEAR(standard.total, 79.87385282, 1e-8);
    // Resolution follows log2(1 + megapixels) and is full at 24 megapixels. 4000 × 3000 is 12
    // megapixels, so 40 × 3.7004 / 4.6439 gives about 31.87: half the pixels still earn about 80 %
    // of the points.
    EXPECT_NEAR(standard.resolutionPoints, 40 * std::log2(13.0) / std::log2(25.0), 1e-12);
    EXPECT_DOUBLE_EQ(standard.fileSizePoints, 20); // 0.25 B/px is above the typical 0.22
    EXPECT_DOUBLE_EQ(standard.exifPoints, 20);
    EXPECT_DOUBLE_EQ(standard.formatPoints, 8);
    EXPECT_DOUBLE_EQ(standard.megapixels, 12);
    EXPECT_DOUBLE_EQ(standard.bytesPerPixel, 0.25);
    EXPECT_FALSE(standard.sharpness);
    EXPECT_FALSE(standard.faceQuality);

    // Weights that act as the standard ones.
    const QualityWeights sameAsStandard[] = {{0, 0, 0, 0}, {80, 40, 40, 40}, {inf, 1, 1, 1}, {nan, 1, 1, 1}};
    // All zeros leave no sum to scale by, infinity and NaN give no usable one, and 80/40/40/40
    // scales down to 40/20/20/20. The printed resolution weight tells which entry failed.
    for (const QualityWeights& w : sameAsStandard)
        EXPECT_EQ(QualityRanker::score(jpeg12, w), standard) << w.resolution;

    const QualityScore even =
        QualityRanker::score(metadata(6000, 4000, ImageFormat::raw, 48'000'000, true), {1, 1, 1, 1});
    // Equal weights are scaled to 25 each, so that the four parts still add up to 100. The picture
    // has 24 megapixels and 2 bytes per pixel, which earns both of those shares in full.
    EXPECT_DOUBLE_EQ(even.resolutionPoints, 25);
    EXPECT_DOUBLE_EQ(even.total, 100);

    const QualityScore best = QualityRanker::score(metadata(6000, 4000, ImageFormat::raw, 48'000'000, true),
                                                   QualityWeights::standard);
    EXPECT_DOUBLE_EQ(best.total, 100);

    // Without pixels there is nothing to divide the 5000 bytes by, so bytes per pixel is 0 and the
    // file size earns nothing. Only the 16 format points of a PNG remain as the total.
    const QualityScore empty =
        QualityRanker::score(metadata(0, 0, ImageFormat::png, 5000, false), QualityWeights::standard);
    EXPECT_EQ(empty.resolutionPoints, 0);
    EXPECT_EQ(empty.fileSizePoints, 0);
    EXPECT_EQ(empty.megapixels, 0);
    EXPECT_EQ(empty.bytesPerPixel, 0);
    EXPECT_EQ(empty.exifPoints, 0);
    EXPECT_DOUBLE_EQ(empty.total, 16);

    // Each value is a share of the standard format weight of 20: TIFF's 17 is 0.85 of it, JPEG's 8
    // is 0.4.
    const std::pair<ImageFormat, double> formatPoints[] = {{ImageFormat::raw, 20},  {ImageFormat::tiff, 17},
                                                           {ImageFormat::png, 16},  {ImageFormat::heic, 12},
                                                           {ImageFormat::webp, 10}, {ImageFormat::jpeg, 8}};
    for (auto [format, points] : formatPoints)
        EXPECT_NEAR(
            QualityRanker::score(metadata(10, 10, format, 1, false), QualityWeights::standard).formatPoints,
            points, 1e-12)
            << format.rawValue();
}

TEST(QualityRanker, IsBetterTable) {
    struct Case {
        const char* name;
        QualityScore a, b;
        // Both expectations are listed because two false values mean a tie, which one direction
        // alone could not show.
        bool aBetter, bBetter;
    };
    // Totals at least 2 apart decide at once. Closer ones go to sharpness, then face quality, each
    // used only if both sides have it and, for sharpness, if the gap is above 0.01. After that the
    // higher total wins, unless the totals are within 0.0001, where megapixels decide.
    const Case cases[] = {
        {"difference exactly 2 ignores sharpness", scoreOf(80, 0.1), scoreOf(78, 0.9), true, false},
        {"sharpness decides near ties", scoreOf(80, 0.5), scoreOf(78.5, 0.7), false, true},
        {"one-sided sharpness is skipped, face decides", scoreOf(80, 0.5, 0.9), scoreOf(78.5, {}, 0.3), true,
         false},
        {"no tie-breakers: higher total", scoreOf(80), scoreOf(78.5), true, false},
        {"sharpness within 0.01 is skipped", scoreOf(80, 0.5), scoreOf(79, 0.505), true, false},
        {"equal totals: more megapixels", scoreOf(80, {}, {}, 24), scoreOf(80, {}, {}, 12), true, false},
        {"totals within 0.0001: megapixels", scoreOf(80.00005, {}, {}, 12), scoreOf(80, {}, {}, 24), false,
         true},
        {"full tie", scoreOf(80), scoreOf(80), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QualityRanker::isBetter(c.a, c.b), c.aBetter);
        EXPECT_EQ(QualityRanker::isBetter(c.b, c.a), c.bBetter);
    }
}

TEST(QualityRanker, KeeperDependsOnOrder) {
    // The three scores beat each other in a circle. 1 beats 2 on sharpness (1.5 apart), 3 beats 1
    // on sharpness (0.6 apart), and 2 beats 3 on its total (2.1 apart). The comparison is
    // therefore no strict weak ordering and must not be handed to std::sort.
    const ScannedImage first{.id = 1, .quality = scoreOf(80, 0.9)},
        second{.id = 2, .quality = scoreOf(81.5, 0.1)}, third{.id = 3, .quality = scoreOf(79.4, 0.95)};
    struct Case {
        std::vector<ScannedImage> order;
        std::int64_t keeper;
    };
    // The keepers are those of one pass in which a later image replaces the current one only if it
    // is better. For 2, 3, 1: image 3 loses to 2, then 1 beats 2, so 1 is kept although 3 would
    // beat it.
    const Case cases[] = {
        {{first, second, third}, 3},
        {{second, third, first}, 1},
        {{third, first, second}, 2},
        {{second}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QualityRanker::keeperID(c.order), c.keeper);
        // The pointer form must choose the same keeper as the form taking the images. The pointers
        // refer to elements of c.order, which stays unchanged while they are used.
        std::vector<const ScannedImage*> pointers;
        for (const ScannedImage& i : c.order)
            pointers.push_back(&i);
        EXPECT_EQ(QualityRanker::keeperID(pointers), c.keeper);
    }
    EXPECT_FALSE(QualityRanker::keeperID(std::vector<ScannedImage>{}));

    // A full tie keeps the earlier image.
    EXPECT_EQ(QualityRanker::keeperID(std::vector<ScannedImage>{{.id = 7, .quality = scoreOf(80, 0.5)},
                                                                {.id = 4, .quality = scoreOf(80, 0.5)}}),
              7);
}

TEST(QualityRanker, AnImageIsScoredOnlyWhenAskedWithTheWeightsGiven) {
    const ImageMetadata m = metadata(4000, 3000, ImageFormat::jpeg, 3'000'000, false);
    ScannedImage image = test::scannedImage({.url = "/p/a.jpg", .metadata = m});
    // Building a record does not score it: without a given quality it holds the default score.
    EXPECT_EQ(image.quality, QualityScore{});
    image.quality = QualityRanker::score(image, QualityWeights::standard);
    EXPECT_EQ(image.quality, QualityRanker::score(m, QualityWeights::standard));
    // Here only EXIF data counts, and the metadata has none, so the total is 0; the standard
    // weights give about 59.87.
    EXPECT_NE(image.quality, QualityRanker::score(m, {0, 0, 100, 0}));

    const QualityScore given = QualityRanker::score(m, {0, 0, 100, 0});
    const ScannedImage withQuality = test::scannedImage({.url = "/p/a.jpg", .metadata = m, .quality = given});
    EXPECT_EQ(withQuality.quality, given);

    // The image's sharpness and face quality go into its score.
    image.sharpness = 0.7;
    image.faceQuality = 0.4;
    const QualityScore scored = QualityRanker::score(image, {0, 0, 100, 0});
    // Sharpness and face quality are carried along for breaking ties and add nothing to the total.
    EXPECT_EQ(scored.total, given.total);
    EXPECT_EQ(scored.sharpness, 0.7);
    EXPECT_EQ(scored.faceQuality, 0.4);
}
