// Grey rasters of decoded pictures: area averaging in both directions.
#include "kit/analysis/Picture.hpp"

#include <cstdint>
#include <gtest/gtest.h>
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

} // namespace
} // namespace kestrava
