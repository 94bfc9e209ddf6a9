// Fills an image's metadata record from the file system and the image
// properties of its first image, and parses EXIF date texts as local time.
#include "kit/records/ImageMetadata.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <vector>

#include "kit/base/Hash.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/platform/ImageAccess.hpp"

namespace kestrava {
namespace {

// Fallback for types that std::hash knows; dates and optionals have overloads of their own below.
template <typename T> void combine(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

// The presence flag goes in first, so an absent value and a present 0 feed different sequences
// into the seed.
template <typename T> void combine(std::size_t& seed, const std::optional<T>& value) {
    combine(seed, value.has_value());
    if (value)
        combine(seed, *value);
}

void combine(std::size_t& seed, const Date& date) {
    combine(seed, date.time_since_epoch().count());
}

// The optional template is defined before the Date overload and could miss it, falling back to
// std::hash. As a non-template this one is preferred for optional dates and reaches the right
// overload.
void combine(std::size_t& seed, const std::optional<Date>& date) {
    combine(seed, date.has_value());
    if (date)
        combine(seed, *date);
}

// An empty text counts as missing. read() stores no empty camera or lens texts, but a record
// filled in another way may hold them.
bool isPresentText(const std::optional<std::string>& text) {
    return text && !text->empty();
}

std::optional<std::string> trimmedText(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string trimmed = Text::trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// Empty pieces are dropped, so two spaces between date and time do no harm, and an empty text
// gives no pieces. The views point into `text` and are valid only as long as its characters are.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// An optional sign, then ASCII digits only, within the 64-bit range.
// std::from_chars alone refuses a leading plus.
std::optional<std::int64_t> wholeNumber(std::string_view piece) {
    // A copy without the sign, for the digit check only; `piece` keeps a minus for from_chars to
    // read. A second sign, as in "+-5", fails the check.
    std::string_view digits = piece;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (piece.front() == '+')
        piece.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The digits are checked already, so what fails here is a number beyond 64 bits, such as
    // 9223372036854775808.
    if (error != std::errc{} || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table unchecked.
std::int64_t daysInMonth(std::int64_t year, std::int64_t month) {
    constexpr std::int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Out-of-range components are refused instead of rolled over: the camera
// placeholder "0000:00:00 00:00:00" would otherwise become a date in year 0.
// A leap second (60) counts as second 59.
std::optional<Date> localDate(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                              std::int64_t minute, std::int64_t second) {
    // The order matters: the month is checked before daysInMonth uses it as an index. February 29
    // passes for 2024 and 2000 but not for 1900.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4. The checks
    // above keep the casts to int within range.
    local.tm_year = static_cast<int>(year - 1900);
    local.tm_mon = static_cast<int>(month - 1);
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = static_cast<int>(hour);
    local.tm_min = static_cast<int>(minute);
    local.tm_sec = static_cast<int>(std::min<std::int64_t>(second, 59));
    // Let the C library decide daylight-saving time; a time inside a
    // spring-forward gap comes back moved forward by the gap.
    local.tm_isdst = -1;
    // mktime returns -1 on failure, but also for the valid second just before the 1970 epoch. A
    // successful call sets tm_wday to 0 to 6, so a -1 still standing there is the sure sign of
    // failure.
    local.tm_wday = -1;
    std::time_t time = std::mktime(&local);
    if (local.tm_wday == -1)
        return std::nullopt;
    // Years past 2262 or before 1677 do not fit the date type.
    return dateFromUnixTime(time);
}

// An original date that is present but unreadable, such as the all-zero placeholder, does not end
// the search: the digitized date is tried next.
std::optional<Date> captureDate(const ExifProperties& exif) {
    if (exif.dateTimeOriginal) {
        if (auto date = ImageMetadataReader::parseExifDate(*exif.dateTimeOriginal))
            return date;
    }
    if (exif.dateTimeDigitized)
        return ImageMetadataReader::parseExifDate(*exif.dateTimeDigitized);
    return std::nullopt;
}

} // namespace

// The capture date goes before the file's own dates. A record without any date gets the epoch of
// the date type, so sorting needs no case for a missing date.
Date ImageMetadata::sortDate() const {
    if (captureDate)
        return *captureDate;
    if (creationDate)
        return *creationDate;
    if (modificationDate)
        return *modificationDate;
    return Date{};
}

// Both sides become double before the multiplication, so huge dimensions cannot overflow an
// integer. 6000 by 4000 gives 24.0.
double ImageMetadata::megapixels() const {
    return static_cast<double>(pixelWidth) * static_cast<double>(pixelHeight) / 1'000'000.0;
}

double ImageMetadata::bytesPerPixel() const {
    double pixels = static_cast<double>(pixelWidth) * static_cast<double>(pixelHeight);
    // A record without dimensions gives 0 instead of a division by zero.
    if (!(pixels > 0))
        return 0;
    return static_cast<double>(fileSize) / pixels;
}

bool ImageMetadata::hasCaptureDate() const {
    return captureDate.has_value();
}

bool ImageMetadata::hasCamera() const {
    return isPresentText(cameraMake) || isPresentText(cameraModel);
}

// The weights add up to 1.00, with the capture date and both camera texts making 0.70 of it. For
// the numbers presence alone counts, so an ISO of 0 still earns its points. The cap takes off what
// rounding of the sums might add.
double ImageMetadata::exifCompleteness() const {
    double points = 0;
    if (captureDate)
        points += 0.40;
    if (isPresentText(cameraMake))
        points += 0.15;
    if (isPresentText(cameraModel))
        points += 0.15;
    if (isPresentText(lensModel))
        points += 0.10;
    if (iso)
        points += 0.08;
    if (fNumber)
        points += 0.06;
    if (exposureTime)
        points += 0.06;
    return std::min(points, 1.0);
}

// Equal records must hash equally, so a field that equality ignores must not be added here.
// std::hash promises the same result only within one run of the program, so the value is no key
// for stored data.
std::size_t hashValue(const ImageMetadata& m) {
    std::size_t seed = 0;
    combine(seed, m.pixelWidth);
    combine(seed, m.pixelHeight);
    combine(seed, static_cast<int>(m.format.value));
    combine(seed, m.fileSize);
    combine(seed, m.captureDate);
    combine(seed, m.creationDate);
    combine(seed, m.modificationDate);
    combine(seed, m.cameraMake);
    combine(seed, m.cameraModel);
    combine(seed, m.lensModel);
    combine(seed, m.iso);
    combine(seed, m.fNumber);
    combine(seed, m.exposureTime);
    combine(seed, m.orientation);
    return seed;
}

namespace ImageMetadataReader {

std::optional<ImageMetadata> read(const std::filesystem::path& path) {
    return read(path, FileAccess::real());
}

std::optional<ImageMetadata> read(const std::filesystem::path& path, FileAccess::FileSystem& fileSystem) {
    // The format comes from the name alone, and an unknown extension ends the read before the file
    // is opened.
    auto format = ImageFormat::fromFileExtension(Paths::extension(path.string()));
    if (!format)
        return std::nullopt;
    // One open for size, dates and properties: links are followed, and the
    // size and dates describe the very file whose properties are read. Many
    // Linux file systems keep no creation time: it stays absent.
    auto file = fileSystem.openFile(path.string());
    if (!file)
        return std::nullopt;
    auto properties = ImageAccess::properties(*file);
    if (!properties)
        return std::nullopt;
    // A missing width becomes 0 and is refused below together with zero and negative sizes, so a
    // record returned from here has positive dimensions.
    std::int64_t width = properties->pixelWidth.value_or(0);
    if (!properties->pixelHeight)
        return std::nullopt;
    std::int64_t height = *properties->pixelHeight;
    if (width <= 0 || height <= 0)
        return std::nullopt;

    const ExifProperties& exif = properties->exif;
    ImageMetadata metadata;
    metadata.pixelWidth = width;
    metadata.pixelHeight = height;
    metadata.format = *format;
    metadata.fileSize = file->values().fileSize;
    metadata.creationDate = file->values().creationDate;
    metadata.modificationDate = file->values().modificationDate;
    metadata.cameraMake = trimmedText(properties->tiff.make);
    metadata.cameraModel = trimmedText(properties->tiff.model);
    metadata.lensModel = trimmedText(exif.lensModel);
    // The list can be present but empty, and front() on an empty vector is undefined. Of several
    // ratings the first is taken.
    if (exif.isoSpeedRatings && !exif.isoSpeedRatings->empty())
        metadata.iso = exif.isoSpeedRatings->front();
    metadata.fNumber = exif.fNumber;
    metadata.exposureTime = exif.exposureTime;
    // 1 is the EXIF value for an image stored upright, so a missing orientation equals a stated
    // normal one.
    metadata.orientation = properties->orientation.value_or(1);
    metadata.captureDate = captureDate(exif);
    return metadata;
}

// "2024:05:17 14:30:05" splits at the space, then each half at its colons, giving six numbers for
// localDate. Words after the second are ignored.
std::optional<Date> parseExifDate(std::string_view text) {
    auto words = pieces(text, ' ');
    if (words.size() < 2)
        return std::nullopt;
    auto date = pieces(words[0], ':');
    auto time = pieces(words[1], ':');
    // The date needs exactly three parts, the time only hour and minute; "14:30" counts as
    // 14:30:00.
    if (date.size() != 3 || time.size() < 2)
        return std::nullopt;
    auto year = wholeNumber(date[0]);
    auto month = wholeNumber(date[1]);
    auto day = wholeNumber(date[2]);
    auto hour = wholeNumber(time[0]);
    auto minute = wholeNumber(time[1]);
    if (!year || !month || !day || !hour || !minute)
        return std::nullopt;
    // Unlike the other parts, unreadable seconds do not refuse the date: "05.25" is no whole
    // number and counts as 0. A readable value out of range, such as 75, is still refused by
    // localDate.
    std::int64_t second = time.size() >= 3 ? wholeNumber(time[2]).value_or(0) : 0;
    return localDate(*year, *month, *day, *hour, *minute, second);
}

} // namespace ImageMetadataReader
} // namespace kestrava
