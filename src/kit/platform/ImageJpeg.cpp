// JPEG through libjpeg-turbo: header size, DCT-scaled decoding, clean encoding.
// libjpeg reports errors by longjmp, so each setjmp lives in a function whose
// locals are trivially destructible and which destroys the codec on that path.
#include "kit/platform/ImageCodecs.hpp"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace kestrava::ImageCodecs {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool truncated;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
// Warnings stay silent; a premature end of data marks the file as truncated.
void onMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<ErrorManager*>(info->err)->truncated = true;
}

void prepare(jpeg_decompress_struct& info, ErrorManager& errors) {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
}

// Where the compressed bytes come from: a stdio stream, else bytes in memory.
struct Source {
    std::FILE* file = nullptr;
    std::span<const std::uint8_t> bytes;
};

void attach(jpeg_decompress_struct& info, const Source& source) {
    if (source.file)
        jpeg_stdio_src(&info, source.file);
    else
        jpeg_mem_src(&info, source.bytes.data(), static_cast<unsigned long>(source.bytes.size()));
}

bool readHeader(const Source& source, Size* size) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    prepare(info, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    attach(info, source);
    jpeg_read_header(&info, TRUE);
    size->width = info.image_width;
    size->height = info.image_height;
    jpeg_destroy_decompress(&info);
    return true;
}

// Adobe CMYK JPEGs store inverted ink values; others store them plainly.
void cmykToRgba(std::uint8_t* row, unsigned width, bool inverted) {
    for (unsigned x = 0; x < width; ++x) {
        std::uint8_t* p = row + x * 4;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted)
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[3] = 255;
    }
}

// Chooses the smallest scale n/8 whose result still reaches minSide.
unsigned scaleNumerator(const jpeg_decompress_struct& info, int minSide) {
    unsigned longer = info.image_width > info.image_height ? info.image_width : info.image_height;
    for (unsigned n = 1; n < 8; ++n) {
        if ((static_cast<unsigned long long>(longer) * n + 7) / 8 >= static_cast<unsigned>(minSide))
            return n;
    }
    return 8;
}

// The rows go to the sink one by one through `row`, a buffer the caller owns.
bool decode(const Source& source, int minSide, RowSink& sink, std::vector<std::uint8_t>* row) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    prepare(info, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    attach(info, source);
    jpeg_read_header(&info, TRUE);
    info.scale_num = scaleNumerator(info, minSide);
    info.scale_denom = 8;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&info);
    // The budget counts the whole output picture, as if it were held, so
    // that the same files decode whichever way their rows are taken.
    const std::int64_t bytes = pictureBytes(info.output_width, info.output_height, 4);
    if (bytes <= 0 || !fitsBudget(bytes) ||
        !sink.begin(static_cast<int>(info.output_width), static_cast<int>(info.output_height))) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Progressive and multi-scan files keep every DCT coefficient of the full
    // stored size in memory, whatever the output scale: a tiny file claiming
    // 32768 x 32768 pixels would take gigabytes. Past what the picture leaves
    // of the budget libjpeg fails (it has no backing store) instead of allocating.
    info.mem->max_memory_to_use = static_cast<long>(ImageAccess::kDecodeBudgetBytes - bytes);
    try {
        row->assign(static_cast<std::size_t>(info.output_width) * 4, 0);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    JSAMPROW rows[1] = {row->data()};
    while (info.output_scanline < info.output_height) {
        jpeg_read_scanlines(&info, rows, 1);
        if (cmyk)
            cmykToRgba(row->data(), info.output_width, info.saw_Adobe_marker);
        sink.row(row->data());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return !errors.truncated;
}

struct TjDeleter {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};

std::optional<Size> jpegSize(const Source& source) {
    Size size;
    if (!readHeader(source, &size) || size.width < 1 || size.height < 1)
        return std::nullopt;
    return size;
}

bool jpegDecode(const Source& source, int minSide, RowSink& sink) {
    // libjpeg pads a truncated file with grey and only warns; such a file is
    // refused, since a half-grey picture would give wrong fingerprints.
    std::vector<std::uint8_t> row;
    return decode(source, minSide, sink, &row);
}

} // namespace

std::optional<Size> jpegSize(int fd) {
    FileStream file = openStream(fd);
    if (!file)
        return std::nullopt;
    return jpegSize(Source{file.get(), {}});
}

std::optional<Size> jpegSize(std::span<const std::uint8_t> bytes) {
    return jpegSize(Source{nullptr, bytes});
}

bool jpegDecode(int fd, int minSide, RowSink& sink) {
    FileStream file = openStream(fd);
    if (!file)
        return false;
    return jpegDecode(Source{file.get(), {}}, minSide, sink);
}

bool jpegDecode(std::span<const std::uint8_t> bytes, int minSide, RowSink& sink) {
    return jpegDecode(Source{nullptr, bytes}, minSide, sink);
}

std::optional<std::vector<std::uint8_t>> jpegEncode(std::span<const std::uint8_t> rgba, int width, int height,
                                                    int quality) {
    std::unique_ptr<void, TjDeleter> handle(tjInitCompress());
    if (!handle)
        return std::nullopt;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // RGBX drops the alpha byte: the premultiplied colour is the picture over black.
    int status = tjCompress2(handle.get(), rgba.data(), width, 0, height, TJPF_RGBX, &buffer, &size,
                             TJSAMP_420, quality, 0);
    if (status != 0 || !buffer) {
        tjFree(buffer);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    tjFree(buffer);
    return bytes;
}

} // namespace kestrava::ImageCodecs
