// The image formats and categories by their fixed texts, the file-type tests, and the display formats.
#include "kit/base/Format.hpp"
#include "kit/records/ImageTypes.hpp"
#include "kit/records/ScanModels.hpp"
#include "kit/records/ScanOptions.hpp"

#include <clocale>
#include <gtest/gtest.h>
#include <limits>

using namespace kestrava;

// Checks the fixed texts and numbers of the image formats, categories and other small
// enumerations, the sorting of paths into images and sidecars, and the display texts that Format
// builds. Stored names and type identifiers must match exactly, while file extensions match in any
// case. One typed suite runs the same round trip over every type listed in Enumerations. Only the
// locale test changes process-wide state, and it restores it at its end.
TEST(ImageFormat, FromFileExtension) {
    struct Row {
        const char* ext;
        // Empty for an extension no format claims. That includes xmp, which marks a sidecar and
        // not a picture.
        std::optional<ImageFormat> f;
    };
    for (const Row& r :
         {Row{"JPG", ImageFormat::jpeg}, Row{"Jpeg", ImageFormat::jpeg}, Row{"JFIF", ImageFormat::jpeg},
          Row{"jpe", ImageFormat::jpeg}, Row{"HIF", ImageFormat::heic}, Row{"heif", ImageFormat::heic},
          Row{"DNG", ImageFormat::raw}, Row{"3FR", ImageFormat::raw}, Row{"tif", ImageFormat::tiff},
          Row{"webp", ImageFormat::webp}, Row{"PNG", ImageFormat::png}, Row{"gif", std::nullopt},
          Row{"xmp", std::nullopt}, Row{"", std::nullopt}})
        EXPECT_EQ(ImageFormat::fromFileExtension(r.ext), r.f) << r.ext;
    EXPECT_EQ(ImageFormat::rawExtensions().size(), 27u);
}

TEST(ImageFormat, FromUTIAndConstants) {
    EXPECT_EQ(ImageFormat::fromUTI("com.canon.cr3-raw-image"), ImageFormat::raw);
    EXPECT_EQ(ImageFormat::fromUTI("public.heif"), ImageFormat::heic);
    // Identifiers are compared with their case, unlike extensions, where JPG and Jpeg both work.
    EXPECT_FALSE(ImageFormat::fromUTI("PUBLIC.JPEG").has_value());
    EXPECT_EQ(ImageFormat(ImageFormat::jpeg).title(), "JPG");
    EXPECT_EQ(ImageFormat(ImageFormat::raw).priority(), 20);
    EXPECT_EQ(ImageFormat(ImageFormat::heic).typicalBytesPerPixel(), 0.10);
    EXPECT_FALSE(ImageFormat::fromRawValue("JPEG").has_value());
}

TEST(SupportedFiles, Tests) {
    // The last extension decides, so a sidecar named after the full picture name is still a
    // sidecar.
    EXPECT_TRUE(SupportedFiles::isSidecar("/a/IMG_1.JPG.XMP"));
    EXPECT_FALSE(SupportedFiles::isSidecar("/a/IMG_1.JPG"));
    EXPECT_TRUE(SupportedFiles::isImage("/a/x.CR2", ImageFormatSet{ImageFormat::raw}));
    // A known extension is not enough: its format must also be in the given set.
    EXPECT_FALSE(SupportedFiles::isImage("/a/x.CR2", ImageFormatSet{ImageFormat::jpeg}));
    // Lower case, and only the last extension is removed. IMG_0001.CR2 and IMG_0001.XMP therefore
    // share the base name img_0001.
    EXPECT_EQ(SupportedFiles::sidecarBaseName("/a/Photo.Final.XMP"), "photo.final");
    EXPECT_EQ(SupportedFiles::sidecarBaseName("/a/IMG_0001.CR2"), "img_0001");
}

TEST(ImageCategory, RawValuesAndTitles) {
    // The German display text is not a stored name and must not read back.
    EXPECT_FALSE(ImageCategory::fromRawValue("Personen").has_value());
    EXPECT_EQ(ImageCategory::fromRawValue("people"), ImageCategory::people);
    EXPECT_EQ(ImageCategory(ImageCategory::other).title(), "Sonstiges");
    EXPECT_EQ(ImageCategory(ImageCategory::vehicles).sortIndex(), 7);
    EXPECT_EQ(ImageCategory::allCases().size(), 9u);
}

// Every small enumeration follows one pattern: its cases in the order of
// their values, each read back from its stored name and from nothing else.
template <class Case> class EnumerationStruct : public ::testing::Test {};
using Enumerations =
    ::testing::Types<ImageFormat, ImageCategory, TransferMode, AIProviderKind, ScanNote, ScanProgress::Phase>;
// Runs each TYPED_TEST below once per listed type, so a new enumeration is covered by adding it to
// the list.
TYPED_TEST_SUITE(EnumerationStruct, Enumerations);

TYPED_TEST(EnumerationStruct, CasesInValueOrderReadBackByTheirStoredName) {
    const auto& all = TypeParam::allCases();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The value equals the position in allCases, so it can serve directly as an array index.
        EXPECT_EQ(static_cast<std::size_t>(all[i].value), i);
        EXPECT_EQ(TypeParam::fromRawValue(all[i].rawValue()), all[i]) << all[i].rawValue();
        EXPECT_FALSE(all[i].title().empty());
        // A trailing space must be refused, which rules out trimming and prefix matches.
        EXPECT_FALSE(TypeParam::fromRawValue(std::string(all[i].rawValue()) + " "));
    }
    EXPECT_FALSE(TypeParam::fromRawValue(""));
}

TEST(Format, Formatters) {
    struct Row {
        std::string got, want;
    };
    // Not a number stays visible as text for megapixels, while exposure treats it like zero and
    // negative times and shows 1/10000 s.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Megapixels show more decimals the smaller they are. Durations pick their unit before
    // rounding, so 59.6 gives 60 s and not 1 min; from an hour on the seconds are dropped. Short
    // exposures round the reciprocal: 1 / 0.3 is 3.33 and 1 / 0.4 is 2.5, and both become 1/3 s.
    for (const Row& r : std::vector<Row>{{Format::megapixels(24.2), "24 MP"},
                                         {Format::megapixels(3.46), "3.5 MP"},
                                         {Format::megapixels(0.3), "0.30 MP"},
                                         {Format::megapixels(nan), "nan MP"},
                                         {Format::duration(0.4), "< 1 s"},
                                         {Format::duration(-3), "< 1 s"},
                                         {Format::duration(59.6), "60 s"},
                                         {Format::duration(125), "2 min 5 s"},
                                         {Format::duration(3725), "1 h 02 min"},
                                         {Format::exposure(2), "2.0 s"},
                                         {Format::exposure(0.004), "1/250 s"},
                                         {Format::exposure(0.3), "1/3 s"},
                                         {Format::exposure(0.4), "1/3 s"},
                                         {Format::exposure(0), "1/10000 s"},
                                         {Format::exposure(-1), "1/10000 s"},
                                         {Format::exposure(nan), "1/10000 s"},
                                         {Format::percent(92), "92.0 %"},
                                         {Format::bytesPerPixel(0.2249), "0.22 B/px"},
                                         {Format::distance(12.6), "13 m"}})
        EXPECT_EQ(r.got, r.want);
}

TEST(Format, IndependentOfGermanLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the text behind the pointer.
    std::string saved = old ? old : "C";
    // A failed call leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 locale not generated";
    EXPECT_EQ(Format::percent(92), "92.0 %");
    EXPECT_EQ(Format::megapixels(3.46), "3.5 MP");
    EXPECT_EQ(Format::exposure(2), "2.0 s");
    // Byte sizes use the decimal comma under any locale, the other formatters a point.
    EXPECT_EQ(Format::bytes(1'500'000), "1,5 MB");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Format, Bytes) {
    struct Row {
        std::int64_t n;
        const char* want;
    };
    // Units step by 1000, with no decimals for KB, one for MB and two for GB, and trailing zeros
    // are dropped. A value that rounds up to 1000 moves to the next unit: 999,499 is 999 KB but
    // 999,500 is 1 MB. Anything from 1 byte up shows at least 1 KB, and TB is the last unit, so
    // larger values get a thousands point.
    for (const Row& r : {Row{0, "0 KB"}, Row{1, "1 KB"}, Row{999, "1 KB"}, Row{12'345, "12 KB"},
                         Row{1'500'000, "1,5 MB"}, Row{2'000'000, "2 MB"}, Row{1'234'567'890, "1,23 GB"},
                         Row{3'000'000'000'000, "3 TB"}, Row{999'499, "999 KB"}, Row{999'500, "1 MB"},
                         Row{999'949'999, "999,9 MB"}, Row{999'950'000, "1 GB"}, Row{999'995'000'000, "1 TB"},
                         Row{-1'500'000, "-1,5 MB"}, Row{1'234'567'000'000'000, "1.234,57 TB"}})
        EXPECT_EQ(Format::bytes(r.n), r.want) << r.n;
}
