// The image layer on pictures generated in the test: upright thumbnails,
// alpha and 16-bit input, refusal of bad input, clean JPEG output, JPEG bytes
// in memory, written PNG files and capture data.
#include "kit/platform/ImageAccess.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "kit/analysis/Hashing.hpp"
#include "support/ImageFixtures.hpp"
#include "support/OpeningSpy.hpp"
#include "support/TempDir.hpp"

// This binary takes malloc over from the C library to learn the largest
// single allocation of a call, the decoders' own buffers included (operator
// new ends here too). Only this thread counts, and only while a probe is armed.
namespace {
thread_local bool t_probing = false;
thread_local std::size_t t_largest = 0;
void noteAllocation(std::size_t size) {
    if (t_probing && size > t_largest)
        t_largest = size;
}
} // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

void* malloc(std::size_t size) {
    noteAllocation(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    std::size_t total = 0;
    noteAllocation(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    noteAllocation(size);
    return __libc_realloc(pointer, size);
}
}

namespace kestrava {
namespace {

using test::TempDir;

// The largest single allocation on this thread while it lives.
class AllocationProbe {
  public:
    AllocationProbe() {
        t_largest = 0;
        t_probing = true;
    }
    ~AllocationProbe() { t_probing = false; }
    std::size_t largest() const { return t_largest; }
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

Picture solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Picture p{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        p.rgba.insert(p.rgba.end(), {r, g, b, a});
    return p;
}

bool containsBytes(const std::vector<std::uint8_t>& data, std::string_view needle) {
    return std::search(data.begin(), data.end(), needle.begin(), needle.end()) != data.end();
}

TEST(ImageAccessTest, ThumbnailKeepsAspectAndNeverEnlarges) {
    TempDir dir;
    Picture picture = test::quadrantPicture(400, 300);
    test::writeJpeg(dir / "a.jpg", picture);
    test::writePng(dir / "a.png", picture);
    test::writeTiff(dir / "a.tif", picture);
    test::writeWebp(dir / "a.webp", picture);
    for (const char* name : {"a.jpg", "a.png", "a.tif", "a.webp"}) {
        SCOPED_TRACE(name);
        auto small = ImageDecoder::thumbnail(dir / name, 100);
        ASSERT_TRUE(small);
        EXPECT_EQ(small->width, 100);
        EXPECT_EQ(small->height, 75);
        auto full = ImageDecoder::thumbnail(dir / name, 1000);
        ASSERT_TRUE(full);
        EXPECT_EQ(full->width, 400);
        EXPECT_EQ(full->height, 300);
        EXPECT_LT(test::meanDifference(*ImageDecoder::thumbnail(dir / name, 100),
                                       *ImageDecoder::thumbnail(dir / "a.png", 100)),
                  4.0);
    }
}

// A camera that stores the picture turned and tags the turn must give the
// same upright thumbnail as the picture stored upright: turned once, not twice.
TEST(ImageAccessTest, OrientationIsAppliedExactlyOnce) {
    TempDir dir;
    Picture upright = test::quadrantPicture(96, 64);
    test::writePng(dir / "upright.png", upright);
    auto expected = ImageDecoder::thumbnail(dir / "upright.png", 48);
    ASSERT_TRUE(expected);

    struct Case {
        std::string name;
        int orientation;
    };
    for (const Case& c :
         {Case{"turned6.jpg", 6}, Case{"turned8.jpg", 8}, Case{"turned6.tif", 6}, Case{"turned8.tif", 8}}) {
        SCOPED_TRACE(c.name);
        Picture stored = test::storedForOrientation(upright, c.orientation);
        if (c.name.ends_with(".jpg")) {
            test::writeJpeg(dir / c.name, stored);
            test::setExif(dir / c.name, {{"Exif.Image.Orientation", std::to_string(c.orientation)}});
        } else {
            test::writeTiff(dir / c.name, stored, c.orientation);
        }
        auto props = ImageAccess::properties(dir / c.name);
        ASSERT_TRUE(props);
        EXPECT_EQ(props->orientation, c.orientation);
        EXPECT_EQ(props->pixelWidth, 64); // as stored
        EXPECT_EQ(props->pixelHeight, 96);
        auto thumb = ImageDecoder::thumbnail(dir / c.name, 48);
        ASSERT_TRUE(thumb);
        ASSERT_EQ(thumb->width, 48);
        ASSERT_EQ(thumb->height, 32);
        EXPECT_LT(test::meanDifference(*thumb, *expected), 6.0);
    }
}

TEST(ImageAccessTest, HeicReportsStoredSizeAndTurnsOnce) {
    TempDir dir;
    Picture upright = test::quadrantPicture(64, 96); // portrait
    Picture stored = test::storedForOrientation(upright, 6);
    if (!test::writeHeic(dir / "p.heic", stored, 6))
        GTEST_SKIP() << "no HEVC encoder";
    test::writePng(dir / "upright.png", upright);
    auto props = ImageAccess::properties(dir / "p.heic");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->pixelWidth, 96);
    EXPECT_EQ(props->pixelHeight, 64);
    auto thumb = ImageDecoder::thumbnail(dir / "p.heic", 48);
    auto expected = ImageDecoder::thumbnail(dir / "upright.png", 48);
    ASSERT_TRUE(thumb && expected);
    ASSERT_EQ(thumb->width, 32);
    ASSERT_EQ(thumb->height, 48);
    EXPECT_LT(test::meanDifference(*thumb, *expected), 8.0);
}

TEST(ImageAccessTest, DngGoesThroughLibRawAtHalfSize) {
    TempDir dir;
    test::writeDng(dir / "r.dng", 64, 48, {{"Make", "Kestrava"}, {"Model", "Testkamera"}});
    auto props = ImageAccess::properties(dir / "r.dng");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->pixelWidth, 64);
    EXPECT_EQ(props->pixelHeight, 48);
    auto thumb = ImageDecoder::thumbnail(dir / "r.dng", 500);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 32); // half size, developed from the mosaic
    EXPECT_EQ(thumb->height, 24);
}

TEST(ImageAccessTest, TransparentPartsAreDarkAndSixteenBitIsRead) {
    TempDir dir;
    Picture picture = solid(8, 8, 255, 255, 255);
    for (int i = 0; i < 32; ++i)
        picture.rgba[i * 4 + 3] = 0; // top half transparent white
    test::writePng(dir / "alpha.png", picture);
    auto thumb = ImageDecoder::thumbnail(dir / "alpha.png", 8);
    ASSERT_TRUE(thumb);
    auto grey = Pictures::greyRaster(*thumb, 1, 2);
    ASSERT_TRUE(grey);
    EXPECT_EQ((*grey)[0], 0);
    EXPECT_EQ((*grey)[1], 255);

    test::writeGrey16Png(dir / "grey16.png", 4, 4, 0x8080);
    auto grey16 = ImageDecoder::thumbnail(dir / "grey16.png", 4);
    ASSERT_TRUE(grey16);
    EXPECT_NEAR(grey16->rgba[0], 128, 1);
    EXPECT_EQ(grey16->rgba[3], 255);
}

std::string be16(std::uint32_t v) {
    return std::string{char(v >> 8), char(v)};
}
std::string be(std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string le(std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A PNG chunk with its length and CRC.
std::string pngChunk(const std::string& typeAndData) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : typeAndData) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return be(static_cast<std::uint32_t>(typeAndData.size() - 4)) + typeAndData + be(~crc);
}

// An 8-bit RGBA PNG header of the given size followed by an empty IDAT chunk.
std::string pngWithHeaderSize(std::uint32_t width, std::uint32_t height) {
    return std::string("\x89PNG\r\n\x1A\n", 8) +
           pngChunk("IHDR" + be(width) + be(height) + std::string("\x08\x06\x00\x00\x00", 5)) +
           pngChunk("IDAT") + pngChunk("IEND");
}

// A one-frame AVI file, which Exiv2 would read with its video parser.
std::string aviClip() {
    auto riff = [](const std::string& type, const std::string& data) {
        return type + le(static_cast<std::uint32_t>(data.size())) + data;
    };
    std::string header;
    for (std::uint32_t v : {40000u, 0u, 0u, 0u, 1u, 0u, 1u, 0u, 320u, 240u, 0u, 0u, 0u, 0u})
        header += le(v);
    return riff("RIFF", "AVI " + riff("LIST", "hdrl" + riff("avih", header)) + riff("LIST", "movi"));
}

TEST(ImageAccessTest, BadInputYieldsNothing) {
    TempDir dir;
    Picture picture = test::quadrantPicture(64, 48);
    test::writeJpeg(dir / "good.jpg", picture);
    std::string jpeg = test::readFile(dir / "good.jpg");
    test::writeFile(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    std::string corrupt = jpeg;
    for (std::size_t i = 200; i < corrupt.size(); i += 7)
        corrupt[i] = '\x55';
    test::writeFile(dir / "corrupt.png", std::string("\x89PNG\r\n\x1A\n", 8) + corrupt.substr(8));
    test::writeFile(dir / "empty.jpg", "");
    test::writeFile(dir / "text.jpg", "this is not a picture");
    std::filesystem::create_directory(dir / "folder.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    test::writeFile(dir / "bomb.png", pngWithHeaderSize(100000, 100000));
    // A JPEG whose frame header claims 65000 × 65000 pixels.
    std::string bomb = jpeg;
    std::size_t sof = bomb.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bomb[sof + 5] = bomb[sof + 7] = char(0xFD);
    bomb[sof + 6] = bomb[sof + 8] = char(0xE8);
    test::writeFile(dir / "bomb.jpg", bomb);
    // A progressive JPEG claiming 32768 x 32768: under the stored-size cap, but
    // libjpeg would hold gigabytes of coefficients for it.
    test::writeJpeg(dir / "progressive.jpg", picture, 95, true);
    std::string progressive = test::readFile(dir / "progressive.jpg");
    std::size_t sof2 = progressive.find("\xFF\xC2");
    ASSERT_NE(sof2, std::string::npos);
    progressive[sof2 + 5] = progressive[sof2 + 7] = char(0x80);
    progressive[sof2 + 6] = progressive[sof2 + 8] = char(0x00);
    test::writeFile(dir / "progressive-bomb.jpg", progressive);
    test::writeFile(dir / "clip.jpg", aviClip());

    for (const char* name :
         {"truncated.jpg", "corrupt.png", "empty.jpg", "text.jpg", "folder.jpg", "pipe.jpg", "bomb.png",
          "bomb.jpg", "progressive-bomb.jpg", "clip.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ImageDecoder::thumbnail(dir / name, 64));
    }
    for (const char* name : {"empty.jpg", "text.jpg", "folder.jpg", "pipe.jpg", "clip.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ImageAccess::properties(dir / name));
    }
    EXPECT_FALSE(ImageDecoder::thumbnail(dir / "good.jpg", 0));
    EXPECT_TRUE(ImageDecoder::thumbnail(dir / "good.jpg", 64));
    EXPECT_TRUE(ImageDecoder::thumbnail(dir / "progressive.jpg", 64));
}

TEST(ImageAccessTest, FilesAreOpenedThroughTheGivenFileSystem) {
    TempDir dir;
    test::writePng(dir / "a.png", test::quadrantPicture(40, 30));
    test::OpeningSpy fs;
    EXPECT_EQ(ImageAccess::properties(dir / "a.png", fs)->pixelWidth, 40);
    auto decoded = ImageAccess::decode(dir / "a.png", 64, fs);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->height, 30);
    EXPECT_EQ(fs.opened, (std::vector<std::string>{dir / "a.png", dir / "a.png"}));

    fs.failure = EACCES;
    EXPECT_FALSE(ImageAccess::properties(dir / "a.png", fs));
    EXPECT_FALSE(ImageAccess::decode(dir / "a.png", 64, fs));
}

// A WebP file carries its length in its RIFF header: what lies beyond is
// never read, and a header announcing more than the budget is refused.
TEST(ImageAccessTest, WebpIsReadOnlyAsFarAsItsHeaderAnnounces) {
    TempDir dir;
    test::writeWebp(dir / "small.webp", test::quadrantPicture(16, 16));
    const auto expected = ImageDecoder::thumbnail(dir / "small.webp", 64);
    ASSERT_TRUE(expected);
    const std::string small = test::readFile(dir / "small.webp");
    std::string announcing = small;
    announcing[4] = announcing[5] = announcing[6] = char(0xF0);
    announcing[7] = char(0x7F);
    test::writeFile(dir / "padded.webp", small);
    test::writeFile(dir / "announcing.webp", announcing);
    for (const char* name : {"padded.webp", "announcing.webp"}) {
        // Sparse: the padding costs no disk space and no time to write.
        ASSERT_EQ(::truncate((dir / name).c_str(), static_cast<off_t>(512 * kMiB)), 0);
    }

    AllocationProbe probe;
    auto padded = ImageDecoder::thumbnail(dir / "padded.webp", 64);
    ASSERT_TRUE(padded);
    EXPECT_EQ(*padded, *expected);
    EXPECT_FALSE(ImageDecoder::thumbnail(dir / "announcing.webp", 64));
    EXPECT_LT(probe.largest(), kMiB);
}

// A header whose picture would need more than the per-decode budget yields no
// thumbnail, and nothing of that size is allocated: a PNG and a TIFF just
// under the stored-size cap, and a 32-byte lossless WebP whose decoder would
// hold a gigabyte. The header's size still reaches the properties.
TEST(ImageAccessTest, PicturesPastTheMemoryBudgetAreRefusedBeforeDecoding) {
    TempDir dir;
    test::writeFile(dir / "huge.png", pngWithHeaderSize(11585, 11585));
    test::writeHeaderOnlyTiff(dir / "huge.tif", 11585, 11585);
    test::writeFile(dir / "huge.webp", test::flatLosslessWebp(16383, 16383, 120, 80, 40));
    for (const char* name : {"huge.png", "huge.tif", "huge.webp"}) {
        SCOPED_TRACE(name);
        AllocationProbe probe;
        EXPECT_FALSE(ImageDecoder::thumbnail(dir / name, 64));
        EXPECT_LT(probe.largest(), 4 * kMiB);
        auto props = ImageAccess::properties(dir / name);
        ASSERT_TRUE(props);
        EXPECT_GT(props->pixelWidth.value_or(0), 11000);
    }

    // The same kind of WebP within the budget decodes, to its one colour.
    test::writeFile(dir / "flat.webp", test::flatLosslessWebp(4096, 2048, 120, 80, 40));
    auto flat = ImageDecoder::thumbnail(dir / "flat.webp", 64);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->width, 64);
    EXPECT_EQ(flat->height, 32);
    EXPECT_EQ(std::vector<std::uint8_t>(flat->rgba.begin(), flat->rgba.begin() + 4),
              (std::vector<std::uint8_t>{120, 80, 40, 255}));
}

// libpng reads a text chunk before the pixels whole, at the length the chunk
// claims. Such chunks are not read at all: one claiming a gigabyte in a small
// file costs nothing, and text beside a picture leaves the picture as it is.
TEST(ImageAccessTest, PngTextChunksAreNotRead) {
    TempDir dir;
    test::writePng(dir / "plain.png", test::quadrantPicture(32, 24));
    const std::string plain = test::readFile(dir / "plain.png");
    const std::string head = plain.substr(0, 33); // signature and IHDR
    const std::string rest = plain.substr(33);
    const std::string chunks = pngChunk("tEXt" + std::string("Comment\0", 8) + std::string(4096, 'x')) +
                               pngChunk("iTXt" + std::string("XML:com.adobe.xmp\0\0\0\0\0<x/>", 22));
    test::writeFile(dir / "text.png", head + chunks + rest);
    test::writeFile(dir / "claims.png", head + be(1u << 30) + "zTXtRaw profile type exif" + rest);
    const auto expected = ImageDecoder::thumbnail(dir / "plain.png", 64);
    ASSERT_TRUE(expected);

    AllocationProbe probe;
    const auto text = ImageDecoder::thumbnail(dir / "text.png", 64);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, *expected);
    EXPECT_EQ(ImageAccess::properties(dir / "text.png")->pixelWidth, 32);
    EXPECT_FALSE(ImageDecoder::thumbnail(dir / "claims.png", 64));
    EXPECT_FALSE(ImageAccess::properties(dir / "claims.png")->pixelWidth);
    EXPECT_LT(probe.largest(), 4 * kMiB);
}

std::string isoBox(std::string_view type, const std::string& payload) {
    return be(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + payload;
}
std::string isoFullBox(std::string_view type, std::uint32_t versionAndFlags, const std::string& payload) {
    return isoBox(type, be(versionAndFlags) + payload);
}

// The first box of a type among the boxes of bytes from `from` on, whole; empty when there is none.
std::string firstBox(const std::string& bytes, std::string_view type, std::size_t from) {
    for (std::size_t at = from; at + 8 <= bytes.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t size = std::size_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (size < 8 || size > bytes.size() - at)
            break;
        if (bytes.compare(at + 4, 4, type) == 0)
            return bytes.substr(at, size);
        at += size;
    }
    return {};
}

// A HEIF whose primary image is a grid, or an overlay, of `rows` rows of two
// tiles, each the picture of a one-image HEIF of 64 × 48 pixels, declared as
// 64 × `tileHeight` in the tiles' 'ispe' and as the whole in the derived
// image's. Its own data gives `canvasWidth` × `canvasHeight`, in fields of 4
// bytes when `wide`, else of 2.
std::string derivedHeic(const std::string& single, bool overlay, bool wide, std::uint32_t canvasWidth,
                        std::uint32_t canvasHeight, std::uint32_t rows = 1, std::uint32_t tileHeight = 48) {
    const std::string meta = firstBox(single, "meta", 0);
    const std::string hvcC = firstBox(firstBox(firstBox(meta, "iprp", 12), "ipco", 8), "hvcC", 8);
    const std::string coded = firstBox(single, "mdat", 0).substr(8);
    const std::uint32_t tiles = 2 * rows;
    const std::uint32_t derived = tiles + 1;
    auto field = [&](std::uint32_t v) { return wide ? be(v) : be16(v); };
    std::string data = overlay ? std::string{'\0', char(wide)} + be16(0) + be16(0) + be16(0) + be16(0xFFFF)
                               : std::string{'\0', char(wide), char(rows - 1), '\1'}; // two columns
    data += field(canvasWidth) + field(canvasHeight);
    auto infe = [](std::uint32_t id, bool hidden, const char* type) {
        return isoFullBox("infe", 0x02000000 | hidden, be16(id) + be16(0) + type + '\0');
    };
    std::string entries, references, associations;
    for (std::uint32_t id = 1; id <= tiles; ++id) {
        if (overlay)
            data += field((id - 1) % 2 * 64) + field((id - 1) / 2 * tileHeight);
        entries += infe(id, true, "hvc1");
        references += be16(id);
        associations += be16(id) + "\x02\x81\x02"; // hvcC (essential), the tiles' ispe
    }
    entries += infe(derived, false, overlay ? "iovl" : "grid");
    associations += be16(derived) + "\x01\x03"; // the derived image's ispe
    const std::string ftyp = isoBox("ftyp", std::string("heic") + be(0) + "mif1heic");
    const std::string iinf = isoFullBox("iinf", 0, be16(derived) + entries);
    const std::string iref = isoFullBox("iref", 0, isoBox("dimg", be16(derived) + be16(tiles) + references));
    const std::string ipco = isoBox("ipco", hvcC + isoFullBox("ispe", 0, be(64) + be(tileHeight)) +
                                                isoFullBox("ispe", 0, be(128) + be(rows * tileHeight)));
    const std::string iprp = isoBox("iprp", ipco + isoFullBox("ipma", 0, be(derived) + associations));
    auto metaAt = [&](std::uint32_t codedOffset) {
        // All tiles share the coded picture.
        std::string iloc = std::string("\x44\x00", 2) + be16(derived);
        for (std::uint32_t id = 1; id <= tiles; ++id)
            iloc += be16(id) + be16(0) + be16(0) + be16(1) + be(codedOffset) +
                    be(static_cast<std::uint32_t>(coded.size()));
        iloc += be16(derived) + be16(1) + be16(0) + be16(1) + be(0) +
                be(static_cast<std::uint32_t>(data.size())); // in 'idat'
        return isoFullBox("meta", 0,
                          isoFullBox("hdlr", 0, be(0) + "pict" + be(0) + be(0) + be(0) + '\0') +
                              isoFullBox("pitm", 0, be16(derived)) + isoFullBox("iloc", 0x01000000, iloc) +
                              iinf + iref + iprp + isoBox("idat", data));
    };
    const auto codedOffset = static_cast<std::uint32_t>(ftyp.size() + metaAt(0).size() + 8);
    return ftyp + metaAt(codedOffset) + isoBox("mdat", coded);
}

// libheif sizes a grid's or an overlay's canvas by the item's own data and
// not by its declared size: a canvas past the pixel cap is refused before
// anything is allocated for it, and real grids and overlays decode.
TEST(ImageAccessTest, HeifCanvasesPastThePixelCapAreRefused) {
    TempDir dir;
    const Picture tile = test::quadrantPicture(64, 48);
    if (!test::writeHeic(dir / "tile.heic", tile))
        GTEST_SKIP() << "no HEVC encoder";
    const std::string single = test::readFile(dir / "tile.heic");
    Picture pair{128, 48, {}};
    for (int y = 0; y < 48; ++y)
        for (int copy = 0; copy < 2; ++copy)
            pair.rgba.insert(pair.rgba.end(), tile.rgba.begin() + y * 256, tile.rgba.begin() + (y + 1) * 256);

    struct Case {
        const char* name;
        bool overlay, wide;
        std::uint32_t width, height;
    };
    for (const Case& c : {Case{"grid.heic", false, false, 128, 48}, Case{"overlay.heic", true, true, 128, 48},
                          Case{"grid-beyond.heic", false, true, 12000, 9000},
                          Case{"overlay-beyond.heic", true, false, 12000, 9000}}) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / c.name, derivedHeic(single, c.overlay, c.wide, c.width, c.height));
        auto props = ImageAccess::properties(dir / c.name);
        ASSERT_TRUE(props);
        EXPECT_EQ(props->pixelWidth, 128);
        AllocationProbe probe;
        auto thumb = ImageDecoder::thumbnail(dir / c.name, 512);
        if (c.width == 128) {
            ASSERT_TRUE(thumb);
            ASSERT_EQ(thumb->width, 128);
            ASSERT_EQ(thumb->height, 48);
            EXPECT_LT(test::meanDifference(*thumb, pair), 8.0);
        } else {
            EXPECT_FALSE(thumb);
            EXPECT_LT(probe.largest(), 4 * kMiB);
        }
    }
}

// libheif 1.15 decodes a grid's tiles on threads of its own and pastes each
// whole as it comes: where tiles overlap (pictures taller than their rows),
// the picture would change from one decode to the next.
TEST(ImageAccessTest, HeifGridsDecodeAlike) {
    TempDir dir;
    const Picture tile = test::quadrantPicture(64, 48);
    if (!test::writeHeic(dir / "tile.heic", tile))
        GTEST_SKIP() << "no HEVC encoder";
    const std::string single = test::readFile(dir / "tile.heic");
    test::writeFile(dir / "grid.heic", derivedHeic(single, false, false, 128, 96, 3, 32)); // rows 32 apart
    const auto first = ImageDecoder::thumbnail(dir / "grid.heic", 512);
    ASSERT_TRUE(first);
    for (int i = 0; i < 30; ++i) {
        const auto again = ImageDecoder::thumbnail(dir / "grid.heic", 512);
        ASSERT_TRUE(again);
        ASSERT_EQ(*again, *first) << "decode " << i;
    }
}

// libheif 1.15 aborts the process when an overlay is made of an item that is
// no image: such a file yields no thumbnail.
TEST(ImageAccessTest, HeifOverlayOfSomethingElseIsRefused) {
    TempDir dir;
    if (!test::writeHeic(dir / "tile.heic", test::quadrantPicture(64, 48)))
        GTEST_SKIP() << "no HEVC encoder";
    std::string overlay = derivedHeic(test::readFile(dir / "tile.heic"), true, false, 128, 48);
    overlay.replace(overlay.find("hvc1", overlay.find("hvc1") + 4), 4, "mime"); // the second tile
    test::writeFile(dir / "overlay.heic", overlay);
    // libheif reads the references whatever size their header gives.
    overlay[overlay.find("dimg") - 4] = '\x0A';
    test::writeFile(dir / "sized.heic", overlay);
    EXPECT_FALSE(ImageDecoder::thumbnail(dir / "overlay.heic", 512));
    EXPECT_FALSE(ImageDecoder::thumbnail(dir / "sized.heic", 512));
}

// Large real photos stay within the budget: 5640 × 3172 pixels as PNG and as
// a TIFF stored in one strip.
// A thumbnail of a large PNG or TIFF is fitted while the rows come in: no
// buffer near the full picture's 70 MB, whole decodes stay within the budget.
TEST(ImageAccessTest, LargePhotosDecodeWithinTheBudget) {
    TempDir dir;
    const Picture picture = test::blockPicture(5640, 3172, 7);
    test::writePng(dir / "large.png", picture);
    test::writeTiff(dir / "large.tif", picture); // one strip of 53 MB
    for (const char* name : {"large.png", "large.tif"}) {
        SCOPED_TRACE(name);
        {
            AllocationProbe probe;
            auto thumb = ImageDecoder::thumbnail(dir / name, 512);
            ASSERT_TRUE(thumb);
            EXPECT_EQ(thumb->width, 512);
            EXPECT_EQ(thumb->height, 288);
            EXPECT_LT(probe.largest(), 2 * kMiB);
        }
        AllocationProbe probe;
        EXPECT_TRUE(ImageAccess::decode(dir / name, 512));
        EXPECT_LE(probe.largest(), static_cast<std::size_t>(ImageAccess::kDecodeBudgetBytes));
    }
}

// The preview that leaves the machine must not carry the source's EXIF, XMP
// or comment, nor any ICC or other marker beyond the JPEG's own.
TEST(ImageAccessTest, JpegDataCarriesNoSourceMetadata) {
    TempDir dir;
    test::writeJpeg(dir / "src.jpg", test::quadrantPicture(64, 48));
    test::setExif(dir / "src.jpg", {{"Exif.Image.Make", "GeheimeKamera"},
                                    {"Exif.Photo.DateTimeOriginal", "2023:07:14 18:30:05"}});
    test::setXmpAndComment(dir / "src.jpg", "GeheimerKommentar");
    const std::string source = test::readFile(dir / "src.jpg");
    ASSERT_TRUE(containsBytes(std::vector<std::uint8_t>(source.begin(), source.end()), "GeheimeKamera"));
    auto thumb = ImageDecoder::thumbnail(dir / "src.jpg", 64);
    ASSERT_TRUE(thumb);
    auto data = ImageDecoder::jpegData(*thumb, 0.7);
    ASSERT_TRUE(data);
    ASSERT_GT(data->size(), 4u);
    EXPECT_EQ((*data)[0], 0xFF);
    EXPECT_EQ((*data)[1], 0xD8);
    EXPECT_EQ((*data)[data->size() - 2], 0xFF);
    EXPECT_EQ((*data)[data->size() - 1], 0xD9);
    for (std::string_view needle :
         {"Exif", "GeheimeKamera", "GeheimerKommentar", "http://ns.adobe.com", "ICC_PROFILE"})
        EXPECT_FALSE(containsBytes(*data, needle)) << needle;
    EXPECT_FALSE(containsBytes(*data, "\xFF\xFE")) << "comment marker";
    EXPECT_FALSE(containsBytes(*data, "\xFF\xE1")) << "APP1 marker";

    auto low = ImageDecoder::jpegData(*thumb, 0.0);
    auto high = ImageDecoder::jpegData(*thumb, 1.0);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size(), high->size());
    EXPECT_FALSE(ImageDecoder::jpegData(*thumb, std::nan("")));
    EXPECT_FALSE(ImageDecoder::jpegData(Picture{}, 0.7));
}

// JPEG bytes in memory (the AI previews) go through the same decoder, caps
// and orientation as a JPEG file; other bytes are refused.
TEST(ImageAccessTest, JpegBytesInMemoryDecodeLikeTheirFile) {
    TempDir dir;
    test::writeJpeg(dir / "turned.jpg", test::storedForOrientation(test::quadrantPicture(96, 64), 6));
    test::setExif(dir / "turned.jpg", {{"Exif.Image.Orientation", "6"}});
    test::writePng(dir / "other.png", test::quadrantPicture(8, 8));
    const auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<std::uint8_t> jpeg = bytesOf(dir / "turned.jpg");

    EXPECT_EQ(ImageAccess::jpegProperties(jpeg), ImageAccess::properties(dir / "turned.jpg"));
    const auto fromMemory = ImageDecoder::jpegThumbnail(jpeg, 48);
    ASSERT_TRUE(fromMemory);
    EXPECT_EQ(fromMemory, ImageDecoder::thumbnail(dir / "turned.jpg", 48));
    EXPECT_EQ(fromMemory->width, 48);

    const std::vector<std::uint8_t> png = bytesOf(dir / "other.png");
    for (const auto& bytes :
         {png, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 40)}) {
        EXPECT_FALSE(ImageAccess::jpegProperties(bytes).value_or(ImageProperties{}).pixelWidth);
        EXPECT_FALSE(ImageDecoder::jpegThumbnail(bytes, 48));
    }
    EXPECT_FALSE(ImageDecoder::jpegThumbnail(jpeg, 0));
}

// The writers of the sample library: a PNG that decodes to the same pixels,
// and capture data that the reader gives back unchanged from JPEG and PNG,
// the exposure times as exact fractions.
TEST(ImageAccessTest, WrittenPngAndCaptureDataReadBackUnchanged) {
    TempDir dir;
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        test::writeFile(dir / name, std::string(bytes.begin(), bytes.end()));
        return dir / name;
    };
    const Picture opaque = test::quadrantPicture(64, 48);
    auto png = ImageAccess::pngData(opaque.rgba, opaque.width, opaque.height);
    ASSERT_TRUE(png);
    EXPECT_EQ(ImageDecoder::thumbnail(write("plain.png", *png), 64), opaque);
    // Half-transparent pixels come back premultiplied as they went in.
    const Picture translucent = solid(4, 4, 100, 50, 0, 128);
    auto alphaPng = ImageAccess::pngData(translucent.rgba, 4, 4);
    ASSERT_TRUE(alphaPng);
    auto decoded = ImageAccess::decode(write("alpha.png", *alphaPng), 4);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rgba, translucent.rgba);
    EXPECT_FALSE(ImageAccess::pngData(opaque.rgba, 63, 48));

    CaptureData capture;
    capture.exif.dateTimeOriginal = "2025:02:20 17:45:00";
    capture.exif.dateTimeDigitized = "2025:02:20 17:45:01";
    capture.exif.lensModel = "RF 50mm F1.8";
    capture.exif.isoSpeedRatings = std::vector<std::int64_t>{800};
    capture.exif.fNumber = 1.78;
    capture.exif.exposureTime = 1.0 / 2400;
    capture.tiff.make = "Canon";
    capture.tiff.model = "EOS R6";
    auto jpeg = ImageDecoder::jpegData(opaque, 0.8);
    ASSERT_TRUE(jpeg);
    for (const auto& [name, bytes] : {std::pair{"capture.jpg", *jpeg}, std::pair{"capture.png", *png}}) {
        auto tagged = ImageAccess::withCaptureData(bytes, capture);
        ASSERT_TRUE(tagged) << name;
        auto read = ImageAccess::properties(write(name, *tagged));
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->exif, capture.exif) << name;
        EXPECT_EQ(read->tiff, capture.tiff) << name;
        EXPECT_EQ(read->pixelWidth, 64) << name;
        const std::string untagged = write(std::string("untagged-") + name, bytes);
        EXPECT_EQ(ImageDecoder::thumbnail(dir / name, 64), ImageDecoder::thumbnail(untagged, 64)) << name;
    }
    // Absent values stay absent.
    auto partial = ImageAccess::withCaptureData(*jpeg, CaptureData{{}, {"Nikon", std::nullopt}});
    ASSERT_TRUE(partial);
    auto read = ImageAccess::properties(write("partial.jpg", *partial));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tiff, (TiffProperties{"Nikon", std::nullopt}));
    EXPECT_EQ(read->exif, ExifProperties{});
    EXPECT_FALSE(ImageAccess::withCaptureData(std::vector<std::uint8_t>{1, 2, 3}, capture));
}

} // namespace
} // namespace kestrava
