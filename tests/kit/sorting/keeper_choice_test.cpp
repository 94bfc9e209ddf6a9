// Which copy of a group stays when some copies already lie in a duplicates
// folder (an earlier run's "Doppelte Bilder" scanned again as a source).
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/FileOps.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kestrava;

namespace {

// The run's folder when "/A/Doppelte Bilder" is the first source.
const std::string kNested = "/A/Doppelte Bilder/Doppelte Bilder";

// What becomes of a member: kept, staying beside the keeper, or moved.
enum Fate { keep, stay, move };

struct Row {
    const char* name;
    std::vector<std::string> members; // best first
    std::vector<Fate> fates;
    std::optional<std::int64_t> chosen = {}; // the user's keeper, by position
    std::string destination = kNested;
};

} // namespace

TEST(KeeperChoice, CopiesInDuplicatesFoldersTable) {
    const std::vector<Row> rows = {
        {"best copy inside, one outside", {"/A/Doppelte Bilder/Garden.jpg", "/A/Garden.jpg"}, {stay, keep}},
        {"best copy inside, two outside",
         {"/A/Doppelte Bilder/a.jpg", "/A/2024/a.jpg", "/A/a.jpg"},
         {stay, keep, move}},
        {"own keeper outside", {"/A/a.jpg", "/A/Doppelte Bilder/a.jpg", "/A/b/a.jpg"}, {keep, stay, move}},
        {"only inside", {"/A/Doppelte Bilder/a.jpg", "/A/Doppelte Bilder/2024/a.jpg"}, {keep, stay}},
        {"nested folders of that name",
         {"/A/Doppelte Bilder/Doppelte Bilder/a.jpg", "/A/x/Doppelte Bilder/y/a.jpg", "/A/y/a.jpg"},
         {stay, stay, keep}},
        {"an old duplicates folder beside another destination",
         {"/A/Doppelte Bilder/a.jpg", "/A/a.jpg", "/A/b.jpg"},
         {stay, keep, move},
         {},
         "/B/Doppelte Bilder"},
        {"names that only resemble it",
         {"/A/Doppelte Bilder 2/a.jpg", "/A/doppelte bilder/b.jpg", "/C/Doppelte Bilder", "/A/c.jpg"},
         {keep, move, move, move}},
        {"the user keeps a copy outside",
         {"/A/Doppelte Bilder/a.jpg", "/A/2024/a.jpg", "/A/a.jpg"},
         {stay, move, keep},
         2},
        {"the user keeps a copy inside: the best outside stays too",
         {"/A/Doppelte Bilder/a.jpg", "/A/2024/a.jpg", "/A/a.jpg"},
         {keep, stay, move},
         0},
        {"the user keeps a copy inside a group with none outside",
         {"/A/Doppelte Bilder/a.jpg", "/A/Doppelte Bilder/b/a.jpg"},
         {stay, keep},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.members.size(), row.fates.size());
        std::vector<ScannedImage> images;
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < row.members.size(); ++i) {
            // Ids against the order of quality, so that only the member order decides.
            const auto id = static_cast<std::int64_t>(row.members.size() - 1 - i);
            images.push_back(test::scannedImage({.id = id, .url = row.members[i]}));
            ids.push_back(id);
        }
        DuplicateCluster group(7, ids, ids.front(), 90, false, false, false);
        PlanRequest request;
        request.images = images;
        request.clusters = {group};
        request.destination = row.destination;
        request.runID = "run-1";
        request.destinationIsWritable = true;
        request.fileExists = [&](const std::string& p) { return p == row.destination; };
        if (row.chosen)
            request.keeperOverrides = {{7, ids[static_cast<std::size_t>(*row.chosen)]}};

        const SortPlan plan = Planner::makePlan(request);
        ASSERT_TRUE(plan.canExecute());
        std::int64_t moved = 0;
        for (std::size_t i = 0; i < row.members.size(); ++i) {
            SCOPED_TRACE(row.members[i]);
            const PlanItem* item = plan.item(ids[i]);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->clusterID, 7);
            EXPECT_EQ(item->isKeeper, row.fates[i] == keep);
            if (row.fates[i] == move) {
                ++moved;
                EXPECT_EQ(item->action, PlanAction::quarantine);
                EXPECT_EQ(item->destination,
                          row.destination + "/" + item->source.substr(item->source.rfind('/') + 1));
            } else {
                EXPECT_EQ(item->action, PlanAction::skip);
                EXPECT_EQ(item->destination, item->source);
            }
        }
        const auto size = static_cast<std::int64_t>(row.members.size());
        EXPECT_EQ(plan.summary.keeperCount, 1);
        EXPECT_EQ(plan.summary.duplicateCount, size - 1);
        EXPECT_EQ(plan.summary.quarantineCount, moved);
        EXPECT_EQ(plan.summary.skipCount, size - moved);
    }
}

TEST(KeeperChoice, TheExecutorCarriesOutWhatThePlannerKeeps) {
    // The user keeps the copy in the duplicates folder, which is scanned again
    // as a source beside its parent.
    test::TempDir tmp;
    const std::string fotos = tmp / "A", duplicates = fotos + "/Doppelte Bilder";
    const std::vector<std::string> members = {duplicates + "/g.jpg", fotos + "/2024/g.jpg", fotos + "/g.jpg"};
    PlanRequest request;
    std::vector<std::int64_t> ids;
    for (const std::string& member : members) {
        test::writeFile(member, "PHOTO");
        const auto values = FileAccess::real().resourceValues(member);
        const auto id = static_cast<std::int64_t>(ids.size());
        request.images.push_back(test::scannedImage(
            {.id = id,
             .url = member,
             .sourceRoot = id == 0 ? duplicates : fotos,
             .metadata = {.fileSize = values->fileSize, .modificationDate = values->modificationDate}}));
        ids.push_back(id);
    }
    request.clusters = {DuplicateCluster(0, ids, 1, 1.0, true, true, false)};
    request.keeperOverrides = {{0, 0}};
    request.destination = duplicates;
    request.runID = "run-1";
    request.destinationIsWritable = true;

    const SortPlan plan = Planner::makePlan(request);
    ASSERT_TRUE(plan.canExecute());
    ASSERT_EQ(plan.summary.quarantineCount, 1);
    const ExecutionOutcome out = FileExecutor::execute(plan);

    EXPECT_TRUE(out.failures.empty()) << out.failures.front().message;
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].sourcePath, fotos + "/g.jpg");
    EXPECT_EQ(test::tree(fotos),
              (std::map<std::string, std::string>{{"2024/g.jpg", "PHOTO"},
                                                  {"Doppelte Bilder/g.jpg", "PHOTO"},
                                                  {"Doppelte Bilder/g (2).jpg", "PHOTO"}}));
}
