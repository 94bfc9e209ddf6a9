// The scene labeller of the on-device analysis. No trained scene model ships
// with the system, so this small deterministic labeller stands in for one: it
// names what simple colour and layout statistics can tell (blue sky, green
// vegetation, water, snow, a warm sunset sky, a dark night scene, a page of
// text, a rendered screen of flat colours, a large face) with a confidence
// from 0 to 1, and nothing it cannot tell (animals, food, vehicles, buildings).
//
// Vocabulary (identifier -> what raises it):
//   portrait    the largest detected face covers at least 3 % of the picture
//   document    a bright, unsaturated page with at least three rows of dark ink
//   screenshot  at least 45 % of exactly flat pixels in two or more colours
//   sky         blue in the top third
//   sunset      saturated warm colour in the top half, clearly brighter than the bottom
//   snow        white in the bottom half of an outdoor picture
//   nature      sky, vegetation, water and snow together
//   vegetation  green
//   water       blue in the bottom half
//   night       a dark picture
// Identifiers are chosen so that they match only the intended keywords of the
// category table, which matches by substring.
#include "kit/ai/OnDeviceParts.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrava::OnDevice::detail {
namespace {

using CategoryTaxonomy::Label;

// Colour statistics need no detail; a small copy keeps them cheap.
constexpr int kStatsSize = 128;
// Luma spread (0…255) below which a picture counts as flat and gets no label.
constexpr double kFlatSpread = 3.0;
// Grey level (0…255) up to which a pixel counts as ink.
constexpr std::uint8_t kInkLevel = 110;

// Nearest whole side, halves to even.
int roundedSide(double side) {
    return static_cast<int>(std::lrint(side));
}

struct Pixel {
    float hue; // degrees
    float saturation;
    float value;
};

bool isSkyBlue(const Pixel& p) {
    return p.hue >= 190 && p.hue <= 250 && p.saturation >= 0.18f && p.value >= 0.35f;
}
bool isWarm(const Pixel& p) {
    return (p.hue <= 45 || p.hue >= 330) && p.saturation >= 0.45f && p.value >= 0.35f;
}
bool isGreen(const Pixel& p) {
    return p.hue >= 65 && p.hue <= 165 && p.saturation >= 0.2f && p.value >= 0.12f;
}
bool isWaterBlue(const Pixel& p) {
    return p.hue >= 170 && p.hue <= 245 && p.saturation >= 0.15f && p.value >= 0.12f;
}
bool isWhite(const Pixel& p) {
    return p.saturation <= 0.12f && p.value >= 0.8f;
}
bool isPaper(const Pixel& p) {
    return p.saturation <= 0.15f && p.value >= 0.7f;
}

// Shares (0…1) of pixel classes over the whole picture or a band of it.
struct ColourStats {
    double skyTop = 0;      // sky blue in the top third
    double warmTop = 0;     // warm in the top half
    double green = 0;       // green anywhere
    double waterBottom = 0; // blue in the bottom half
    double whiteBottom = 0; // white in the bottom half
    double paper = 0;       // bright and unsaturated anywhere
    double natural = 0;     // sky top half, green, water and white bottom half together
    double meanValue = 0;
    double meanValueTop = 0;    // top third
    double meanValueBottom = 0; // bottom third
};

ColourStats colourStats(const Raster& small) {
    const Raster hsv = filtered(ImageFilters::hsv(small));
    const int rows = hsv.height, cols = hsv.width;
    const int third = std::max(1, rows / 3), half = rows / 2;
    double skyTop = 0, warmTop = 0, green = 0, waterBottom = 0, whiteBottom = 0, paper = 0, natural = 0;
    double sumValue = 0, sumTop = 0, sumBottom = 0;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* row = hsv.row(y);
        for (int x = 0; x < cols; ++x) {
            const std::uint8_t* hsvPixel = row + 3 * x;
            const Pixel p{hsvPixel[0] * 2.0f, hsvPixel[1] / 255.0f, hsvPixel[2] / 255.0f};
            const bool top = y < half, bottom = y >= half;
            skyTop += y < third && isSkyBlue(p);
            warmTop += top && isWarm(p);
            green += isGreen(p);
            waterBottom += bottom && isWaterBlue(p);
            whiteBottom += bottom && isWhite(p);
            paper += isPaper(p);
            natural += (top && isSkyBlue(p)) || isGreen(p) || (bottom && (isWaterBlue(p) || isWhite(p)));
            sumValue += p.value;
            sumTop += y < third ? p.value : 0;
            sumBottom += y >= rows - third ? p.value : 0;
        }
    }
    const double all = static_cast<double>(rows) * cols;
    const double topThird = static_cast<double>(third) * cols;
    const double halfArea = std::max(1.0, static_cast<double>(half) * cols);
    const double bottomHalf = static_cast<double>(rows - half) * cols;
    return {skyTop / topThird,        warmTop / halfArea,  green / all,   waterBottom / bottomHalf,
            whiteBottom / bottomHalf, paper / all,         natural / all, sumValue / all,
            sumTop / topThird,        sumBottom / topThird};
}

// Share of pixels whose 3×3 neighbourhood is exactly one colour, and how many
// such colours each cover at least 3 % of the picture. Camera pictures carry
// noise; only rendered pictures (screens, graphics) have large flat areas.
struct FlatStats {
    double share = 0;
    int colours = 0;
};

FlatStats flatStats(const Raster& small) {
    const Raster range = filtered(ImageFilters::localRange(small));
    std::map<int, int> colourCounts;
    int flat = 0;
    for (int y = 0; y < small.height; ++y) {
        const std::uint8_t* r = range.row(y);
        const std::uint8_t* c = small.row(y);
        for (int x = 0; x < small.width; ++x) {
            const std::uint8_t* rx = r + 3 * x;
            const std::uint8_t* cx = c + 3 * x;
            if (std::max({rx[0], rx[1], rx[2]}) > 2)
                continue;
            ++flat;
            ++colourCounts[(cx[0] >> 4) << 8 | (cx[1] >> 4) << 4 | (cx[2] >> 4)];
        }
    }
    const double all = static_cast<double>(small.height) * small.width;
    int colours = 0;
    for (const auto& [colour, count] : colourCounts)
        colours += count >= 0.03 * all;
    return {flat / all, colours};
}

// Pixels of dark ink (at most 110 of 255) in one row of a grey raster.
int inkInRow(const Raster& grey, int y) {
    const std::uint8_t* row = grey.row(y);
    return static_cast<int>(
        std::count_if(row, row + grey.width, [](std::uint8_t v) { return v <= kInkLevel; }));
}

// Rows of dark ink separated by blank rows, as lines of print leave them.
int inkLineCount(const Raster& grey) {
    const int minInk = std::max(1, grey.width / 200);
    const int maxLineHeight = std::max(3, grey.height * 15 / 100);
    int lines = 0, run = 0;
    for (int y = 0; y <= grey.height; ++y) {
        const bool inked = y < grey.height && inkInRow(grey, y) >= minInk;
        if (inked) {
            ++run;
            continue;
        }
        lines += run >= 2 && run <= maxLineHeight;
        run = 0;
    }
    return lines;
}

double inkShare(const Raster& grey) {
    std::int64_t ink = 0;
    for (int y = 0; y < grey.height; ++y)
        ink += inkInRow(grey, y);
    return static_cast<double>(ink) / (static_cast<double>(grey.height) * grey.width);
}

void add(std::vector<Label>& labels, const char* identifier, double confidence) {
    labels.push_back({identifier, static_cast<float>(std::clamp(confidence, 0.0, 1.0))});
}

void addOutdoorLabels(std::vector<Label>& labels, const ColourStats& c) {
    if (c.skyTop >= 0.3)
        add(labels, "sky", c.skyTop);
    if (c.warmTop >= 0.25 && c.meanValueTop >= c.meanValueBottom + 0.1)
        add(labels, "sunset", c.warmTop);
    const bool outdoorCue = c.skyTop >= 0.1 || c.green >= 0.03;
    const bool snow = c.whiteBottom >= 0.4 && outdoorCue;
    if (snow)
        add(labels, "snow", 0.9 * c.whiteBottom);
    if (c.natural >= 0.4 && (snow || c.natural - c.whiteBottom >= 0.4))
        add(labels, "nature", c.natural);
    if (c.green >= 0.15)
        add(labels, "vegetation", c.green);
    if (c.waterBottom >= 0.25)
        add(labels, "water", c.waterBottom);
}

} // namespace

std::vector<Label> sceneLabels(const Raster& rgb, const std::vector<FaceRect>& faces) {
    const double factor = static_cast<double>(kStatsSize) / std::max(rgb.width, rgb.height);
    Raster shrunk;
    if (factor < 1)
        shrunk = filtered(ImageFilters::areaResized(rgb, std::max(1, roundedSide(rgb.width * factor)),
                                                    std::max(1, roundedSide(rgb.height * factor))));
    const Raster& small = factor < 1 ? shrunk : rgb;
    const Raster grey = filtered(ImageFilters::grey(rgb));
    if (filtered(ImageFilters::meanAndSpread(grey)).spread < kFlatSpread)
        return {};

    std::vector<Label> labels;
    const double area = static_cast<double>(rgb.width) * rgb.height;
    double largestFace = 0;
    for (const FaceRect& face : faces)
        largestFace = std::max(largestFace, face.width * face.height / area);
    if (largestFace >= 0.03)
        add(labels, "portrait", 0.4 + 6 * largestFace);

    const ColourStats colours = colourStats(small);
    const int lines = inkLineCount(grey);
    const double ink = inkShare(grey);
    // A page cannot tell a scan from a screenshot of a page; the capped
    // confidence leaves that to the shape and camera rules.
    if (colours.paper >= 0.5 && lines >= 3 && ink >= 0.005 && ink <= 0.3)
        add(labels, "document", std::min(0.75, 0.45 + 0.03 * lines));

    const FlatStats flat = flatStats(small);
    const bool rendered = flat.share >= 0.45;
    if (rendered && flat.colours >= 2)
        add(labels, "screenshot", std::min(0.8, flat.share));
    if (!rendered)
        addOutdoorLabels(labels, colours);
    if (colours.meanValue < 0.2)
        add(labels, "night", 0.5 + (0.2 - colours.meanValue) * 2.5);

    std::stable_sort(labels.begin(), labels.end(),
                     [](const Label& a, const Label& b) { return a.confidence > b.confidence; });
    return labels;
}

} // namespace kestrava::OnDevice::detail
