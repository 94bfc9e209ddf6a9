// The engine's whole road on real files: scan, plan, execute with a journal,
// run record, a second scan, undo. Each piece is tested on its own elsewhere;
// this checks that they fit together and that no photo is lost on the way.
#include "kit/base/Paths.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/platform/ImageAccess.hpp"
#include "kit/scan/ScanPipeline.hpp"
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/FileOps.hpp"
#include "kit/sorting/RunLog.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Every regular file below `root` with its bytes, the duplicates folder included.
Tree snapshot(const std::string& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), root).string()] = test::readFile(e.path().string());
    return tree;
}

ScanResult scanSources(std::vector<ScanSource> sources, std::optional<std::string> destination = {}) {
    ScanRequest request;
    request.sources = std::move(sources);
    request.destination = std::move(destination);
    request.options.useVision = false;
    return ScanPipeline::scan(request);
}

ScanResult scanFolder(const std::string& folder) {
    return scanSources({ScanSource(folder, true)});
}

struct ExecutedRun {
    SortPlan plan;
    ExecutionOutcome outcome;
    RunRecord record;
};

// Plans the scan's result into `destination`, which is created first as the
// application does, executes the plan with a journal and saves the run record.
ExecutedRun planAndExecute(const ScanResult& result, const std::string& destination, const RunStore& store) {
    ExecutedRun run;
    EXPECT_TRUE(FileAccess::real().createDirectories(destination).ok());
    PlanRequest request;
    request.images = result.images;
    request.clusters = result.clusters;
    request.destination = destination;
    request.options.useVision = false;
    request.runID = "run-1";
    request.availableBytes = std::int64_t{1} << 40;
    request.destinationIsWritable = true;
    run.plan = Planner::makePlan(request);
    EXPECT_TRUE(run.plan.canExecute());
    if (!run.plan.canExecute())
        return run;

    RunRecord& record = run.record;
    record.id = Uuid::random();
    record.date = std::chrono::system_clock::now();
    record.mode = run.plan.mode;
    record.destinationRoot = *run.plan.destinationRoot;
    record.sourceRoots = run.plan.sourceRoots;
    auto journal = store.beginJournal(record);
    EXPECT_TRUE(journal.ok());
    if (!journal.ok())
        return run;
    run.outcome = FileExecutor::execute(run.plan, {}, journal->get());
    record.entries = run.outcome.entries;
    EXPECT_TRUE((*journal)->finish(record).ok());
    return run;
}

// Equal trees; a failure names the paths that differ instead of printing every byte.
::testing::AssertionResult sameTree(const Tree& actual, const Tree& expected) {
    std::string differences;
    for (const auto& [path, bytes] : expected) {
        auto it = actual.find(path);
        if (it == actual.end())
            differences += " missing: " + path + ";";
        else if (it->second != bytes)
            differences += " changed: " + path + ";";
    }
    for (const auto& file : actual)
        if (!expected.count(file.first))
            differences += " added: " + file.first + ";";
    if (differences.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences;
}

std::size_t countBelow(const Tree& tree, const std::string& folder) {
    return static_cast<std::size_t>(std::count_if(
        tree.begin(), tree.end(), [&](const auto& file) { return file.first.starts_with(folder + "/"); }));
}

} // namespace

TEST(EngineFlow, ScanPlanExecuteUndo) {
    test::TempDir dir;
    const std::string photos = dir / "Fotos";
    const Picture a = test::blockPicture(480, 360, 11);
    test::writeJpeg(photos + "/IMG_0001.JPG", a, 92);
    test::writeJpeg(photos + "/Kopie/IMG_0001.JPG", a, 92); // byte-identical, same name
    test::writeFile(photos + "/Kopie/IMG_0001.JPG.xmp", "sidecar of the copy");
    test::writeJpeg(photos + "/klein.jpg", test::blockPicture(240, 180, 11), 80); // smaller, similar
    test::writeFile(photos + "/klein.xmp", "sidecar of the small one");
    test::writeJpeg(photos + "/anders.jpg", test::blockPicture(480, 360, 5), 92);
    test::writeFile(photos + "/anders.xmp", "sidecar of a single photo");
    const Tree before = snapshot(photos);

    ScanResult result = scanFolder(photos);
    ASSERT_EQ(result.images.size(), 4u);
    ASSERT_EQ(result.clusters.size(), 1u);
    ASSERT_EQ(result.clusters[0].size(), 3);

    // The application creates the duplicates folder in the base folder before planning.
    const std::string duplicates = Paths::join(photos, Planner::quarantineFolder);
    const RunStore store(dir / "runs");
    const ExecutedRun run = planAndExecute(result, duplicates, store);
    ASSERT_TRUE(run.plan.canExecute());
    ASSERT_TRUE(run.outcome.failures.empty());
    ASSERT_FALSE(run.outcome.entries.empty());
    const RunRecord& record = run.record;

    // The keeper and the single photo stay with their sidecars; the two others
    // moved, the same-named copy under a free name, each with its own sidecar.
    const Tree after = snapshot(photos);
    const auto keeper = result.image(result.clusters[0].keeperID);
    ASSERT_NE(keeper, nullptr);
    EXPECT_TRUE(after.count(keeper->relativePath));
    EXPECT_TRUE(after.count("anders.jpg") && after.count("anders.xmp"));
    std::size_t moved = 0, movedSidecars = 0;
    for (const auto& [path, bytes] : after) {
        if (!path.starts_with("Doppelte Bilder/"))
            continue;
        ++(path.ends_with(".xmp") ? movedSidecars : moved);
    }
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(movedSidecars, keeper->sidecarAttachments.empty() ? 2u : 1u);
    EXPECT_EQ(after.size(), before.size()); // nothing lost, nothing left behind
    for (const RunEntry& e : record.entries)
        EXPECT_EQ(test::readFile(e.destinationPath), before.at(fs::relative(e.sourcePath, photos).string()));

    // A second scan never looks into the duplicates folder.
    const ScanResult again = scanFolder(photos);
    EXPECT_EQ(again.images.size(), 2u);
    EXPECT_TRUE(again.clusters.empty());

    // The run log holds the record, and undo puts every file back byte for byte.
    const std::vector<RunRecord> runs = store.loadAll();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].entries, record.entries);
    const UndoOutcome undone = store.undo(runs[0]);
    EXPECT_TRUE(undone.isClean());
    EXPECT_EQ(snapshot(photos), before);
    EXPECT_TRUE(store.loadAll().at(0).undone);
}

TEST(EngineFlow, LinkedSourceKeepsEveryPhotoAtHome) {
    // "Urlaub" is a link to "Fotos/2024": both sources reach the same files,
    // which must not be taken for copies of themselves.
    test::TempDir dir;
    const std::string fotos = dir / "Fotos", urlaub = dir / "Urlaub";
    const Picture beach = test::blockPicture(480, 360, 11);
    test::writeJpeg(fotos + "/2024/strand.jpg", beach, 92);
    test::writeJpeg(fotos + "/2024/berg.jpg", test::blockPicture(480, 360, 5), 92);
    test::writeJpeg(fotos + "/alt/strand.jpg", beach, 92); // a real copy
    fs::create_directory_symlink(fotos + "/2024", urlaub);
    const Tree before = snapshot(fotos);

    const std::string duplicates = Paths::join(fotos, Planner::quarantineFolder);
    const ScanResult result = scanSources({ScanSource(fotos, true), ScanSource(urlaub, true)}, duplicates);
    EXPECT_EQ(result.images.size(), 3u);
    EXPECT_EQ(result.clusters.size(), 1u);
    for (const DuplicateCluster& cluster : result.clusters)
        for (std::int64_t a : cluster.members)
            for (std::int64_t b : cluster.members)
                EXPECT_TRUE(a == b || !fs::equivalent(result.image(a)->url, result.image(b)->url))
                    << result.image(a)->url << " is a copy of itself";

    const RunStore store(dir / "runs");
    const ExecutedRun run = planAndExecute(result, duplicates, store);
    EXPECT_TRUE(run.outcome.failures.empty());
    EXPECT_EQ(run.record.entries.size(), 1u);

    // Every photo is still at home; only the real copy went aside.
    const Tree after = snapshot(fotos);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(countBelow(after, "Doppelte Bilder"), 1u);
    EXPECT_EQ(after.count("2024/berg.jpg"), 1u);
    EXPECT_EQ(after.count("2024/strand.jpg") + after.count("alt/strand.jpg"), 1u);

    const UndoOutcome undone = store.undo(store.loadAll().at(0));
    EXPECT_TRUE(undone.isClean());
    EXPECT_TRUE(sameTree(snapshot(fotos), before));
}

TEST(EngineFlow, NamesThatDifferOnlyInNormalizationSurviveTheWholeRoad) {
    // Two different files called "München.jpg", one with a composed "ü" and one
    // with "u" and a combining diaeresis, and two source folders named alike.
    test::TempDir dir;
    const std::string library = dir / "Bibliothek";
    const std::string fotos = library + "/Fotos";
    const std::string composed = "M\xC3\xBCnchen", decomposed = "Mu\xCC\x88nchen";
    const std::string tripComposed = library + "/Reise " + composed,
                      tripDecomposed = library + "/Reise " + decomposed;
    const Picture city = test::blockPicture(480, 360, 11), lake = test::blockPicture(480, 360, 5);
    test::writeJpeg(fotos + "/" + composed + ".jpg", city, 92);
    test::writeJpeg(fotos + "/" + decomposed + ".jpg", city, 92);
    test::writeJpeg(tripComposed + "/see.jpg", lake, 92);
    test::writeJpeg(tripDecomposed + "/see.jpg", lake, 92);
    const Tree before = snapshot(library);

    const std::string duplicates = Paths::join(fotos, Planner::quarantineFolder);
    const ScanResult result = scanSources(
        {ScanSource(fotos, true), ScanSource(tripComposed, true), ScanSource(tripDecomposed, true)},
        duplicates);
    EXPECT_EQ(result.images.size(), 4u);
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_EQ(result.clusters.size(), 2u);

    const RunStore store(dir / "runs");
    const ExecutedRun run = planAndExecute(result, duplicates, store);
    EXPECT_EQ(run.plan.sourceRoots.size(), 3u);
    EXPECT_TRUE(run.outcome.failures.empty());
    EXPECT_EQ(run.record.entries.size(), 2u);
    const Tree after = snapshot(library);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(countBelow(after, "Fotos/Doppelte Bilder"), 2u);

    const UndoOutcome undone = store.undo(store.loadAll().at(0));
    EXPECT_TRUE(undone.isClean());
    for (const std::string& line : undone.failed)
        ADD_FAILURE() << line;
    EXPECT_TRUE(sameTree(snapshot(library), before));
}

TEST(EngineFlow, DestinationWithTrailingSeparatorCanBeUndone) {
    test::TempDir dir;
    const std::string photos = dir / "Fotos";
    const Picture a = test::blockPicture(480, 360, 11);
    test::writeJpeg(photos + "/a.jpg", a, 92);
    test::writeJpeg(photos + "/Kopie/a.jpg", a, 92);
    const Tree before = snapshot(photos);

    const std::string duplicates = Paths::join(photos, Planner::quarantineFolder);
    const RunStore store(dir / "runs");
    const ExecutedRun run = planAndExecute(scanFolder(photos), duplicates + "/", store);
    EXPECT_EQ(run.record.destinationRoot, duplicates);
    EXPECT_EQ(run.record.entries.size(), 1u);
    EXPECT_EQ(countBelow(snapshot(photos), "Doppelte Bilder"), 1u);

    const UndoOutcome undone = store.undo(store.loadAll().at(0));
    EXPECT_TRUE(undone.isClean());
    EXPECT_TRUE(sameTree(snapshot(photos), before));
}
