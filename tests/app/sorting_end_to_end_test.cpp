// The sorting run with the real engine on a small generated library: one
// start moves every surplus copy into "Doppelte Bilder" and the undo brings
// the tree back byte for byte; quitting while files move ends the process
// with every moved file in the run log, and an undo after the restart
// restores the tree.
#include "app/App.hpp"
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/analysis/Hashing.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "kit/sorting/VolumeInfo.hpp"
#include "support/FakeServices.hpp"
#include "support/ImageFixtures.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Tree = std::map<std::string, std::string>;

// Every regular file below `root` with the digest of its bytes.
Tree snapshot(const std::string& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), root).string()] = FileHasher::sha256(e.path()).value_or("");
    return tree;
}

struct Library {
    test::TempDir dir;
    std::string photos = dir / "Fotos";
    std::string duplicates = dir / "Fotos/Doppelte Bilder";
    Tree before;

    // A photo with two byte-identical copies and a smaller similar one, and
    // a photo of its own: three surplus copies.
    Library() {
        test::writeJpeg(photos + "/IMG_0001.JPG", test::blockPicture(480, 360, 11), 92);
        fs::create_directories(photos + "/Kopie");
        fs::create_directories(photos + "/Backup");
        fs::copy_file(photos + "/IMG_0001.JPG", photos + "/Kopie/IMG_0001.JPG");
        fs::copy_file(photos + "/IMG_0001.JPG", photos + "/Backup/IMG_0001 Kopie.JPG");
        test::writeJpeg(photos + "/klein.jpg", test::blockPicture(240, 180, 11), 80);
        test::writeJpeg(photos + "/anders.jpg", test::blockPicture(480, 360, 5), 92);
        before = snapshot(photos);
    }

    // The engine behind the model, its photo counts too.
    AppServices services() const {
        AppServices s = test::engineServices(dir.str());
        s.countImages = AppServices::real().countImages;
        return s;
    }

    // The photos outside the duplicates folder.
    Tree left() const {
        Tree tree;
        for (const auto& [path, bytes] : snapshot(photos))
            if (!path.starts_with("Doppelte Bilder/"))
                tree[path] = bytes;
        return tree;
    }
    std::set<std::string> inDuplicates() const {
        std::set<std::string> files;
        if (fs::exists(duplicates))
            for (const auto& e : fs::recursive_directory_iterator(duplicates))
                if (e.is_regular_file())
                    files.insert(e.path().string());
        return files;
    }
};

void prepare(AppModel& model, const Library& library) {
    model.updateOptions([](ScanOptions& o) { o.useVision = false; }); // no face analysis: quicker
    model.addSources({QtPaths::toUrl(library.photos)});
}

} // namespace

TEST(SortingEndToEnd, OneStartSortsTheSurplusCopiesAndUndoRestoresTheTree) {
    Library library;
    AppModel model(library.services());
    prepare(model, library);
    model.startScan();
    ASSERT_TRUE(test::waitUntil([&] { return model.completedSummary().has_value(); }, 60s));
    model.waitForJobs();

    EXPECT_FALSE(model.alert()) << model.alert()->title.toStdString() << ": "
                                << model.alert()->message.toStdString();
    EXPECT_EQ(model.completedSummary()->quarantineCount, 3);
    EXPECT_EQ(model.statusMessage(), QStringLiteral("3 Datei(en) bearbeitet."));
    // The best copy of the group stays, as does the photo of its own.
    const Tree left = library.left();
    EXPECT_EQ(left.size(), 2u);
    EXPECT_TRUE(left.contains("anders.jpg"));
    ASSERT_TRUE(model.lastRun());
    std::set<std::string> recorded;
    for (const RunEntry& entry : model.lastRun()->entries) {
        recorded.insert(entry.destinationPath);
        // Each moved file kept its bytes.
        EXPECT_EQ(FileHasher::sha256(entry.destinationPath).value_or(""),
                  library.before.at(fs::relative(entry.sourcePath, library.photos).string()));
    }
    EXPECT_EQ(recorded, library.inDuplicates());
    ASSERT_EQ(model.history().size(), 1u);

    model.undo(*model.lastRun());
    model.waitForJobs();
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Rückgängig gemacht: 3 zurückbewegt"));
    EXPECT_FALSE(model.lastRun());
    EXPECT_EQ(snapshot(library.photos), library.before);
    EXPECT_TRUE(model.history().at(0).undone);
}

TEST(SortingEndToEnd, QuitWhileExecutingEndsWithEveryMovedFileLogged) {
    Library library;
    std::atomic<bool> firstPlaced = false;
    AppServices services = library.services();
    // The executor pauses after its first file until it is asked to stop.
    services.execute = [&](const SortPlan& plan, const FileExecutor::ProgressCallback& progress,
                           RunEntrySink* journal, std::stop_token stop) {
        const FileExecutor::ProgressCallback held = [&, stop](const ExecutionProgress& report) {
            progress(report);
            if (report.completed != 1 || firstPlaced.exchange(true))
                return;
            for (int i = 0; i < 10000 && !stop.stop_requested(); ++i)
                std::this_thread::sleep_for(1ms);
        };
        return FileExecutor::execute(plan, held, journal, stop);
    };
    {
        KestravaApp app(services, StartupHooks{[](std::function<void()> done) { done(); },
                                               [](AppModel&, std::function<void()> done) { done(); },
                                               [](AppModel&, std::function<void()>) {}});
        prepare(app.model(), library);
        app.mainWindow().show();
        app.model().startScan();
        bool quitWhileExecuting = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!firstPlaced || app.model().isQuitting())
                return;
            app.requestQuit();
            quitWhileExecuting = app.model().isExecuting() && app.model().isQuitting();
        });
        poll.start(5);
        QTimer::singleShot(60000, [] { QCoreApplication::exit(2); });
        ASSERT_EQ(QApplication::exec(), 0);
        EXPECT_TRUE(quitWhileExecuting);
    }

    // Only the first surplus copy moved, and the run log knows it.
    const std::set<std::string> moved = library.inDuplicates();
    EXPECT_EQ(moved.size(), 1u);
    AppModel restarted(library.services());
    restarted.waitForJobs();
    ASSERT_EQ(restarted.history().size(), 1u);
    const RunRecord& record = restarted.history()[0];
    std::set<std::string> recorded;
    for (const RunEntry& entry : record.entries)
        recorded.insert(entry.destinationPath);
    EXPECT_EQ(recorded, moved);

    restarted.undo(record);
    restarted.waitForJobs();
    EXPECT_EQ(snapshot(library.photos), library.before);
}
