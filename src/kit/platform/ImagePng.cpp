// PNG through libpng, row by row, with the transformations libpng's simplified
// reader applies for 8-bit sRGB RGBA output (palettes, grey, transparency
// chunks, 16-bit samples, gamma), so the pixels are the ones that reader
// gives. Only the first frame of an animated PNG is read. Interlaced files
// are complete only after their last pass: they are decoded whole.
#include "kit/platform/ImageCodecs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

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

// libpng reports errors by longjmp: every call that may fail runs in a member
// function whose locals are trivially destructible, and a failure leaves the
// reader to its destructor.
class Reader {
  public:
    Reader() {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~Reader() { png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool valid() const { return m_png && m_info; }

    // Reads the header and sets the simplified reader's transformations.
    bool start(std::FILE* file) {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_set_benign_errors(m_png, 1);
        png_init_io(m_png, file);
        png_read_info(m_png, m_info);
        const int colourType = png_get_color_type(m_png, m_info);
        const bool alpha =
            (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(m_png, m_info, PNG_INFO_tRNS);
        png_set_expand(m_png);
        if ((colourType & PNG_COLOR_MASK_COLOR) == 0)
            png_set_gray_to_rgb(m_png);
        // Files without gAMA or sRGB are taken as sRGB, 16-bit ones too
        // (photo tools write them gamma-encoded like 8-bit ones).
        png_set_alpha_mode_fixed(m_png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        if (png_get_bit_depth(m_png, m_info) == 16)
            png_set_scale_16(m_png);
        if (!alpha)
            png_set_add_alpha(m_png, 0xff, PNG_FILLER_AFTER);
        png_set_alpha_mode_fixed(m_png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        m_passes = png_set_interlace_handling(m_png);
        png_read_update_info(m_png, m_info);
        m_width = png_get_image_width(m_png, m_info);
        m_height = png_get_image_height(m_png, m_info);
        return png_get_rowbytes(m_png, m_info) == static_cast<png_size_t>(m_width) * 4;
    }

    // Hands the rows to the sink: one row at a time, or, for an interlaced
    // file, all of them after the last pass (`rows` holds them).
    bool decode(RowSink& sink, std::vector<std::uint8_t>* rows) {
        // The budget counts the whole picture, as if it were held, so the
        // same files decode as when every PNG was decoded whole.
        const std::int64_t bytes = pictureBytes(m_width, m_height, 4);
        if (m_width < 1 || m_height < 1 || bytes <= 0 || !fitsBudget(bytes))
            return false;
        const std::size_t rowBytes = static_cast<std::size_t>(m_width) * 4;
        try {
            rows->resize(m_passes > 1 ? static_cast<std::size_t>(bytes) : rowBytes);
        } catch (...) {
            return false;
        }
        if (!sink.begin(static_cast<int>(m_width), static_cast<int>(m_height)))
            return false;
        if (m_passes > 1) {
            if (!readAllPasses(rows->data(), rowBytes))
                return false;
            for (png_uint_32 y = 0; y < m_height; ++y) {
                std::uint8_t* row = rows->data() + y * rowBytes;
                premultiply(row, m_width);
                sink.row(row);
            }
            return true;
        }
        return readRows(sink, rows->data());
    }

  private:
    [[noreturn]] static void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void onWarning(png_structp, png_const_charp) {}

    bool readRows(RowSink& sink, std::uint8_t* row) {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        for (png_uint_32 y = 0; y < m_height; ++y) {
            png_read_row(m_png, row, nullptr);
            premultiply(row, m_width);
            sink.row(row);
        }
        return true;
    }

    bool readAllPasses(std::uint8_t* picture, std::size_t rowBytes) {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        for (int pass = 0; pass < m_passes; ++pass)
            for (png_uint_32 y = 0; y < m_height; ++y)
                png_read_row(m_png, picture + y * rowBytes, nullptr);
        return true;
    }

    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    png_uint_32 m_width = 0, m_height = 0;
    int m_passes = 1;
};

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

bool pngDecode(int fd, RowSink& sink) {
    FileStream file = openFiltered(fd);
    if (!file)
        return false;
    Reader reader;
    if (!reader.valid())
        return false;
    std::vector<std::uint8_t> rows;
    return reader.start(file.get()) && reader.decode(sink, &rows);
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
