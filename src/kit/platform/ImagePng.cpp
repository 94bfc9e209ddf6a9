// PNG through libpng's simplified reader, which handles palettes, grey,
// transparency chunks, 16-bit samples and interlacing, and reports errors as
// values. Only the first frame of an animated PNG is read.
#include "kit/platform/ImageCodecs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <png.h>

namespace kestrava::ImageCodecs {
namespace {

struct ImageFreer {
    png_image* image;
    ~ImageFreer() { png_image_free(image); }
};

// libpng 1.6 reads a text chunk before the pixels whole, into a buffer of the
// length the chunk claims, although nothing here uses it: a 72-byte file whose
// zTXt claims 1.2 GB costs 1.2 GB. The simplified reader has no hook into its
// chunk handling, so it reads the file through this filter, which leaves out
// every ancillary chunk but the few the reader uses (the same it ignores by
// itself after the pixels). Those have small fixed sizes, and libpng holds
// iCCP to its own limit of a few MB.
class ChunkFilter {
  public:
    explicit ChunkFilter(int fd) : m_fd(fd) {}

    ssize_t read(char* buffer, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            if (m_left == 0 && !nextChunk())
                break;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, m_left));
            const ssize_t n = readAt(buffer + done, want, m_offset);
            if (n < 0)
                return done > 0 ? static_cast<ssize_t>(done) : -1;
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
            m_offset += static_cast<std::uint64_t>(n);
            m_left -= static_cast<std::uint64_t>(n);
        }
        return static_cast<ssize_t>(done);
    }

  private:
    static bool isKept(const unsigned char* type) {
        if ((type[0] & 0x20) == 0)
            return true; // critical chunks always
        static constexpr const char* kAncillary[] = {"tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "bKGD"};
        return std::any_of(std::begin(kAncillary), std::end(kAncillary),
                           [&](const char* name) { return std::equal(type, type + 4, name); });
    }

    ssize_t readAt(void* buffer, std::size_t size, std::uint64_t offset) {
        for (;;) {
            const ssize_t n = ::pread(m_fd, buffer, size, static_cast<off_t>(offset));
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    // Moves to the next chunk that passes (its header, data and CRC); false at
    // the end of the file. A torn header passes as it is, for libpng to refuse.
    bool nextChunk() {
        if (m_offset == 0) {
            m_left = 8; // the signature
            return true;
        }
        for (;;) {
            unsigned char header[8];
            const ssize_t n = readAt(header, sizeof header, m_offset);
            if (n <= 0)
                return false;
            if (n < 8) {
                m_left = static_cast<std::uint64_t>(n);
                return true;
            }
            const std::uint64_t length =
                std::uint64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3];
            if (isKept(header + 4)) {
                m_left = 12 + length;
                return true;
            }
            m_offset += 12 + length;
        }
    }

    int m_fd;
    std::uint64_t m_offset = 0;
    std::uint64_t m_left = 0;
};

// A stdio stream over the filtered file, for png_image_begin_read_from_stdio;
// it reads with pread and leaves fd open.
FileStream openFiltered(int fd) {
    auto* filter = new ChunkFilter(fd);
    cookie_io_functions_t functions{};
    functions.read = [](void* cookie, char* buffer, std::size_t size) {
        return static_cast<ChunkFilter*>(cookie)->read(buffer, size);
    };
    functions.close = [](void* cookie) {
        delete static_cast<ChunkFilter*>(cookie);
        return 0;
    };
    std::FILE* file = ::fopencookie(filter, "rb", functions);
    if (!file)
        delete filter;
    return FileStream(file);
}

} // namespace

std::optional<Size> pngSize(int fd) {
    FileStream file = openFiltered(fd);
    if (!file)
        return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ImageFreer freer{&image};
    if (!png_image_begin_read_from_stdio(&image, file.get()))
        return std::nullopt;
    if (image.width < 1 || image.height < 1)
        return std::nullopt;
    return Size{image.width, image.height};
}

std::optional<DecodedImage> pngDecode(int fd) {
    FileStream file = openFiltered(fd);
    if (!file)
        return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ImageFreer freer{&image};
    if (!png_image_begin_read_from_stdio(&image, file.get()))
        return std::nullopt;
    // libpng's simplified reader works on the whole picture: it alone counts.
    const std::int64_t bytes = pictureBytes(image.width, image.height, 4);
    if (bytes <= 0 || !fitsBudget(bytes))
        return std::nullopt;
    // Without gAMA or sRGB chunks libpng would take 16-bit samples as linear
    // light; photo tools write them gamma-encoded like 8-bit ones.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;
    DecodedImage picture{static_cast<int>(image.width), static_cast<int>(image.height),
                         std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr))
        return std::nullopt;
    premultiply(picture);
    return picture;
}

std::optional<std::vector<std::uint8_t>> pngEncode(std::span<const std::uint8_t> rgba, int width, int height,
                                                   bool withAlpha) {
    const std::int64_t bytes = pictureBytes(width, height, 4);
    if (bytes <= 0 || static_cast<std::int64_t>(rgba.size()) != bytes)
        return std::nullopt;
    std::vector<std::uint8_t> rgb;
    if (!withAlpha) {
        rgb.reserve(static_cast<std::size_t>(bytes / 4 * 3));
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    }
    const void* pixels = withAlpha ? static_cast<const void*>(rgba.data()) : rgb.data();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    ImageFreer freer{&image};
    // The first call only measures the file.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr) || size == 0)
        return std::nullopt;
    std::vector<std::uint8_t> file(size);
    if (!png_image_write_to_memory(&image, file.data(), &size, 0, pixels, 0, nullptr))
        return std::nullopt;
    file.resize(size);
    return file;
}

} // namespace kestrava::ImageCodecs
