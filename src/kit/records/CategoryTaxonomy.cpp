// Keyword table and scoring rules of the on-device classifier.
#include "kit/records/CategoryTaxonomy.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "kit/base/Text.hpp"

namespace kestrava::CategoryTaxonomy {
namespace {

using C = ImageCategory;

// Matching is a substring search in a lowercased label, so a keyword has to be lower case. The row
// order has no effect on the score, because category() goes through the whole table and keeps the
// best value per category. The count is repeated in the header: if it were larger than the number
// of rows, the rest would be empty keywords, which are found in every label.
constexpr std::array<KeywordRow, 71> kKeywords{{
    {"portrait", C::people},
    {"person", C::people},
    {"people", C::people},
    {"face", C::people},
    {"selfie", C::people},
    {"human", C::people},
    {"baby", C::people},
    {"child", C::people},
    {"crowd", C::people},
    {"wedding", C::people},
    {"landscape", C::landscape},
    {"mountain", C::landscape},
    {"beach", C::landscape},
    {"coast", C::landscape},
    {"sky", C::landscape},
    {"sunset", C::landscape},
    {"sunrise", C::landscape},
    {"forest", C::landscape},
    {"tree", C::landscape},
    {"lake", C::landscape},
    {"river", C::landscape},
    {"nature", C::landscape},
    {"field", C::landscape},
    {"snow", C::landscape},
    {"waterfall", C::landscape},
    {"document", C::documents},
    {"text", C::documents},
    {"paper", C::documents},
    {"receipt", C::documents},
    {"invoice", C::documents},
    {"whiteboard", C::documents},
    {"book", C::documents},
    {"letter", C::documents},
    {"form", C::documents},
    {"screenshot", C::screenshots},
    {"web page", C::screenshots},
    {"website", C::screenshots},
    {"menu bar", C::screenshots},
    {"computer screen", C::screenshots},
    {"dog", C::animals},
    {"cat", C::animals},
    {"animal", C::animals},
    {"bird", C::animals},
    {"wildlife", C::animals},
    {"pet", C::animals},
    {"horse", C::animals},
    {"fish", C::animals},
    {"food", C::food},
    {"meal", C::food},
    {"dish", C::food},
    {"pizza", C::food},
    {"cake", C::food},
    {"coffee", C::food},
    {"restaurant", C::food},
    {"fruit", C::food},
    {"building", C::architecture},
    {"architecture", C::architecture},
    {"house", C::architecture},
    {"city", C::architecture},
    {"bridge", C::architecture},
    {"church", C::architecture},
    {"interior", C::architecture},
    {"room", C::architecture},
    {"car", C::vehicles},
    {"vehicle", C::vehicles},
    {"motorcycle", C::vehicles},
    {"bicycle", C::vehicles},
    {"airplane", C::vehicles},
    {"boat", C::vehicles},
    {"train", C::vehicles},
    {"truck", C::vehicles},
}};

// Width divided by height; 9:19.5 is a tall phone screen.
constexpr std::array<double, 9> kScreenRatios{16.0 / 9.0,  16.0 / 10.0, 4.0 / 3.0, 3.0 / 2.0, 9.0 / 16.0,
                                              10.0 / 16.0, 3.0 / 4.0,   2.0 / 3.0, 9.0 / 19.5};

// Relative to the screen ratio: 16:9 (1.778) accepts from about 1.707 to 1.849, and the ranges of
// 3:2 and 16:10 overlap.
constexpr double kScreenTolerance = 0.04;
// Counts the keyword's length, not the label's: "sunrise" with 7 characters weighs 1.0, "person"
// with 6 weighs 0.9.
constexpr std::size_t kLongKeyword = 7;
constexpr double kLongKeywordWeight = 1.0;
constexpr double kShortKeywordWeight = 0.9;
// This is what a label has to beat: a long keyword needs a confidence above 0.82, a short one
// above about 0.911.
constexpr double kScreenshotWithText = 0.82;
constexpr double kScreenshotWithoutText = 0.5;
constexpr std::int64_t kDocumentTextLength = 40;
constexpr double kDocumentWithText = 0.7;
constexpr double kNothingScored = 0.2;

void raise(std::map<ImageCategory, double>& scores, ImageCategory category, double candidate) {
    auto [it, inserted] = scores.try_emplace(category, candidate);
    if (!inserted)
        it->second = std::max(it->second, candidate);
}

} // namespace

const std::array<KeywordRow, 71>& keywordMap() {
    return kKeywords;
}

bool aspectMatchesScreen(double aspectRatio) {
    // Written as a negation so that NaN, which compares false with everything, leaves here too.
    if (!(aspectRatio > 0))
        return false;
    return std::any_of(kScreenRatios.begin(), kScreenRatios.end(),
                       [&](double r) { return std::abs(aspectRatio - r) / r < kScreenTolerance; });
}

// Labels and shape rules write into the same score map, and the highest entry wins. A label "Dog"
// at 0.95 scores 0.855 and beats the 0.82 of a screen-shaped image with text; at 0.9 it scores
// 0.81 and loses.
Result category(const std::vector<Label>& labels, bool hasCameraMetadata, double aspectRatio,
                std::int64_t textLength) {
    // Ordered by category, so a tie goes to the category listed first.
    std::map<ImageCategory, double> scores;
    for (const Label& label : labels) {
        const std::string identifier = Text::lower(label.identifier);
        // No break after a hit: one label may feed several categories, as "beach house" does
        // landscape and architecture.
        for (const KeywordRow& row : kKeywords) {
            if (identifier.find(row.keyword) == std::string::npos)
                continue;
            const double weight =
                row.keyword.size() >= kLongKeyword ? kLongKeywordWeight : kShortKeywordWeight;
            raise(scores, row.category, weight * static_cast<double>(label.confidence));
        }
    }

    const bool screen = aspectMatchesScreen(aspectRatio);
    if (screen && !hasCameraMetadata) {
        // With neither text nor labels nothing is scored here, so such an image ends as `other`
        // with 0.2.
        if (textLength > 0)
            raise(scores, ImageCategory::screenshots, kScreenshotWithText);
        else if (!labels.empty())
            raise(scores, ImageCategory::screenshots, kScreenshotWithoutText);
    }
    if (!screen && textLength > kDocumentTextLength)
        raise(scores, ImageCategory::documents, kDocumentWithText);

    // Also guards the search below, which dereferences the first entry.
    if (scores.empty())
        return {ImageCategory::other, kNothingScored};
    auto best = scores.begin();
    for (auto it = scores.begin(); it != scores.end(); ++it) {
        // Strictly greater, or a tie would go to the last category instead of the first.
        if (it->second > best->second)
            best = it;
    }
    // Only the upper end is capped: a matching label with confidence 0 still gives its category,
    // with 0.
    return {best->first, std::min(best->second, 1.0)};
}

} // namespace kestrava::CategoryTaxonomy
