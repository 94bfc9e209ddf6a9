// Thumbnails fitted while the decoder reads must be the very pixels of the
// whole picture decoded first and then resampled: the area averaging fed row
// by row against its plain definition, the row-by-row PNG and TIFF readers
// against libpng's simplified reader and libtiff's whole-raster read, and
// every format's fitted thumbnail against the whole decode resampled.
#include "kit/platform/ImageAccess.hpp"
#include "kit/platform/ImageReduction.hpp"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <tiffio.h>
#include <vector>

#include "kit/analysis/Hashing.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

namespace kestrava {
namespace {

using test::TempDir;

// Fills the bytes from a linear congruential generator that wraps modulo 2^32. The same seed gives
// the same bytes on every run and platform, so a failing case can be repeated. Only the top byte
// of each state is used, because the low bits of such a generator repeat after short periods.
std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Area averaging as defined: every target sample is the sum of the source
// samples weighted by the area they share with it (in units of 1/(dw × dh)
// of a source pixel), over sw × sh, rounded half up.
std::vector<std::uint8_t> plainAreaAverage(const std::vector<std::uint8_t>& source, int sw, int sh,
                                           int channels, int dw, int dh) {
    // Measures the shared length on an axis where a source pixel is d units long and a target
    // pixel s units, which keeps everything in whole numbers. With s = 3 and d = 2, source pixel 1
    // covers 2 to 4 and target pixel 0 covers 0 to 3, so they share 1 unit. Pixels that only touch
    // or lie apart give 0, never a negative weight.
    auto overlap = [](std::int64_t i, std::int64_t o, std::int64_t s, std::int64_t d) {
        const std::int64_t lo = std::max(i * d, o * s), hi = std::min((i + 1) * d, (o + 1) * s);
        return hi > lo ? hi - lo : 0;
    };
    std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * channels);
    // In the units of overlap() a target pixel measures sw by sh, so this is also the sum of the
    // weights it collects. With sw = 3 and dw = 2, target column 0 takes weight 2 from source
    // column 0 and weight 1 from column 1, together 3.
    const std::uint64_t divisor = static_cast<std::uint64_t>(sw) * sh;
    for (int oy = 0; oy < dh; ++oy)
        for (int ox = 0; ox < dw; ++ox)
            for (int c = 0; c < channels; ++c) {
                // The sum is 64 bits wide because it can reach 255 × sw × sh, and it stays exact
                // until the one division at the end.
                std::uint64_t sum = 0;
                for (int y = 0; y < sh; ++y) {
                    const std::int64_t wy = overlap(y, oy, sh, dh);
                    // A source row that shares no height with the target row has wy = 0 and is
                    // passed over without visiting its columns.
                    for (int x = 0; wy > 0 && x < sw; ++x)
                        sum += source[(static_cast<std::size_t>(y) * sw + x) * channels + c] *
                               static_cast<std::uint64_t>(overlap(x, ox, sw, dw) * wy);
                }
                // Adding half the divisor turns the truncating division into rounding. With a
                // divisor of 4, a sum of 10 is 2.5 and gives (10 + 2) / 4 = 3. The sum is at most
                // 255 times the divisor, so the quotient always fits the byte.
                out[(static_cast<std::size_t>(oy) * dw + ox) * channels + c] =
                    static_cast<std::uint8_t>((sum + divisor / 2) / divisor);
            }
    return out;
}

// Feeds the reduction strictly from the top row to the bottom one and compares the result byte for
// byte, with no tolerance, so any difference in rounding shows up.
TEST(AreaReductionTest, RowByRowEqualsThePlainDefinition) {
    struct Case {
        int sw, sh, channels, dw, dh;
    };
    const Case cases[] = {
        {97, 61, 4, 32, 20}, // shrink by uneven factors
        {61, 97, 1, 9, 8},   // the difference hash's raster
        {40, 30, 4, 40, 30}, // same size
        {3, 2, 1, 9, 8},     // enlarge
        {7, 50, 4, 20, 5},   // enlarge across, shrink down
        {1, 1, 4, 3, 2},     // one pixel
        {128, 1, 3, 5, 1},   // one row
        {50, 33, 2, 1, 1},   // everything into one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh) + " channels " + std::to_string(c.channels));
        for (std::uint32_t seed : {1u, 2u}) {
            // The width is mixed into the seed so that rasters of different widths start from
            // different noise.
            std::vector<std::uint8_t> source =
                noise(static_cast<std::size_t>(c.sw) * c.sh * c.channels, seed * 7919u + c.sw);
            // With every sample at 255 the weighted mean is exactly 255 for any size, so a sum
            // that overflowed or lost a part would show as a lower value.
            if (seed == 2)
                std::fill(source.begin(), source.end(), 255); // the largest sums
            AreaReduction reduction(c.sw, c.sh, c.channels, c.dw, c.dh);
            for (int y = 0; y < c.sh; ++y) {
                // The reduction must not call itself complete while a row is still missing, so
                // this is asked before each row and once more after the last. take() is called
                // only after that.
                EXPECT_FALSE(reduction.complete());
                reduction.addRow(source.data() + static_cast<std::size_t>(y) * c.sw * c.channels);
            }
            EXPECT_TRUE(reduction.complete());
            EXPECT_EQ(reduction.take(), plainAreaAverage(source, c.sw, c.sh, c.channels, c.dw, c.dh));
        }
    }
    // A zero size is refused on construction, on the source side as well as on the target side,
    // before any row is handed over.
    EXPECT_THROW(AreaReduction(0, 1, 4, 1, 1), std::invalid_argument);
    EXPECT_THROW(AreaReduction(1, 1, 4, 1, 0), std::invalid_argument);
}

// --- PNG: each kind of file against libpng's simplified reader ---

struct PngKind {
    const char* name;
    int colourType;
    int bitDepth;
    bool interlaced = false;
    bool transparentColour = false; // a tRNS chunk
    int gamma = 0;                  // gAMA in 1/100000, 0 for none
    // May be set together with gamma; the file then carries both chunks.
    bool sRGB = false;
};

// Writes a picture of generated pixels in the given kind. It returns nothing because ASSERT_NE and
// FAIL can only be used in a void function. They leave this helper but not the calling test, which
// notices a missing file when the reference read comes back empty.
void writePngKind(const std::string& path, const PngKind& kind, int width, int height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "png write";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, kind.bitDepth, kind.colourType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        // A palette gets one entry for every index its bit depth can express, 4 for 2 bits and 256
        // for 8. The pixels below are arbitrary bytes, so a shorter palette would leave some
        // indices without a colour.
        const int entries = 1 << kind.bitDepth;
        const std::vector<std::uint8_t> colours = noise(static_cast<std::size_t>(entries) * 3, 5);
        std::vector<png_color> palette(entries);
        for (int i = 0; i < entries; ++i)
            palette[i] = {colours[i * 3], colours[i * 3 + 1], colours[i * 3 + 2]};
        png_set_PLTE(png, info, palette.data(), entries);
        if (kind.transparentColour) {
            // Only the first half of the palette gets an alpha value. PNG treats the entries
            // beyond the tRNS chunk as opaque, so a palette of 256 has 128 entries with alpha and
            // 128 without, and both ways are read.
            const std::vector<std::uint8_t> alpha = noise(static_cast<std::size_t>(entries) / 2, 6);
            png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    } else if (kind.transparentColour) {
        // For grey and RGB files the chunk names one colour instead of a list of alphas. All
        // members are zero, so the same value serves both: black becomes transparent, and the
        // zeroed runs below make sure that it occurs.
        png_color_16 colour{0, 0, 0, 0, 0};
        png_set_tRNS(png, info, nullptr, 1, &colour);
    }
    // The chunks have to be set before png_write_info, which writes them out ahead of the pixel
    // data.
    if (kind.gamma)
        png_set_gAMA_fixed(png, info, kind.gamma);
    if (kind.sRGB)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    // This is the packed size of a row, not the pixel count times a whole number of bytes: 37
    // pixels of 1 bit take 5 bytes, and 37 pixels of 16-bit RGBA take 296.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::uint8_t> pixels = noise(rowBytes * height, 9);
    // Coarse runs, so that some samples repeat (and hit a transparent colour).
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (i % 7 < 3)
            pixels[i] = 0;
    // libpng gets all rows at once because an interlaced file is written in several passes, each
    // of which goes over the whole picture again.
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// What the simplified reader gives, premultiplied.
std::vector<std::uint8_t> simplifiedPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Tells libpng to take 16-bit samples without gamma information as sRGB; otherwise it would
    // read them as linear and give other colours for kinds such as rgb16 and grey16. The flag has
    // to be set after the begin call, which fills the struct in, and before the finish call.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE works from the format in the struct, so the format must be set first. RGBA
    // takes 4 bytes a pixel, whatever the file holds.
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        return {};
    // Scales the three colours by alpha and rounds to the nearest value; alpha itself stays as
    // read. A sample of 200 with alpha 128 gives (25600 + 127) / 255 = 100. Opaque pixels are
    // skipped because the formula would return them unchanged.
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (rgba[i + 3] != 255)
                rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * rgba[i + 3] + 127) / 255);
    return rgba;
}

// The size of 37 × 23 is no multiple of 8, so rows of 1, 2 or 4 bits end inside a byte and the
// interlacing passes have uneven sizes. Each file is read through both readers and every byte must
// agree.
TEST(ImageStreamingTest, PngRowsAreTheSimplifiedReadersPixels) {
    TempDir dir;
    // The gamma values are the file's exponent times 100000: 100000 stands for linear samples,
    // 55556 for 1 / 1.8 and 45455 for 1 / 2.2. The kinds combine them with alpha and with 16 bits,
    // where the order of gamma conversion and premultiplying affects the result.
    const PngKind kinds[] = {
        {"rgb8", PNG_COLOR_TYPE_RGB, 8},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgb8-trns", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"grey1", PNG_COLOR_TYPE_GRAY, 1},
        {"grey4-trns", PNG_COLOR_TYPE_GRAY, 4, false, true},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16},
        {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey-alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"palette2", PNG_COLOR_TYPE_PALETTE, 2},
        {"palette8-trns", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"rgb8-linear", PNG_COLOR_TYPE_RGB, 8, false, false, 100000},
        {"rgba8-gamma1.8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 55556},
        {"rgba16-linear", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 100000},
        {"grey-alpha8-linear", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, 100000},
        {"rgb8-srgb", PNG_COLOR_TYPE_RGB, 8, false, false, 45455, true},
        {"rgba8-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"palette4-interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
    };
    for (const PngKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = dir / (std::string(kind.name) + ".png");
        writePngKind(path, kind, 37, 23);
        const std::vector<std::uint8_t> expected = simplifiedPng(path);
        // An empty vector is how the reference reader reports a failure, so the test stops here
        // instead of comparing against nothing.
        ASSERT_FALSE(expected.empty());
        // The limit of 1000 lies far above both sides, so the picture has to come back at its full
        // size.
        const auto decoded = ImageAccess::decode(path, 1000);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 37);
        EXPECT_EQ(decoded->height, 23);
        EXPECT_EQ(decoded->rgba, expected);
    }
}

// --- TIFF: each layout against one whole-raster read ---

struct TiffKind {
    const char* name;
    int samples = 3;
    int bits = 8;
    int photometric = PHOTOMETRIC_RGB;
    int compression = COMPRESSION_NONE;
    int rowsPerStrip = 0; // 0: tiled 16 × 16
    bool separate = false;
    bool alpha = false; // unassociated alpha as the fourth sample
    // Neither side is a multiple of 16, so a tiled file needs 4 × 3 tiles, and those at the right
    // and lower edges reach past the picture. Strips of 7 or 16 rows likewise leave a shorter last
    // strip.
    int width = 53, height = 37;
    // 1 means no predictor; 2 stores each sample as the difference from its left neighbour, which
    // LZW then compresses.
    int predictor = 1;
};

// Writes generated samples in the given layout and returns false as soon as libtiff refuses
// something. The tags must all be set before the first strip or tile is written, because the
// layout of the data follows from them.
bool writeTiffKind(const std::string& path, const TiffKind& kind) {
    const int width = kind.width, height = kind.height;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, kind.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // The compression has to come before the predictor and JPEG tags further down: these belong to
    // the codec, and libtiff knows them only once the codec is chosen.
    if (!TIFFSetField(tiff, TIFFTAG_COMPRESSION, kind.compression)) {
        TIFFClose(tiff);
        return false;
    }
    if (kind.alpha) {
        // Declares the fourth sample as alpha that has not been multiplied into the colours. The
        // reference read then multiplies it in, which the decoder under test must match.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (kind.photometric == PHOTOMETRIC_PALETTE) {
        // A TIFF colour map has 2^bits entries of 16 bits for each of red, green and blue. Two
        // noise bytes make one entry, and each channel has its own seed so that swapped channels
        // would be noticed.
        const int entries = 1 << kind.bits;
        std::vector<std::uint16_t> map[3];
        for (int c = 0; c < 3; ++c) {
            const std::vector<std::uint8_t> bytes = noise(static_cast<std::size_t>(entries) * 2, 11 + c);
            for (int i = 0; i < entries; ++i)
                map[c].push_back(static_cast<std::uint16_t>(bytes[i * 2] << 8 | bytes[i * 2 + 1]));
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (kind.predictor != 1)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, kind.predictor);
    if (kind.compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        // Lets the rows be handed over as plain RGB while the file stores YCbCr. It has to be set
        // before the scanline size is asked for, because that size is then 3 bytes a pixel.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    bool ok = true;
    if (kind.rowsPerStrip > 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kind.rowsPerStrip);
        // With separate planes each sample has its own full set of rows, written plane after
        // plane. The scanline size then covers a single sample: 53 bytes for the RGB planes
        // instead of 159 for interleaved pixels.
        const int planes = kind.separate ? kind.samples : 1;
        const tmsize_t lineBytes = TIFFScanlineSize(tiff);
        for (int plane = 0; plane < planes && ok; ++plane) {
            const std::vector<std::uint8_t> data =
                noise(static_cast<std::size_t>(lineBytes) * height, 21 + static_cast<std::uint32_t>(plane));
            for (int y = 0; y < height && ok; ++y)
                ok = TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(data.data()) + y * lineBytes, y,
                                       static_cast<std::uint16_t>(plane)) == 1;
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        // Edge tiles are stored at full size too, so every tile gets 16 × 16 × 3 = 768 bytes for
        // 8-bit RGB, even where only part of it is visible.
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        for (int y = 0; y < height && ok; y += 16)
            for (int x = 0; x < width && ok; x += 16) {
                // The seed depends on the position, so a tile placed at the wrong spot changes the
                // picture.
                std::vector<std::uint8_t> tile = noise(static_cast<std::size_t>(tileBytes), x * 31 + y);
                ok = TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) >= 0;
            }
    }
    TIFFClose(tiff);
    return ok;
}

// The whole raster in one read, upright as stored, as RGBA bytes.
std::vector<std::uint8_t> wholeTiff(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return {};
    std::vector<std::uint8_t> rgba;
    // libtiff writes its reason into this buffer and expects room for 1024 characters.
    char message[1024] = {};
    TIFFRGBAImage image{};
    // The argument 1 makes the read stop at the first error, so a damaged strip gives a failure
    // and not a raster with gaps.
    if (TIFFRGBAImageBegin(&image, tiff, 1, message)) {
        // libtiff turns the raster from the file's orientation to the requested one, which is
        // bottom-left by default. Setting both to top-left leaves the rows in stored order,
        // without any flip.
        image.orientation = ORIENTATION_TOPLEFT;
        image.req_orientation = ORIENTATION_TOPLEFT;
        // libtiff delivers one 32-bit word for each pixel. The TIFFGet macros take the channels
        // out by shifting, so the resulting bytes are R, G, B, A on any byte order.
        std::vector<std::uint32_t> words(static_cast<std::size_t>(image.width) * image.height);
        if (TIFFRGBAImageGet(&image, words.data(), image.width, image.height))
            for (std::uint32_t word : words)
                rgba.insert(rgba.end(), {static_cast<std::uint8_t>(TIFFGetR(word)),
                                         static_cast<std::uint8_t>(TIFFGetG(word)),
                                         static_cast<std::uint8_t>(TIFFGetB(word)),
                                         static_cast<std::uint8_t>(TIFFGetA(word))});
        TIFFRGBAImageEnd(&image);
    }
    TIFFClose(tiff);
    return rgba;
}

TEST(ImageStreamingTest, TiffStripsAndTilesAreTheWholeRastersPixels) {
    TempDir dir;
    // The last ones are single strips past the band the reader holds, read
    // scanline by scanline (but YCbCr, which goes by strip).
    const TiffKind kinds[] = {
        {"rgb-strips-of-7", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 7},
        {"rgb-lzw-strips-of-16", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 16},
        {"rgb-deflate-one-strip", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1000},
        {"rgba-unassociated", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 5, false, true},
        {"grey16", 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 3},
        {"grey1", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 9},
        {"palette", 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 10},
        {"rgb-planes", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 4, true},
        {"rgb-tiles", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 0},
        {"ycbcr-jpeg", 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 16},
        {"big-rgb-lzw-predictor", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 400, false, false, 700, 400, 2},
        {"big-rgba-deflate", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 400, false, true, 700, 400},
        {"big-grey16-lzw", 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 400, false, false, 700, 400, 2},
        {"big-grey1-packbits", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 400, false, false, 700,
         400},
        {"big-palette4", 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 400, false, false, 700, 400},
        {"big-ycbcr-jpeg", 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 400, false, false, 700, 400},
    };
    for (const TiffKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = dir / (std::string(kind.name) + ".tif");
        // A kind that cannot be written counts as a failure but does not end the test, so the
        // remaining layouts are still checked.
        if (!writeTiffKind(path, kind)) {
            ADD_FAILURE() << "libtiff could not write it";
            continue;
        }
        const std::vector<std::uint8_t> expected = wholeTiff(path);
        ASSERT_FALSE(expected.empty());
        // The limit exceeds the longest side in the table, 700, so the big kinds are decoded
        // unreduced as well.
        const auto decoded = ImageAccess::decode(path, 1000);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, kind.width);
        EXPECT_EQ(decoded->height, kind.height);
        EXPECT_TRUE(decoded->rgba == expected);
        // Fitted while read: the whole raster resampled.
        const auto fitted = ImageAccess::fitted(path, 20);
        ASSERT_TRUE(fitted);
        // The target size comes from the same function the decoder offers, so this comparison is
        // about the pixels; the expected bytes are already premultiplied, and all 4 channels are
        // averaged alike.
        const PixelSize size = ImageAccess::fittedSize({kind.width, kind.height}, 20);
        EXPECT_TRUE(fitted->rgba == AreaReduction::resample(expected.data(), kind.width, kind.height, 4,
                                                            static_cast<int>(size.width),
                                                            static_cast<int>(size.height)));
    }
}

// --- Every format: the fitted thumbnail is the whole decode resampled ---

TEST(ImageStreamingTest, FittedThumbnailsAreTheWholeDecodeResampled) {
    // Takes two paths to the same thumbnail: decoding everything and then resizing it, and fitting
    // while reading. They must agree in size, pixels and orientation.
    TempDir dir;
    Picture picture = test::blockPicture(300, 210, 3);
    // Some noise and some transparency, so rounding and premultiplying show.
    const std::vector<std::uint8_t> grain = noise(picture.rgba.size(), 4);
    // Halving both parts before adding keeps the sum within a byte: at most 127 + 127 = 254. Alpha
    // is mixed in the same way, so no pixel of this picture is fully opaque and premultiplying
    // touches all of them.
    for (std::size_t i = 0; i < picture.rgba.size(); ++i)
        picture.rgba[i] = static_cast<std::uint8_t>(picture.rgba[i] / 2 + grain[i] / 2);
    // The same colours with alpha set to 255, used for the TIFF, JPEG and HEIC files.
    Picture opaque = picture;
    for (std::size_t i = 3; i < opaque.rgba.size(); i += 4)
        opaque.rgba[i] = 255;
    test::writePng(dir / "alpha.png", picture);
    // This one does not show the shared picture: the helper fills it with its own 16-bit noise, at
    // the same size of 300 × 210.
    writePngKind(dir / "interlaced.png", {"interlaced", PNG_COLOR_TYPE_RGB, 16, true}, 300, 210);
    test::writeTiff(dir / "turned.tif", opaque, 6);
    test::writeJpeg(dir / "plain.jpg", opaque, 90);
    test::writeJpeg(dir / "progressive.jpg", opaque, 90, true);
    test::writeWebp(dir / "lossless.webp", picture);
    std::vector<std::string> names = {"alpha.png",       "interlaced.png", "turned.tif",
                                      "progressive.jpg", "plain.jpg",      "lossless.webp"};
    // HEIC joins the list only if the file could be written; otherwise the other formats are
    // tested without it.
    if (test::writeHeic(dir / "photo.heic", opaque, 3))
        names.push_back("photo.heic");
    for (const std::string& name : names) {
        // The longer side is 300, so 64 and 150 shrink the picture clearly, 299 by a single pixel,
        // and 512 lies above its size.
        for (int side : {64, 150, 299, 512}) {
            SCOPED_TRACE(name + " at " + std::to_string(side));
            // The whole decode gets the same limit as the fitted one, and the target size is
            // worked out from the size it returns.
            const auto whole = ImageAccess::decode(dir / name, side);
            ASSERT_TRUE(whole);
            const PixelSize size = ImageAccess::fittedSize({whole->width, whole->height}, side);
            const Picture resampled =
                Pictures::resized(Picture{whole->width, whole->height, whole->rgba},
                                  static_cast<int>(size.width), static_cast<int>(size.height));
            const auto fitted = ImageAccess::fitted(dir / name, side);
            ASSERT_TRUE(fitted);
            EXPECT_EQ(fitted->width, resampled.width);
            EXPECT_EQ(fitted->height, resampled.height);
            EXPECT_EQ(fitted->rgba, resampled.rgba);
            EXPECT_EQ(fitted->orientation, whole->orientation);
            // The finished thumbnail is also turned upright. The expected picture is therefore
            // resized first and oriented second, using the orientation the whole decode reported.
            EXPECT_EQ(ImageDecoder::thumbnail(dir / name, side),
                      Pictures::oriented(resampled, whole->orientation));
        }
    }
}

} // namespace
} // namespace kestrava
