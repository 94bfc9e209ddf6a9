// EXIF and TIFF values through Exiv2 (which also reads HEIC and CR3 through its
// BMFF support). Values of an unexpected type count as missing, as the
// engine's reader expects.
#include "kit/platform/ImageCodecs.hpp"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#pragma GCC diagnostic pop

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kestrava::ImageCodecs {
namespace {

// Decides which tags `number` and `integerList` will read at all. Text, undefined bytes and other
// types fall to the default, so an ISO value stored as text counts as missing instead of being
// parsed.
bool isNumeric(Exiv2::TypeId type) {
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
    case Exiv2::unsignedLongLong:
    case Exiv2::signedLongLong:
    case Exiv2::tiffIfd:
        return true;
    default:
        return false;
    }
}

bool isRational(Exiv2::TypeId type) {
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

// The pointer refers into `data` and must not outlive it. A tag with no components is reported as
// missing, so callers may read component 0 without checking the count.
const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* key) {
    auto it = data.findKey(Exiv2::ExifKey(key));
    if (it == data.end() || it->count() == 0)
        return nullptr;
    return &*it;
}

// Texts are cut at the first NUL: cameras pad their fixed-size fields with them.
std::optional<std::string> text(const Exiv2::ExifData& data, const char* key) {
    // Only the ASCII type passes. A field that holds nothing but NULs comes back as an empty
    // string, which is present, not absent.
    const Exiv2::Exifdatum* datum = find(data, key);
    if (!datum || datum->typeId() != Exiv2::asciiString)
        return std::nullopt;
    std::string value = datum->toString();
    if (auto nul = value.find('\0'); nul != std::string::npos)
        value.resize(nul);
    return value;
}

std::optional<double> number(const Exiv2::Exifdatum& datum, long index) {
    if (!isNumeric(datum.typeId()))
        return std::nullopt;
    // Rationals are divided here in double rather than through `toFloat`, whose float precision
    // would alter values such as 1/2400. The cast comes before the division, so 178/100 gives 1.78
    // and not the integer 1. A zero denominator counts as missing.
    if (isRational(datum.typeId())) {
        Exiv2::Rational r = datum.toRational(index);
        if (r.second == 0)
            return std::nullopt;
        return static_cast<double>(r.first) / r.second;
    }
    double value = datum.toFloat(index);
    // Floating-point tags can hold NaN or infinity, and neither may reach the integer casts in the
    // callers.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> number(const Exiv2::ExifData& data, const char* key) {
    const Exiv2::Exifdatum* datum = find(data, key);
    if (!datum)
        return std::nullopt;
    return number(*datum, 0);
}

// Reads component 0 and drops any fraction, so 3/2 gives 1. The bound of 9.0e18 lies just under
// the largest int64 (about 9.22e18), because casting a double beyond that range is undefined.
std::optional<std::int64_t> integer(const Exiv2::ExifData& data, const char* key) {
    auto value = number(data, key);
    if (!value || std::fabs(*value) > 9.0e18)
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// All or nothing: one unusable component, such as a rational with denominator 0, discards the
// whole list. A returned list is never empty, since `find` rejects tags without components.
std::optional<std::vector<std::int64_t>> integerList(const Exiv2::ExifData& data, const char* key) {
    const Exiv2::Exifdatum* datum = find(data, key);
    if (!datum || !isNumeric(datum->typeId()))
        return std::nullopt;
    std::vector<std::int64_t> values;
    for (long i = 0; i < datum->count(); ++i) {
        auto value = number(*datum, i);
        if (!value || std::fabs(*value) > 9.0e18)
            return std::nullopt;
        values.push_back(static_cast<std::int64_t>(*value));
    }
    return values;
}

// Each tag is looked up on its own, so a missing or mistyped one leaves just its own field absent.
// The pixel size stays unset here; `readOpened` reports Exiv2's size separately.
ImageProperties fromExif(const Exiv2::ExifData& data) {
    ImageProperties properties;
    // Codes outside 1…8 name no orientation.
    if (auto orientation = integer(data, "Exif.Image.Orientation");
        orientation && *orientation >= 1 && *orientation <= 8)
        properties.orientation = orientation;
    properties.tiff.make = text(data, "Exif.Image.Make");
    properties.tiff.model = text(data, "Exif.Image.Model");
    properties.exif.lensModel = text(data, "Exif.Photo.LensModel");
    properties.exif.isoSpeedRatings = integerList(data, "Exif.Photo.ISOSpeedRatings");
    properties.exif.fNumber = number(data, "Exif.Photo.FNumber");
    properties.exif.exposureTime = number(data, "Exif.Photo.ExposureTime");
    properties.exif.dateTimeOriginal = text(data, "Exif.Photo.DateTimeOriginal");
    properties.exif.dateTimeDigitized = text(data, "Exif.Photo.DateTimeDigitized");
    return properties;
}

// The formats a scan reads, in Exiv2's own order of detection (CR2 before the
// TIFF it also is). Exiv2 itself would pick any of its parsers by content,
// video ones included, whatever the file is called.
struct Reader {
    // With `advance` false the check puts the read position back, so the next candidate sees the
    // same first bytes.
    bool (*matches)(Exiv2::BasicIo& io, bool advance);
    // Takes over the io. `create` must be false for existing data; true asks Exiv2 to start a new
    // blank image in it.
    Exiv2::Image::AutoPtr (*create)(Exiv2::BasicIo::AutoPtr io, bool create);
};
constexpr Reader kReaders[] = {
    {Exiv2::isJpegType, Exiv2::newJpegInstance}, {Exiv2::isCr2Type, Exiv2::newCr2Instance},
    {Exiv2::isCrwType, Exiv2::newCrwInstance},   {Exiv2::isMrwType, Exiv2::newMrwInstance},
    {Exiv2::isTiffType, Exiv2::newTiffInstance}, {Exiv2::isWebPType, Exiv2::newWebPInstance},
    {Exiv2::isRw2Type, Exiv2::newRw2Instance},   {Exiv2::isOrfType, Exiv2::newOrfInstance},
    {Exiv2::isPngType, Exiv2::newPngInstance},   {Exiv2::isRafType, Exiv2::newRafInstance},
    {Exiv2::isBmffType, Exiv2::newBmffInstance}, // HEIC and CR3
};

// The file or bytes as an image of the first format above they match; null
// for any other.
Exiv2::Image::AutoPtr openReadable(Exiv2::BasicIo::AutoPtr io) {
    if (io->open() != 0)
        return Exiv2::Image::AutoPtr();
    const Reader* reader = nullptr;
    for (const Reader& candidate : kReaders) {
        if (candidate.matches(*io, false)) {
            reader = &candidate;
            break;
        }
    }
    // Closed after probing because Exiv2 opens the io itself when it reads the metadata.
    io->close();
    if (!reader)
        return Exiv2::Image::AutoPtr();
    // Passing `io` by value hands its ownership to the image, so `io` is null from here on.
    return reader->create(io, false);
}

Exiv2::Image::AutoPtr openReadable(const std::filesystem::path& path) {
    return openReadable(Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(path.string())));
}

// MemIo reads straight from the caller's memory and makes its own copy at the first write. The
// bytes must therefore outlive the image, and `exifWrite` leaves them unchanged.
Exiv2::Image::AutoPtr openReadable(std::span<const std::uint8_t> bytes) {
    return openReadable(
        Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo(bytes.data(), static_cast<long>(bytes.size()))));
}

} // namespace

// Must run before any Exiv2 read. The XMP parser's setup is not thread-safe, hence the once flag,
// and BMFF support stays off until enabled, so HEIC and CR3 files depend on this call.
void exifInitialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
    });
}

namespace {

// Consumes the image. `readMetadata` throws on broken input; both `exifRead` overloads catch that
// and return nothing, so no partly read values get out.
std::optional<ExifResult> readOpened(Exiv2::Image::AutoPtr image) {
    if (!image.get())
        return std::nullopt;
    image->readMetadata();
    ExifResult result{fromExif(image->exifData()), std::nullopt};
    if (image->pixelWidth() > 0 && image->pixelHeight() > 0)
        result.exivSize = Size{image->pixelWidth(), image->pixelHeight()};
    return result;
}

} // namespace

std::optional<ExifResult> exifRead(const std::filesystem::path& path) {
    exifInitialize();
    try {
        return readOpened(openReadable(path));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ExifResult> exifRead(std::span<const std::uint8_t> bytes) {
    exifInitialize();
    try {
        return readOpened(openReadable(bytes));
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The exact rational of a number where one with 32-bit terms exists (1/2400,
// 178/100), else its closest continued-fraction convergent. Exiv2's own
// conversion works in float precision and would change the value read back.
std::optional<Exiv2::URational> rational(double value) {
    // Builds the continued fraction of `value`; h1/k1 is the latest convergent and h0/k0 the one
    // before. For 1.78 the terms pass through 1/1, 2/1, 7/4, 9/5 and 16/9 and end at 89/50, which
    // divides to the same double as 178/100.
    constexpr double kMax = 4294967295.0;
    if (!std::isfinite(value) || value < 0 || value > kMax)
        return std::nullopt;
    std::uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    std::optional<Exiv2::URational> best;
    double x = value;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(x);
        // A tiny remainder makes the next term huge. Stopping here keeps the previous convergent:
        // 1e-12 gives 0/1 first, then a term of about 1e12, and so stays 0/1. With the term, h1
        // and k1 all at most 2^32 - 1, the products below cannot overflow 64 bits.
        if (whole > kMax)
            break;
        const auto a = static_cast<std::uint64_t>(whole);
        const std::uint64_t h2 = a * h1 + h0;
        const std::uint64_t k2 = a * k1 + k0;
        if (h2 > static_cast<std::uint64_t>(kMax) || k2 > static_cast<std::uint64_t>(kMax))
            break;
        h0 = std::exchange(h1, h2);
        k0 = std::exchange(k1, k2);
        best = Exiv2::URational(static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(k1));
        // The second test also prevents a division by zero in the next line when no fraction is
        // left.
        if (static_cast<double>(h1) / static_cast<double>(k1) == value || x == whole)
            break;
        x = 1.0 / (x - whole);
    }
    return best;
}

// An absent value leaves a tag already in the file as it was. `data[key]` adds the tag if it is
// missing, so it is touched only once there is something to store.
void setText(Exiv2::ExifData& data, const char* key, const std::optional<std::string>& text) {
    if (!text)
        return;
    Exiv2::AsciiValue value(*text);
    data[key].setValue(&value);
}

void setRational(Exiv2::ExifData& data, const char* key, const std::optional<double>& number) {
    if (!number)
        return;
    auto r = rational(*number);
    // A negative, non-finite or too large number has no unsigned rational, so the tag is skipped
    // and the other values are still written.
    if (!r)
        return;
    Exiv2::URationalValue value;
    value.value_.push_back(*r);
    data[key].setValue(&value);
}

void setShorts(Exiv2::ExifData& data, const char* key,
               const std::optional<std::vector<std::int64_t>>& numbers) {
    if (!numbers || numbers->empty())
        return;
    Exiv2::UShortValue value;
    for (std::int64_t n : *numbers) {
        // The tag holds 16-bit values. One number outside that range, such as ISO 102400, leaves
        // the whole tag unwritten rather than storing a wrapped or shortened list.
        if (n < 0 || n > 65535)
            return;
        value.value_.push_back(static_cast<std::uint16_t>(n));
    }
    data[key].setValue(&value);
}

} // namespace

std::optional<std::vector<std::uint8_t>> exifWrite(std::span<const std::uint8_t> bytes,
                                                   const CaptureData& capture) {
    exifInitialize();
    try {
        Exiv2::Image::AutoPtr image = openReadable(bytes);
        if (!image.get())
            return std::nullopt;
        // Loads the existing metadata first, so that the write below keeps the tags not set here.
        image->readMetadata();
        Exiv2::ExifData& data = image->exifData();
        setText(data, "Exif.Image.Make", capture.tiff.make);
        setText(data, "Exif.Image.Model", capture.tiff.model);
        setText(data, "Exif.Photo.DateTimeOriginal", capture.exif.dateTimeOriginal);
        setText(data, "Exif.Photo.DateTimeDigitized", capture.exif.dateTimeDigitized);
        setText(data, "Exif.Photo.LensModel", capture.exif.lensModel);
        setShorts(data, "Exif.Photo.ISOSpeedRatings", capture.exif.isoSpeedRatings);
        setRational(data, "Exif.Photo.FNumber", capture.exif.fNumber);
        setRational(data, "Exif.Photo.ExposureTime", capture.exif.exposureTime);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // Reopening puts the read position back at the start, so the read covers the whole
        // rewritten image at its new size.
        if (io.open() != 0)
            return std::nullopt;
        Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        io.close();
        if (written.size_ <= 0)
            return std::nullopt;
        return std::vector<std::uint8_t>(written.pData_, written.pData_ + written.size_);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kestrava::ImageCodecs
