// Picks the decoder for a file by its first bytes, keeps every library behind a
// regular-file check, and owns the pixel work that is ours: orientation,
// area-averaging resampling, grey conversion.
#include "kit/platform/ImageAccess.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "kit/platform/ImageCodecs.hpp"

namespace kestrava {
namespace {

using ImageCodecs::Size;

// A stored size above this is refused before any decoder starts: even a
// DCT-scaled decode of it would take too long.
constexpr std::int64_t kMaxStoredPixels = std::int64_t{1} << 30;

enum class Kind { jpeg, png, tiff, webp, heif, other };

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { if (m_fd >= 0) ::close(m_fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens without blocking (a FIFO named x.jpg would hang a plain open) and
// accepts regular files only, before any library sees the path.
int openRegularFile(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool startsWith(std::string_view bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

bool isHeifBrand(std::string_view brand) {
    constexpr std::array<std::string_view, 8> brands{"heic", "heix", "hevc", "hevx",
                                                      "heim", "heis", "mif1", "msf1"};
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

Kind sniff(int fd) {
    std::array<char, 16> head{};
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n <= 0) return Kind::other;
    std::string_view bytes(head.data(), static_cast<std::size_t>(n));
    if (startsWith(bytes, 0, "\xFF\xD8\xFF")) return Kind::jpeg;
    if (startsWith(bytes, 0, "\x89PNG\r\n\x1A\n")) return Kind::png;
    if (startsWith(bytes, 0, std::string_view("II*\0", 4)) || startsWith(bytes, 0, std::string_view("MM\0*", 4)))
        return Kind::tiff;
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) return Kind::webp;
    if (startsWith(bytes, 4, "ftyp") && bytes.size() >= 12 && isHeifBrand(bytes.substr(8, 4))) return Kind::heif;
    return Kind::other;
}

// Camera raw formats such as DNG, NEF, CR2 or ARW are TIFF containers whose
// first directory is often a small preview; only .tif/.tiff go to libtiff first.
bool isPlainTiffName(const std::filesystem::path& path) {
    std::string ext = Text::lower(Paths::extension(path.string()));
    return ext == "tif" || ext == "tiff";
}

bool fitsStoredCap(Size size) {
    return size.width > 0 && size.height > 0 && size.width <= kMaxStoredPixels / size.height;
}

std::optional<std::int64_t> exifOrientation(const std::filesystem::path& path) {
    auto exif = ImageCodecs::exifRead(path);
    if (!exif) return std::nullopt;
    return exif->properties.orientation;
}

// Resizes a decoded picture in its stored orientation, then turns it upright.
std::optional<Picture> finish(std::optional<Picture> decoded, int maxSide, std::int64_t orientation) {
    if (!decoded || decoded->width < 1 || decoded->height < 1) return std::nullopt;
    Size target = ImageCodecs::fittedSize({decoded->width, decoded->height}, maxSide);
    Picture picture = (target.width == decoded->width && target.height == decoded->height)
                          ? std::move(*decoded)
                          : ImageCodecs::resized(*decoded, static_cast<int>(target.width),
                                                 static_cast<int>(target.height));
    return ImageCodecs::oriented(picture, orientation);
}

std::optional<Picture> decodeTiffFamily(const std::filesystem::path& path, int fd, int maxSide) {
    if (isPlainTiffName(path)) {
        if (auto size = ImageCodecs::tiffSize(fd); !size || !fitsStoredCap(*size)) return std::nullopt;
        return finish(ImageCodecs::tiffDecode(fd), maxSide, exifOrientation(path).value_or(1));
    }
    if (auto raw = ImageCodecs::rawDecode(path)) return finish(std::move(raw), maxSide, 1);
    return finish(ImageCodecs::tiffDecode(fd), maxSide, exifOrientation(path).value_or(1));
}

std::optional<Picture> decodeThumbnail(const std::filesystem::path& path, int fd, int maxSide) {
    switch (sniff(fd)) {
    case Kind::jpeg: {
        auto size = ImageCodecs::jpegSize(fd);
        if (!size || !fitsStoredCap(*size)) return std::nullopt;
        int longer = static_cast<int>(std::min<std::int64_t>(std::max(size->width, size->height), maxSide));
        return finish(ImageCodecs::jpegDecode(fd, longer), maxSide, exifOrientation(path).value_or(1));
    }
    case Kind::png:
        return finish(ImageCodecs::pngDecode(fd), maxSide, exifOrientation(path).value_or(1));
    case Kind::tiff:
        return decodeTiffFamily(path, fd, maxSide);
    case Kind::webp:
        return finish(ImageCodecs::webpDecode(fd, maxSide), maxSide, exifOrientation(path).value_or(1));
    case Kind::heif:
        // libheif applies the file's rotation and mirroring itself.
        return finish(ImageCodecs::heifDecode(path), maxSide, 1);
    case Kind::other:
        // LibRaw's output is already turned by the raw file's orientation.
        return finish(ImageCodecs::rawDecode(path), maxSide, 1);
    }
    return std::nullopt;
}

std::optional<Size> codecSize(Kind kind, const std::filesystem::path& path, int fd) {
    switch (kind) {
    case Kind::jpeg: return ImageCodecs::jpegSize(fd);
    case Kind::png: return ImageCodecs::pngSize(fd);
    case Kind::tiff: return ImageCodecs::tiffSize(fd);
    case Kind::webp: return ImageCodecs::webpSize(fd);
    case Kind::heif: return ImageCodecs::heifStoredSize(path);
    case Kind::other: return std::nullopt;
    }
    return std::nullopt;
}

// Raw files: LibRaw knows the developed size; Exiv2 may not read every raw
// format, so LibRaw's camera facts stand in for missing EXIF.
std::optional<ImageProperties> rawFileProperties(const std::filesystem::path& path,
                                                 const std::optional<ImageCodecs::ExifResult>& exif) {
    auto raw = ImageCodecs::rawProperties(path);
    if (!raw && !exif) return std::nullopt;
    ImageProperties result = exif ? exif->properties : *raw;
    if (raw) {
        result.pixelWidth = raw->pixelWidth;
        result.pixelHeight = raw->pixelHeight;
        if (!result.orientation) result.orientation = raw->orientation;
    } else if (exif->exivSize) {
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
        if (raw || kind == Kind::other) return raw;
    }
    ImageProperties result = exif ? exif->properties : ImageProperties{};
    result.pixelWidth.reset();
    result.pixelHeight.reset();
    if (auto size = codecSize(kind, path, fd)) {
        result.pixelWidth = size->width;
        result.pixelHeight = size->height;
    }
    return result;
}

// Per output index: first source index and the integer overlap of each source
// pixel with the output span, in units of 1/destination of a source pixel.
// The weights of one output pixel add up to the source length.
struct AxisWeights {
    std::vector<int> first;
    std::vector<std::vector<std::uint32_t>> weights;
};

AxisWeights areaWeights(int source, int destination) {
    AxisWeights axis;
    axis.first.resize(destination);
    axis.weights.resize(destination);
    const std::int64_t s = source;
    const std::int64_t d = destination;
    for (std::int64_t o = 0; o < d; ++o) {
        std::int64_t start = o * s;
        std::int64_t end = (o + 1) * s;
        std::int64_t i = start / d;
        axis.first[o] = static_cast<int>(i);
        for (; i * d < end && i < s; ++i) {
            std::int64_t overlap = std::min(end, (i + 1) * d) - std::max(start, i * d);
            axis.weights[o].push_back(static_cast<std::uint32_t>(overlap));
        }
    }
    return axis;
}

std::vector<std::uint8_t> resampleArea(const std::uint8_t* source, int sw, int sh, int channels, int dw, int dh) {
    const AxisWeights xs = areaWeights(sw, dw);
    const AxisWeights ys = areaWeights(sh, dh);
    const std::uint64_t divisor = static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * channels);
    std::vector<std::uint64_t> column(static_cast<std::size_t>(sw) * channels);
    for (int oy = 0; oy < dh; ++oy) {
        std::fill(column.begin(), column.end(), 0);
        for (std::size_t k = 0; k < ys.weights[oy].size(); ++k) {
            const std::uint8_t* row = source + static_cast<std::size_t>(ys.first[oy] + k) * sw * channels;
            const std::uint64_t w = ys.weights[oy][k];
            for (std::size_t i = 0; i < column.size(); ++i) column[i] += row[i] * w;
        }
        std::uint8_t* target = out.data() + static_cast<std::size_t>(oy) * dw * channels;
        for (int ox = 0; ox < dw; ++ox) {
            for (int c = 0; c < channels; ++c) {
                std::uint64_t sum = 0;
                for (std::size_t k = 0; k < xs.weights[ox].size(); ++k)
                    sum += column[(xs.first[ox] + k) * channels + c] * xs.weights[ox][k];
                target[ox * channels + c] = static_cast<std::uint8_t>((sum + divisor / 2) / divisor);
            }
        }
    }
    return out;
}

bool isConsistent(const Picture& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4;
}

} // namespace

namespace ImageCodecs {

int duplicateAtStart(int fd) {
    int copy = ::dup(fd);
    if (copy < 0) return -1;
    if (::lseek(copy, 0, SEEK_SET) != 0) {
        ::close(copy);
        return -1;
    }
    return copy;
}

FileStream openStream(int fd) {
    int copy = duplicateAtStart(fd);
    if (copy < 0) return nullptr;
    std::FILE* file = ::fdopen(copy, "rb");
    if (!file) ::close(copy);
    return FileStream(file);
}

std::int64_t pictureBytes(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
    std::int64_t bytes = 0;
    if (width < 0 || height < 0 || bytesPerPixel < 0 || __builtin_mul_overflow(width, height, &bytes) ||
        __builtin_mul_overflow(bytes, bytesPerPixel, &bytes))
        return -1;
    return bytes;
}

bool fitsBudget(std::int64_t bytes) { return bytes >= 0 && bytes <= ImageAccess::decodeBudgetBytes; }

Size fittedSize(Size stored, int maxSide) {
    std::int64_t longer = std::max(stored.width, stored.height);
    if (longer <= maxSide) return stored;
    auto scaled = [&](std::int64_t side) {
        auto value = static_cast<std::int64_t>(std::llround(static_cast<double>(side) * maxSide / longer));
        return std::clamp<std::int64_t>(value, 1, maxSide);
    };
    return {scaled(stored.width), scaled(stored.height)};
}

void premultiply(Picture& picture) {
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        unsigned a = picture.rgba[i + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) picture.rgba[i + c] = static_cast<std::uint8_t>((picture.rgba[i + c] * a + 127) / 255);
    }
}

Picture resized(const Picture& picture, int width, int height) {
    return Picture{width, height, resampleArea(picture.rgba.data(), picture.width, picture.height, 4, width, height)};
}

Picture oriented(const Picture& picture, std::int64_t orientation) {
    if (orientation < 2 || orientation > 8) return picture;
    const int w = picture.width;
    const int h = picture.height;
    const bool swaps = orientation >= 5;
    Picture out{swaps ? h : w, swaps ? w : h, std::vector<std::uint8_t>(picture.rgba.size())};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            std::memcpy(&out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4],
                        &picture.rgba[(static_cast<std::size_t>(sy) * w + sx) * 4], 4);
        }
    }
    return out;
}

} // namespace ImageCodecs

namespace ImageAccess {

void initialize() { ImageCodecs::exifInitialize(); }

std::optional<ImageProperties> properties(const std::filesystem::path& path) {
    initialize();
    Fd fd(openRegularFile(path));
    if (fd.get() < 0) return std::nullopt;
    try {
        return readProperties(path, fd.get());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Picture> thumbnail(const std::filesystem::path& path, int maxPixelSize) {
    if (maxPixelSize < 1) return std::nullopt;
    initialize();
    Fd fd(openRegularFile(path));
    if (fd.get() < 0) return std::nullopt;
    try {
        return decodeThumbnail(path, fd.get(), maxPixelSize);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> jpegData(const Picture& picture, double quality) {
    if (!isConsistent(picture) || std::isnan(quality)) return std::nullopt;
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    try {
        return ImageCodecs::jpegEncode(picture, std::clamp(q, 1, 100));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> greyRaster(const Picture& picture, int width, int height) {
    if (!isConsistent(picture) || width < 1 || height < 1) return std::nullopt;
    try {
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.width) * picture.height);
        for (std::size_t i = 0; i < grey.size(); ++i) {
            const std::uint8_t* p = &picture.rgba[i * 4];
            // BT.601 weights in 1/256; premultiplied colour is already over black.
            grey[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
        }
        return resampleArea(grey.data(), picture.width, picture.height, 1, width, height);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace ImageAccess
} // namespace kestrava
