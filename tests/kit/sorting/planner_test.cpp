// The planner against an imagined disk: `fileExists` answers from a set.
#include "kit/base/Paths.hpp"
#include "kit/sorting/DestinationPlan.hpp"
#include "support/Records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace kestrava;

namespace {

// Already in standardized form, so expected paths can be built by appending a slash and a name.
const std::string kDest = "/lib/Doppelte Bilder";

// Does not check that the keeper is among the members, so each caller has to pass a matching pair.
DuplicateCluster cluster(std::int64_t id, std::vector<std::int64_t> members, std::int64_t keeper) {
    DuplicateCluster c;
    c.id = id;
    c.members = std::move(members);
    c.keeperID = keeper;
    return c;
}

// A disk on which the destination exists, plus the given entries.
struct Disk {
    std::set<std::string> entries{kDest};
    // The returned function holds a pointer to this Disk. The Disk must outlive it, and entries
    // added later are seen by it.
    std::function<bool(const std::string&)> test() const {
        return [this](const std::string& p) { return entries.contains(p); };
    }
};

// Builds a request that raises no issue about the destination: the folder exists and is writable,
// and availableBytes stays unset. Pass a named Disk, since a temporary would be gone before the
// planner asks fileExists.
PlanRequest request(const Disk& disk, std::vector<ScannedImage> images = {},
                    std::vector<DuplicateCluster> clusters = {}) {
    PlanRequest r;
    r.images = std::move(images);
    r.clusters = std::move(clusters);
    r.destination = kDest;
    r.runID = "run-1";
    r.destinationIsWritable = true;
    r.fileExists = disk.test();
    return r;
}

// Keeps the order of the plan's items, so a comparison with its result checks order and paths
// together.
std::vector<std::string> destinations(const SortPlan& plan) {
    std::vector<std::string> out;
    for (const PlanItem& i : plan.items)
        out.push_back(i.destination);
    return out;
}

} // namespace

TEST(Planner, QuarantineFolderName) {
    // The literal is repeated on purpose of comparison: kDest above ends in the same name, and a
    // changed constant shows up here.
    EXPECT_EQ(Planner::quarantineFolder, "Doppelte Bilder");
}

// Issue order and blocking: one row per situation.
TEST(Planner, IssueTable) {
    // Describes one request and the issues it should raise. The loop below turns the row into
    // images, one cluster and an existence test.
    struct Row {
        const char* name;
        bool withImages;
        // Unset stands for no folder chosen, which is a different issue from a chosen folder that
        // does not exist.
        std::optional<std::string> destination;
        bool destinationExists;
        bool writable;
        std::vector<std::string> roots; // the duplicate lies in the last one
        // The planner wants more room than the file's size: 1000 bytes need 1050, and 1 byte needs
        // 2. Five percent on top, rounded up, gives both figures.
        std::int64_t duplicateBytes;
        // Unset means the free space is unknown, and then even a duplicate of 1'000'000'000 bytes
        // raises no space issue.
        std::optional<std::int64_t> available;
        // Compared as a vector, so the order of the issues is part of the expectation.
        std::vector<PlanIssue> expected;
        bool canExecute;
    };
    // Nesting is judged by whole path components: "/x/a" is not a parent of "/x/ab", though the
    // text is a prefix. Where destination and source are the same folder, destinationInsideSource
    // alone is reported. The last row raises five issues at once to pin their order: unavailable,
    // not writable, destination in source, source in destination, space.
    const std::vector<Row> rows = {
        {"no images, usable destination",
         false,
         "/x/d",
         true,
         true,
         {},
         0,
         {},
         {PlanIssue::noImages()},
         false},
        {"no images, no destination",
         false,
         {},
         true,
         true,
         {},
         0,
         {},
         {PlanIssue::noImages(), PlanIssue::destinationMissing()},
         false},
        {"no destination", true, {}, true, true, {"/s"}, 10, 0, {PlanIssue::destinationMissing()}, false},
        {"destination missing",
         true,
         "/x/d",
         false,
         true,
         {"/s"},
         10,
         {},
         {PlanIssue::destinationUnavailable("/x/d")},
         false},
        {"destination read-only",
         true,
         "/x/d/",
         true,
         false,
         {"/s"},
         10,
         {},
         {PlanIssue::destinationNotWritable("/x/d")},
         false},
        {"destination is a source",
         true,
         "/x/a",
         true,
         true,
         {"/x/a"},
         10,
         {},
         {PlanIssue::destinationInsideSource("/x/a")},
         true},
        {"destination inside a source",
         true,
         "/x/a/Doppelte Bilder",
         true,
         true,
         {"/x/a"},
         10,
         {},
         {PlanIssue::destinationInsideSource("/x/a")},
         true},
        {"prefix without separator", true, "/x/a", true, true, {"/x/ab"}, 10, {}, {}, true},
        {"source inside destination",
         true,
         "/x/a",
         true,
         true,
         {"/x/a/b"},
         10,
         {},
         {PlanIssue::sourceInsideDestination("/x/a/b")},
         true},
        {"just too little space",
         true,
         "/x/d",
         true,
         true,
         {"/s"},
         1000,
         1049,
         {PlanIssue::insufficientSpace(1050, 1049)},
         false},
        {"just enough space", true, "/x/d", true, true, {"/s"}, 1000, 1050, {}, true},
        {"one byte needs two",
         true,
         "/x/d",
         true,
         true,
         {"/s"},
         1,
         1,
         {PlanIssue::insufficientSpace(2, 1)},
         false},
        {"space unknown", true, "/x/d", true, true, {"/s"}, 1'000'000'000, {}, {}, true},
        {"everything, in order",
         true,
         "/x/a/d",
         false,
         false,
         {"/x/a", "/x/a/d/s"},
         1000,
         10,
         {PlanIssue::destinationUnavailable("/x/a/d"), PlanIssue::destinationNotWritable("/x/a/d"),
          PlanIssue::destinationInsideSource("/x/a"), PlanIssue::sourceInsideDestination("/x/a/d/s"),
          PlanIssue::insufficientSpace(1050, 10)},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlanRequest r;
        // Rows without images have no roots either, and back() on an empty vector would be
        // undefined.
        if (row.withImages) {
            // Puts one image into each root, with the root's index as its ID. With two roots these
            // are 0 and 1.
            for (std::size_t i = 0; i < row.roots.size(); ++i)
                r.images.push_back(
                    test::scannedImage({.id = static_cast<std::int64_t>(i), .url = row.roots[i] + "/k.jpg"}));
            const std::string& last = row.roots.back();
            // Adds the duplicate in the last root. Its ID, 100, lies above the index-based ones,
            // so it cannot clash with them.
            r.images.push_back(test::scannedImage(
                {.id = 100, .url = last + "/dup.jpg", .metadata = {.fileSize = row.duplicateBytes}}));
            // Pairs the duplicate with the image of the same root. For two roots the members are 1
            // and 100 with 1 as keeper, and image 0 stays outside the cluster.
            r.clusters = {cluster(0, {static_cast<std::int64_t>(row.roots.size()) - 1, 100},
                                  static_cast<std::int64_t>(row.roots.size()) - 1)};
        }
        r.destination = row.destination;
        r.destinationIsWritable = row.writable;
        r.availableBytes = row.available;
        // Says yes to the destination alone, so target names inside it are free. Both sides are
        // standardized because one row writes the folder as "/x/d/" while its issue names "/x/d".
        r.fileExists = [&](const std::string& p) {
            return row.destinationExists && row.destination &&
                   Paths::standardized(p) == Paths::standardized(*row.destination);
        };
        const SortPlan plan = Planner::makePlan(r);
        EXPECT_EQ(plan.issues, row.expected);
        EXPECT_EQ(plan.canExecute(), row.canExecute);
        EXPECT_EQ(plan.summary.scannedImages, static_cast<std::int64_t>(r.images.size()));
        // The root is recorded even if the folder does not exist or cannot be written. It is unset
        // just when no destination was given.
        EXPECT_EQ(plan.destinationRoot,
                  row.destination ? std::optional(Paths::standardized(*row.destination)) : std::nullopt);
        // Blocking issues do not empty the plan: with images and a destination, items are still
        // worked out, for instance when space is short.
        EXPECT_EQ(plan.items.empty(), !row.destination || !row.withImages);
    }
}

// The duplicates folder is made before the scan; where its base folder
// refuses writing it cannot be made, and the user is told the folder is not
// writable rather than out of reach.
TEST(Planner, DestinationThatCannotBeWrittenIsNotCalledUnreachable) {
    struct Row {
        const char* name;
        // Replaces the default entries of Disk, so the destination is there only in rows that list
        // it.
        std::set<std::string> onDisk;
        bool writable;
        std::vector<PlanIssue> expected;
    };
    // Unavailable gives way to not writable when the folder is absent, writing is refused and the
    // parent "/lib" exists. With the parent gone as well, both issues appear. With writing
    // allowed, absence alone is reported.
    const std::vector<Row> rows = {
        {"missing in a read-only folder", {"/lib"}, false, {PlanIssue::destinationNotWritable(kDest)}},
        {"there and read-only", {"/lib", kDest}, false, {PlanIssue::destinationNotWritable(kDest)}},
        {"missing with its folder",
         {},
         false,
         {PlanIssue::destinationUnavailable(kDest), PlanIssue::destinationNotWritable(kDest)}},
        {"missing in a writable folder", {"/lib"}, true, {PlanIssue::destinationUnavailable(kDest)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Disk disk;
        disk.entries = row.onDisk;
        // One image outside a cluster is enough to keep noImages out of the expected issues.
        PlanRequest r = request(disk, {test::scannedImage({.id = 0, .url = "/s/a.jpg"})});
        r.destinationIsWritable = row.writable;
        const SortPlan plan = Planner::makePlan(r);
        EXPECT_EQ(plan.issues, row.expected);
        // Holds for the absent folder in a writable parent too: the planner does not count on the
        // folder being created later.
        EXPECT_FALSE(plan.canExecute());
    }
}

TEST(Planner, KeepersDuplicatesAndCounters) {
    Disk disk;
    // The images arrive as 3, 0, 1, 2 to show that the plan sorts them by ID. Image 2 belongs to
    // no cluster, and the sizes differ so that a wrong sum in the summary is noticed.
    PlanRequest r = request(
        disk,
        {test::scannedImage({.id = 3, .url = "/s/c.jpg", .metadata = {.fileSize = 30}}),
         test::scannedImage({.id = 0, .url = "/s/a.jpg", .metadata = {.fileSize = 10}, .sha256 = "sha-0"}),
         test::scannedImage(
             {.id = 1, .url = "/s/sub/b.jpg", .sourceRoot = "/s", .metadata = {.fileSize = 20}}),
         test::scannedImage({.id = 2, .url = "/t/x.jpg", .metadata = {.fileSize = 5}})},
        {cluster(0, {0, 1, 3}, 0)});
    r.options.pathTemplate.includeCategory = true;
    // Index 1 is the position in the request and means the image with ID 0, the keeper, not image
    // 1.
    r.images[1].category = ImageCategory::food;
    // Neither entry can take effect: image 7 is not a member of cluster 0, and there is no cluster
    // 9. The plan still carries them along unchanged, as it does the unknown excluded cluster 42.
    r.keeperOverrides = {{0, 7}, {9, 9}};
    r.excludedClusters = {42};
    const SortPlan plan = Planner::makePlan(r);

    // Asserted because the checks below index the items directly.
    ASSERT_EQ(plan.items.size(), 4u);
    for (std::int64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(plan.items[i].id, i);
        EXPECT_EQ(plan.items[i].imageID, i);
    }
    const PlanItem& keeper = plan.items[0];
    EXPECT_EQ(keeper.action, PlanAction::skip);
    EXPECT_TRUE(keeper.isKeeper);
    // Skipped items have their source as destination. The category option does not move the
    // keeper, although it has a category.
    EXPECT_EQ(keeper.destination, "/s/a.jpg");
    EXPECT_EQ(keeper.clusterID, 0);
    EXPECT_EQ(keeper.category, ImageCategory::food);
    EXPECT_EQ(keeper.sha256, "sha-0");
    EXPECT_EQ(keeper.fileSize, 10);

    EXPECT_EQ(plan.items[1].action, PlanAction::quarantine);
    // The folder "sub" is dropped: duplicates lie side by side in the destination.
    EXPECT_EQ(plan.items[1].destination, kDest + "/b.jpg");
    EXPECT_FALSE(plan.items[1].isKeeper);
    EXPECT_EQ(plan.items[1].category, std::nullopt); // the image has none

    EXPECT_EQ(plan.items[2].action, PlanAction::skip);
    // An image without a cluster is skipped like a keeper but does not carry the keeper flag.
    EXPECT_EQ(plan.items[2].clusterID, std::nullopt);
    EXPECT_FALSE(plan.items[2].isKeeper);

    EXPECT_EQ(plan.items[3].destination, kDest + "/c.jpg");

    PlanSummary expected;
    expected.scannedImages = 4;
    expected.clusterCount = 1;
    // Counts images 0 and 2, so an image without duplicates counts as kept although its isKeeper
    // is false.
    expected.keeperCount = 2;
    expected.duplicateCount = 2;
    expected.quarantineCount = 2;
    expected.skipCount = 2;
    // Images 1 and 3 are moved, 20 + 30 = 50 bytes. The 10 and 5 bytes of the images that stay are
    // left out.
    expected.bytesToWrite = 50;
    expected.duplicateBytes = 50;
    EXPECT_EQ(plan.summary, expected);
    EXPECT_EQ(plan.sourceRoots, (std::vector<std::string>{"/s", "/t"}));
    EXPECT_EQ(plan.runID, "run-1");
    // The request did not choose a mode, so this also pins move as the default.
    EXPECT_EQ(plan.mode, TransferMode::move);
    EXPECT_EQ(plan.keeperOverrides, r.keeperOverrides);
    EXPECT_EQ(plan.excludedClusters, r.excludedClusters);
    EXPECT_EQ(plan.destinationRoot, kDest);
    EXPECT_TRUE(plan.issues.empty());
}

TEST(Planner, DestinationIsStandardized) {
    // However the folder is written, the plan and its targets name it one way,
    // so that the run record and undo agree on it.
    const std::vector<std::string> spellings = {kDest + "/", kDest + "//", "/lib/x/../Doppelte Bilder/.",
                                                "//lib/Doppelte Bilder"};
    // Covers trailing slashes, "." and ".." components and a doubled slash at the front. They must
    // all lead to the same kDest.
    for (const std::string& written : spellings) {
        SCOPED_TRACE(written);
        Disk disk;
        PlanRequest r = request(disk,
                                {test::scannedImage({.id = 0, .url = "/s/a.jpg"}),
                                 test::scannedImage({.id = 1, .url = "/s/sub/a.jpg", .sourceRoot = "/s"})},
                                {cluster(0, {0, 1}, 0)});
        r.destination = written;
        // Standardizes the question, so the answer does not depend on which spelling the planner
        // asks with.
        r.fileExists = [&](const std::string& p) { return Paths::standardized(p) == kDest; };
        const SortPlan plan = Planner::makePlan(r);
        EXPECT_TRUE(plan.issues.empty());
        EXPECT_EQ(plan.destinationRoot, kDest);
        // The keeper is also called a.jpg, but it stays in /s and uses up no name in the
        // destination, so the duplicate needs no number.
        EXPECT_EQ(destinations(plan), (std::vector<std::string>{"/s/a.jpg", kDest + "/a.jpg"}));
    }
}

TEST(Planner, RelativeDestinationIsRefused) {
    // A relative folder would be taken against whatever the working folder is.
    for (const std::string relative : {"Doppelte Bilder", "./Doppelte Bilder", ""}) {
        SCOPED_TRACE(relative);
        Disk disk;
        PlanRequest r = request(disk,
                                {test::scannedImage({.id = 0, .url = "/s/a.jpg"}),
                                 test::scannedImage({.id = 1, .url = "/s/b.jpg"})},
                                {cluster(0, {0, 1}, 0)});
        r.destination = relative;
        // Everything exists on this disk, so the refusal can come from the relative path alone.
        r.fileExists = [](const std::string&) { return true; };
        const SortPlan plan = Planner::makePlan(r);
        // The issue repeats the folder as it was written and does not turn it into an absolute
        // path.
        EXPECT_EQ(plan.issues, (std::vector<PlanIssue>{PlanIssue::destinationUnavailable(relative)}));
        EXPECT_FALSE(plan.canExecute());
        EXPECT_TRUE(plan.items.empty());
        EXPECT_EQ(plan.destinationRoot, std::nullopt);
        // Refusing the destination leaves out items and root, but the images are still counted and
        // their source roots collected.
        EXPECT_EQ(plan.summary.scannedImages, 2);
        EXPECT_EQ(plan.sourceRoots, (std::vector<std::string>{"/s"}));
    }
}

TEST(Planner, SourceRootsDifferingOnlyInNormalizationAreBothKept) {
    // On Linux these are two folders; undo needs both to put their photos back.
    const std::string composed = "/M\xC3\xBCnchen", decomposed = "/Mu\xCC\x88nchen";
    const std::vector<ScannedImage> images = {
        test::scannedImage({.id = 0, .url = composed + "/a.jpg"}),
        test::scannedImage({.id = 1, .url = decomposed + "/a.jpg"}),
        test::scannedImage({.id = 2, .url = composed + "/b.jpg", .sourceRoot = composed + "/"})};
    // The trailing slash of the third root is folded into the first, which leaves two roots in
    // order of first appearance. Comparing normalized text would wrongly merge them into one.
    EXPECT_EQ(Planner::uniqueRoots(images), (std::vector<std::string>{composed, decomposed}));
}

TEST(Planner, KeeperOverrideOnlyInsideItsCluster) {
    Disk disk;
    const std::vector<ScannedImage> images = {test::scannedImage({.id = 0, .url = "/s/a.jpg"}),
                                              test::scannedImage({.id = 1, .url = "/s/b.jpg"}),
                                              test::scannedImage({.id = 2, .url = "/s/c.jpg"})};
    PlanRequest inside = request(disk, images, {cluster(0, {0, 1}, 0)});
    // The key is the cluster's ID and the value the image to keep: image 1 replaces image 0, and
    // the two actions swap.
    inside.keeperOverrides = {{0, 1}};
    SortPlan plan = Planner::makePlan(inside);
    EXPECT_EQ(plan.items[0].action, PlanAction::quarantine);
    EXPECT_FALSE(plan.items[0].isKeeper);
    EXPECT_EQ(plan.items[1].action, PlanAction::skip);
    EXPECT_TRUE(plan.items[1].isKeeper);

    PlanRequest outside = inside;
    // Image 2 exists but is not a member of cluster 0, so the override is ignored and the
    // cluster's own keeper 0 stands.
    outside.keeperOverrides = {{0, 2}};
    plan = Planner::makePlan(outside);
    EXPECT_TRUE(plan.items[0].isKeeper);
    EXPECT_EQ(plan.items[1].action, PlanAction::quarantine);
    EXPECT_EQ(plan.items[2].clusterID, std::nullopt);
}

TEST(Planner, ExcludedClusterStaysWhole) {
    Disk disk;
    PlanRequest r = request(disk,
                            {test::scannedImage({.id = 0, .url = "/s/a.jpg"}),
                             test::scannedImage({.id = 1, .url = "/s/b.jpg"}),
                             test::scannedImage({.id = 2, .url = "/s/c.jpg"})},
                            {cluster(0, {0, 1, 2}, 0)});
    // Holds cluster IDs, not image IDs.
    r.excludedClusters = {0};
    const SortPlan plan = Planner::makePlan(r);
    // The members are treated as if they had no cluster: no cluster ID, no keeper flag, and nobody
    // moves.
    for (const PlanItem& i : plan.items) {
        EXPECT_EQ(i.action, PlanAction::skip);
        EXPECT_EQ(i.clusterID, std::nullopt);
        EXPECT_FALSE(i.isKeeper);
        EXPECT_EQ(i.destination, i.source);
    }
    // All three count as kept. This also guards the loop above, which would pass silently on an
    // empty plan.
    EXPECT_EQ(plan.summary.keeperCount, 3);
    EXPECT_EQ(plan.summary.skipCount, 3);
    EXPECT_EQ(plan.summary.duplicateCount, 0);
    // The cluster was found and stays in the count, even though it is excluded from the plan.
    EXPECT_EQ(plan.summary.clusterCount, 1);
}

TEST(Planner, CopyModePlansNothingToMove) {
    Disk disk;
    // Counts the existence checks to show that no target names are searched for.
    int lookups = 0;
    PlanRequest r = request(disk,
                            {test::scannedImage({.id = 0, .url = "/s/a.jpg", .metadata = {.fileSize = 10}}),
                             test::scannedImage({.id = 1,
                                                 .url = "/s/b.jpg",
                                                 .metadata = {.fileSize = 20},
                                                 .sidecarAttachments = {{"/s/b.jpg.xmp", false, true}}})},
                            {cluster(0, {0, 1}, 0)});
    r.options.transferMode = TransferMode::copy;
    // No free space at all, yet no issue is expected, because nothing is going to be written.
    r.availableBytes = 0;
    r.fileExists = [&](const std::string& p) {
        ++lookups;
        return p == kDest;
    };
    const SortPlan plan = Planner::makePlan(r);
    EXPECT_EQ(plan.mode, TransferMode::copy);
    const PlanItem& dup = plan.items[1];
    EXPECT_EQ(dup.action, PlanAction::skip);
    // The cluster ID without the keeper flag is what still marks the item as a duplicate, since
    // its action is the same skip as the keeper's.
    EXPECT_EQ(dup.clusterID, 0);
    EXPECT_FALSE(dup.isKeeper);
    EXPECT_EQ(dup.destination, dup.source);
    // The image does have a sidecar, but an image that stays where it is takes none along.
    EXPECT_TRUE(dup.sidecars.empty());
    EXPECT_EQ(plan.summary.duplicateCount, 1);
    // Both images are skipped, and one of them is also counted as a duplicate, so the counters
    // overlap in this mode.
    EXPECT_EQ(plan.summary.skipCount, 2);
    EXPECT_EQ(plan.summary.quarantineCount, 0);
    EXPECT_EQ(plan.summary.bytesToWrite, 0);
    EXPECT_TRUE(plan.issues.empty());
    EXPECT_EQ(lookups, 1); // the destination only
}

TEST(Planner, CollisionFreeNames) {
    Disk disk;
    const std::vector<ScannedImage> images = {
        test::scannedImage({.id = 0, .url = "/s/a/keep.jpg"}),
        test::scannedImage({.id = 1, .url = "/s/a/IMG_0001.JPG"}),
        test::scannedImage({.id = 2, .url = "/s/b/IMG_0001.JPG"}),
        test::scannedImage({.id = 3, .url = "/s/c/scan"}),
        test::scannedImage({.id = 4, .url = "/s/d/scan"}),
        test::scannedImage({.id = 5, .url = "/s/e/img_0001.jpg"}),
    };
    const std::vector<DuplicateCluster> clusters = {cluster(0, {0, 1, 2, 3, 4, 5}, 0)};
    SortPlan plan = Planner::makePlan(request(disk, images, clusters));
    // Numbers start at 2 and go before the extension, or at the end where there is none. Image
    // names are compared with their letter case here, so img_0001.jpg needs no number beside
    // IMG_0001.JPG.
    EXPECT_EQ(destinations(plan),
              (std::vector<std::string>{"/s/a/keep.jpg", kDest + "/IMG_0001.JPG", kDest + "/IMG_0001 (2).JPG",
                                        kDest + "/scan", kDest + "/scan (2)", kDest + "/img_0001.jpg"}));

    // With the plain name taken on disk, image 1 moves on to (2). Image 2 finds that number used
    // by the same plan and gets (3).
    disk.entries.insert(kDest + "/IMG_0001.JPG");
    plan = Planner::makePlan(request(disk, images, clusters));
    EXPECT_EQ(plan.items[1].destination, kDest + "/IMG_0001 (2).JPG");
    EXPECT_EQ(plan.items[2].destination, kDest + "/IMG_0001 (3).JPG");
}

TEST(Planner, UniqueGivesUpAt9999Untested) {
    std::unordered_set<std::string> used;
    int asked = 0;
    // The callback claims that every name exists, which drives the search to its upper limit.
    const std::string chosen = Planner::unique("/d/x.tar.gz", used, [&](const std::string&) {
        ++asked;
        return true;
    });
    // Only the last extension is split off, so the number lands between "x.tar" and ".gz".
    EXPECT_EQ(chosen, "/d/x.tar (9999).gz");
    // That is 1 + 9997 questions. The name with 9999 is returned without asking, so the result may
    // already exist on disk.
    EXPECT_EQ(asked, 9998); // the wanted name and 2 … 9998
    // The function enters the chosen name itself. Callers pass the same set on, so that later
    // names avoid it.
    EXPECT_TRUE(used.contains("/d/x.tar (9999).gz"));
    // Numbers never pile up: the next one starts again from the wanted name.
    EXPECT_EQ(Planner::unique("/d/x.tar.gz", used, [](const std::string&) { return false; }), "/d/x.tar.gz");
}

TEST(Planner, ShuffledInputGivesTheSamePlan) {
    Disk disk;
    // Makes one of the names start with a number, so that disk entries take part in the numbering
    // as well.
    disk.entries.insert(kDest + "/p3.jpg");
    std::vector<ScannedImage> images;
    std::vector<DuplicateCluster> clusters;
    // Builds ten clusters of three with IDs 0 to 29. Names repeat after four clusters, so p0.jpg
    // is wanted by clusters 0, 4 and 8.
    for (std::int64_t c = 0; c < 10; ++c) {
        std::vector<std::int64_t> members;
        for (std::int64_t k = 0; k < 3; ++k) {
            const std::int64_t id = c * 3 + k;
            const std::string folder = "/s/f" + std::to_string(k);
            // Same names in different folders, so numbering depends on order.
            images.push_back(
                test::scannedImage({.id = id,
                                    .url = folder + "/p" + std::to_string(c % 4) + ".jpg",
                                    .metadata = {.fileSize = id + 1},
                                    .sidecarAttachments = {{folder + "/p" + std::to_string(c % 4) + ".xmp",
                                                            c % 2 == 0, false}}}));
            members.push_back(id);
        }
        // The keeper's position rotates with the cluster: cluster 4 has the members 12, 13 and 14
        // and keeps 13.
        clusters.push_back(cluster(c, members, c * 3 + c % 3));
    }
    const SortPlan ordered = Planner::makePlan(request(disk, images, clusters));
    std::vector<ScannedImage> shuffled = images;
    std::reverse(shuffled.begin(), shuffled.end());
    // After the reversal the IDs run from 29 down to 0. Rotating by 7 starts them at 22, with 29
    // to 23 at the end, so the input is neither ascending nor simply backwards.
    std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
    const SortPlan other = Planner::makePlan(request(disk, shuffled, clusters));
    // Equal items mean equal numbers on the target names and equal sidecar moves, which would
    // differ if names were handed out in input order.
    EXPECT_EQ(other.items, ordered.items);
    EXPECT_EQ(other.summary, ordered.summary);
}

TEST(Planner, CancelledBeforeTheFirstImage) {
    Disk disk;
    PlanRequest r = request(
        disk,
        {test::scannedImage({.id = 0, .url = "/s/a.jpg"}), test::scannedImage({.id = 1, .url = "/s/b.jpg"})},
        {cluster(0, {0, 1}, 0)});
    // Gives the plan an issue to report, to show that issues are worked out even when the run is
    // cancelled.
    r.destinationIsWritable = false;
    std::stop_source stop;
    // Requested before the call, so the planner sees the stop before it handles an image.
    stop.request_stop();
    const SortPlan plan = Planner::makePlan(r, stop.get_token());
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.issues, (std::vector<PlanIssue>{PlanIssue::destinationNotWritable(kDest)}));
    PlanSummary expected;
    // These two come from the size of the request. The counters that depend on planned items stay
    // at zero.
    expected.scannedImages = 2;
    expected.clusterCount = 1;
    EXPECT_EQ(plan.summary, expected);
}

// The sidecar moves, one row per situation. Images 0 and 1 live in /s/a,
// image 9 (the keeper unless a row says otherwise) in /s/k.
TEST(Planner, SidecarTable) {
    // One request with at most one cluster, and the sidecar moves it should lead to.
    struct Row {
        const char* name;
        bool includeSidecars;
        std::vector<ScannedImage> images;
        // Empty means that no cluster is built and the images stay.
        std::vector<std::int64_t> members; // first is the keeper
        std::set<std::string> existing;
        // Keyed by image ID. Images without a move do not appear, so an empty map means that no
        // sidecar moves.
        std::map<std::int64_t, std::vector<SidecarMove>> expected;
    };
    const std::string d = kDest;
    const ScannedImage keeperElsewhere = test::scannedImage({.id = 9, .url = "/s/k/IMG_0001.JPG"});
    // The sidecar carries the image's full name including .JPG, which the last flag marks. The two
    // images below list one sidecar by its base name instead, with the first flag set.
    const ScannedImage withFullNameSidecar =
        test::scannedImage({.id = 0,
                            .url = "/s/a/IMG_0001.JPG",
                            .sidecarAttachments = {{"/s/a/IMG_0001.JPG.xmp", false, true}}});
    const ScannedImage jpegSharingASidecar = test::scannedImage(
        {.id = 0, .url = "/s/a/IMG_0001.JPG", .sidecarAttachments = {{"/s/a/IMG_0001.xmp", true, false}}});
    const ScannedImage heicSharingASidecar = test::scannedImage(
        {.id = 1, .url = "/s/a/IMG_0001.HEIC", .sidecarAttachments = {{"/s/a/IMG_0001.xmp", true, false}}});
    // A sidecar takes the base name of its image's target plus its own last extension: IMG_0001
    // (2).JPG leads to IMG_0001 (2).xmp. It stays if an image that stays also lists it, even when
    // the flags do not call it shared. Unlike image names, sidecar targets clash regardless of
    // letter case: strand.XMP is placed first, so strand.xmp becomes strand (2).xmp.
    const std::vector<Row> rows = {
        {"option off", false, {withFullNameSidecar, keeperElsewhere}, {9, 0}, {}, {}},
        {"full-name sidecar keeps only its last extension",
         true,
         {withFullNameSidecar, keeperElsewhere},
         {9, 0},
         {},
         {{0, {{"/s/a/IMG_0001.JPG.xmp", d + "/IMG_0001.xmp"}}}}},
        {"keeper and duplicate share it: it stays",
         true,
         {jpegSharingASidecar, heicSharingASidecar},
         {0, 1},
         {},
         {}},
        {"two duplicates share it: it moves once, with the smaller id",
         true,
         {jpegSharingASidecar, heicSharingASidecar, keeperElsewhere},
         {9, 0, 1},
         {},
         {{0, {{"/s/a/IMG_0001.xmp", d + "/IMG_0001.xmp"}}}}},
        {"listed by two images but stored as specific: stays with the image that stays",
         true,
         {test::scannedImage(
              {.id = 0, .url = "/s/a/a.jpg.png", .sidecarAttachments = {{"/s/a/a.jpg.xmp", false, false}}}),
          test::scannedImage(
              {.id = 1, .url = "/s/a/a.jpg", .sidecarAttachments = {{"/s/a/a.jpg.xmp", false, true}}})},
         {1, 0},
         {},
         {}},
        {"existing target: next number",
         true,
         {withFullNameSidecar, keeperElsewhere},
         {9, 0},
         {d + "/IMG_0001.xmp"},
         {{0, {{"/s/a/IMG_0001.JPG.xmp", d + "/IMG_0001 (2).xmp"}}}}},
        {"sidecar follows the image's number",
         true,
         {withFullNameSidecar,
          test::scannedImage({.id = 1,
                              .url = "/s/b/IMG_0001.JPG",
                              .sidecarAttachments = {{"/s/b/IMG_0001.xmp", false, false}}}),
          keeperElsewhere},
         {9, 0, 1},
         {},
         {{0, {{"/s/a/IMG_0001.JPG.xmp", d + "/IMG_0001.xmp"}}},
          {1, {{"/s/b/IMG_0001.xmp", d + "/IMG_0001 (2).xmp"}}}}},
        {"targets equal but for letter case get a number",
         true,
         {test::scannedImage({.id = 0,
                              .url = "/s/a/strand.png",
                              .sidecarAttachments = {{"/s/a/strand.png.xmp", false, true},
                                                     {"/s/a/strand.XMP", false, false}}}),
          keeperElsewhere},
         {9, 0},
         {},
         {{0, {{"/s/a/strand.XMP", d + "/strand.XMP"}, {"/s/a/strand.png.xmp", d + "/strand (2).xmp"}}}}},
        {"a skipped image keeps its sidecar",
         true,
         {test::scannedImage(
             {.id = 0, .url = "/s/a/solo.jpg", .sidecarAttachments = {{"/s/a/solo.xmp", false, false}}})},
         {},
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Disk disk;
        // Added to the destination folder that Disk already contains, so these rows raise no
        // destination issue.
        disk.entries.insert(row.existing.begin(), row.existing.end());
        std::vector<DuplicateCluster> clusters;
        // Guards front(), which would be undefined for the row without members.
        if (!row.members.empty())
            clusters.push_back(cluster(0, row.members, row.members.front()));
        PlanRequest r = request(disk, row.images, clusters);
        r.options.includeSidecars = row.includeSidecars;
        const SortPlan plan = Planner::makePlan(r);
        std::map<std::int64_t, std::vector<SidecarMove>> moves;
        // Collects the moves by image and checks on the way that no skipped item carries a
        // sidecar, whatever the row expects.
        for (const PlanItem& i : plan.items) {
            if (!i.sidecars.empty())
                moves[i.imageID] = i.sidecars;
            if (i.action == PlanAction::skip) {
                EXPECT_TRUE(i.sidecars.empty());
            }
        }
        EXPECT_EQ(moves, row.expected);
    }
}

TEST(Planner, SidecarsCancelled) {
    // Calls the sidecar step directly with a hand-made item. The item is set to quarantine because
    // skipped ones get no sidecars.
    std::vector<PlanItem> items(1);
    items[0].imageID = 0;
    items[0].source = "/s/a.jpg";
    items[0].destination = kDest + "/a.jpg";
    items[0].action = PlanAction::quarantine;
    const std::vector<ScannedImage> images = {
        test::scannedImage({.id = 0, .url = "/s/a.jpg", .sidecarAttachments = {{"/s/a.xmp", false, false}}})};
    std::stop_source stop;
    stop.request_stop();
    const auto never = [](const std::string&) { return false; };
    // Cancelling returns the item itself but without moves. The index [0] relies on the list
    // keeping its length.
    EXPECT_TRUE(
        Planner::attachSidecars(items, images, ScanOptions(), never, stop.get_token())[0].sidecars.empty());
    // The same input without a stop token yields one move, so the empty result above is due to the
    // cancellation. It also shows that default options include sidecars.
    EXPECT_EQ(Planner::attachSidecars(items, images, ScanOptions(), never)[0].sidecars.size(), 1u);
}
