// The test pictures drawn in code and written with each codec library.
#include "support/ImageFixtures.hpp"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "support/TempDir.hpp"

#include <algorithm>

namespace kestrava::test {

// Starts a small generator from the seed, draws 48 block values and stretches them over the
// picture. The values don't depend on the size, so one seed gives the same blocks at any width and
// height.
Picture blockPicture(int w, int h, int seed, double brightness) {
    // The unsigned product wraps in a defined way, so a seed gives the same start everywhere;
    // adding one keeps seed 0 from starting at zero.
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(seed + 1);
    int blocks[6][8];
    for (auto& row : blocks)
        for (int& v : row) {
            state = state * 1664525u + 1013904223u;
            // The top byte gives 0 to 255; the low bits of such a generator repeat after short
            // cycles.
            v = static_cast<int>(state >> 24);
        }
    Picture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Multiplying before dividing spreads the remainder and keeps the index below 8: at w
            // = 100, x = 12 gives 96 / 100 = 0, x = 13 gives 1 and x = 99 gives 7.
            const int v = blocks[y * 6 / h][x * 8 / w];
            // The clamp comes before the cast because a double outside the range of a byte has no
            // defined conversion: 200 at brightness 1.5 is 300 and becomes 255.
            const auto c = static_cast<std::uint8_t>(std::clamp(v * brightness, 0.0, 255.0));
            auto* px = &p.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            // One value sets all three channels, so c = 200 gives 200, 55, 100. Red and green run
            // against each other, and blue follows red at half strength.
            px[0] = c;
            px[1] = static_cast<std::uint8_t>(255 - c);
            px[2] = static_cast<std::uint8_t>(c / 2);
            px[3] = 255;
        }
    return p;
}

Picture quadrantPicture(int width, int height) {
    Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // With an odd size the right and bottom parts get the extra line: at width 5, columns
            // 0 and 1 are left, 2 to 4 right.
            bool right = x >= width / 2, bottom = y >= height / 2;
            // The gradient runs from left to right only, from 40 to just below 100, so it stays
            // darker than the quadrant colours: at width 120, x = 60 gives 70.
            int shade = 40 + (x * 60) / width;
            // Three quadrants raise one channel each: red at top left, green at top right, blue at
            // bottom left. The other channels carry the gradient.
            px[0] = static_cast<std::uint8_t>(!right && !bottom ? 230 : shade);
            px[1] = static_cast<std::uint8_t>(right && !bottom ? 220 : shade);
            px[2] = static_cast<std::uint8_t>(bottom && !right ? 210 : shade);
            // The bottom right quadrant raises red and green together; its blue keeps the
            // gradient.
            if (bottom && right)
                px[0] = px[1] = 240;
            px[3] = 255;
        }
    }
    return p;
}

// Works on one grey plane: it paints ellipses, blurs them, then copies the grey into the three
// colour channels. The ellipses overwrite each other, so the large face oval must come before the
// features on it.
Picture drawnFace() {
    const int w = 400, h = 400;
    std::vector<std::uint8_t> g(static_cast<std::size_t>(w) * h, 60);
    auto ellipse = [&](double cx, double cy, double rx, double ry, std::uint8_t value) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Scaling by the radii turns the ellipse into a unit circle. The rim itself stays
                // out: for cx = 200 and rx = 100, x = 299 on the centre line is painted and x =
                // 300 is not.
                const double dx = (x - cx) / rx, dy = (y - cy) / ry;
                if (dx * dx + dy * dy < 1)
                    g[static_cast<std::size_t>(y) * w + x] = value;
            }
    };
    ellipse(200, 200, 100, 130, 190);
    ellipse(160, 170, 22, 12, 40);
    ellipse(240, 170, 22, 12, 40);
    ellipse(160, 145, 28, 6, 70);
    ellipse(240, 145, 28, 6, 70);
    ellipse(200, 215, 10, 25, 150);
    ellipse(200, 265, 40, 10, 80);
    // Each pass averages a 5 × 5 window; three in a row come close to a Gaussian blur and turn the
    // hard rims into soft slopes.
    for (int pass = 0; pass < 3; ++pass) {
        // The pass reads from a copy, since averaging in place would mix pixels already blurred
        // into their neighbours' windows.
        const auto source = g;
        // The two outer lines on each side are skipped so that the window stays inside the plane.
        // They keep the background value 60.
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                int total = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        total += source[static_cast<std::size_t>(y + dy) * w + x + dx];
                // The sum is at most 25 × 255 = 6375, and a flat area keeps its value exactly.
                g[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(total / 25);
            }
    }
    // The fill with 255 makes the picture opaque; the loop below writes only the colour channels.
    Picture picture{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
    for (std::size_t i = 0; i < g.size(); ++i)
        picture.rgba[4 * i] = picture.rgba[4 * i + 1] = picture.rgba[4 * i + 2] = g[i];
    return picture;
}

// Walks over the stored pixels and looks up the upright pixel each one comes from, so none is left
// unset. Width and height change places. Any orientation but 6 is handled as 8.
Picture storedForOrientation(const Picture& upright, int orientation) {
    const int w = upright.width, h = upright.height;
    Picture s{h, w, std::vector<std::uint8_t>(upright.rgba.size())};
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            // Orientation 6 shows the stored picture turned clockwise, so it is
            // stored turned counter-clockwise; 8 the other way round.
            int ux = orientation == 6 ? w - 1 - y : y;
            // For an upright picture of 3 × 2, the stored pixel (0, 0) comes from (2, 0), the top
            // right corner, with orientation 6, and from (0, 1), the bottom left corner, with 8.
            int uy = orientation == 6 ? x : h - 1 - x;
            for (int c = 0; c < 4; ++c)
                s.rgba[(static_cast<std::size_t>(y) * s.width + x) * 4 + c] =
                    upright.rgba[(static_cast<std::size_t>(uy) * w + ux) * 4 + c];
        }
    }
    return s;
}

// The result lies between 0 and 255 and needs at least one pixel, as the sum is divided by the
// number of channels compared.
double meanDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height)
        throw std::runtime_error("size differs");
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        // Alpha is left out of both sum and count. Counting equal alphas would dilute the result:
        // three differences of 8 would average 6 instead of 8.
        if (i % 4 == 3)
            continue;
        sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        ++n;
    }
    return sum / double(n);
}

void writeJpeg(const std::string& path, const Picture& picture, int quality, bool progressive) {
    tjhandle handle = tjInitCompress();
    // A null buffer lets TurboJPEG allocate the output itself, which is why it is released with
    // tjFree.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. 4:4:4 keeps colour at full resolution, so chroma
    // subsampling adds no loss to that of `quality`.
    if (tjCompress2(handle, picture.rgba.data(), picture.width, 0, picture.height, TJPF_RGBA, &buffer, &size,
                    TJSAMP_444, quality, progressive ? TJFLAG_PROGRESSIVE : 0) != 0)
        throw std::runtime_error("jpeg encode");
    writeFile(path, std::string(reinterpret_cast<char*>(buffer), size));
    tjFree(buffer);
    tjDestroy(handle);
}

void writePng(const std::string& path, const Picture& picture) {
    png_image image{};
    // libpng's simplified interface checks the version, so it must be set; the other fields have
    // to start as zero.
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    // The zeros ask for no conversion to 8 bits and for a row stride computed from the width.
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr))
        throw std::runtime_error("png encode");
}

// Uses the row interface of libpng, which stores 16-bit samples as given; the simplified one in
// `writePng` takes 16-bit input as linear light.
void writeGrey16Png(const std::string& path, int width, int height, std::uint16_t value) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. The jump
    // point must be set before the calls below, which may fail that way.
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error("png16 encode");
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 2);
    for (int x = 0; x < width; ++x) {
        // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
        row[x * 2] = static_cast<png_byte>(value >> 8);
        row[x * 2 + 1] = static_cast<png_byte>(value & 0xFF);
    }
    // Every row is the same, so one buffer serves them all.
    for (int y = 0; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void writeTiff(const std::string& path, const Picture& picture, int orientation) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("tiff open");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Only the tag is written; the pixels are stored as passed, so the caller turns them
    // beforehand where needed.
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    // The whole picture forms a single strip. Like the other layout fields, this has to be set
    // before the first scanline is written.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, picture.height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) * 3);
    for (int y = 0; y < picture.height; ++y) {
        // Drops alpha, to match the three samples per pixel declared above.
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4 + c];
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Closing also writes the directory, without which the file can't be read.
    TIFFClose(tiff);
}

void writeWebp(const std::string& path, const Picture& picture) {
    std::uint8_t* out = nullptr;
    // The stride is in bytes, hence width × 4. libwebp allocates `out`, so WebPFree must release
    // it; a size of 0 means failure.
    std::size_t size =
        WebPEncodeLosslessRGBA(picture.rgba.data(), picture.width, picture.height, picture.width * 4, &out);
    if (size == 0)
        throw std::runtime_error("webp encode");
    writeFile(path, std::string(reinterpret_cast<char*>(out), size));
    WebPFree(out);
}

void writeHeaderOnlyTiff(const std::string& path, std::uint32_t width, std::uint32_t height) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("tiff open");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    // libtiff writes the strip tables only once a strip is written.
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(width) * 16 * 3);
    // The strip holds only zeros, which deflate to very little: a width of 10000 gives 480000
    // bytes before compression. The directory still declares the full height.
    if (TIFFWriteEncodedStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size())) < 0 ||
        !TIFFWriteDirectory(tiff))
        throw std::runtime_error("tiff header");
    TIFFClose(tiff);
}

// Packs the bitstream with `put`, then wraps it in a VP8L chunk and a RIFF header. The stream
// takes 43 bits of header, 4 × 11 for the colour codes and 4 for distance: 91 bits, or 12 bytes.
// With 8 bytes of chunk header and 12 of RIFF header, the file has 32 bytes.
std::string flatLosslessWebp(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The VP8L bitstream, least significant bit first.
    std::string bits;
    int used = 0;
    // Appends the lowest `count` bits of `value`, lowest first, and starts a new zero byte
    // whenever the last one is full. `used` counts bits over the whole stream, so fields may cross
    // byte borders.
    auto put = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i, ++used) {
            if (used % 8 == 0)
                bits += '\0';
            if ((value >> i) & 1u)
                bits.back() = static_cast<char>(bits.back() | (1 << (used % 8)));
        }
    };
    put(0x2f, 8); // signature
    // Sizes are stored less one in 14 bits: 1 becomes 0, 16383 becomes 16382. A width of 0 would
    // wrap and be read as 16384.
    put(static_cast<std::uint32_t>(width - 1), 14);
    put(static_cast<std::uint32_t>(height - 1), 14);
    put(0, 1); // no alpha
    put(0, 3); // version 0
    put(0, 1); // no transform
    put(0, 1); // no colour cache
    put(0, 1); // one prefix code group
    // Simple prefix codes of one 8-bit symbol each: green, red, blue, alpha;
    // then distance, never used.
    for (std::uint32_t symbol : {std::uint32_t{g}, std::uint32_t{r}, std::uint32_t{b}, 255u}) {
        // The bits say in turn: a simple code, one symbol, written in 8 bits. A code with a single
        // symbol has length zero, so choosing it costs a pixel nothing.
        put(1, 1);
        put(0, 1);
        put(1, 1);
        put(symbol, 8);
    }
    // The distance code has the same form, but its symbol 0 is written in a single bit.
    put(1, 1);
    put(0, 1);
    put(0, 1);
    put(0, 1);
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // The chunk size counts the payload without the padding byte.
    std::string chunk = "VP8L" + le32(static_cast<std::uint32_t>(bits.size())) + bits;
    // RIFF chunks are padded to an even length, and the padding does count in the outer size.
    if (bits.size() % 2)
        chunk += '\0';
    // The outer size leaves out "RIFF" and itself: 4 for "WEBP" plus a chunk of 20 gives 24.
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

// A missing encoder returns false, so a test can skip; a failed encoding or write throws instead.
bool writeHeic(const std::string& path, const Picture& picture, int orientation) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        return false;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    heif_image_create(picture.width, picture.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                      &image);
    heif_image_add_plane(image, heif_channel_interleaved, picture.width, picture.height, 8);
    // libheif may pad its rows, so they are addressed by the stride it reports, not by width × 3.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                plane[y * stride + x * 3 + c] =
                    picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4 + c];
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The enum uses the EXIF numbers 1 to 8, so the code can be cast directly.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    // The file is written only if encoding succeeded. The result is kept until the libheif objects
    // are released, so the throw below leaks none of them.
    bool ok = heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok &&
              heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    if (!ok)
        throw std::runtime_error("heic encode");
    if (orientation >= 5) {
        // libheif 1.15 writes the displayed size into 'ispe' when it adds a
        // quarter turn; cameras write the stored size, so the fixture does too.
        std::string bytes = readFile(path);
        // After the type come 4 bytes of version and flags, then width and height with 4 bytes
        // each, so they lie at +8 and +12. Only the first such box is changed.
        std::size_t at = bytes.find("ispe");
        if (at == std::string::npos || at + 16 > bytes.size())
            throw std::runtime_error("heic ispe");
        // For a stored picture of 400 × 300 the box holds 300, 400; the swap makes it 400, 300.
        // The lengths don't change, so offsets elsewhere in the file stay valid.
        std::string width = bytes.substr(at + 8, 4);
        bytes.replace(at + 8, 4, bytes.substr(at + 12, 4));
        bytes.replace(at + 12, 4, width);
        writeFile(path, bytes);
    }
    return true;
}

// Only the keys "Make" and "Model" of `tags` are used; others are ignored.
void writeDng(const std::string& path, int width, int height,
              const std::map<std::string, std::string>& tags) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("dng open");
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    static const std::uint16_t repeat[2] = {2, 2};
    // 0, 1 and 2 stand for red, green and blue, read by rows: red, green above green, blue.
    // `repeat` tiles this 2 × 2 cell over the sensor.
    static const std::uint8_t pattern[4] = {0, 1, 1, 2};
    static const float matrix[9] = {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0f};
    static const float neutral[3] = {1.0f, 1.0f, 1.0f};
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    // This tag and the two after the next line have a variable length, so the count goes before
    // the data.
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Kestrava Testkamera");
    if (auto it = tags.find("Make"); it != tags.end())
        TIFFSetField(tiff, TIFFTAG_MAKE, it->second.c_str());
    if (auto it = tags.find("Model"); it != tags.end())
        TIFFSetField(tiff, TIFFTAG_MODEL, it->second.c_str());
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        // Gives diagonal steps from 4000 to 5200: x = 5, y = 4 has 9 % 7 = 2 and so 4400.
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<std::uint16_t>(4000 + 200 * ((x + y) % 7));
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
}

void setExif(const std::string& path, const std::map<std::string, std::string>& tags) {
    auto image = Exiv2::ImageFactory::open(path);
    // Reading first keeps the metadata already in the file, since writing replaces it with what
    // the image object holds.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    for (const auto& [key, value] : tags) {
        // Tests for the prefix at position 0 only. "u16:6" is stored as the unsigned short 6,
        // whatever type Exiv2 would choose for the tag.
        if (value.rfind("u16:", 0) == 0) {
            Exiv2::UShortValue v;
            v.read(value.substr(4));
            // Exiv2 clones the value, so the local may go out of scope.
            exif[key].setValue(&v);
        } else {
            exif[key] = value;
        }
    }
    image->writeMetadata();
}

void setXmpAndComment(const std::string& path, const std::string& text) {
    auto image = Exiv2::ImageFactory::open(path);
    // As in `setExif`, tags already present survive only because they are read before writing.
    image->readMetadata();
    image->xmpData()["Xmp.dc.description"] = text;
    image->setComment(text);
    image->writeMetadata();
}

} // namespace kestrava::test
#pragma GCC diagnostic pop
