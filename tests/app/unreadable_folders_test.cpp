// Folders that the scan cannot enter are told: the source list keeps the
// line of a source it could not read, the status line and the result card
// name them, and a run that passed folders over never reads "alles ist
// schon aufgeräumt". The refusal comes from a file system that denies the
// listing of chosen folders, so the tests hold also for root.
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "app/ui/Components.hpp"
#include "app/views/AssistantText.hpp"
#include "app/views/AssistantView.hpp"
#include "kit/base/Format.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "support/AsOrdinaryUser.hpp"
#include "support/FakeServices.hpp"
#include "support/ImageFixtures.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QLabel>

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using namespace kestrava;
using namespace kestrava::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const QString kNoPermission =
    QString::fromUtf8(FileIndexer::CountError(FileIndexer::CountError::Kind::fileReadNoPermission).what());

// The engine behind the model, its photo counts too, on a file system that
// refuses to list the folders in `denied`.
struct Denying {
    test::TempDir dir;
    std::set<std::string> denied;
    FileAccess::FaultInjectingFileSystem fs{
        FileAccess::real(), [this](FileAccess::Operation op, const std::string& path, const std::string&) {
            return op == FileAccess::Operation::listDirectory && denied.contains(path) ? EACCES : 0;
        }};

    AppServices services() {
        AppServices s = test::engineServices(dir.str());
        s.scan = [this](const ScanRequest& request, const ScanPipeline::ProgressHandler& progress,
                        std::stop_token stop) {
            ScanPipeline::Environment environment;
            environment.fileSystem = &fs;
            return ScanPipeline::scan(request, progress, stop, environment);
        };
        s.countImages = [this](const ScanSource& source, const ScanOptions& options,
                               const std::optional<std::string>& destination,
                               const std::function<void(std::int64_t)>& progress, std::stop_token stop) {
            return FileIndexer::countImages(source, options, destination, progress, stop, fs);
        };
        return s;
    }
};

void photo(const std::string& path) {
    test::writeJpeg(path, test::blockPicture(480, 360, 11), 92);
}

std::unique_ptr<AppModel> modelWith(Denying& disk, const std::vector<std::string>& sources) {
    auto model = std::make_unique<AppModel>(disk.services());
    model->updateOptions([](ScanOptions& o) { o.useVision = false; });
    QList<QUrl> urls;
    for (const std::string& source : sources)
        urls.append(QtPaths::toUrl(source));
    model->addSources(urls);
    model->waitForJobs();
    return model;
}

// The hue of the result card's symbol square as it is painted: orange for
// the warning symbol, green for the tick of a clean run.
int badgeHue(QWidget* card) {
    auto* badge = card->findChild<SettingsBadge*>();
    if (!badge)
        return -1;
    const QImage image = badge->grab().toImage();
    return image.pixelColor(image.width() / 2, 2).hsvHue();
}

QString passedOverLine(const std::string& first, int count = 1) {
    return QString::number(count) +
           QStringLiteral(" Ordner konnten nicht gelesen werden (keine Berechtigung), etwa: ") +
           QtPaths::toQt(first);
}

} // namespace

TEST(UnreadableFolders, ResultCardTellsOfFoldersItCouldNotEnter) {
    struct Case {
        const char* name;
        bool readableCopy; // a copy beside the photo, besides the one in "privat"
        const char* message;
    };
    const Case cases[] = {
        {"the only copy lay in the unreadable folder", false,
         "Fertig! In den lesbaren Ordnern waren keine doppelten Fotos dabei."},
        {"a readable copy moved", true,
         "Fertig! 1 doppeltes Bild (%1) wurde in den Ordner „Doppelte Bilder“ verschoben."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Denying disk;
        const std::string photos = disk.dir / "Fotos";
        photo(photos + "/a.jpg");
        photo(photos + "/privat/a.jpg");
        if (c.readableCopy)
            fs::copy_file(photos + "/a.jpg", photos + "/a kopie.jpg");
        const auto size = static_cast<std::int64_t>(fs::file_size(photos + "/a.jpg"));
        disk.denied = {photos + "/privat"};
        auto model = modelWith(disk, {photos});
        model->startScan();
        ASSERT_TRUE(test::waitUntil([&] { return model->completedSummary().has_value(); }, 60s));
        model->waitForJobs();

        AssistantView view(*model, {});
        auto* card = view.findChild<QWidget*>(QStringLiteral("successCard"));
        ASSERT_TRUE(card->isVisibleTo(&view));
        QString message = QString::fromUtf8(c.message);
        if (c.readableCopy)
            message = message.arg(QString::fromStdString(Format::bytes(size)));
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("successMessage"))->text(), message);
        auto* passedOver = card->findChild<QLabel*>(QStringLiteral("passedOverLine"));
        EXPECT_TRUE(passedOver->isVisibleTo(card));
        EXPECT_EQ(passedOver->text(), passedOverLine(photos + "/privat"));
        // Not the tick of a clean run.
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text(), QStringLiteral("Fertig!"));
        EXPECT_LT(badgeHue(card), 60);
        // The source itself was read: no line in the source list.
        EXPECT_TRUE(model->sourceCountErrors().empty());
    }
}

TEST(UnreadableFolders, SourceThatCannotBeReadKeepsItsLineAndIsTold) {
    struct Case {
        const char* name;
        bool readableSource; // a second source, readable, without photos
        const char* alert;
    };
    const Case cases[] = {
        {"no source could be read", false,
         "Die gewählten Ordner konnten nicht gelesen werden (keine Berechtigung)."},
        {"another source was read", true, "In den gewählten Ordnern lagen keine unterstützten Bilddateien."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Denying disk;
        const std::string locked = disk.dir / "Gesperrt", open = disk.dir / "Offen";
        photo(locked + "/a.jpg");
        fs::create_directories(open);
        disk.denied = {locked};
        std::vector<std::string> sources = {locked};
        if (c.readableSource)
            sources.push_back(open);
        auto model = modelWith(disk, sources);
        // The photo counter says so before the scan …
        ASSERT_EQ(model->sourceCountErrors().count(locked), 1u);
        EXPECT_EQ(model->sourceCountErrors().at(locked), kNoPermission);

        model->startScan();
        ASSERT_TRUE(test::waitUntil([&] { return model->alert().has_value(); }, 60s));
        model->waitForJobs();
        EXPECT_EQ(model->alert()->title, QStringLiteral("Keine Bilder gefunden"));
        EXPECT_EQ(model->alert()->message, QString::fromUtf8(c.alert));
        // … and the scan's end keeps it.
        EXPECT_EQ(model->sourceCountErrors(), (std::map<std::string, QString>{{locked, kNoPermission}}));
        EXPECT_EQ(model->statusMessage(), passedOverLine(locked));
        EXPECT_EQ(model->totalSourceCount(), 0);
    }
}

TEST(UnreadableFolders, FolderWithoutPermissionsIsToldAfterTheScan) {
    test::asOrdinaryUser([] { // root reads every folder
        Denying disk;         // denies nothing: the folder's own mode does
        const std::string photos = disk.dir / "Fotos";
        photo(photos + "/a.jpg");
        photo(photos + "/privat/a.jpg");
        fs::permissions(photos + "/privat", fs::perms::none);
        auto model = modelWith(disk, {photos});
        model->startScan();
        const bool done = test::waitUntil([&] { return model->completedSummary().has_value(); }, 60s);
        model->waitForJobs();
        fs::permissions(photos + "/privat", fs::perms::owner_all);
        ASSERT_TRUE(done);
        EXPECT_EQ(model->passedOverFolders(), passedOverLine(photos + "/privat"));
        EXPECT_EQ(Assistant::successMessage(model->completedSummary(), true),
                  QStringLiteral("Fertig! In den lesbaren Ordnern waren keine doppelten Fotos dabei."));
    });
}

// A run cut short that is offered once the user is done with the scan's own
// run is not the run of that scan: its card says nothing of the folders that
// scan passed over.
TEST(UnreadableFolders, RunCutShortOfferedLaterIsNotToldOfTheScansFolders) {
    Denying disk;
    const std::string photos = disk.dir / "Fotos";
    photo(photos + "/a.jpg");
    photo(photos + "/privat/a.jpg");
    disk.denied = {photos + "/privat"};
    // Two earlier runs cut short: the newer is offered at start and left by
    // the start of the scan, the older is offered after the scan's run.
    const std::string before = disk.dir / "Früher";
    const std::string earlier = before + "/Doppelte Bilder";
    const RunStore store(disk.dir / "runs");
    std::vector<Uuid> cutShort;
    for (int n = 0; n < 2; ++n) {
        RunRecord run;
        run.id = Uuid::random();
        run.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                   std::chrono::hours(2 - n);
        run.destinationRoot = earlier;
        run.sourceRoots = {before};
        const std::string name = "lauf " + std::to_string(n) + ".jpg";
        test::writeFile(earlier + "/" + name, "photo");
        run.entries = {{before + "/" + name, earlier + "/" + name, PlanAction::quarantine, std::nullopt, 5}};
        run.interrupted = true;
        ASSERT_TRUE(store.save(run).ok());
        cutShort.push_back(run.id);
    }
    auto model = modelWith(disk, {photos});
    ASSERT_TRUE(model->lastRun());
    ASSERT_EQ(model->lastRun()->id, cutShort[1]);

    model->startScan();
    ASSERT_TRUE(test::waitUntil(
        [&] { return model->completedSummary() && !model->completedSummary()->interrupted; }, 60s));
    model->waitForJobs();
    {
        AssistantView view(*model, {});
        EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("passedOverLine"))->isVisibleTo(&view));
    }

    model->resetOutcome(); // "Weitere Fotos sortieren"
    model->waitForJobs();
    ASSERT_TRUE(model->lastRun());
    ASSERT_EQ(model->lastRun()->id, cutShort[0]);
    AssistantView view(*model, {});
    auto* card = view.findChild<QWidget*>(QStringLiteral("successCard"));
    ASSERT_TRUE(card->isVisibleTo(&view));
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text(),
              QStringLiteral("Unterbrochener Lauf"));
    EXPECT_FALSE(card->findChild<QLabel*>(QStringLiteral("passedOverLine"))->isVisibleTo(card));
}
