/*
 * Tests file digests, two image hashes and the sharpness and flatness measures on generated
 * inputs. raster() builds the pixel arrays for the image tests, while oneShotSha256() gives the
 * digest test a second result from a single OpenSSL call. The file tests write into a TempDir of
 * their own, so no state passes between tests.
 */
#include "kit/Hashing.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <vector>

#include "support/TempDir.hpp"

using namespace kestrava;

namespace {

std::string oneShotSha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string text;
    char pair[3];
    for (unsigned char b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Calls value(column, row) row by row; with width 9, index 10 is column 1 of row 1. Results
// outside 0 to 255 are cut to their low eight bits.
template <std::size_t N>
std::array<std::uint8_t, N> raster(int width, auto value) {
    std::array<std::uint8_t, N> p{};
    for (std::size_t i = 0; i < N; ++i)
        p[i] = static_cast<std::uint8_t>(value(static_cast<int>(i) % width, static_cast<int>(i) / width));
    return p;
}

} // namespace

TEST(FileHasher, DigestsAtChunkBoundariesEqualOneShot) {
    test::TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1'048'575}, std::size_t{1'048'576},
                             std::size_t{1'048'577}, std::size_t{3 * 1'048'576 + 17}}) {
        std::string bytes(size, '\0');
        // The i / 7 term matters: i * 131 alone repeats after 256 bytes, which would make all full
        // 1 MiB blocks identical and hide blocks hashed twice or out of order.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        const std::string path = dir / ("f" + std::to_string(size));
        test::writeFile(path, bytes);
        const auto digest = FileHasher::sha256(path);
        ASSERT_TRUE(digest.has_value()) << size;
        EXPECT_EQ(*digest, oneShotSha256(bytes)) << size;
    }
    EXPECT_EQ(FileHasher::sha256(dir / "f0"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileHasher, UnreadablePathsGiveNothing) {
    test::TempDir dir;
    EXPECT_FALSE(FileHasher::sha256(dir / "missing.jpg").has_value());
    EXPECT_FALSE(FileHasher::sha256(dir.path()).has_value());
}

TEST(DHash, GoldenAndEdgeRasters) {
    // Nine columns give eight neighbour pairs per row, so 72 pixels yield 64 bits. In row 0 the
    // values fall only from column 6 to 7 (222 to 3), which sets bit 6, the low byte 0x40.
    EXPECT_EQ(DHash::hashOfRaster(raster<72>(9, [](int c, int r) { return (37 * c + 11 * r) % 256; })),
              0x1020202040404040ull);
    EXPECT_EQ(DHash::hashOfRaster(raster<72>(9, [](int c, int) { return 200 - c; })), ~0ull);
    EXPECT_EQ(DHash::hashOfRaster(raster<72>(9, [](int c, int) { return c; })), 0ull);
    EXPECT_EQ(DHash::hashOfRaster(raster<72>(9, [](int, int) { return 77; })), 0ull);
}

TEST(DHash, DistanceAndSimilarity) {
    const std::uint64_t h = 0x0123456789abcdefull;
    EXPECT_EQ(DHash::hamming(h, h), 0);
    EXPECT_EQ(DHash::similarity(h, h), 100.0);
    EXPECT_EQ(DHash::hamming(h, ~h), 64);
    EXPECT_EQ(DHash::similarity(h, ~h), 0.0);
    // 0x1F differs from 0 in five bits, and 100 * (1 - 5 / 64) is 92.1875.
    EXPECT_EQ(DHash::similarity(0, 0x1Full), 92.1875);
}

TEST(PHash, GoldenAndEdgeRasters) {
    EXPECT_EQ(PHash::hashOfRaster(raster<1024>(32, [](int x, int y) { return (x * x + 3 * y * y + 5 * x * y) % 256; })),
              0x7ef8f4f830507038ull);
    EXPECT_EQ(PHash::hashOfRaster(raster<1024>(32, [](int, int) { return 0; })), 0ull);
    for (int seed : {1, 2, 3}) {
        const auto h = PHash::hashOfRaster(raster<1024>(32, [seed](int x, int y) { return (x * 7 * seed + y * y * 13) % 251; }));
        EXPECT_EQ(h >> 63, 0ull);
    }
}

TEST(Sharpness, FlatAndCheckerboard) {
    EXPECT_EQ(Sharpness::scoreOfRaster(raster<16384>(128, [](int, int) { return 90; })), 0.0);
    // A cell differs from its four neighbours by 4 * 255 = 1020 in sum, and 1040400 is 1020
    // squared.
    EXPECT_EQ(Sharpness::scoreOfRaster(raster<16384>(128, [](int c, int r) { return (c + r) % 2 ? 255 : 0; })),
              1040400.0 / 1040490.0);
}

TEST(Flatness, OnlyRastersWithoutSpreadAreFlat) {
    EXPECT_TRUE(isFlat(raster<72>(9, [](int, int) { return 64; })));
    EXPECT_TRUE(isFlat(raster<72>(9, [](int, int) { return 0; })));
    auto almost = raster<72>(9, [](int, int) { return 128; });
    almost[71] = 129;
    EXPECT_FALSE(isFlat(almost));
}
