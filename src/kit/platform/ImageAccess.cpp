// Picks the decoder for a file by its first bytes and keeps every library behind
// a regular-file check (or, for JPEG bytes in memory, behind their magic).
#include "kit/platform/ImageAccess.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "kit/platform/ImageCodecs.hpp"
#include "kit/platform/ImageReduction.hpp"

namespace kestrava {
namespace {

using ImageCodecs::Size;

// A stored size above this is refused before any decoder starts: even a
// DCT-scaled decode of it would take too long.
constexpr std::int64_t kMaxStoredPixels = std::int64_t{1} << 30;

// Result of sniffing the first bytes. A camera raw file built on TIFF comes out as `tiff` and is
// told apart later by its name; empty, unreadable and unrecognised files come out as `other`,
// which the callers try as raw.
enum class Kind { jpeg, png, tiff, webp, heif, other };

// The size test has to come first: substr throws when the offset lies past the end, and short
// input should simply not match.
bool startsWith(std::string_view bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// Compares the major brand only, the four bytes at offset 8; the compatible brands listed after it
// are not looked at.
bool isHeifBrand(std::string_view brand) {
    constexpr std::array<std::string_view, 8> brands{"heic", "heix", "hevc", "hevx",
                                                     "heim", "heis", "mif1", "msf1"};
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

Kind sniff(std::string_view bytes) {
    if (startsWith(bytes, 0, "\xFF\xD8\xFF"))
        return Kind::jpeg;
    if (startsWith(bytes, 0, "\x89PNG\r\n\x1A\n"))
        return Kind::png;
    // These two magics contain a NUL, so their length is given. As plain literals they would end
    // at the NUL, and "MM" alone would match any file starting with those two letters.
    if (startsWith(bytes, 0, std::string_view("II*\0", 4)) ||
        startsWith(bytes, 0, std::string_view("MM\0*", 4)))
        return Kind::tiff;
    // RIFF also wraps other formats such as WAV and AVI, so the form type at offset 8 decides; the
    // four bytes between are the chunk size and are skipped.
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP"))
        return Kind::webp;
    // The check for 12 bytes makes sure the brand is whole before it is compared.
    if (startsWith(bytes, 4, "ftyp") && bytes.size() >= 12 && isHeifBrand(bytes.substr(8, 4)))
        return Kind::heif;
    return Kind::other;
}

Kind sniff(int fd) {
    std::array<char, 16> head{};
    // pread leaves the descriptor's offset where it was, so sniffing does not disturb a decoder
    // that reads from the same descriptor. A short read is fine: only the bytes received are
    // looked at.
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n <= 0)
        return Kind::other;
    return sniff(std::string_view(head.data(), static_cast<std::size_t>(n)));
}

// Looks at no more than 16 bytes, as the descriptor version does; an empty span is not a JPEG.
bool isJpeg(std::span<const std::uint8_t> bytes) {
    return sniff(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                  std::min<std::size_t>(bytes.size(), 16))) == Kind::jpeg;
}

bool isPng(std::span<const std::uint8_t> bytes) {
    return sniff(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                  std::min<std::size_t>(bytes.size(), 16))) == Kind::png;
}

// Camera raw formats such as DNG, NEF, CR2 or ARW are TIFF containers whose
// first directory is often a small preview; only .tif/.tiff go to libtiff first.
bool isPlainTiffName(const std::filesystem::path& path) {
    std::string ext = Text::lower(Paths::extension(path.string()));
    return ext == "tif" || ext == "tiff";
}

// Dividing the cap instead of multiplying the sides avoids overflow. With height 32768 the widest
// accepted picture is 2^30 / 32768 = 32768; a width of 32769 is refused. The test for positive
// sides also keeps the divisor from being zero.
bool fitsStoredCap(Size size) {
    return size.width > 0 && size.height > 0 && size.width <= kMaxStoredPixels / size.height;
}

// Works for a path as well as for bytes in memory. Nothing comes back both when EXIF cannot be
// read and when it names no orientation; the callers then assume 1, upright.
template <class Source> std::optional<std::int64_t> exifOrientation(const Source& source) {
    auto exif = ImageCodecs::exifRead(source);
    if (!exif)
        return std::nullopt;
    return exif->properties.orientation;
}

// Takes a decoder's rows: whole, or fitted into maxSide by area averaging as
// they come, so that only the fitted picture and a few sums are held.
class PictureSink : public ImageCodecs::RowSink {
  public:
    // A maxSide of 0 keeps the size the decoder announces.
    explicit PictureSink(int maxSide) : m_maxSide(maxSide) {}

    // Starts from scratch each time, because one sink may serve two decoders in turn:
    // decodeTiffFamily tries LibRaw and then libtiff, and rows left by the first must not count
    // for the second. Since it is noexcept, a failed allocation is reported as false.
    bool begin(int width, int height) noexcept override {
        m_rows = 0;
        m_reduction.reset();
        m_picture = DecodedImage{};
        if (width < 1 || height < 1)
            return false;
        try {
            // For example, 6000 x 4000 with maxSide 1500 gives a target of 1500 x 1000 and goes
            // through the reduction. An 800 x 600 picture keeps its size, so its rows are copied
            // straight into the pixel buffer, which is allocated here in full.
            const PixelSize target = m_maxSide > 0 ? ImageAccess::fittedSize({width, height}, m_maxSide)
                                                   : PixelSize{width, height};
            m_picture.width = static_cast<int>(target.width);
            m_picture.height = static_cast<int>(target.height);
            if (target.width == width && target.height == height)
                m_picture.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
            else
                m_reduction.emplace(width, height, 4, m_picture.width, m_picture.height);
            m_sourceWidth = width;
            m_sourceHeight = height;
            return true;
        } catch (...) {
            m_picture = DecodedImage{};
            m_reduction.reset();
            return false;
        }
    }

    // Expects rows from top to bottom, each holding the source width in RGBA, whatever the target
    // size is.
    void row(const std::uint8_t* rgba) noexcept override {
        // Surplus rows are dropped; copying them would write past the end of the buffer sized in
        // begin.
        if (m_rows >= m_sourceHeight)
            return;
        if (m_reduction)
            m_reduction->addRow(rgba);
        else
            std::memcpy(m_picture.rgba.data() + static_cast<std::size_t>(m_rows) * m_sourceWidth * 4, rgba,
                        static_cast<std::size_t>(m_sourceWidth) * 4);
        ++m_rows;
    }

    // The picture once a decoder succeeded, with the orientation that still
    // turns it upright.
    std::optional<DecodedImage> finish(std::optional<std::int64_t> orientation) {
        // Three cases give no picture: the decoder reported failure, begin never accepted a size,
        // or fewer rows arrived than were announced. A picture cut short is therefore not passed
        // on as complete.
        if (!orientation || m_sourceHeight < 1 || m_rows != m_sourceHeight)
            return std::nullopt;
        if (m_reduction)
            m_picture.rgba = m_reduction->take();
        m_picture.orientation = *orientation;
        // The explicit move is needed because a returned member would otherwise be copied, pixels
        // and all. The sink holds no usable picture afterwards until begin runs again.
        return std::move(m_picture);
    }

  private:
    int m_maxSide;
    // Size announced by the decoder, not the fitted one, and the number of rows taken so far.
    int m_sourceWidth = 0, m_sourceHeight = 0, m_rows = 0;
    // Set only when the target differs from the source size; the picture's pixel buffer then stays
    // empty until finish.
    std::optional<AreaReduction> m_reduction;
    DecodedImage m_picture;
};

using Orientation = std::optional<std::int64_t>;

// The orientation when the decoder succeeded.
Orientation succeeded(bool decoded, std::int64_t orientation) {
    // Absent means failure, which is different from 1, a picture already upright. Both arguments
    // are evaluated before the call, so the callers read EXIF even when decoding failed.
    return decoded ? Orientation(orientation) : std::nullopt;
}

Orientation decodeTiffFamily(const std::filesystem::path& path, int fd, ImageCodecs::RowSink& sink) {
    if (isPlainTiffName(path)) {
        // A size that cannot be read is refused just like one above the cap, before libtiff
        // decodes anything.
        if (auto size = ImageCodecs::tiffSize(fd); !size || !fitsStoredCap(*size))
            return std::nullopt;
        return succeeded(ImageCodecs::tiffDecode(fd, sink), exifOrientation(path).value_or(1));
    }
    // Any other name is taken for a raw file first, since libtiff might deliver just the small
    // preview. LibRaw has already turned its output, hence 1.
    if (ImageCodecs::rawDecode(path, sink))
        return 1;
    // LibRaw could not decode it, so it may be an ordinary TIFF under another name. These pixels
    // are not turned yet, so the EXIF orientation goes along.
    return succeeded(ImageCodecs::tiffDecode(fd, sink), exifOrientation(path).value_or(1));
}

// The longer side a JPEG decode must reach: the thumbnail's, or the whole
// picture when it is smaller.
int jpegMinSide(Size stored, int maxSide) {
    // A 4000 x 3000 picture with maxSide 1024 gives 1024, an 800 x 600 one gives 800. The result
    // fits an int because it cannot exceed maxSide.
    return static_cast<int>(std::min<std::int64_t>(std::max(stored.width, stored.height), maxSide));
}

// Decodes the file into the sink; the orientation that still turns the
// picture upright, or nothing when it could not be decoded.
Orientation decodeFile(const std::filesystem::path& path, int fd, int maxSide, ImageCodecs::RowSink& sink) {
    switch (sniff(fd)) {
    case Kind::jpeg: {
        // The header's size is read first: the cap needs it, and so does the side the scaled
        // decode has to reach.
        auto size = ImageCodecs::jpegSize(fd);
        if (!size || !fitsStoredCap(*size))
            return std::nullopt;
        return succeeded(ImageCodecs::jpegDecode(fd, jpegMinSide(*size, maxSide), sink),
                         exifOrientation(path).value_or(1));
    }
    case Kind::png:
        return succeeded(ImageCodecs::pngDecode(fd, sink), exifOrientation(path).value_or(1));
    case Kind::tiff:
        return decodeTiffFamily(path, fd, sink);
    case Kind::webp:
        return succeeded(ImageCodecs::webpDecode(fd, maxSide, sink), exifOrientation(path).value_or(1));
    case Kind::heif:
        // libheif applies the file's rotation and mirroring itself.
        return succeeded(ImageCodecs::heifDecode(path, sink), 1);
    // Files without a known magic end up here too, so LibRaw's answer decides whether they are
    // pictures at all.
    case Kind::other:
        // LibRaw's output is already turned by the raw file's orientation.
        return succeeded(ImageCodecs::rawDecode(path, sink), 1);
    }
    return std::nullopt;
}

Orientation decodeJpegBytes(std::span<const std::uint8_t> bytes, int maxSide, ImageCodecs::RowSink& sink) {
    auto size = ImageCodecs::jpegSize(bytes);
    if (!size || !fitsStoredCap(*size))
        return std::nullopt;
    return succeeded(ImageCodecs::jpegDecode(bytes, jpegMinSide(*size, maxSide), sink),
                     exifOrientation(bytes).value_or(1));
}

// The whole picture (fitSide 0) or the picture fitted into fitSide.
std::optional<DecodedImage> decodeOpenFile(const FileAccess::OpenFile& file, int maxPixelSize, int fitSide) {
    // The limit must be positive even when nothing is fitted, because the JPEG and WebP decoders
    // receive it as well. The other decoders do not, so with fitSide 0 their pictures keep the
    // size they announce.
    if (maxPixelSize < 1 || file.descriptor() < 0)
        return std::nullopt;
    ImageAccess::initialize();
    // Whatever a decoder or an allocation throws ends here as "no picture"; callers need not catch
    // anything from decoding.
    try {
        PictureSink sink(fitSide);
        const Orientation orientation = decodeFile(file.path(), file.descriptor(), maxPixelSize, sink);
        return sink.finish(orientation);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<DecodedImage> decodeJpegMemory(std::span<const std::uint8_t> jpeg, int maxPixelSize,
                                             int fitSide) {
    if (maxPixelSize < 1 || !isJpeg(jpeg))
        return std::nullopt;
    ImageAccess::initialize();
    try {
        PictureSink sink(fitSide);
        const Orientation orientation = decodeJpegBytes(jpeg, maxPixelSize, sink);
        return sink.finish(orientation);
    } catch (...) {
        return std::nullopt;
    }
}

// `other` has no size here because raw files get theirs in rawFileProperties. TIFF content under
// another name arrives only after that function found nothing.
std::optional<Size> codecSize(Kind kind, const std::filesystem::path& path, int fd) {
    switch (kind) {
    case Kind::jpeg:
        return ImageCodecs::jpegSize(fd);
    case Kind::png:
        return ImageCodecs::pngSize(fd);
    case Kind::tiff:
        return ImageCodecs::tiffSize(fd);
    case Kind::webp:
        return ImageCodecs::webpSize(fd);
    case Kind::heif:
        return ImageCodecs::heifStoredSize(path);
    case Kind::other:
        return std::nullopt;
    }
    return std::nullopt;
}

// Raw files: LibRaw knows the developed size; Exiv2 may not read every raw
// format, so LibRaw's camera facts stand in for missing EXIF.
std::optional<ImageProperties> rawFileProperties(const std::filesystem::path& path,
                                                 const std::optional<ImageCodecs::ExifResult>& exif) {
    auto raw = ImageCodecs::rawProperties(path);
    if (!raw && !exif)
        return std::nullopt;
    // Dereferencing raw is fine here: the return above leaves at least one of the two present.
    ImageProperties result = exif ? exif->properties : *raw;
    if (raw) {
        // LibRaw's size replaces the one from EXIF, while its orientation only fills a gap.
        result.pixelWidth = raw->pixelWidth;
        result.pixelHeight = raw->pixelHeight;
        if (!result.orientation)
            result.orientation = raw->orientation;
    } else if (exif->exivSize) {
        // Without LibRaw the size Exiv2 found is used; if that is absent too, whatever size the
        // EXIF properties carry stays.
        result.pixelWidth = exif->exivSize->width;
        result.pixelHeight = exif->exivSize->height;
    }
    return result;
}

std::optional<ImageProperties> readProperties(const std::filesystem::path& path, int fd) {
    Kind kind = sniff(fd);
    auto exif = ImageCodecs::exifRead(path);
    if (kind == Kind::other || (kind == Kind::tiff && !isPlainTiffName(path))) {
        auto raw = rawFileProperties(path, exif);
        // Unknown content ends here, with or without a result. TIFF content goes on as an ordinary
        // TIFF when neither LibRaw nor EXIF told anything.
        if (raw || kind == Kind::other)
            return raw;
    }
    ImageProperties result = exif ? exif->properties : ImageProperties{};
    // A size noted in EXIF need not match the stored pixels, so it is dropped; the size is either
    // the codec's or absent. A recognised kind still yields a record when nothing could be filled
    // in.
    result.pixelWidth.reset();
    result.pixelHeight.reset();
    if (auto size = codecSize(kind, path, fd)) {
        result.pixelWidth = size->width;
        result.pixelHeight = size->height;
    }
    return result;
}

std::optional<ImageProperties> readJpegProperties(std::span<const std::uint8_t> bytes) {
    auto exif = ImageCodecs::exifRead(bytes);
    ImageProperties result = exif ? exif->properties : ImageProperties{};
    result.pixelWidth.reset();
    result.pixelHeight.reset();
    if (auto size = ImageCodecs::jpegSize(bytes)) {
        result.pixelWidth = size->width;
        result.pixelHeight = size->height;
    }
    return result;
}

// Guards the encoders and the pixel loop in pngData, which rely on four bytes per pixel: 2 x 3
// pixels need exactly 24 bytes. The cast makes the product a size_t, so it is not computed in int.
bool isConsistent(std::span<const std::uint8_t> rgba, int width, int height) {
    return width > 0 && height > 0 && rgba.size() == static_cast<std::size_t>(width) * height * 4;
}

} // namespace

namespace ImageCodecs {

// A duplicate shares its file offset with the original, so this rewinds the caller's descriptor
// too; two readers must not take turns on them. A descriptor that cannot seek gives an empty
// result, and the duplicate is closed.
UniqueFd duplicateAtStart(int fd) {
    UniqueFd copy(::dup(fd));
    if (!copy.valid() || ::lseek(copy.get(), 0, SEEK_SET) != 0)
        return UniqueFd();
    return copy;
}

// The stream gets a duplicate of its own, so closing it leaves the caller's descriptor open.
FileStream openStream(int fd) {
    UniqueFd copy = duplicateAtStart(fd);
    if (!copy.valid())
        return nullptr;
    std::FILE* file = ::fdopen(copy.get(), "rb");
    // Ownership passes only once fdopen has succeeded. Released earlier, the duplicate would leak
    // on failure; not released, it would be closed twice.
    if (file)
        (void)copy.release(); // the stream closes it now
    return FileStream(file);
}

// Gives -1 for a negative factor or a product beyond 64 bits. For example, 4000 x 3000 at 4 bytes
// gives 48000000.
std::int64_t pictureBytes(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
    std::int64_t bytes = 0;
    if (width < 0 || height < 0 || bytesPerPixel < 0 || __builtin_mul_overflow(width, height, &bytes) ||
        __builtin_mul_overflow(bytes, bytesPerPixel, &bytes))
        return -1;
    return bytes;
}

// Refuses negative values, so the -1 from pictureBytes can be passed in without a separate check.
bool fitsBudget(std::int64_t bytes) {
    return bytes >= 0 && bytes <= ImageAccess::kDecodeBudgetBytes;
}

// Works in place and leaves alpha as it is; a second run over the same pixels would darken them
// again. Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255
// = 100.
void premultiply(std::uint8_t* rgba, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
        const unsigned a = rgba[3];
        // Opaque pixels would come out unchanged, so the arithmetic is skipped.
        if (a == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            rgba[c] = static_cast<std::uint8_t>((rgba[c] * a + 127) / 255);
    }
}

} // namespace ImageCodecs

namespace ImageAccess {

// The entry points that may reach Exiv2 call this first, on every call, so it has to bear
// repetition.
void initialize() {
    ImageCodecs::exifInitialize();
}

std::optional<ImageProperties> properties(const std::filesystem::path& path,
                                          FileAccess::FileSystem& fileSystem) {
    auto file = fileSystem.openFile(path.string());
    if (!file)
        return std::nullopt;
    return properties(*file);
}

std::optional<ImageProperties> properties(const FileAccess::OpenFile& file) {
    if (file.descriptor() < 0)
        return std::nullopt;
    initialize();
    try {
        return readProperties(file.path(), file.descriptor());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ImageProperties> jpegProperties(std::span<const std::uint8_t> jpeg) {
    if (!isJpeg(jpeg))
        return std::nullopt;
    initialize();
    try {
        return readJpegProperties(jpeg);
    } catch (...) {
        return std::nullopt;
    }
}

// Needs a maxSide of at least 1 once the picture is larger than that, since the clamp below runs
// from 1 to maxSide. PictureSink asks only when its limit is positive.
PixelSize fittedSize(PixelSize stored, int maxSide) {
    std::int64_t longer = std::max(stored.width, stored.height);
    // Pictures are never enlarged.
    if (longer <= maxSide)
        return stored;
    auto scaled = [&](std::int64_t side) {
        // For 6000 x 4000 and maxSide 1500 the shorter side becomes 4000 * 1500 / 6000 = 1000. For
        // 10000 x 3 and maxSide 100 it would round to 0, and the clamp keeps it at 1 pixel.
        auto value = static_cast<std::int64_t>(std::llround(static_cast<double>(side) * maxSide / longer));
        return std::clamp<std::int64_t>(value, 1, maxSide);
    };
    return {scaled(stored.width), scaled(stored.height)};
}

namespace {

// Opens the file through the file system and decodes it; `fitSide` 0 keeps
// the stored size (within the cap), otherwise the picture is fitted while read.
std::optional<DecodedImage> decodePath(const std::filesystem::path& path, int maxPixelSize, int fitSide,
                                       FileAccess::FileSystem& fileSystem) {
    // Checked before the file is opened, so a useless limit costs no file access.
    if (maxPixelSize < 1)
        return std::nullopt;
    auto file = fileSystem.openFile(path.string());
    if (!file)
        return std::nullopt;
    return decodeOpenFile(*file, maxPixelSize, fitSide);
}

} // namespace

// Here maxPixelSize only tells the decoder how large a picture is wanted; the sink does not shrink
// the result to it.
std::optional<DecodedImage> decode(const std::filesystem::path& path, int maxPixelSize,
                                   FileAccess::FileSystem& fileSystem) {
    return decodePath(path, maxPixelSize, 0, fileSystem);
}

std::optional<DecodedImage> decode(const FileAccess::OpenFile& file, int maxPixelSize) {
    return decodeOpenFile(file, maxPixelSize, 0);
}

std::optional<DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg, int maxPixelSize) {
    return decodeJpegMemory(jpeg, maxPixelSize, 0);
}

// Passes the limit twice: the decoder may use it to decode at a smaller scale, and the sink then
// brings the longer side down to it. Smaller pictures keep their size.
std::optional<DecodedImage> fitted(const std::filesystem::path& path, int maxPixelSize,
                                   FileAccess::FileSystem& fileSystem) {
    return decodePath(path, maxPixelSize, maxPixelSize, fileSystem);
}

std::optional<DecodedImage> fitted(const FileAccess::OpenFile& file, int maxPixelSize) {
    return decodeOpenFile(file, maxPixelSize, maxPixelSize);
}

std::optional<DecodedImage> fittedJpeg(std::span<const std::uint8_t> jpeg, int maxPixelSize) {
    return decodeJpegMemory(jpeg, maxPixelSize, maxPixelSize);
}

std::optional<std::vector<std::uint8_t>> jpegData(std::span<const std::uint8_t> rgba, int width, int height,
                                                  double quality) {
    // NaN has to be refused here: clamp lets it through, and rounding it gives no defined number.
    if (!isConsistent(rgba, width, height) || std::isnan(quality))
        return std::nullopt;
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    try {
        // A quality of 0.85 becomes 85; 0.0 becomes 1, the lowest value passed to the encoder.
        return ImageCodecs::jpegEncode(rgba, width, height, std::clamp(q, 1, 100));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> pngData(std::span<const std::uint8_t> rgba, int width, int height) {
    if (!isConsistent(rgba, width, height))
        return std::nullopt;
    // PNG stores straight alpha: undo the premultiplication where a pixel is not opaque.
    std::vector<std::uint8_t> straight(rgba.begin(), rgba.end());
    // Stays true only if no pixel has an alpha below 255; the encoder is told the opposite.
    bool opaque = true;
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        const std::uint8_t alpha = straight[i + 3];
        if (alpha == 255)
            continue;
        opaque = false;
        for (std::size_t c = 0; c < 3; ++c) {
            // Reverses premultiply up to rounding: 100 at alpha 128 gives (25500 + 64) / 128 =
            // 199, where 200 went in. Fully transparent pixels become black, which also avoids
            // dividing by zero.
            const int colour = alpha == 0 ? 0 : (straight[i + c] * 255 + alpha / 2) / alpha;
            // A colour larger than its alpha is not valid premultiplied data and would overflow
            // the byte: 200 at alpha 100 gives 510 and is held at 255.
            straight[i + c] = static_cast<std::uint8_t>(std::min(255, colour));
        }
    }
    try {
        return ImageCodecs::pngEncode(straight, width, height, !opaque);
    } catch (...) {
        return std::nullopt;
    }
}

// Accepts JPEG and PNG bytes only, judged by their magic. The input is left untouched; the result
// is a new buffer, or nothing when writing throws.
std::optional<std::vector<std::uint8_t>> withCaptureData(std::span<const std::uint8_t> image,
                                                         const CaptureData& data) {
    if (!isJpeg(image) && !isPng(image))
        return std::nullopt;
    initialize();
    try {
        return ImageCodecs::exifWrite(image, data);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace ImageAccess
} // namespace kestrava
