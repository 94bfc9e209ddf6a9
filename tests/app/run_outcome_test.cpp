// The result card tells what happened on disk: the photos that moved and the
// files that failed.
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "app/views/AssistantView.hpp"
#include "kit/base/Format.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"

#include <QLabel>
#include <QStringList>

#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// The result card's texts as the window shows them.
struct CardTexts {
    QString title;
    QString message;
    QString failures; // empty while hidden
};

CardTexts cardOf(AppModel& model) {
    AssistantView view(model, {});
    auto* card = view.findChild<QWidget*>(QStringLiteral("successCard"));
    auto* failures = card->findChild<QLabel*>(QStringLiteral("failureLine"));
    return {card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text(),
            card->findChild<QLabel*>(QStringLiteral("successMessage"))->text(),
            failures->isVisibleTo(card) ? failures->text() : QString()};
}

bool showsResult(const AppModel& model) {
    return Assistant::page(Assistant::RunState::of(model)) == Assistant::Page::success;
}

// The real executor on a file system that cannot read or place any file
// whose name holds "kaputt".
AppServices::ExecuteFunction failingOnKaputt() {
    return [](const SortPlan& plan, const FileExecutor::ProgressCallback& progress, RunEntrySink* journal,
              std::stop_token stop) {
        FileAccess::FaultInjectingFileSystem failing(
            FileAccess::real(),
            [](FileAccess::Operation op, const std::string& path, const std::string& second) {
                using Op = FileAccess::Operation;
                const bool placing = op == Op::copyFile || op == Op::openFile || op == Op::openFileBelow ||
                                     op == Op::renameNoReplace || op == Op::moveItem;
                const bool kaputt =
                    path.find("kaputt") != std::string::npos || second.find("kaputt") != std::string::npos;
                return placing && kaputt ? EIO : 0;
            });
        return FileExecutor::execute(plan, progress, journal, stop, failing);
    };
}

} // namespace

// --- What moved, what failed -------------------------------------------------------------------

TEST(RunOutcome, CardCountsThePhotosThatMovedAndTheFilesThatFailed) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    fixture.addCopy("a kaputt.jpg");
    fixture.addCopy("b kaputt.jpg");
    fixture.services.execute = failingOnKaputt();
    auto model = fixture.makeModel();
    model->startScan();
    model->waitForJobs();

    // The plan meant four photos; two moved, with one sidecar.
    ASSERT_TRUE(model->lastRun());
    EXPECT_EQ(model->lastRun()->entries.size(), 3u);
    RunSummary moved;
    moved.quarantineCount = 2;
    moved.duplicateBytes = 14;
    moved.failedCount = 2;
    EXPECT_EQ(model->completedSummary(), moved);
    EXPECT_TRUE(showsResult(*model));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("3 Datei(en) bearbeitet."));
    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, QStringLiteral("2 Datei(en) nicht bearbeitet"));
    EXPECT_TRUE(model->alert()->message.startsWith(QStringLiteral("a kaputt.jpg: ")));

    const CardTexts card = cardOf(*model);
    EXPECT_EQ(card.title, QStringLiteral("Teilweise erledigt"));
    EXPECT_EQ(card.message, QStringLiteral("2 doppelte Bilder (") +
                                QString::fromStdString(Format::bytes(14)) +
                                QStringLiteral(") wurden in den Ordner „Doppelte Bilder“ verschoben."));
    EXPECT_EQ(card.failures, QStringLiteral("2 Datei(en) konnten nicht verschoben werden."));

    // Undo takes back what moved.
    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 3 zurückbewegt"));
    EXPECT_TRUE(fs::exists(fixture.photos + "/b kopie.xmp"));
}

TEST(RunOutcome, CardTextsForEachKindOfRun) {
    struct Case {
        const char* what;
        std::optional<RunSummary> summary;
        const char* title;
        bool warns;
        const char* message;
        const char* failures; // null: no line
    };
    auto summary = [](std::int64_t moved, std::int64_t bytes, std::int64_t failed, bool interrupted) {
        return std::optional(RunSummary{moved, bytes, failed, interrupted});
    };
    const Case cases[] = {
        {"all moved", summary(2, 1'500, 0, false), "Fertig!", false,
         "Fertig! 2 doppelte Bilder (2 KB) wurden in den Ordner „Doppelte Bilder“ verschoben.", nullptr},
        {"nothing to move", summary(0, 0, 0, false), "Fertig!", false,
         "Fertig! Es waren keine doppelten Fotos dabei – alles ist schon aufgeräumt.", nullptr},
        {"some failed", summary(1, 2'400'000, 215, false), "Teilweise erledigt", true,
         "1 doppeltes Bild (2,4 MB) wurde in den Ordner „Doppelte Bilder“ verschoben.",
         "215 Datei(en) konnten nicht verschoben werden."},
        {"all failed", summary(0, 0, 3, false), "Teilweise erledigt", true,
         "Kein doppeltes Bild wurde in den Ordner „Doppelte Bilder“ verschoben.",
         "3 Datei(en) konnten nicht verschoben werden."},
        {"interrupted", summary(801, 9'000'000, 0, true), "Unterbrochener Lauf", true,
         "801 Datei(en) wurden vor der Unterbrechung in den Ordner „Doppelte Bilder“ verschoben.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Assistant::successTitle(c.summary), QString::fromUtf8(c.title));
        EXPECT_EQ(Assistant::successWarns(c.summary), c.warns);
        EXPECT_EQ(Assistant::successMessage(c.summary), QString::fromUtf8(c.message));
        EXPECT_EQ(Assistant::failureLine(c.summary),
                  c.failures ? std::optional(QString::fromUtf8(c.failures)) : std::nullopt);
    }
}

TEST(RunOutcome, RecordThatCannotBeSavedStillTellsWhatWasDoneAndWhatFailed) {
    test::RunFixture fixture;
    fixture.addCopy("a kaputt.jpg");
    fixture.services.execute = failingOnKaputt();
    FileAccess::FaultInjectingFileSystem failingRecords(
        FileAccess::real(), [](FileAccess::Operation op, const std::string& path, const std::string&) {
            return op == FileAccess::Operation::writeFileAtomically && path.ends_with(".json") ? EIO : 0;
        });
    auto model = fixture.makeModel(RunStore(fixture.runs, failingRecords));
    model->startScan();
    model->waitForJobs();

    EXPECT_EQ(model->statusMessage(), QStringLiteral("1 Datei(en) bearbeitet."));
    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Lauf-Protokoll nicht gespeichert"));
    const QStringList lines = model->alert()->message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << model->alert()->message.toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Der Lauf konnte nicht vollständig protokolliert werden: ")));
    EXPECT_EQ(lines[2], QStringLiteral("1 Datei(en) nicht bearbeitet:"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("a kaputt.jpg: ")));
    EXPECT_EQ(cardOf(*model).title, QStringLiteral("Teilweise erledigt"));
}
