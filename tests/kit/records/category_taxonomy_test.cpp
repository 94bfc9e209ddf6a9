// Keyword scoring, the screen and document rules and the screen-ratio test.
#include "kit/records/CategoryTaxonomy.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace kestrava {
namespace {

using CategoryTaxonomy::Label;

// Feeds detector labels, a camera flag, a side ratio and a text length into
// CategoryTaxonomy::category and checks the category and confidence that come back. The Case rows
// cover keyword scoring, the screen rule and the document boost, and the rows on either side of a
// limit differ in one input. Separate tests look at ties, the keyword table and
// aspectMatchesScreen by itself. The tests share no state.
struct Case {
    const char* name;
    std::vector<Label> labels;
    bool camera;
    double ratio;
    std::int64_t textLength;
    ImageCategory expected;
    double confidence;
};

TEST(CategoryTaxonomy, ScoresLabelsAndShapeRules) {
    // At 41 characters this score of 0.25 rises to 0.7; at 40 it stays 0.25, so the length limit
    // is exclusive.
    const Label document{"document", 0.25f};
    // Matches no keyword, so its 0.9 counts for nothing and the result falls to other at 0.2. It
    // still counts as a label: with a screen ratio and no camera it gives screenshots at 0.5,
    // where an empty list gives other.
    const Label unknown{"xyzzy", 0.9f};
    const Case cases[] = {
        {"short keyword weighs 0.9", {{"dog", 0.5f}}, true, 1.5, 0, ImageCategory::animals, 0.45},
        {"two-word keyword, any case", {{"Web Page", 0.5f}}, true, 1.0, 0, ImageCategory::screenshots, 0.5},
        {"screen shape needs a label or text", {}, false, 16.0 / 9.0, 0, ImageCategory::other, 0.2},
        {"screen shape without text", {unknown}, false, 6.0 / 13.0, 0, ImageCategory::screenshots, 0.5},
        {"screen shape with text", {unknown}, false, 6.0 / 13.0, 12, ImageCategory::screenshots, 0.82},
        {"camera data blocks the screen rule", {unknown}, true, 16.0 / 9.0, 12, ImageCategory::other, 0.2},
        {"long text boosts documents", {document}, true, 1.0, 41, ImageCategory::documents, 0.7},
        {"40 characters are not long", {document}, true, 1.0, 40, ImageCategory::documents, 0.25},
        {"screen shape never gets the document boost",
         {document},
         false,
         4.0 / 3.0,
         41,
         ImageCategory::screenshots,
         0.82},
        {"screen shape with camera data gets no boost",
         {document},
         true,
         4.0 / 3.0,
         41,
         ImageCategory::documents,
         0.25},
        {"substring: street holds tree",
         {{"street", 0.8f}},
         true,
         1.0,
         0,
         ImageCategory::landscape,
         0.9 * 0.8f},
        {"best of several labels wins",
         {{"cat", 0.3f}, {"building", 0.6f}, {"pizza", 0.5f}},
         true,
         1.0,
         0,
         ImageCategory::architecture,
         0.6},
        {"one category keeps its highest score",
         {{"sky", 0.9f}, {"landscape", 0.2f}},
         true,
         1.0,
         0,
         ImageCategory::landscape,
         0.9 * 0.9f},
        {"confidence is capped at 1", {{"screenshot", 1.5f}}, true, 1.0, 0, ImageCategory::screenshots, 1.0},
        {"nothing matches", {unknown}, true, 1.0, 0, ImageCategory::other, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CategoryTaxonomy::Result r =
            CategoryTaxonomy::category(c.labels, c.camera, c.ratio, c.textLength);
        EXPECT_EQ(r.category.rawValue(), c.expected.rawValue());
        // The scores are floats widened to double, so 0.9 * 0.8f is not exactly 0.72 and needs a
        // tolerance.
        EXPECT_NEAR(r.confidence, c.confidence, 1e-6);
    }
}

TEST(CategoryTaxonomy, TieGoesToACategoryThatReachedTheTopScore) {
    // "carpet" holds both "car" and "pet": 0.9 for vehicles and animals alike.
    const auto r = CategoryTaxonomy::category({{"carpet", 0.5f}}, true, 1.0, 0);
    // Either winner is accepted, so the order in which equal scores are compared may change.
    EXPECT_TRUE(r.category == ImageCategory::animals || r.category == ImageCategory::vehicles);
    EXPECT_NEAR(r.confidence, 0.45, 1e-6);
}

TEST(CategoryTaxonomy, KeywordTableIsLowerCaseAndComplete) {
    const auto& map = CategoryTaxonomy::keywordMap();
    std::set<std::string_view> keywords;
    int perCategory[9] = {};
    for (const auto& row : map) {
        keywords.insert(row.keyword);
        // The category value is used as an array index, so the values must stay within 0 to 8.
        ++perCategory[row.category];
        for (char ch : row.keyword)
            EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << row.keyword;
    }
    // The set drops repeats. The counts below also add up to 71, so together they show that no
    // keyword is listed twice, even under two categories.
    EXPECT_EQ(keywords.size(), 71u);
    const int expected[9] = {10, 15, 9, 5, 8, 8, 8, 8, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(perCategory[i], expected[i]) << i;
}

// The band is relative to each ratio: 1.84 is 3.5 % above 16:9 and passes, 1.85 is 4.1 % above and
// fails. The tall 6:13 ratio counts upright only, since its turned form 19.5:9 is refused.
TEST(CategoryTaxonomy, ScreenRatiosWithinFourPercent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, bool> cases[] = {
        {16.0 / 9.0, true},
        {1.6, true},
        {4.0 / 3.0, true},
        {1.5, true},
        {0.5625, true},
        {0.625, true},
        {0.75, true},
        {2.0 / 3.0, true},
        {6.0 / 13.0, true},
        {1.84, true},
        {0.47, true},
        {1.85, false},
        {0.44, false},
        {19.5 / 9.0, false},
        {1.0, false},
        {0.0, false},
        {-1.5, false},
        {nan, false},
        // The tall phone ratio at the edge of its 4 % band.
        {6.0 / 13.0 * 0.96 + 1e-9, true},
        {6.0 / 13.0 * 0.96 - 1e-9, false},
    };
    for (const auto& [ratio, screen] : cases)
        EXPECT_EQ(CategoryTaxonomy::aspectMatchesScreen(ratio), screen) << ratio;
}

} // namespace
} // namespace kestrava
