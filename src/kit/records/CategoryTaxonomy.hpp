#pragma once
// Maps scene labels (English identifiers with confidences) to one image
// category: a fixed keyword table matched by substring, plus two shape rules
// (a screen-shaped image without camera data is a screenshot, an image with
// much text is a document).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/records/ImageTypes.hpp"

namespace kestrava::CategoryTaxonomy {

/// One scene label as a classifier gives it.
struct Label {
    std::string identifier;
    float confidence = 0; ///< 0 to 1

    bool operator==(const Label&) const = default;
};

struct KeywordRow {
    std::string_view keyword; ///< lower case
    ImageCategory::Value category;
};

/// The 71 keywords, grouped by category in table order; `other` has none.
const std::array<KeywordRow, 71>& keywordMap();

struct Result {
    ImageCategory category;
    double confidence = 0;

    bool operator==(const Result&) const = default;
};

/// The category for the labels (in the classifier's order) and the image's
/// facts. Never fails: nothing that scores gives `other` with 0.2.
Result category(const std::vector<Label>& labels, bool hasCameraMetadata, double aspectRatio,
                std::int64_t textLength);

/// True when the ratio lies strictly within 4 % of a common screen ratio;
/// false for ratios not above 0 and for NaN.
bool aspectMatchesScreen(double aspectRatio);

} // namespace kestrava::CategoryTaxonomy
