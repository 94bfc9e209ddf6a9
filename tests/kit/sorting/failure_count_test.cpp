// Every file of a run that did not reach its place is told in the run
// record, photos and their sidecars alike, whatever kept it back.
#include "kit/sorting/FileOps.hpp"
#include "kit/sorting/JournaledExecution.hpp"

#include "kit/base/Paths.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

using namespace kestrava;
using kestrava::test::TempDir;
using kestrava::test::writeFile;
namespace fs = std::filesystem;
using FileAccess::Operation;

namespace {

// a.jpg with its sidecar a.xmp, and b.jpg, planned into the duplicates folder.
struct Scene {
    TempDir home;
    std::string fotos = home / "Fotos";
    std::string root = fotos + "/Doppelte Bilder";
    SortPlan plan;

    Scene() {
        fs::create_directories(root);
        plan.destinationRoot = root;
        plan.sourceRoots = {fotos};
        for (const char* name : {"a", "b"}) {
            PlanItem item;
            item.id = item.imageID = static_cast<std::int64_t>(plan.items.size());
            item.source = fotos + "/" + name + ".jpg";
            item.destination = root + "/" + name + ".jpg";
            item.action = PlanAction::quarantine;
            writeFile(item.source, std::string("photo ") + name);
            const auto values = FileAccess::real().resourceValues(item.source);
            item.fileSize = values->fileSize;
            item.modificationDate = values->modificationDate;
            plan.items.push_back(item);
        }
        writeFile(fotos + "/a.xmp", "xmp a");
        plan.items[0].sidecars = {{fotos + "/a.xmp", root + "/a.xmp"}};
    }
    std::string a() const { return fotos + "/a.jpg"; }
};

} // namespace

TEST(FailureCount, EveryFileThatDidNotMoveIsToldWhateverTheCause) {
    using Prepare = std::function<void(Scene&)>;
    struct Case {
        const char* name;
        Prepare prepare;
        // Fails the operation on the named file with the errno.
        Operation op;
        std::string failedFile; // a.jpg or a.xmp; empty: nothing fails
        int error;
        // The message of a.jpg's line and of the sidecar's; b.jpg always moves.
        std::function<std::string(const Scene&)> photoMessage;
        bool photoMoves;
    };
    const Case cases[] = {
        {"all moved", [](Scene&) {}, Operation::exists, "", 0, nullptr, true},
        {"full disk", [](Scene&) {}, Operation::copyFile, "a.jpg", ENOSPC,
         [](const Scene&) { return FileAccess::describeError(ENOSPC); }, false},
        {"source changed since the scan", [](Scene& s) { writeFile(s.a(), "edited photo a"); },
         Operation::exists, "", 0,
         [](const Scene& s) { return FileOperationError::sourceChanged(s.a()).errorDescription(); }, false},
        {"source gone", [](Scene& s) { fs::remove(s.a()); }, Operation::exists, "", 0,
         [](const Scene& s) { return FileOperationError::missingSource(s.a()).errorDescription(); }, false},
        {"source not removable", [](Scene&) {}, Operation::removeFile, "a.jpg", EACCES,
         [](const Scene& s) { return FileOperationError::sourceRemovalFailed(s.a()).errorDescription(); },
         false},
        {"sidecar alone", [](Scene&) {}, Operation::copyFile, "a.xmp", ENOSPC,
         [](const Scene&) { return FileAccess::describeError(ENOSPC); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.prepare(scene);
        FileAccess::FaultInjectingFileSystem files(
            FileAccess::real(), [&](Operation op, const std::string& path, const std::string&) {
                return op == c.op && !c.failedFile.empty() && Paths::lastComponent(path) == c.failedFile
                           ? c.error
                           : 0;
            });
        const auto run = FileExecutor::executeJournaled(scene.plan, RunStore(scene.home / "runs", files));
        ASSERT_TRUE(run.saved.ok()) << run.saved.message();

        std::vector<std::string> expected;
        if (c.photoMessage) {
            const std::string message = c.photoMessage(scene);
            if (!c.photoMoves)
                expected.push_back("a.jpg: " + message);
            expected.push_back("a.xmp: Begleitdatei: " + message);
        }
        EXPECT_EQ(run.record.failures, expected);
        // Three files: each is either placed and logged, or told.
        EXPECT_EQ(run.record.entries.size() + run.record.failures.size(), 3u);
        // A sidecar that was told stayed where it was.
        EXPECT_EQ(fs::exists(scene.fotos + "/a.xmp"), c.photoMessage != nullptr);
    }
}
