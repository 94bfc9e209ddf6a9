// The on-device provider: its steps on injected observations, and the real
// analyzer on a few generated pictures.
#include "kit/ai/OnDevice.hpp"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "kit/ai/OnDeviceParts.hpp"
#include "kit/analysis/Hashing.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

namespace kestrava {
namespace {

using CategoryTaxonomy::Label;
using OnDevice::Observations;

// Tests the on-device provider in two layers. The OnDeviceProvider tests inject an analyzer with
// fixed observations or a fixed error, so that label cuts, text length, face counts and error
// texts can be checked without image analysis. The OnDeviceAnalyzer tests draw pictures, encode
// them as JPEG and send them through the provider from makeOnDeviceProvider, or call the detail
// functions directly. Errors are expected as IntelligenceError, with kind and message checked.
class FixedAnalyzer final : public OnDevice::ImageAnalyzing {
  public:
    explicit FixedAnalyzer(Observations o) : m_observations(std::move(o)) {}
    Observations analyze(std::span<const std::uint8_t>) const override { return m_observations; }

  private:
    Observations m_observations;
};

class FailingAnalyzer final : public OnDevice::ImageAnalyzing {
  public:
    Observations analyze(std::span<const std::uint8_t>) const override {
        throw IntelligenceError::invalidResponse("kaputt");
    }
};

// The three bytes are arbitrary because FixedAnalyzer ignores its input. Only the observations and
// the context can influence the result.
AIClassification classifyWith(Observations o, ImageAIContext context = {4000, 4000, true}) {
    OnDeviceProvider provider(std::make_shared<FixedAnalyzer>(std::move(o)));
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    return provider.classify(bytes, context, {});
}

// The score of 0.9 is far above the label cut, so a repeated label always uses up one of the
// places that count.
std::vector<Label> repeated(const char* identifier, int count) {
    return std::vector<Label>(static_cast<std::size_t>(count), Label{identifier, 0.9f});
}

TEST(OnDeviceProvider, DropsLabelsAtOrBelowTheCut) {
    // 0.05f is a hair above the double 0.05; the cut compares in float.
    auto r = classifyWith({{{"dog", 0.05f}}, {}, 0});
    EXPECT_EQ(r.category, ImageCategory::other);
    EXPECT_TRUE(r.tags.empty());
    // nextafter gives the smallest float above the cut, so "dog" just passes. "Cat" at 0.0 is
    // dropped and must not show up among the tags either.
    r = classifyWith({{{"dog", std::nextafter(0.05f, 1.0f)}, {"Cat", 0.0f}}, {}, 0});
    EXPECT_EQ(r.category, ImageCategory::animals);
    EXPECT_EQ(r.tags, std::vector<std::string>{"dog"});
}

TEST(OnDeviceProvider, TakesTwelveLabelsAndTagsTheFirstFive) {
    // Eleven labels that match no category leave "dog" in twelfth place, the last one that is
    // still read.
    std::vector<Label> labels = repeated("xyzzy", 11);
    labels.push_back({"dog", 0.9f});
    EXPECT_EQ(classifyWith({labels, {}, 0}).category, ImageCategory::animals);

    labels = repeated("xyzzy", 12);
    labels.push_back({"dog", 0.9f}); // the 13th
    EXPECT_EQ(classifyWith({labels, {}, 0}).category, ImageCategory::other);

    labels.clear();
    // Twenty labels pass the cut but only the first five become tags. "Web Page" also shows that a
    // tag keeps its capitals and its blank.
    for (int i = 0; i < 20; ++i)
        labels.push_back({i == 0 ? "Web Page" : "label" + std::to_string(i), 0.5f});
    const auto r = classifyWith({labels, {}, 0});
    EXPECT_EQ(r.tags, (std::vector<std::string>{"Web Page", "label1", "label2", "label3", "label4"}));
    EXPECT_EQ(r.provider, "Lokale Bildanalyse");
}

TEST(OnDeviceProvider, CountsTextAsJoinedCharacters) {
    // The label alone scores 0.25, so a confidence of 0.7 can only come from the amount of text.
    const std::vector<Label> doc{{"document", 0.25f}};
    // Two regions of 20 and 20 characters joined by a blank make 41.
    const std::string twenty(20, 'a');
    EXPECT_NEAR(classifyWith({doc, {twenty, twenty}, 0}).confidence, 0.7, 1e-9);
    // 20 + 1 + 19 = 40 characters, one fewer than above, and the confidence stays at 0.25. The
    // text therefore has to be longer than 40.
    EXPECT_NEAR(classifyWith({doc, {twenty, twenty.substr(1)}, 0}).confidence, 0.25, 1e-6);
    // A decomposed accent counts once.
    std::string accented;
    // Each round adds three bytes, a plain e and a two-byte combining accent, which must count as
    // one character. That makes 41 characters in 123 bytes.
    for (int i = 0; i < 41; ++i)
        accented += "e\xCC\x81";
    EXPECT_NEAR(classifyWith({doc, {accented}, 0}).confidence, 0.7, 1e-9);
    // Cutting three bytes removes exactly one accented letter and leaves 40. Counting bytes (120)
    // or code points (80) would still be over the limit and give 0.7.
    EXPECT_NEAR(classifyWith({doc, {accented.substr(3)}, 0}).confidence, 0.25, 1e-6);
}

TEST(OnDeviceProvider, FacesTurnOtherAndDocumentsIntoPeople) {
    // One face moves the document to people and lifts its 0.25 to 0.6, while the tags still list
    // the label as it was observed.
    auto r = classifyWith({{{"document", 0.25f}}, {}, 1});
    EXPECT_EQ(r.category, ImageCategory::people);
    EXPECT_NEAR(r.confidence, 0.6, 1e-9);
    EXPECT_EQ(r.tags, std::vector<std::string>{"document"});

    // Without any label the category would be other, and the faces alone are enough to make it
    // people.
    r = classifyWith({{}, {}, 2});
    EXPECT_EQ(r.category, ImageCategory::people);
    EXPECT_NEAR(r.confidence, 0.6, 1e-9);

    // A higher score is kept.
    r = classifyWith({{{"document", 0.95f}}, {}, 1});
    EXPECT_EQ(r.category, ImageCategory::people);
    EXPECT_NEAR(r.confidence, 0.95, 1e-6);

    // Faces do not override a landscape. The confidence stays at 0.45, so the 0.6 given to people
    // is not applied here.
    r = classifyWith({{{"sky", 0.5f}}, {}, 3});
    EXPECT_EQ(r.category, ImageCategory::landscape);
    EXPECT_NEAR(r.confidence, 0.45, 1e-6);
}

TEST(OnDeviceProvider, NameConnectionLineAndFailure) {
    // This analyzer throws on every analysis, so the name, the local flag and the connection line
    // must all work without one.
    OnDeviceProvider provider(std::make_shared<FailingAnalyzer>());
    EXPECT_EQ(provider.displayName(), "Lokale Bildanalyse");
    EXPECT_TRUE(provider.isLocal());
    EXPECT_EQ(provider.testConnection({}), "Lokale Bildanalyse ist verfügbar (offline).");
    try {
        provider.classify(std::vector<std::uint8_t>{0}, {}, {});
        // Reached only if classify returns normally. FAIL then ends the test, so a missing error
        // cannot pass unnoticed.
        FAIL() << "no error";
    } catch (const IntelligenceError& e) {
        EXPECT_EQ(e.kind(), IntelligenceError::Kind::invalidResponse);
        EXPECT_STREQ(e.what(), "Antwort nicht lesbar: kaputt");
    }
}

TEST(OnDeviceProvider, ConnectionTestNamesTheMissingData) {
    // Test folders hold links to the installed files, or nothing, or junk.
    const OnDevice::DataLocations installed = OnDevice::installedDataLocations();
    test::TempDir dir;
    // create_symlink does not make parent folders, so this one has to exist first.
    std::filesystem::create_directories(dir.path() / "only-eng");
    std::filesystem::create_symlink(installed.tessdata / "eng.traineddata",
                                    dir.path() / "only-eng/eng.traineddata");
    // Both junk files exist and are not empty, yet the last case expects both to be reported. A
    // check for mere existence would let them pass.
    test::writeFile(dir / "junk/cascade.xml", "<opencv_storage></opencv_storage>");
    test::writeFile(dir / "junk/deu.traineddata", std::string(4096, 'x'));
    // The link to the real English data is the one usable entry in the junk folder, so the last
    // case must not list it.
    std::filesystem::create_symlink(installed.tessdata / "eng.traineddata",
                                    dir.path() / "junk/eng.traineddata");

    const std::string cascadeGone = dir / "none/lbpcascade_frontalface_improved.xml";
    // One sentence: the error's own words, then what the analysis is missing.
    const std::string prefix = "Modell nicht verf\xC3\xBCgbar: der lokalen Bildanalyse fehlen ";
    const std::string deu = " (" + (dir / "only-eng/deu.traineddata") + ")";
    struct Case {
        OnDevice::DataLocations data;
        std::string line; // empty: available
    };
    // The missing parts are named in a fixed order: face data, then deu, then eng. The last two
    // are joined by "und" and earlier ones by a comma, as the case with all three missing shows.
    const std::vector<Case> cases = {
        {installed, ""},
        {{cascadeGone, installed.tessdata},
         prefix + "die Daten der Gesichtserkennung (" + cascadeGone + ")."},
        {{installed.faceCascade, dir / "only-eng"}, prefix + "die Tesseract-Sprachdaten deu" + deu + "."},
        {{cascadeGone, dir / "none"},
         prefix + "die Daten der Gesichtserkennung (" + cascadeGone + "), die Tesseract-Sprachdaten deu (" +
             (dir / "none/deu.traineddata") + ") und die Tesseract-Sprachdaten eng (" +
             (dir / "none/eng.traineddata") + ")."},
        {{dir / "junk/cascade.xml", dir / "junk"},
         prefix + "die Daten der Gesichtserkennung (" + (dir / "junk/cascade.xml") +
             ") und die Tesseract-Sprachdaten deu (" + (dir / "junk/deu.traineddata") + ")."},
    };
    for (const Case& c : cases) {
        const OnDeviceProvider provider(std::make_shared<FailingAnalyzer>(), c.data);
        try {
            EXPECT_EQ(provider.testConnection({}), "Lokale Bildanalyse ist verf\xC3\xBCgbar (offline).");
            // Getting here means that nothing was thrown, which is right only for the case with an
            // empty line. An unexpected error for the installed data fails in the handler instead,
            // because its text is not empty.
            EXPECT_EQ(c.line, "") << c.data.faceCascade << " " << c.data.tessdata;
        } catch (const IntelligenceError& e) {
            EXPECT_EQ(e.kind(), IntelligenceError::Kind::missingModel);
            EXPECT_EQ(e.what(), c.line);
        }
    }
}

// --- the real analyzer -------------------------------------------------------

std::vector<std::uint8_t> encodeJpeg(const cv::Mat& rgb) {
    // The channels are copied in the order they have, so the pictures passed in must be RGB and
    // not OpenCV's usual BGR. Alpha is set to opaque.
    Picture picture{rgb.cols, rgb.rows, {}};
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
            picture.rgba.insert(picture.rgba.end(), {p[0], p[1], p[2], 255});
        }
    return ImageDecoder::jpegData(picture, 0.85).value();
}

// The engine's raster of an OpenCV picture (grey or RGB).
Raster rasterOf(const cv::Mat& mat) {
    // A Mat with gaps between its rows is cloned into a packed one first. Otherwise the range from
    // datastart to dataend would hold more bytes than width x height x channels.
    const cv::Mat pixels = mat.isContinuous() ? mat : mat.clone();
    return Raster{pixels.cols, pixels.rows, pixels.channels(),
                  std::vector<std::uint8_t>(pixels.datastart, pixels.dataend)};
}

cv::Mat textPage(int width, int height) {
    cv::Mat page(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    const char* lines[] = {"Rechnung Nummer 2024", "Datum 10 Juni 2024", "Menge Artikel Preis",
                           "Zwei Kaffee 7 Euro",   "Summe 7 Euro",       "Vielen Dank"};
    // Baselines run from 60 in steps of 55, so the sixth line sits at 335 and fits on both the 640
    // and the 480 pixel high page.
    int y = 60;
    for (const char* line : lines) {
        cv::putText(page, line, cv::Point(30, y), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0, 0, 0), 2,
                    cv::LINE_AA);
        y += 55;
    }
    return page;
}

AIClassification classifyReal(const cv::Mat& rgb, bool camera = false) {
    // Built on the first call and then shared by all tests of this process that go through this
    // helper.
    static const auto provider = makeOnDeviceProvider();
    return provider->classify(encodeJpeg(rgb), {rgb.cols, rgb.rows, camera}, {});
}

TEST(OnDeviceAnalyzer, ATextPageIsADocumentOrAScreenshotByItsShape) {
    // Portrait page (about A4): not a screen, much text.
    const auto page = classifyReal(textPage(452, 640));
    EXPECT_EQ(page.category, ImageCategory::documents) << page.category.rawValue();
    EXPECT_GE(page.confidence, 0.7);
    // The same text on a 4:3 picture without camera data reads as a screenshot.
    const auto screen = classifyReal(textPage(640, 480));
    EXPECT_EQ(screen.category, ImageCategory::screenshots) << screen.category.rawValue();
    EXPECT_NEAR(screen.confidence, 0.82, 1e-9);
}

TEST(OnDeviceAnalyzer, BlankPicturesAreOtherAtAnySize) {
    // The single pixel and the two-row strip are there because such sizes must give a normal
    // answer and not an error.
    for (const cv::Size size : {cv::Size(320, 240), cv::Size(1, 1), cv::Size(640, 2)}) {
        const auto r = classifyReal(cv::Mat(size, CV_8UC3, cv::Scalar(128, 128, 128)));
        EXPECT_EQ(r.category, ImageCategory::other) << size;
        EXPECT_EQ(r.confidence, 0.2);
        EXPECT_TRUE(r.tags.empty());
    }
}

TEST(OnDeviceAnalyzer, SkyOverGreenIsALandscape) {
    cv::Mat picture(320, 480, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            // A fixed ripple stands in for the texture of a photo.
            const int ripple = static_cast<int>(12 * std::sin(x * 0.7) * std::cos(y * 0.9));
            // Plain ints, so the ripple of at most 12 either way can be added before the values
            // are narrowed to bytes. The sky brightens downwards: y / 4 adds 0 at the top and 39
            // at row 159.
            const cv::Vec3i sky{70 + y / 4, 130 + y / 4, 230};
            const cv::Vec3i grass{60, 150, 50};
            const cv::Vec3i c = y < picture.rows / 2 ? sky : grass;
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(c[0] + ripple), cv::saturate_cast<uchar>(c[1] + ripple),
                          cv::saturate_cast<uchar>(c[2] + ripple));
        }
    }
    const auto r = classifyReal(picture, true);
    EXPECT_EQ(r.category, ImageCategory::landscape) << r.category.rawValue();
    ASSERT_FALSE(r.tags.empty());
}

TEST(OnDeviceAnalyzer, AFaceMakesAPictureOfPeople) {
    const Picture face = test::drawnFace();
    static const auto provider = makeOnDeviceProvider();
    const auto r =
        provider->classify(ImageDecoder::jpegData(face, 0.85).value(), {face.width, face.height, true}, {});
    EXPECT_EQ(r.category, ImageCategory::people) << r.category.rawValue();

    // The detector itself: one face here, none on a blank frame or an empty picture.
    cv::Mat grey(face.height, face.width, CV_8UC1);
    // Takes the first of every four bytes, the red one, as the grey value. The flat index works
    // because a newly allocated Mat has no gaps between rows.
    for (int i = 0; i < face.width * face.height; ++i)
        grey.data[i] = face.rgba[4 * static_cast<std::size_t>(i)];
    EXPECT_EQ(OnDevice::detail::detectFaces(rasterOf(grey)).size(), 1u);
    EXPECT_TRUE(OnDevice::detail::detectFaces(rasterOf(cv::Mat(240, 320, CV_8UC1, cv::Scalar(90)))).empty());
    EXPECT_TRUE(OnDevice::detail::detectFaces(rasterOf(cv::Mat())).empty());
}

TEST(OnDeviceAnalyzer, UndecodableBytesFailAsInvalidResponse) {
    const auto provider = makeOnDeviceProvider();
    const std::vector<std::uint8_t> junk{0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34};
    // A damaged file and an empty one must fail in the same way.
    for (const auto& bytes : {junk, std::vector<std::uint8_t>{}}) {
        try {
            provider->classify(bytes, {100, 100, false}, {});
            FAIL() << "no error";
        } catch (const IntelligenceError& e) {
            EXPECT_EQ(e.kind(), IntelligenceError::Kind::invalidResponse);
            // rfind with position 0 checks only that the message starts with this prefix. The rest
            // of the text is left open and printed on failure.
            EXPECT_EQ(std::string(e.what()).rfind("Antwort nicht lesbar: ", 0), 0u) << e.what();
        }
    }
}

TEST(OnDeviceAnalyzer, AFilterThatCannotRunFailsTheAnalysisWithItsText) {
    // A 4 x 4 picture with 3 channels needs 48 bytes, but this one holds 3.
    const Raster shortRgb{4, 4, 3, {1, 2, 3}};
    try {
        OnDevice::detail::sceneLabels(shortRgb, {});
        FAIL() << "no error";
    } catch (const IntelligenceError& e) {
        EXPECT_EQ(e.kind(), IntelligenceError::Kind::invalidResponse);
        EXPECT_STREQ(e.what(),
                     "Antwort nicht lesbar: Die Bildanalyse ist fehlgeschlagen: inconsistent raster");
    }
}

// The start of a progressive JPEG: quantisation table, frame header, one DC
// table and the first scan, then a few hundred bytes of scan data. Decoders
// reserve every coefficient of the claimed size before they read the data.
std::vector<std::uint8_t> progressiveHeader(int width, int height, std::uint8_t lumaSampling) {
    // Split a size into its high and low byte: 10000 is 0x2710 and becomes 0x27 and 0x10. Sizes
    // above 65535 would lose their upper bits.
    const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
    const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    std::vector<std::uint8_t> b{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    // These 64 bytes complete the segment length given above: 0x43 is 67, made of two length
    // bytes, one more byte and the 64 values.
    b.insert(b.end(), 64, 1);
    // Height comes before width in the frame header, the reverse of the parameter order.
    b.insert(b.end(), {0xFF, 0xC2, 0x00, 0x11, 0x08, hi(height), lo(height), hi(width), lo(width), 0x03, 0x01,
                       lumaSampling, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00});
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00});
    b.insert(b.end(), 400, 0x00);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

TEST(OnDeviceAnalyzer, APreviewClaimingAHugePictureIsRefusedBeforeDecoding) {
    // 10000 x 10000 would hold 300 MiB (4:2:0) or 600 MiB (4:4:4) of coefficients.
    const auto provider = makeOnDeviceProvider();
    // The chroma parts are fixed at 0x11, so 0x11 for luma means full chroma resolution and 0x22
    // means chroma halved in both directions.
    for (const std::uint8_t sampling : {std::uint8_t{0x11}, std::uint8_t{0x22}}) {
        try {
            const auto r =
                provider->classify(progressiveHeader(10000, 10000, sampling), {10000, 10000, false}, {});
            // ADD_FAILURE does not leave the test, so the second sampling is still tried. The cast
            // to int prints the sampling as a number instead of a character.
            ADD_FAILURE() << "decoded as " << r.category.rawValue() << ", sampling " << int(sampling);
        } catch (const IntelligenceError& e) {
            EXPECT_EQ(e.kind(), IntelligenceError::Kind::invalidResponse);
            EXPECT_STREQ(
                e.what(),
                "Antwort nicht lesbar: Die Vorschau ist zu gro\xC3\x9F (10000 \xC3\x97 10000 Pixel).");
        }
    }
}

} // namespace
} // namespace kestrava
