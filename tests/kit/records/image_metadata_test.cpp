// The metadata record's derived values, the EXIF date parser under a fixed
// time zone, and the reader on files generated in the test.
#include "kit/records/ImageMetadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "support/ImageFixtures.hpp"
#include "support/OpeningSpy.hpp"
#include "support/TempDir.hpp"

namespace kestrava {
namespace {

using std::chrono::seconds;
using test::TempDir;

// Follows image data from EXIF texts and file attributes into an ImageMetadata record, and checks
// the values derived from that record. EXIF dates name no time zone, so this fixture sets the
// process to Europe/Berlin before each of its tests and puts the old zone back afterwards.
// Expected instants come from utc, which does not depend on that setting. The file tests write
// their pictures into a TempDir, add EXIF data where needed, and then read them back. The plain
// ImageMetadataTest cases use no local time and run without the fixture.
class ImageMetadataReaderTest : public ::testing::Test {
  protected:
    // tzset makes the C library take in the changed TZ. The environment belongs to the whole
    // process, so no other thread may be using local time meanwhile.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // Copied into a string because the pointer from getenv may no longer be valid after
        // setenv.
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    // A TZ that was unset is removed again rather than set to an empty text, which the C library
    // does not treat as unset.
    void TearDown() override {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // Empty when TZ was not set before the test, which differs from being set to an empty text.
    std::optional<std::string> m_old;
};

// timegm reads the fields as UTC whatever TZ says, so expected values do not pass through the
// local-time conversion under test. The month is given as 1 to 12, while tm counts from 0 and its
// years from 1900.
Date utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return std::chrono::system_clock::from_time_t(::timegm(&t));
}

TEST_F(ImageMetadataReaderTest, ParseExifDateAcceptsTheExifShapeAsLocalTime) {
    struct Case {
        const char* text;
        Date expected;
    };
    // Berlin is two hours ahead of UTC in summer and one in winter: 18:30 becomes 16:30 in July
    // and 17:30 in January. Seconds are optional, and unreadable ones such as 5x or 05.25 count as
    // 0 without losing the date. A leap second is held at 59, so 23:59:60 gives 22:59:59 UTC.
    const Case cases[] = {
        {"2023:07:14 18:30:05", utc(2023, 7, 14, 16, 30, 5)},
        {"2023:07:14 18:30", utc(2023, 7, 14, 16, 30, 0)},
        {"2023:07:14 18:30:5x", utc(2023, 7, 14, 16, 30, 0)},
        {"2023:07:14 18:30:05.25", utc(2023, 7, 14, 16, 30, 0)},
        {"  2023:07:14   18:30:05 ", utc(2023, 7, 14, 16, 30, 5)},
        {"2023::07:14 18:30", utc(2023, 7, 14, 16, 30, 0)},
        {"+2023:07:14 +18:30:00", utc(2023, 7, 14, 16, 30, 0)},
        {"2023:07:14 18:30:00 +02:00", utc(2023, 7, 14, 16, 30, 0)},
        {"2023:01:14 18:30:00", utc(2023, 1, 14, 17, 30, 0)},
        {"2024:02:29 12:00:00", utc(2024, 2, 29, 11, 0, 0)},
        {"2016:12:31 23:59:60", utc(2016, 12, 31, 22, 59, 59)},
        // 02:30 does not exist on this day in Berlin: it moves forward to 03:30 summer time.
        {"2023:03:26 02:30:00", utc(2023, 3, 26, 1, 30, 0)},
        {"2262:04:10 12:00:00", utc(2262, 4, 10, 10, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = ImageMetadataReader::parseExifDate(c.text);
        // Checked with ASSERT because the next line dereferences the optional.
        ASSERT_TRUE(date);
        EXPECT_EQ(*date, c.expected);
    }
}

TEST_F(ImageMetadataReaderTest, ParseExifDateRefusesOtherShapesAndImpossibleDates) {
    // Minutes are stricter than seconds: a missing minute or a letter in it refuses the whole
    // text. Second 75 is refused as well, though 60 is accepted. The date type counts nanoseconds
    // in 64 bits and ends on 11 April 2262, hence a refusal for 12 April while the test above
    // accepts 10 April.
    for (const char* text : {"", "   ", "2023:07:14", "2023-07-14 18:30:00", "2023:07:14T18:30:00",
                             "2023:07:14 18", "2023:07:14:01 18:30:00", "2023:07:1a 18:30:00",
                             "+-2023:07:14 18:30", "2023:07:14 18:3O", "99999999999999999999:07:14 18:30:00",
                             // the all-zero camera placeholder and out-of-range components
                             "0000:00:00 00:00:00", "2023:00:14 10:00:00", "2023:13:01 10:00:00",
                             "2023:02:29 10:00:00", "2023:07:00 10:00:00", "2023:07:14 24:00:00",
                             "2023:07:14 12:60:00", "2023:07:14 12:00:75", "2023:07:14 -1:00:00",
                             // years the date type cannot hold
                             "2300:06:01 12:00:00", "2262:04:12 12:00:00", "1600:01:01 00:00:00"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ImageMetadataReader::parseExifDate(text));
    }
}

TEST(ImageMetadataTest, DatesOutsideTheDateTypeAreAbsent) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(dateFromUnixTime(0), Date{});
    EXPECT_EQ(dateFromUnixTime(1'689'352'205, 5), Date{seconds{1'689'352'205} + nanoseconds{5}});
    // The largest count is 2^63 - 1 nanoseconds, which is 9,223,372,036 s and 854,775,807 ns. One
    // nanosecond more, two lines below, must give no date instead of wrapping round.
    EXPECT_EQ(dateFromUnixTime(9'223'372'036, 854'775'807), Date::max());
    // The nanoseconds count forward even from negative seconds: -9,223,372,037 s plus 0.145224192
    // s is -9,223,372,036.854775808 s, the earliest value.
    EXPECT_EQ(dateFromUnixTime(-9'223'372'037, 145'224'192), Date::min());
    EXPECT_FALSE(dateFromUnixTime(9'223'372'036, 854'775'808));
    EXPECT_FALSE(dateFromUnixTime(-9'223'372'037, 145'224'191));
    EXPECT_FALSE(dateFromUnixTime(10'413'835'200)); // 2300-01-01
    // The second argument must stay within 0 to 999,999,999. A full second is not carried over,
    // although the sum would fit.
    EXPECT_FALSE(dateFromUnixTime(0, 1'000'000'000));
    EXPECT_FALSE(dateFromUnixTime(0, -1));
}

TEST(ImageMetadataTest, DerivedValues) {
    ImageMetadata full;
    full.pixelWidth = 6000;
    full.pixelHeight = 4000;
    full.fileSize = 12'000'000;
    full.captureDate = utc(2023, 7, 14, 16, 30, 5);
    full.cameraMake = "Canon";
    full.cameraModel = "EOS R5";
    full.lensModel = "RF 24-70";
    full.iso = 100;
    full.fNumber = 2.8;
    full.exposureTime = 0.004;
    EXPECT_EQ(full.exifCompleteness(), 1.0);
    // 6000 x 4000 is 24,000,000 pixels, so 24 megapixels, and 12,000,000 bytes over them give 0.5
    // bytes per pixel.
    EXPECT_DOUBLE_EQ(full.megapixels(), 24.0);
    EXPECT_DOUBLE_EQ(full.bytesPerPixel(), 0.5);

    ImageMetadata dateOnly;
    dateOnly.captureDate = full.captureDate;
    // The date alone is worth 0.4, make and model together 0.3. That leaves 0.3 for lens, ISO,
    // aperture and exposure time together, as the full record reaches 1.0.
    EXPECT_EQ(dateOnly.exifCompleteness(), 0.4);
    ImageMetadata camera;
    camera.cameraMake = "Canon";
    camera.cameraModel = "EOS R5";
    EXPECT_EQ(camera.exifCompleteness(), 0.3);
    EXPECT_TRUE(camera.hasCamera());
    ImageMetadata emptyMake;
    // An empty make counts as no make, both for the score and for hasCamera.
    emptyMake.cameraMake = "";
    EXPECT_EQ(emptyMake.exifCompleteness(), 0.0);
    EXPECT_FALSE(emptyMake.hasCamera());

    // With no pixels the result is 0 instead of a division by zero.
    EXPECT_EQ(ImageMetadata{}.bytesPerPixel(), 0.0);
    EXPECT_EQ(ImageMetadata{}.sortDate(), Date{});
    // The capture date goes before the creation date, and that before the modification date. Each
    // date added here is older than the last, so picking the newest would fail.
    ImageMetadata dated;
    dated.modificationDate = utc(2020, 1, 1, 0, 0, 0);
    EXPECT_EQ(dated.sortDate(), *dated.modificationDate);
    dated.creationDate = utc(2019, 1, 1, 0, 0, 0);
    EXPECT_EQ(dated.sortDate(), *dated.creationDate);
    dated.captureDate = utc(2018, 1, 1, 0, 0, 0);
    EXPECT_EQ(dated.sortDate(), *dated.captureDate);
    EXPECT_TRUE(dated.hasCaptureDate());

    ImageMetadata other = full;
    EXPECT_EQ(other, full);
    EXPECT_EQ(std::hash<ImageMetadata>{}(other), std::hash<ImageMetadata>{}(full));
    other.orientation = 6;
    EXPECT_NE(other, full);
    // Unequal records may share a hash in general. This line checks that orientation takes part in
    // the hash.
    EXPECT_NE(std::hash<ImageMetadata>{}(other), std::hash<ImageMetadata>{}(full));
}

struct Expected {
    std::string name;
    ImageFormat format;
    // The size as stored, before orientation is applied: a.jpg has orientation 6 and still reads
    // as 64 x 48.
    std::int64_t width, height;
    // Empty braces in a row mean that the reader must leave the value absent, not set it to an
    // empty text.
    std::optional<std::string> make, model, lens;
    std::optional<std::int64_t> iso;
    std::optional<double> fNumber, exposure;
    // 1 is also what the reader reports when the file names no orientation.
    std::int64_t orientation;
    double completeness;
};

TEST_F(ImageMetadataReaderTest, ReadsEachFormat) {
    TempDir dir;
    Picture picture = test::quadrantPicture(64, 48);
    test::writeJpeg(dir / "a.jpg", picture);
    // The texts carry stray blanks and a line break that the reader must trim. Of the two ISO
    // values the first counts, and the fractions become decimals: 28/10 is 2.8 and 1/250 is 0.004.
    // setExif edits an existing file, so the picture is written first.
    test::setExif(dir / "a.jpg", {{"Exif.Image.Make", "Canon\n"},
                                  {"Exif.Image.Model", "  EOS R5 "},
                                  {"Exif.Photo.LensModel", "RF 24-70"},
                                  {"Exif.Photo.ISOSpeedRatings", "100 200"},
                                  {"Exif.Photo.FNumber", "28/10"},
                                  {"Exif.Photo.ExposureTime", "1/250"},
                                  {"Exif.Image.Orientation", "6"},
                                  {"Exif.Photo.DateTimeOriginal", "2023:07:14 18:30:05"}});
    test::writePng(dir / "b.png", picture);
    test::writeTiff(dir / "c.tiff", picture, 3);
    test::setExif(dir / "c.tiff", {{"Exif.Image.Make", "Nikon"}, {"Exif.Image.Model", "Z 8"}});
    test::writeWebp(dir / "d.webp", picture);
    test::writeDng(dir / "e.DNG", 64, 48, {{"Make", "Kestrava"}, {"Model", "Testkamera"}});
    std::vector<Expected> cases = {
        {"a.jpg", ImageFormat::jpeg, 64, 48, "Canon", "EOS R5", "RF 24-70", 100, 2.8, 0.004, 6, 1.0},
        {"b.png", ImageFormat::png, 64, 48, {}, {}, {}, {}, {}, {}, 1, 0.0},
        {"c.tiff", ImageFormat::tiff, 64, 48, "Nikon", "Z 8", {}, {}, {}, {}, 3, 0.3},
        {"d.webp", ImageFormat::webp, 64, 48, {}, {}, {}, {}, {}, {}, 1, 0.0},
        {"e.DNG", ImageFormat::raw, 64, 48, "Kestrava", "Testkamera", {}, {}, {}, {}, 1, 0.3},
    };
    // The HEIC row joins the table only when writeHeic reports success, so the other formats are
    // still checked without it.
    if (test::writeHeic(dir / "f.heic", test::storedForOrientation(test::quadrantPicture(64, 96), 6), 6))
        cases.push_back({"f.heic", ImageFormat::heic, 96, 64, {}, {}, {}, {}, {}, {}, 1, 0.0});
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.name);
        auto m = ImageMetadataReader::read(dir / e.name);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->format, e.format);
        EXPECT_EQ(m->pixelWidth, e.width);
        EXPECT_EQ(m->pixelHeight, e.height);
        // The size is taken after the EXIF data was added, since adding it can change the file's
        // length.
        EXPECT_EQ(m->fileSize, static_cast<std::int64_t>(std::filesystem::file_size(dir / e.name)));
        EXPECT_EQ(m->cameraMake, e.make);
        EXPECT_EQ(m->cameraModel, e.model);
        EXPECT_EQ(m->lensModel, e.lens);
        EXPECT_EQ(m->iso, e.iso);
        EXPECT_EQ(m->fNumber, e.fNumber);
        EXPECT_EQ(m->exposureTime, e.exposure);
        EXPECT_EQ(m->orientation, e.orientation);
        EXPECT_EQ(m->exifCompleteness(), e.completeness);
        struct stat st {};
        ASSERT_EQ(::stat((dir / e.name).c_str(), &st), 0);
        ASSERT_TRUE(m->modificationDate);
        // The record may hold fractions of a second while st_mtime holds whole seconds, so the
        // fraction is cut off before comparing.
        EXPECT_EQ(std::chrono::duration_cast<seconds>(m->modificationDate->time_since_epoch()).count(),
                  st.st_mtime);
    }
    EXPECT_EQ(ImageMetadataReader::read(dir / "a.jpg")->captureDate, utc(2023, 7, 14, 16, 30, 5));
}

TEST_F(ImageMetadataReaderTest, ReaderTextsDatesAndRefusals) {
    TempDir dir;
    Picture picture = test::quadrantPicture(32, 24);
    test::writeJpeg(dir / "blank.jpg", picture);
    // A make of blanks alone counts as absent. The model is built with an explicit length of 8 so
    // that its four padding zeros reach the file; the reader must drop them.
    test::setExif(dir / "blank.jpg", {{"Exif.Image.Make", "   "},
                                      {"Exif.Image.Model", std::string("D850\0\0\0\0", 8)},
                                      {"Exif.Photo.DateTimeOriginal", "kein Datum"},
                                      {"Exif.Photo.DateTimeDigitized", "2023:07:15 08:00:00"}});
    auto blank = ImageMetadataReader::read(dir / "blank.jpg");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->cameraMake);
    EXPECT_EQ(blank->cameraModel, "D850");
    // The original date is no date, so the digitized one is used: 08:00 in Berlin in July is 06:00
    // UTC.
    EXPECT_EQ(blank->captureDate, utc(2023, 7, 15, 6, 0, 0));
    // Size and dates through a link describe the file whose pixels were read.
    std::filesystem::create_symlink(dir / "blank.jpg", dir / "link.jpg");
    auto linked = ImageMetadataReader::read(dir / "link.jpg");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->fileSize, blank->fileSize);
    EXPECT_EQ(linked->modificationDate, blank->modificationDate);

    test::writeJpeg(dir / "placeholder.jpg", picture);
    test::setExif(dir / "placeholder.jpg", {{"Exif.Photo.DateTimeOriginal", "0000:00:00 00:00:00"}});
    auto placeholder = ImageMetadataReader::read(dir / "placeholder.jpg");
    ASSERT_TRUE(placeholder);
    // The file has no second date to fall back on, so the all-zero text must leave the capture
    // date absent and add nothing to the score.
    EXPECT_FALSE(placeholder->captureDate);
    EXPECT_EQ(placeholder->exifCompleteness(), 0.0);
    EXPECT_EQ(placeholder->orientation, 1);

    // A capture date and a file time in 2300 do not fit the date type: they
    // are no dates, not dates wrapped into 1715.
    test::writeJpeg(dir / "future.jpg", picture);
    test::setExif(dir / "future.jpg", {{"Exif.Photo.DateTimeOriginal", "2300:06:01 12:00:00"}});
    std::tm year2300{};
    year2300.tm_year = 2300 - 1900;
    year2300.tm_mon = 5;
    year2300.tm_mday = 1;
    // utimensat takes the access time first and the modification time second. The check below
    // therefore compares with times[1].
    const struct timespec times[2] = {{::timegm(&year2300), 0}, {::timegm(&year2300), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "future.jpg").c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "future.jpg").c_str(), &st), 0);
    // A file system that cut the time down to its own limit would leave a valid date in the file,
    // and the expectations below would fail for that reason.
    ASSERT_EQ(st.st_mtime, times[1].tv_sec) << "the file system cannot store a time in 2300";
    auto future = ImageMetadataReader::read(dir / "future.jpg");
    ASSERT_TRUE(future);
    EXPECT_FALSE(future->captureDate);
    EXPECT_FALSE(future->modificationDate);
    // Whether a creation date exists depends on the file system, so both outcomes are accepted.
    // Without one the sort date is the epoch.
    EXPECT_EQ(future->sortDate(), future->creationDate.value_or(Date{}));

    // A readable picture under a name no format claims, an empty file, a
    // folder, and a file whose header gives no size.
    std::filesystem::copy_file(dir / "blank.jpg", dir / "photo.txt");
    test::writeFile(dir / "empty.jpg", "");
    std::filesystem::create_directory(dir / "folder.png");
    test::writeFile(dir / "headless.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, '\0'));
    // missing.jpg is never created. Each of these must come back as an empty result, not as an
    // exception or a half-filled record.
    for (const char* name : {"photo.txt", "empty.jpg", "folder.png", "headless.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ImageMetadataReader::read(dir / name));
    }
}

TEST_F(ImageMetadataReaderTest, TheFileIsOpenedOnceThroughTheGivenFileSystem) {
    TempDir dir;
    test::writeJpeg(dir / "a.jpg", test::quadrantPicture(32, 24));
    test::OpeningSpy fs;
    auto read = ImageMetadataReader::read(dir / "a.jpg", fs);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pixelWidth, 32);
    EXPECT_EQ(read->fileSize, static_cast<std::int64_t>(std::filesystem::file_size(dir / "a.jpg")));
    // The list must hold exactly this one path, so a second open through fs for the size or the
    // EXIF data would fail here.
    EXPECT_EQ(fs.opened, std::vector<std::string>{dir / "a.jpg"});

    // The same file was readable a moment ago, so the empty result comes from the error the spy
    // now reports.
    fs.failure = EIO;
    EXPECT_FALSE(ImageMetadataReader::read(dir / "a.jpg", fs));
}

} // namespace
} // namespace kestrava
