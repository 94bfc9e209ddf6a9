// The image filters of the on-device analysis: their output on a tiny raster,
// and the failure each one reports instead of running on a raster it cannot take.
#include "kit/platform/ImageFilters.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace kestrava {
namespace {

// The expected greys fit the usual luma weights: 255 × 0.299 = 76.2 gives 76 for red, and 255 ×
// 0.114 = 29.1 gives 29 for blue. Their mean is (76 + 29) / 2 = 52.5. Both samples lie 23.5 from
// it, so the spread is the root of the mean square over all samples; dividing by one sample less
// would give about 33.2.
TEST(ImageFilters, ConvertAndMeasureATinyRaster) {
    const Raster rgb{2, 1, 3, {255, 0, 0, 0, 0, 255}};
    const auto grey = ImageFilters::grey(rgb);
    ASSERT_TRUE(grey.ok()) << grey.status().text;
    EXPECT_EQ(*grey, (Raster{2, 1, 1, {76, 29}}));
    const auto measured = ImageFilters::meanAndSpread(*grey);
    ASSERT_TRUE(measured.ok());
    EXPECT_DOUBLE_EQ(measured->mean, 52.5);
    EXPECT_DOUBLE_EQ(measured->spread, 23.5);
}

TEST(ImageFilters, ARasterAFilterCannotTakeGivesItsFailure) {
    const Raster grey{2, 2, 1, {1, 2, 3, 4}};
    const Raster rgb{1, 1, 3, {1, 2, 3}};
    const Raster shortRgb{2, 2, 3, {1, 2, 3}};
    // The filters are wrapped in lambdas so that each one runs inside the loop, under its own
    // trace name. shortRgb promises 2 × 2 × 3 = 12 bytes but holds 3.
    const struct {
        const char* name;
        std::function<ImageFilters::Filtered<Raster>()> filter;
        const char* failure;
    } cases[] = {
        {"grey of grey", [&] { return ImageFilters::grey(grey); }, "an RGB raster is needed"},
        {"hsv of short bytes", [&] { return ImageFilters::hsv(shortRgb); }, "inconsistent raster"},
        {"resize to nothing", [&] { return ImageFilters::areaResized(rgb, 0, 1); }, "empty target size"},
        {"resize of empty", [&] { return ImageFilters::areaResized(Raster{}, 1, 1); }, "inconsistent raster"},
        {"range of short bytes", [&] { return ImageFilters::localRange(shortRgb); }, "inconsistent raster"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.filter();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.status().text, c.failure);
    }
    // Checked apart from the table because its result carries a mean and a spread, not a Raster.
    const auto spread = ImageFilters::meanAndSpread(rgb);
    ASSERT_FALSE(spread.ok());
    EXPECT_EQ(spread.status().text, "a grey raster is needed");
}

} // namespace
} // namespace kestrava
