// A run that dies at any point must leave every photo with its bytes, and
// a run log that undoes it back to the original tree.
#include "kit/analysis/Hashing.hpp"
#include "kit/sorting/FileOps.hpp"
#include "kit/sorting/RunLog.hpp"

#include "kit/base/Paths.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Every visible regular file below `root` with its bytes; part files and
// other hidden leftovers are not photos.
Tree snapshot(const std::string& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = e.path().filename().string();
        if (name.starts_with(".") || !e.is_regular_file())
            continue;
        tree[fs::relative(e.path(), root).string()] = readFile(e.path().string());
    }
    return tree;
}

struct Scene {
    TempDir dir;
    std::string src = dir / "Bilder";
    std::string dst = dir / "Bilder/Doppelte Bilder";
    std::string runs = dir / "runs";
    SortPlan plan;

    Scene() {
        writeFile(src + "/a.jpg", "photo a");
        writeFile(src + "/a.xmp", "sidecar of a");
        writeFile(src + "/b.jpg", "photo b");
        writeFile(src + "/sub/c.jpg", "photo c");
        writeFile(dst + "/b.jpg", "an older b"); // b lands as "b (2).jpg"
        plan.destinationRoot = dst;
        plan.sourceRoots = {src};
        add("a.jpg", {{src + "/a.xmp", dst + "/a.xmp"}});
        add("b.jpg", {});
        add("sub/c.jpg", {});
    }

    void add(const std::string& relative, std::vector<SidecarMove> sidecars) {
        PlanItem item;
        item.id = item.imageID = static_cast<std::int64_t>(plan.items.size());
        item.source = src + "/" + relative;
        item.destination = dst + "/" + Paths::lastComponent(relative);
        item.action = PlanAction::quarantine;
        item.sha256 = FileHasher::sha256(item.source);
        item.fileSize = static_cast<std::int64_t>(readFile(item.source).size());
        item.sidecars = std::move(sidecars);
        plan.items.push_back(item);
    }

    // The application's road: journal, execute, record. Returns whether it got through.
    bool run(FileAccess::FileSystem& fs) const {
        RunStore store(runs, fs);
        RunRecord record;
        record.id = Uuid::random();
        record.date = std::chrono::system_clock::now();
        record.destinationRoot = *plan.destinationRoot;
        record.sourceRoots = plan.sourceRoots;
        auto journal = store.beginJournal(record);
        if (!journal)
            return false;
        ExecutionOutcome outcome = FileExecutor::execute(plan, {}, journal->get(), {}, fs);
        record.entries = outcome.entries;
        for (const ExecutionFailure& f : outcome.failures)
            record.failures.push_back(Paths::lastComponent(f.source) + ": " + f.message);
        return (*journal)->finish(record).ok() && outcome.failures.empty();
    }
};

// Runs the scene in a child process that ends abruptly (no clean-up, no
// destructors) just before its file operation number `limit` + 1.
void runAndDieAfter(const Scene& scene, int limit) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int done = 0;
        FileAccess::FaultInjectingFileSystem dying(
            FileAccess::real(), [&](FileAccess::Operation, const std::string&, const std::string&) {
                if (done++ == limit)
                    _exit(0);
                return 0;
            });
        _exit(scene.run(dying) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
}

} // namespace

TEST(CrashSafety, EveryCutLeavesAnUndoableRun) {
    // How many file operations a whole run takes.
    int total = 0;
    {
        Scene counting;
        FileAccess::FaultInjectingFileSystem counter(
            FileAccess::real(), [&](FileAccess::Operation, const std::string&, const std::string&) {
                ++total;
                return 0;
            });
        ASSERT_TRUE(counting.run(counter));
        auto records = RunStore(counting.runs).loadAll();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].entries.size(), 4u);
    }
    ASSERT_GT(total, 10);

    for (int k = 0; k <= total; ++k) {
        SCOPED_TRACE("cut after file operation " + std::to_string(k) + " of " + std::to_string(total));
        Scene scene;
        const Tree original = snapshot(scene.src);
        runAndDieAfter(scene, k);

        RunStore store(scene.runs);
        auto records = store.loadAll();
        ASSERT_LE(records.size(), 1u);
        if (fs::exists(scene.runs)) {
            // Records, and the lock their writes hold.
            for (const auto& e : fs::directory_iterator(scene.runs))
                EXPECT_TRUE(e.path().extension() == ".json" || e.path().filename() == ".records.lock")
                    << "left over: " << e.path();
        }
        // Nor do the dead run's part files stay behind.
        for (const auto& e : fs::recursive_directory_iterator(scene.dir.str()))
            EXPECT_FALSE(e.path().string().ends_with(".kestrava-part")) << "left over: " << e.path();

        // Every photo is somewhere with its bytes: at home, or where the log says.
        for (const auto& [relative, bytes] : original) {
            std::string home = scene.src + "/" + relative;
            if (fs::exists(home) && readFile(home) == bytes)
                continue;
            bool logged = false;
            for (const RunRecord& r : records)
                for (const RunEntry& e : r.entries)
                    logged = logged || (e.sourcePath == home && fs::exists(e.destinationPath) &&
                                        readFile(e.destinationPath) == bytes);
            EXPECT_TRUE(logged) << relative << " is lost";
        }

        for (const RunRecord& r : records) {
            UndoOutcome out = store.undo(r);
            EXPECT_TRUE(out.isClean()) << (out.failed.empty() ? "" : out.failed.front());
        }
        EXPECT_EQ(snapshot(scene.src), original);
    }
}
