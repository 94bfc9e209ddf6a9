// The harness's sample pictures and library: the generator's numbers, the
// drawings' determinism and orientation, and the written library as the
// engine reads and scans it.
#include "kit/samples/SampleImages.hpp"

#include "kit/analysis/Hashing.hpp"
#include "kit/analysis/Similarity.hpp"
#include "kit/base/Paths.hpp"
#include "kit/records/ImageMetadata.hpp"
#include "kit/scan/ScanPipeline.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrava::SampleImages {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using DrawFunction = void (*)(Canvas&, double, double, LCG&);

struct NamedDrawing {
    const char* name;
    DrawFunction draw;
    int steps; ///< values it takes from the generator
    int width; ///< its size in the library
    int height;
};

const std::vector<NamedDrawing>& drawings() {
    static const std::vector<NamedDrawing> all = {
        {"landscape", drawLandscape, 0, 1800, 1200}, {"portrait", drawPortrait, 0, 1200, 1600},
        {"mountains", drawMountains, 0, 1600, 1067}, {"animal", drawAnimal, 0, 1600, 1200},
        {"document", drawDocument, 16, 1400, 1000},  {"screenshot", drawScreenshot, 8, 1440, 900},
        {"flower", drawFlower, 9, 1200, 1200},
    };
    return all;
}

Picture render(DrawFunction draw, int width, int height, std::uint64_t seed) {
    LCG generator(seed);
    return renderImage(width, height, [&](Canvas& c, double w, double h) { draw(c, w, h, generator); });
}

// The pixel at (x, y) in the drawings' y-up space, as RGBA.
std::array<int, 4> pixelAt(const Picture& picture, int x, int yUp) {
    const std::size_t i = (static_cast<std::size_t>(picture.height - 1 - yUp) * picture.width + x) * 4;
    return {picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2], picture.rgba[i + 3]};
}

TEST(LcgTest, KnownSeedsGiveTheirValues) {
    struct Case {
        std::uint64_t seed;
        double first; // to five places
    };
    for (const Case& c :
         {Case{229668, 0.65672}, Case{245506, 0.77489}, Case{182154, 0.30220}, Case{0, 0.07821}}) {
        LCG generator(c.seed);
        EXPECT_EQ(generator.state, c.seed);
        const double value = generator.nextUnit();
        EXPECT_NEAR(value, c.first, 0.000005) << c.seed;
        EXPECT_GE(value, 0.0);
        EXPECT_LT(value, 1.0);
    }
    // Seeded 0, the state becomes the increment; the value is its upper 53 bits.
    LCG zero(0);
    EXPECT_EQ(zero.nextUnit(), static_cast<double>(1442695040888963407ULL >> 11) * 0x1.0p-53);
    EXPECT_EQ(zero.state, 1442695040888963407ULL);
    // The arithmetic wraps at 64 bits.
    LCG top(~std::uint64_t{0});
    top.nextUnit();
    EXPECT_EQ(top.state, 1442695040888963407ULL - 6364136223846793005ULL);
}

TEST(SampleDrawingsTest, EachDrawingTakesItsNumberOfValues) {
    for (const NamedDrawing& d : drawings()) {
        LCG generator(4711);
        LCG expected(4711);
        for (int i = 0; i < d.steps; ++i)
            expected.nextUnit();
        Canvas canvas(200, 150);
        d.draw(canvas, 200, 150, generator);
        EXPECT_EQ(generator.state, expected.state) << d.name;
    }
}

TEST(SampleDrawingsTest, SameSizeAndSeedGiveIdenticalPixels) {
    for (const NamedDrawing& d : drawings()) {
        const Picture first = render(d.draw, 400, 300, 7);
        EXPECT_EQ(first, render(d.draw, 400, 300, 7)) << d.name;
        EXPECT_EQ(first.width, 400);
        EXPECT_EQ(first.height, 300);
        // The scenes ignore the generator; the others follow it.
        if (d.steps == 0)
            EXPECT_EQ(first, render(d.draw, 400, 300, 8)) << d.name;
        else
            EXPECT_NE(first, render(d.draw, 400, 300, 8)) << d.name;
    }
}

// The y-up space: what the drawings put at the top is at the top of the picture.
TEST(SampleDrawingsTest, PicturesStandUpright) {
    const Picture beach = render(drawLandscape, 360, 240, 0);
    const auto sky = pixelAt(beach, 10, 235);
    const auto shore = pixelAt(beach, 10, 5);
    EXPECT_GT(sky[2], sky[0] + 60) << "blue sky at the top";
    EXPECT_GT(shore[1], shore[2]) << "green shore at the bottom";
    EXPECT_GT(shore[1], shore[0]);

    // Petal 0 points straight up from the centre (0.5w, 0.52h); nine petals
    // leave a gap straight below it.
    const Picture flower = render(drawFlower, 300, 300, 182154);
    const auto above = pixelAt(flower, 150, static_cast<int>(0.52 * 300 + 0.85 * 0.42 * 300));
    const auto below = pixelAt(flower, 150, static_cast<int>(0.52 * 300 - 0.85 * 0.42 * 300));
    EXPECT_GT(above[0], above[1] + 60) << "pink petal above the centre";
    EXPECT_GT(below[1], below[0]) << "green background below it";

    // The screenshot's window clip rounds the title bar's corners: the very
    // corner shows the dark background, a pixel further in the bar's grey.
    const Picture screen = render(drawScreenshot, 1440, 900, 245506);
    const int left = static_cast<int>(0.08 * 1440), top = static_cast<int>(0.1 * 900 + 0.78 * 900);
    EXPECT_LT(pixelAt(screen, left + 1, top - 2)[1], 120);
    EXPECT_GT(pixelAt(screen, left + 30, top - 10)[1], 200);
}

// Seen by the engine's perceptual hashes, no drawing resembles another one at
// the default threshold.
TEST(SampleDrawingsTest, NoTwoDrawingsLookAlike) {
    std::vector<PerceptualHashes> hashes;
    for (const NamedDrawing& d : drawings()) {
        const Picture picture = render(d.draw, d.width, d.height, 1);
        auto dHash = DHash::hash(picture);
        auto pHash = PHash::hash(picture);
        ASSERT_TRUE(dHash && pHash) << d.name;
        hashes.push_back({*dHash, *pHash});
    }
    const double threshold = ScanOptions().similarityThreshold;
    for (std::size_t i = 0; i < hashes.size(); ++i)
        for (std::size_t j = i + 1; j < hashes.size(); ++j)
            EXPECT_LT(PerceptualSimilarity::score(hashes[i], hashes[j]), threshold)
                << drawings()[i].name << " / " << drawings()[j].name;
}

TEST(SampleDrawingsTest, ScaledTruncatesItsSides) {
    const Picture tiny = render(drawAnimal, 3, 3, 0);
    const Picture one = scaled(tiny, 0.2);
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.height, 1);
    EXPECT_EQ(one.rgba.size(), 4u);

    const Picture beach = render(drawLandscape, 1800, 1200, 0);
    const Picture half = scaled(beach, 0.5);
    EXPECT_EQ(half.width, 900);
    EXPECT_EQ(half.height, 600);
    EXPECT_EQ(DHash::hash(half), DHash::hash(beach));
    const auto sky = pixelAt(half, 5, 595);
    const auto original = pixelAt(beach, 10, 1190);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(sky[c], original[c], 2);
}

// ------------------------------------------------------------ the library

struct Expected {
    const char* path; ///< below the root
    const char* label;
    std::int64_t width;
    std::int64_t height;
    char capture; ///< set of the capture data, or 0 for none
};

const std::vector<Expected>& table() {
    static const std::vector<Expected> files = {
        {"Fotos/strand.png", "Strand, Original", 1800, 1200, 'A'},
        {"Fotos/Archiv/strand-klein.jpg", "Strand, verkleinert", 900, 600, 'A'},
        {"Fotos/Archiv/strand-kopie.png", "Strand, exakte Kopie", 1800, 1200, 'A'},
        {"Fotos/portrait.jpg", "Porträt", 1200, 1600, 'P'},
        {"Fotos/Archiv/portrait-warm.jpg", "Porträt, heller", 1000, 1333, 0},
        {"Fotos/Archiv/berge.jpg", "Berge", 1600, 1067, 'B'},
        {"Fotos/katze.jpg", "Katze", 1600, 1200, 'K'},
        {"Fotos/Archiv/rechnung.png", "Dokument", 1400, 1000, 0},
        {"Fotos/screenshot.png", "Screenshot", 1440, 900, 0},
        {"Fotos/blume.jpg", "Blume", 1200, 1200, 'F'},
    };
    return files;
}

CaptureData captureSet(char set) {
    struct Row {
        const char* date;
        const char* lens;
        std::int64_t iso;
        double fNumber;
        double exposure;
        const char* make;
        const char* model;
    };
    static const std::map<char, Row> rows = {
        {'A', {"2024:06:14 15:04:05", "Main Camera", 64, 1.78, 1.0 / 2400, "Apple", "iPhone 15 Pro"}},
        {'P', {"2025:01:09 11:20:00", "FE 85mm F1.8", 400, 1.8, 1.0 / 250, "Sony", "ILCE-7M4"}},
        {'B', {"2024:03:02 08:12:00", "XF 16-55mm", 125, 8.0, 1.0 / 320, "Fujifilm", "X-T5"}},
        {'K', {"2025:02:20 17:45:00", "RF 50mm F1.8", 800, 2.2, 1.0 / 125, "Canon", "EOS R6"}},
        {'F', {"2025:04:05 09:30:00", "NIKKOR Z 50mm", 200, 4.0, 1.0 / 500, "Nikon", "Z6III"}},
    };
    CaptureData data;
    if (set == 0)
        return data;
    const Row& r = rows.at(set);
    data.exif = {r.lens, std::vector<std::int64_t>{r.iso}, r.fNumber, r.exposure, r.date, r.date};
    data.tiff = {r.make, r.model};
    return data;
}

std::set<std::string> filesBelow(const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            names.insert(fs::relative(entry.path(), root).string());
    return names;
}

std::set<std::string> libraryFiles() {
    std::set<std::string> names{libraryMarker};
    for (const Expected& e : table())
        names.insert(e.path);
    return names;
}

// One library, written once for the tests that only read it.
class SampleLibraryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_root = *s_dir / "missing/parent/Bibliothek";
        s_samples = createLibrary(s_root, true);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static TempDir* s_dir;
    static std::string s_root;
    static std::vector<Sample> s_samples;
};
TempDir* SampleLibraryTest::s_dir = nullptr;
std::string SampleLibraryTest::s_root;
std::vector<Sample> SampleLibraryTest::s_samples;

TEST_F(SampleLibraryTest, WritesTheTenFilesInTableOrder) {
    ASSERT_EQ(s_samples.size(), table().size());
    for (std::size_t i = 0; i < table().size(); ++i)
        EXPECT_EQ(s_samples[i], (Sample{Paths::join(s_root, table()[i].path), table()[i].label}));
    EXPECT_EQ(filesBelow(s_root), libraryFiles());
}

TEST_F(SampleLibraryTest, EngineReadsEachFilesSizeAndCaptureData) {
    for (const Expected& e : table()) {
        const std::string path = Paths::join(s_root, e.path);
        auto properties = ImageAccess::properties(path);
        ASSERT_TRUE(properties) << e.path;
        EXPECT_EQ(properties->pixelWidth, e.width) << e.path;
        EXPECT_EQ(properties->pixelHeight, e.height) << e.path;
        const CaptureData expected = captureSet(e.capture);
        EXPECT_EQ(properties->exif, expected.exif) << e.path;
        EXPECT_EQ(properties->tiff, expected.tiff) << e.path;

        auto metadata = ImageMetadataReader::read(path);
        ASSERT_TRUE(metadata) << e.path;
        EXPECT_EQ(metadata->hasCaptureDate(), e.capture != 0) << e.path;
        EXPECT_NEAR(metadata->exifCompleteness(), e.capture != 0 ? 1.0 : 0.0, 1e-9) << e.path;
    }
    auto cat = ImageMetadataReader::read(Paths::join(s_root, "Fotos/katze.jpg"));
    ASSERT_TRUE(cat);
    EXPECT_EQ(cat->captureDate, ImageMetadataReader::parseExifDate("2025:02:20 17:45:00"));
    EXPECT_EQ(cat->exposureTime, 1.0 / 125);
}

TEST_F(SampleLibraryTest, ExactCopyHasTheOriginalsBytes) {
    const std::string original = test::readFile(Paths::join(s_root, "Fotos/strand.png"));
    EXPECT_GT(original.size(), 1000u);
    EXPECT_EQ(test::readFile(Paths::join(s_root, "Fotos/Archiv/strand-kopie.png")), original);
}

// A real scan of the photos folder finds the exact and the scaled copy of the
// beach, keeps a full-size original, and pairs no other two pictures. The
// brightened portrait is no demand: the portrait is mirror-symmetric, so
// half of its DCT hash rests on rounding noise and its copy scores below 92.
TEST_F(SampleLibraryTest, ScanFindsTheBeachCopiesAndNothingUnintended) {
    const std::set<std::set<std::string>> intended = {
        {"strand.png", "strand-kopie.png"},
        {"strand.png", "strand-klein.jpg"},
        {"strand-kopie.png", "strand-klein.jpg"},
        {"portrait.jpg", "portrait-warm.jpg"},
    };
    for (double threshold : {ScanOptions().similarityThreshold, 94.0}) {
        SCOPED_TRACE(threshold);
        ScanRequest request;
        request.sources = {ScanSource(Paths::join(s_root, "Fotos"), true)};
        request.options.useVision = false;
        request.options.similarityThreshold = threshold;
        const ScanResult result = ScanPipeline::scan(request);
        ASSERT_EQ(result.images.size(), 10u);

        for (const SimilarityPair& pair : result.pairs) {
            const std::set<std::string> names = {result.image(pair.a)->name(), result.image(pair.b)->name()};
            EXPECT_TRUE(intended.count(names)) << *names.begin() << " / " << *names.rbegin();
        }
        const DuplicateCluster* beach = nullptr;
        for (const DuplicateCluster& cluster : result.clusters)
            if (result.image(cluster.keeperID)->name().starts_with("strand"))
                beach = &cluster;
        ASSERT_TRUE(beach);
        std::set<std::string> members;
        for (std::int64_t id : beach->members)
            members.insert(result.image(id)->name());
        EXPECT_EQ(members, (std::set<std::string>{"strand.png", "strand-kopie.png", "strand-klein.jpg"}));
        EXPECT_TRUE(beach->hasExactPair);
        EXPECT_FALSE(beach->isExact);
        EXPECT_EQ(result.image(beach->keeperID)->metadata.pixelWidth, 1800);
    }
}

// The brightened portrait is the portrait as far as the picture decides: the
// same difference hash, and the same DCT bits wherever a coefficient carries
// the picture. The drawing is mirror-symmetric, so the 32 coefficients of odd
// horizontal frequency are near 0 (below 0.1, against at least 3 for the
// others) and the median lies among them: those bits are rounding noise, and
// they alone keep the two from being paired.
TEST_F(SampleLibraryTest, BrightenedPortraitDiffersOnlyInTheHashesRoundingNoise) {
    auto hashesOf = [&](const char* file) {
        const auto thumbnail = ImageDecoder::thumbnail(Paths::join(s_root, file), 512);
        EXPECT_TRUE(thumbnail) << file;
        return thumbnail ? PerceptualHashes{DHash::hash(*thumbnail).value_or(0),
                                            PHash::hash(*thumbnail).value_or(0)}
                         : PerceptualHashes{};
    };
    const PerceptualHashes original = hashesOf("Fotos/portrait.jpg");
    const PerceptualHashes brighter = hashesOf("Fotos/Archiv/portrait-warm.jpg");
    EXPECT_EQ(brighter.dHash, original.dHash);
    // Bit k holds the coefficient of horizontal frequency (k + 1) mod 8.
    std::uint64_t pictureBits = 0;
    for (int k = 0; k < 63; ++k)
        if ((k + 1) % 8 % 2 == 0)
            pictureBits |= std::uint64_t{1} << k;
    EXPECT_EQ(brighter.pHash & pictureBits, original.pHash & pictureBits);
}

// ------------------------------------------------- replacing and failures

TEST(SampleLibraryFolderTest, OverwriteReplacesOnlyAFolderTheLibraryMade) {
    TempDir dir;
    const std::string root = dir / "Bibliothek";
    createLibrary(root, true);
    test::writeFile(root + "/Fotos/fremd.jpg", "x");
    EXPECT_EQ(createLibrary(root, true).size(), 10u);
    EXPECT_EQ(filesBelow(root), libraryFiles());

    // Without overwrite the ten files are written again and others stay.
    test::writeFile(root + "/Fotos/fremd.jpg", "x");
    test::writeFile(root + "/Fotos/katze.jpg", "alt");
    EXPECT_EQ(createLibrary(root, false).size(), 10u);
    EXPECT_EQ(test::readFile(root + "/Fotos/fremd.jpg"), "x");
    EXPECT_NE(test::readFile(root + "/Fotos/katze.jpg"), "alt");

    // A folder of the user's own, or a link to the library, is never removed.
    const std::string own = dir / "Eigene";
    test::writeFile(own + "/urlaub.jpg", "u");
    const std::string link = dir / "Verweis";
    ASSERT_EQ(::symlink(root.c_str(), link.c_str()), 0);
    for (const std::string& target : {own, link}) {
        try {
            createLibrary(target, true);
            ADD_FAILURE() << target;
        } catch (const SampleImagesError& error) {
            EXPECT_EQ(error.kind(), SampleImagesError::Kind::notOurFolder);
            EXPECT_EQ(error.path(), target);
        }
    }
    EXPECT_EQ(filesBelow(own), std::set<std::string>{"urlaub.jpg"});
    EXPECT_TRUE(fs::exists(root + "/Fotos/fremd.jpg"));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(SampleLibraryFolderTest, FirstFailureEndsTheCallAndKeepsWhatWasWritten) {
    TempDir dir;
    const std::string root = dir / "Bibliothek";
    using Op = FileAccess::Operation;
    struct Case {
        const char* name;
        Op op;
        const char* file; ///< below the root
        SampleImagesError::Kind kind;
        std::string message;
        std::vector<const char*> kept;
    };
    const std::string cat = root + "/Fotos/katze.jpg";
    const std::string archive = root + "/Fotos/Archiv";
    const std::vector<Case> cases = {
        {"image write",
         Op::writeFileAtomically,
         "Fotos/katze.jpg",
         SampleImagesError::Kind::imageNotFinished,
         "Bild konnte nicht abgeschlossen werden: " + cat,
         {"Fotos/strand.png", "Fotos/Archiv/berge.jpg"}},
        {"folders",
         Op::createDirectories,
         "Fotos/Archiv",
         SampleImagesError::Kind::fileSystem,
         archive + ": Keine Berechtigung für diesen Zugriff.",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        const std::string failing = root + "/" + c.file;
        FileAccess::FaultInjectingFileSystem faulty(FileAccess::real(),
                                                    [&](Op op, const std::string& path, const std::string&) {
                                                        return op == c.op && path == failing ? EACCES : 0;
                                                    });
        try {
            createLibrary(root, true, faulty);
            ADD_FAILURE() << "no error";
        } catch (const SampleImagesError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.code(), c.kind == SampleImagesError::Kind::imageNotFinished ? 2 : 0);
        }
        for (const char* kept : c.kept)
            EXPECT_TRUE(fs::exists(root + "/" + kept)) << kept;
        EXPECT_FALSE(fs::exists(failing) && c.kind == SampleImagesError::Kind::imageNotFinished);
    }

    // An original that cannot be read back leaves the exact copy out, without an error.
    fs::remove_all(root);
    FileAccess::FaultInjectingFileSystem unreadable(
        FileAccess::real(), [&](Op op, const std::string& path, const std::string&) {
            return op == Op::readFile && Paths::lastComponent(path) == "strand.png" ? EIO : 0;
        });
    const std::vector<Sample> nine = createLibrary(root, true, unreadable);
    ASSERT_EQ(nine.size(), 9u);
    EXPECT_EQ(nine[2].label, "Porträt");
    EXPECT_FALSE(fs::exists(archive + "/strand-kopie.png"));
}

TEST(SampleLibraryFolderTest, ImageThatCannotBeEncodedIsNotWritten) {
    TempDir dir;
    try {
        write(Picture{}, dir / "leer.png", ImageType::png, 1.0, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const SampleImagesError& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(std::string(error.what()), "Bild konnte nicht geschrieben werden: " + (dir / "leer.png"));
    }
    EXPECT_FALSE(fs::exists(dir / "leer.png"));
}

} // namespace
} // namespace kestrava::SampleImages
