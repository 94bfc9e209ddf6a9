// Which copy of a group stays when some copies already lie in a duplicates
// folder (an earlier run's "Doppelte Bilder" scanned again as a source).
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/FileOps.hpp"
#include "support/FakeVolumes.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace kestrava;

namespace {

// The run's folder when "/A/Doppelte Bilder" is the first source.
const std::string kNested = "/A/Doppelte Bilder/Doppelte Bilder";

// What becomes of a member: kept, staying beside the keeper, or moved.
enum Fate { keep, stay, move };

// `fates` runs parallel to `members`. `chosen` is an index into `members`, not an image id: 2
// names the third member, and an empty value leaves the choice to the planner. The last two fields
// have defaults, so rows can leave them out.
struct Row {
    const char* name;
    std::vector<std::string> members; // best first
    std::vector<Fate> fates;
    std::optional<std::int64_t> chosen = {}; // the user's keeper, by position
    std::string destination = kNested;
};

} // namespace

// The rule the rows pin down: the best copy outside the duplicates folders is kept, copies inside
// one stay where they are, and further copies outside are moved. With no copy outside, the best
// one inside is kept. When the user picks a copy inside, the best one outside stays too, so the
// group does not end up with copies in duplicates folders alone.
TEST(KeeperChoice, CopiesInDuplicatesFoldersTable) {
    // In the second row the best copy lies inside, so /A/2024/a.jpg is kept and /A/a.jpg moves:
    // one keeper, two duplicates, one quarantined, two skipped. Of the names that only resemble
    // the folder's, "/C/Doppelte Bilder" is a photo itself; what counts is the folder a copy lies
    // in, not the copy's own name.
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
            // Three members get the ids 2, 1 and 0, and `ids[i]` leads from a row's position back
            // to its image.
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
        // Nothing but the destination exists by this answer, so no name is taken there and a moved
        // photo keeps its own. The destination check below relies on this, and on no row moving
        // two files of the same name.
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
                // Staying and being kept look the same here: both are skipped with the destination
                // equal to the source, and just `isKeeper` tells them apart.
                EXPECT_EQ(item->action, PlanAction::skip);
                EXPECT_EQ(item->destination, item->source);
            }
        }
        const auto size = static_cast<std::int64_t>(row.members.size());
        EXPECT_EQ(plan.summary.keeperCount, 1);
        // `duplicateCount` takes in each member but the keeper, moved or not, while the keeper
        // counts as skipped along with the copies that stay.
        EXPECT_EQ(plan.summary.duplicateCount, size - 1);
        EXPECT_EQ(plan.summary.quarantineCount, moved);
        EXPECT_EQ(plan.summary.skipCount, size - moved);
    }
}

// Plans from real files and hands that plan straight to the executor, so the two must agree on
// which copies may move. The copy in the duplicates folder is the user's keeper, the one in 2024
// is the best outside and stays, and the third goes into the folder where g.jpg already lies.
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
    // Group 0, image 0. Ids count up here, so image 0 is the first member, the copy in the
    // duplicates folder.
    request.keeperOverrides = {{0, 0}};
    request.destination = duplicates;
    request.runID = "run-1";
    request.destinationIsWritable = true;

    const SortPlan plan = Planner::makePlan(request);
    ASSERT_TRUE(plan.canExecute());
    ASSERT_EQ(plan.summary.quarantineCount, 1);
    const ExecutionOutcome out = FileExecutor::execute(plan);

    // The message is evaluated on failure alone, so `front()` is not called on an empty list.
    EXPECT_TRUE(out.failures.empty()) << out.failures.front().message;
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].sourcePath, fotos + "/g.jpg");
    // The name g.jpg was taken in the destination, so the moved copy is now "g (2).jpg". Comparing
    // the whole tree also shows that no photo was lost and nothing else was left behind.
    EXPECT_EQ(test::tree(fotos),
              (std::map<std::string, std::string>{{"2024/g.jpg", "PHOTO"},
                                                  {"Doppelte Bilder/g.jpg", "PHOTO"},
                                                  {"Doppelte Bilder/g (2).jpg", "PHOTO"}}));
}

namespace {

// A duplicates folder as the disk shows it: reached through a link or a bind
// mount, or named in another letter case. Paths are relative to a fresh folder.
struct DiskRow {
    const char* name;
    // An entry that ends in a slash makes an empty folder instead, for instance the mount point of
    // a bind.
    std::vector<std::string> files;                         // photos written first
    std::vector<std::pair<std::string, std::string>> links; // link -> target
    std::function<void(const std::string& home, test::FakeVolumes&)> volumes;
    std::vector<std::string> members; // best first
    std::vector<Fate> fates;
    std::string destination = "Bilder/Doppelte Bilder";
};

} // namespace

TEST(KeeperChoice, DuplicatesFoldersAsTheDiskShowsThemTable) {
    // Builds the `volumes` step for a drive that folds case. The inner lambda copies its arguments
    // because it runs after this call has returned; `volume` stays valid as a pointer to a string
    // literal. With `nodePerSpelling` set, comparing folder ids cannot show that two spellings are
    // one folder.
    auto foldCase = [](const char* volume, bool nodePerSpelling) {
        return [=](const std::string& home, test::FakeVolumes& fake) {
            fake.foldCase(home + "/" + volume, nodePerSpelling);
        };
    };
    // In the second row the link leads to a folder below the older duplicates folder, so the
    // folders above the target count too. The last row is the counterpart to the folding ones:
    // with case kept, "doppelte bilder" and "Doppelte Bilder" are two folders, so the copy in the
    // first is an ordinary one, is kept as the best, and Karte/a.jpg moves.
    const std::vector<DiskRow> rows = {
        {"a source linked to the duplicates folder",
         {"Bilder/Doppelte Bilder/a.jpg", "Bilder/a.jpg"},
         {{"Aussortiert", "Bilder/Doppelte Bilder"}},
         {},
         {"Aussortiert/a.jpg", "Bilder/a.jpg"},
         {stay, keep}},
        {"a source linked into an older duplicates folder elsewhere",
         {"Alt/Doppelte Bilder/2023/a.jpg", "Bilder/a.jpg"},
         {{"Aussortiert", "Alt/Doppelte Bilder/2023"}},
         {},
         {"Aussortiert/a.jpg", "Bilder/a.jpg"},
         {stay, keep}},
        {"the duplicates folder bind-mounted as a source",
         {"Bilder/Doppelte Bilder/a.jpg", "Bilder/a.jpg", "Aussortiert/"},
         {},
         [](const std::string& home, test::FakeVolumes& fake) {
             fake.bind(home + "/Bilder/Doppelte Bilder", home + "/Aussortiert");
         },
         {"Aussortiert/a.jpg", "Bilder/a.jpg"},
         {stay, keep}},
        {"an older duplicates folder bind-mounted and scanned at its own place too",
         {"Alt/Doppelte Bilder/a.jpg", "Bilder/a.jpg", "Aussortiert/"},
         {},
         [](const std::string& home, test::FakeVolumes& fake) {
             fake.bind(home + "/Alt/Doppelte Bilder", home + "/Aussortiert");
         },
         {"Aussortiert/a.jpg", "Bilder/a.jpg", "Alt/Doppelte Bilder/a.jpg"},
         {stay, keep, stay}},
        {"the duplicates folder in other letters on a drive that folds case",
         {"Karte/doppelte bilder/a.jpg", "Karte/a.jpg"},
         {},
         foldCase("Karte", false),
         {"Karte/doppelte bilder/a.jpg", "Karte/a.jpg"},
         {stay, keep},
         "Karte/Doppelte Bilder"},
        {"the same on a FUSE drive, which numbers each spelling apart",
         {"Karte/doppelte bilder/a.jpg", "Karte/a.jpg"},
         {},
         foldCase("Karte", true),
         {"Karte/doppelte bilder/a.jpg", "Karte/a.jpg"},
         {stay, keep},
         "Karte/Doppelte Bilder"},
        {"an older one in capitals on a drive that folds case",
         {"Karte/2024/DOPPELTE BILDER/a.jpg", "Karte/a.jpg"},
         {},
         foldCase("Karte", true),
         {"Karte/2024/DOPPELTE BILDER/a.jpg", "Karte/a.jpg"},
         {stay, keep}},
        {"other letters on a drive that keeps case are another folder",
         {"Karte/doppelte bilder/a.jpg", "Karte/a.jpg", "Karte/Doppelte Bilder/"},
         {},
         {},
         {"Karte/doppelte bilder/a.jpg", "Karte/a.jpg"},
         {keep, move},
         "Karte/Doppelte Bilder"},
    };
    for (const DiskRow& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir tmp;
        const std::string home = tmp.str();
        test::FakeVolumes disk;
        for (const std::string& file : row.files) {
            if (file.ends_with("/"))
                std::filesystem::create_directories(home + "/" + file);
            else
                test::writeFile(home + "/" + file, "PHOTO");
        }
        for (const auto& [link, target] : row.links)
            std::filesystem::create_directory_symlink(home + "/" + target, home + "/" + link);
        // Calling an empty `std::function` throws, and several rows have none.
        if (row.volumes)
            row.volumes(home, disk);
        // On a drive that folds case the folder is there already in other letters.
        const std::string destination = home + "/" + row.destination;
        // The question goes to the fake disk, which finds "doppelte bilder" under the other
        // spelling. A real one where case counts would report it missing and get a second folder
        // beside the first.
        if (!disk.exists(destination))
            std::filesystem::create_directories(destination);

        PlanRequest request;
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < row.members.size(); ++i) {
            const auto id = static_cast<std::int64_t>(row.members.size() - 1 - i);
            request.images.push_back(test::scannedImage({.id = id, .url = home + "/" + row.members[i]}));
            ids.push_back(id);
        }
        request.clusters = {DuplicateCluster(7, ids, ids.front(), 90, false, false, false)};
        request.destination = destination;
        request.runID = "run-1";
        request.destinationIsWritable = true;
        // Existence, folder identity and file access all answer from the same fake disk; if one of
        // them asked the real one, the planner would get contradicting views of binds and folded
        // names.
        request.fileExists = [&](const std::string& p) { return disk.exists(p); };
        request.folderIdentity = [&](const std::string& p) -> std::optional<FileAccess::FileID> {
            // Links are followed, so a link and the folder it leads to yield the same id.
            auto values = disk.resourceValuesFollowingLinks(p);
            return values ? values->fileID() : std::nullopt;
        };
        request.fileSystem = &disk;

        const SortPlan plan = Planner::makePlan(request);
        ASSERT_TRUE(plan.canExecute());
        for (std::size_t i = 0; i < row.members.size(); ++i) {
            SCOPED_TRACE(row.members[i]);
            const PlanItem* item = plan.item(ids[i]);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->isKeeper, row.fates[i] == keep);
            EXPECT_EQ(item->action, row.fates[i] == move ? PlanAction::quarantine : PlanAction::skip);
        }
    }
}

TEST(KeeperChoice, TheExecutorKeepsTheCopyOutsideThroughLinksAndLetterCase) {
    // Plans made before the copy inside was recognised: its keeper lies in a
    // duplicates folder that the path does not name as such.
    struct ExecutorRow {
        const char* name;
        std::string keeper;
        bool folding;
    };
    // In the first row the keeper is the very file at the destination, seen through a link. In the
    // second it lies in another folder than the destination, which counts as a duplicates folder
    // through its name once case is ignored.
    const std::vector<ExecutorRow> rows = {
        {"a source linked to the duplicates folder", "Aussortiert/a.jpg", false},
        {"an older duplicates folder in other letters on a FUSE drive", "Karte/doppelte bilder/a.jpg", true},
    };
    for (const ExecutorRow& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir tmp;
        const std::string home = tmp.str(), root = home + "/Bilder/Doppelte Bilder";
        test::writeFile(root + "/a.jpg", "PHOTO");
        test::writeFile(home + "/Karte/doppelte bilder/a.jpg", "PHOTO");
        test::writeFile(home + "/Bilder/a.jpg", "PHOTO");
        std::filesystem::create_directory_symlink(root, home + "/Aussortiert");
        test::FakeVolumes disk;
        if (row.folding)
            disk.foldCase(home + "/Karte", true);
        const auto before = test::tree(home);

        // Built by hand, since the planner would keep Bilder/a.jpg here and not plan this move.
        SortPlan plan;
        plan.destinationRoot = root;
        plan.sourceRoots = {home + "/Bilder", home + "/Aussortiert", home + "/Karte"};
        PlanItem keeper;
        keeper.source = keeper.destination = home + "/" + row.keeper;
        keeper.clusterID = 1;
        keeper.isKeeper = true;
        PlanItem duplicate;
        duplicate.id = duplicate.imageID = 1;
        duplicate.source = home + "/Bilder/a.jpg";
        duplicate.destination = root + "/a.jpg";
        duplicate.action = PlanAction::quarantine;
        duplicate.clusterID = 1;
        plan.items = {keeper, duplicate};

        const ExecutionOutcome out = FileExecutor::execute(plan, {}, nullptr, {}, disk);

        EXPECT_TRUE(out.entries.empty());
        // The duplicate is the one failure, with the keeper's path as the plan spells it, not as
        // the link resolves. Moving it would have left the group without a copy outside.
        EXPECT_EQ(out.failures,
                  (std::vector<ExecutionFailure>{
                      {duplicate.source, "Das behaltene Bild der Gruppe liegt im Zielordner, Duplikat nicht "
                                         "dorthin verschoben: " +
                                             keeper.source}}));
        EXPECT_EQ(test::tree(home), before);
    }
}
