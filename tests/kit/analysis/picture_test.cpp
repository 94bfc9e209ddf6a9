// Grey rasters of decoded pictures: area averaging in both directions.
#include "kit/analysis/Picture.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace kestrava {
namespace {

TEST(Pictures, GreyRasterAveragesStretchesAndKeepsTopRowFirst) {
    // Top row white, bottom row black, left column red.
    Picture p{2, 2, {255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 0, 0, 255}};
    auto up = Pictures::greyRaster(p, 4, 4);
    ASSERT_TRUE(up);
    const std::vector<std::uint8_t> expected{77, 77, 255, 255, 77, 77, 255, 255, 77, 77, 0, 0, 77, 77, 0, 0};
    EXPECT_EQ(*up, expected);
    auto one = Pictures::greyRaster(p, 1, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)[0], (77 + 255 + 77 + 0 + 2) / 4);
    // Three source pixels over two: the middle one is shared half and half.
    Picture row{3, 1, {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255}};
    auto two = Pictures::greyRaster(row, 2, 1);
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (std::vector<std::uint8_t>{33, 167}));
    EXPECT_FALSE(Pictures::greyRaster(p, 0, 4));
    EXPECT_FALSE(Pictures::greyRaster(Picture{2, 2, {1, 2, 3}}, 4, 4));
}

TEST(Pictures, GreyPictureGivesTheColourPicturesGreyRasters) {
    // A picture with detail in every row and column, of an odd size.
    Picture p{37, 23, std::vector<std::uint8_t>(37 * 23 * 4)};
    for (std::size_t i = 0; i < p.rgba.size(); ++i)
        p.rgba[i] = static_cast<std::uint8_t>((i * 7919 + i / 148 * 31) % 251);
    const auto grey = Pictures::grey(p);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->width, 37);
    EXPECT_EQ(grey->height, 23);
    EXPECT_EQ(grey->luma, Pictures::lumaRaster(p));
    const std::pair<int, int> sizes[] = {{9, 8},   {32, 32}, {128, 128}, {37, 23}, {37, 5},
                                         {10, 23}, {1, 1},   {20, 12},   {50, 60}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto fromGrey = Pictures::greyRaster(*grey, w, h);
        ASSERT_TRUE(fromGrey);
        EXPECT_EQ(*fromGrey, *Pictures::greyRaster(p, w, h));
    }
    EXPECT_FALSE(Pictures::greyRaster(*grey, 0, 4));
    EXPECT_FALSE(Pictures::greyRaster(GreyPicture{2, 2, {1, 2, 3}}, 4, 4));
    EXPECT_FALSE(Pictures::grey(Picture{2, 2, {1, 2, 3}}));
    EXPECT_FALSE(Pictures::grey(Picture{}));
}

} // namespace
} // namespace kestrava
