// Clusters from pairs: chaining, keeper order, exact flags and best scores.
#include "kit/analysis/Clustering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

using namespace kestrava;

namespace {

// The capture time `secondsAfter` a fixed moment; none without it.
std::optional<Date> capturedAt(std::optional<double> secondsAfter) {
    // No offset gives no date, which is how the burst rows describe a shot without a capture time.
    if (!secondsAfter)
        return std::nullopt;
    // The offset goes through a duration of double seconds because the rows use fractions such as
    // 1.5 and 3.1, which whole seconds could not tell apart from their neighbours.
    const auto offset =
        std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(*secondsAfter));
    return Date(std::chrono::seconds(1'700'000'000)) + offset;
}

SimilarityPair visual(std::int64_t a, std::int64_t b, double score = 95) {
    return SimilarityPair(a, b, score, false);
}

} // namespace

TEST(ClusterBuilder, ChainsJoinAndPhantomIdsLinkWithoutBecomingMembers) {
    const std::vector<ScannedImage> images{{.id = 1}, {.id = 2}, {.id = 3}, {.id = 4}, {.id = 5}, {.id = 6}};
    EXPECT_TRUE(ClusterBuilder::clusters(images, {}).empty());
    // 1-2 and 2-3 share image 2 and so form one cluster. Id 99 belongs to no image, yet it still
    // connects 5 with 6. Image 4 is in no pair and must not appear as a cluster of its own.
    const std::vector<SimilarityPair> pairs{visual(1, 2), visual(2, 3), visual(5, 99), visual(99, 6)};
    const auto clusters = ClusterBuilder::clusters(images, pairs);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].members, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(clusters[1].members, (std::vector<std::int64_t>{5, 6}));
    // Cluster ids are the positions in the result, counted from 0.
    EXPECT_EQ(clusters[0].id, 0);
    EXPECT_EQ(clusters[1].id, 1);
}

TEST(ClusterBuilder, KeeperFirstThenTotalsThenIds) {
    // Image 1 has the highest total, but image 5 is expected as keeper: it is only one point
    // behind and much sharper, 0.9 against 0.5. The others follow by total, 1 with 91, and then 3
    // and 7, tied at 90, by id.
    const std::vector<ScannedImage> images{{.id = 1, .quality = {.total = 91, .sharpness = 0.5}},
                                           {.id = 3, .quality = {.total = 90, .sharpness = 0.5}},
                                           {.id = 5, .quality = {.total = 90, .sharpness = 0.9}},
                                           {.id = 7, .quality = {.total = 90, .sharpness = 0.5}}};
    const auto clusters =
        ClusterBuilder::clusters(images, std::vector{visual(1, 3), visual(3, 5), visual(5, 7)});
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].keeperID, 5);
    EXPECT_EQ(clusters[0].members, (std::vector<std::int64_t>{5, 1, 3, 7}));
}

TEST(ClusterBuilder, NaNTotalsSortLast) {
    // NaN compares false with everything, so sorting by a plain comparison of totals would break
    // the strict ordering that std::sort requires.
    const double nan = std::nan("");
    const std::vector<ScannedImage> images{{.id = 1, .quality = {.total = nan}},
                                           {.id = 2, .quality = {.total = 70}},
                                           {.id = 3, .quality = {.total = nan}},
                                           {.id = 4, .quality = {.total = 75}}};
    const auto clusters =
        ClusterBuilder::clusters(images, std::vector{visual(1, 2), visual(2, 3), visual(3, 4)});
    ASSERT_EQ(clusters.size(), 1u);
    const auto& m = clusters[0].members;
    // Which image becomes keeper among NaN totals is left open here. It only has to come first.
    EXPECT_EQ(m.front(), clusters[0].keeperID);
    std::vector<std::int64_t> rest(m.begin() + 1, m.end());
    std::vector<std::int64_t> expected;
    // The order without a keeper: 75, 70, then the two NaN images by id. The keeper is skipped
    // because it has already been checked at the front.
    for (std::int64_t id : {4, 2, 1, 3})
        if (id != clusters[0].keeperID)
            expected.push_back(id);
    EXPECT_EQ(rest, expected);
}

TEST(ClusterBuilder, ExactFlagsAndBestScore) {
    struct Row {
        std::vector<std::optional<std::string>> digests;
        bool isExact, hasExactPair;
    };
    // isExact needs the same digest on all members, hasExactPair only on two of them. A missing
    // digest rules out the first but not the second, as the second row shows.
    const std::vector<Row> rows{{{"x", "x", "x"}, true, true},
                                {{"x", "x", std::nullopt}, false, true},
                                {{"x", "x", "y"}, false, true},
                                {{"x", "y", std::nullopt}, false, false}};
    for (const Row& row : rows) {
        std::vector<ScannedImage> images;
        for (std::size_t i = 0; i < row.digests.size(); ++i)
            images.push_back({.id = static_cast<std::int64_t>(i), .sha256 = row.digests[i]});
        // Both pairs are built by visual, with false as the last argument, so flags that come out
        // true must stem from the digests. The scores 93 and 97.5 give a best score of 97.5.
        const auto clusters =
            ClusterBuilder::clusters(images, std::vector{visual(0, 1, 93), visual(1, 2, 97.5)});
        ASSERT_EQ(clusters.size(), 1u);
        EXPECT_EQ(clusters[0].isExact, row.isExact);
        EXPECT_EQ(clusters[0].hasExactPair, row.hasExactPair);
        EXPECT_EQ(clusters[0].bestScore, 97.5);
    }
}

TEST(ClusterBuilder, ClusterOrderAndStableIdsAcrossARescore) {
    std::vector<ScannedImage> images;
    for (std::int64_t id = 0; id < 12; ++id)
        images.push_back({.id = id, .quality = {.total = 70 + static_cast<double>(id)}});
    // Larger clusters come first, then higher best scores, then smaller ids. So 6, 7, 8 leads
    // although its best score is only 91. Image 9 is in no pair and drops out.
    std::vector<SimilarityPair> pairs{visual(0, 1, 95), visual(2, 3, 95), visual(4, 5, 98),
                                      visual(6, 7, 90), visual(7, 8, 91), SimilarityPair(10, 11, 100, true)};
    const auto before = ClusterBuilder::clusters(images, pairs);
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(before[0].members.size(), 3u); // 6, 7, 8
    EXPECT_EQ(before[1].bestScore, 100.0);   // 10, 11
    EXPECT_EQ(before[2].bestScore, 98.0);    // 4, 5
    EXPECT_EQ(before[3].keeperID, 1);        // 0, 1 before 2, 3: smaller id
    EXPECT_EQ(before[4].keeperID, 3);

    // New totals reverse every keeper; positions, ids, sizes, scores and flags stay.
    for (auto& i : images)
        i.quality.total = 90 - static_cast<double>(i.id);
    // Shuffled with a fixed seed: the order of the pairs must not affect the result, and a failure
    // can be repeated.
    std::shuffle(pairs.begin(), pairs.end(), std::mt19937(3));
    const auto after = ClusterBuilder::clusters(images, pairs);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t c = 0; c < after.size(); ++c) {
        EXPECT_EQ(after[c].id, before[c].id);
        EXPECT_EQ(after[c].bestScore, before[c].bestScore);
        EXPECT_EQ(after[c].isExact, before[c].isExact);
        // Sorted copies are compared because a new keeper changes the order of the members but not
        // the set.
        auto x = after[c].members, y = before[c].members;
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        EXPECT_EQ(x, y);
        // The new total is 90 minus the id, so the smallest id in each cluster is now the best
        // image.
        EXPECT_EQ(after[c].keeperID, x.front());
    }
}

TEST(ClusterBuilder, BurstRule) {
    using M = std::optional<std::string>;
    struct Row {
        std::vector<std::pair<M, std::optional<double>>> shots;
        bool burst;
    };
    // A third shot at 3.0 seconds still counts, one at 3.1 does not. Two shots are too few, and a
    // missing time or a second camera model rules a burst out. One unknown model among known ones
    // is tolerated, but not when no model is known at all.
    const std::vector<Row> rows{
        {{{"A7", 0.0}, {"A7", 1.5}, {"A7", 3.0}}, true},
        {{{"A7", 0.0}, {"A7", 1.5}, {"A7", 3.1}}, false},
        {{{"A7", 0.0}, {"A7", 1.0}}, false},
        {{{"A7", 0.0}, {"A7", 1.0}, {"A7", std::nullopt}}, false},
        {{{"A7", 0.0}, {"A9", 1.0}, {"A7", 2.0}}, false},
        {{{"A7", 0.0}, {std::nullopt, 1.0}, {"A7", 2.0}}, true},
        {{{std::nullopt, 0.0}, {std::nullopt, 1.0}, {std::nullopt, 2.0}}, false},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<ScannedImage> members;
        for (const auto& [model, at] : rows[r].shots)
            members.push_back({.id = static_cast<std::int64_t>(members.size()),
                               .metadata = {.captureDate = capturedAt(at), .cameraModel = model}});
        EXPECT_EQ(ClusterBuilder::isBurst(members), rows[r].burst) << r;
        std::vector<SimilarityPair> chain;
        // Linking neighbours puts all shots of a row into one cluster, so clusters must give the
        // same answer at index 0 as the direct isBurst call. Every row has at least two shots, so
        // that cluster exists.
        for (std::size_t i = 1; i < members.size(); ++i)
            chain.push_back(visual(members[i - 1].id, members[i].id));
        EXPECT_EQ(ClusterBuilder::clusters(members, chain)[0].isLikelyBurst, rows[r].burst) << r;
    }
}
