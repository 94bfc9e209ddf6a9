// The result card tells what a run's record says happened: which title, how
// many photos moved, how many files (photos and sidecars alike) did not reach
// their place, and the copies left behind when a source could not be removed.
// It offers "Rückgängig machen" (and Strg+Z) only for a run that moved
// something, and then says what leaving the card means.
#include "app/model/AppModel.hpp"
#include "app/views/AssistantView.hpp"
#include "kit/base/Format.hpp"
#include "support/FakeServices.hpp"
#include "support/NamedDisk.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QLabel>

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// The result card's title and shown lines, as the window shows them.
struct CardTexts {
    // An empty string stands for a hidden label as well as for a shown one without text, since
    // cardOf fills these members through a visibility check. title and message are read the same
    // way, so a hidden title would fail the comparison with the expected text.
    QString title;
    QString message;
    QString failures;   // empty while hidden
    QString leftCopies; // empty while hidden
    bool undo = false;  // "Rückgängig machen" shown
    QString leaveNote;  // empty while hidden
};

// Builds a fresh AssistantView on the model, reads the widgets by their object names and copies
// the texts out before the view is destroyed. The view is not shown on a screen, so visibility is
// asked with isVisibleTo, which tells whether a widget would appear if the given ancestor were
// shown; isVisible would be false throughout.
CardTexts cardOf(AppModel& model) {
    AssistantView view(model, {});
    auto* card = view.findChild<QWidget*>(QStringLiteral("successCard"));
    EXPECT_TRUE(card->isVisibleTo(&view)) << "no result card";
    // A label that does not exist fails the test, while a hidden one yields an empty string.
    // Without that difference a renamed label would pass as "hidden" in the rows that expect no
    // text.
    auto line = [card](const char* name) {
        auto* label = card->findChild<QLabel*>(QLatin1String(name));
        if (!label) {
            ADD_FAILURE() << "the card has no " << name;
            return QString();
        }
        // Visibility is taken relative to the card, so the answer depends on the label and the
        // widgets between it and the card, not on the view around them.
        return label->isVisibleTo(card) ? label->text() : QString();
    };
    // Unlike the labels, a missing undo button is not reported here; it counts as not shown and
    // turns up in the rows that expect it.
    auto* undo = card->findChild<QWidget*>(QStringLiteral("undo"));
    // The values fill CardTexts by position, so their order has to follow the order of its
    // members.
    return {line("cardTitle"),      line("successMessage"),          line("failureLine"),
            line("leftCopiesLine"), undo && undo->isVisibleTo(card), line("leaveNote")};
}

// Makes the record's entry for a photo or sidecar moved into "Doppelte Bilder". The paths are
// plain text with no file behind them. The default of 1'000 bytes gives two photos the 2'000 bytes
// the expected messages are built from.
RunEntry moved(const std::string& name, std::int64_t size = 1'000) {
    RunEntry entry{"/Fotos/" + name, "/Fotos/Doppelte Bilder/" + name, PlanAction::quarantine, {}, size};
    if (!name.ends_with(".xmp"))
        entry.sha256 = std::string(64, 'a');
    return entry;
}

} // namespace

// No run is executed here: each row's record is put into the model by hand, and the card drawn
// from it is compared line by line. The title follows from two facts, whether something moved and
// whether something failed: moved and failed gives "Teilweise erledigt", failed alone gives "Nicht
// erledigt", and a run without failures gives "Fertig!".
TEST(ResultCard, TellsEachOutcomeOfARunFromItsRecord) {
    // The sizes go through the same formatter as a finished text would, so the expectations hold
    // whatever unit or separator it picks.
    const QString size2k = QString::fromStdString(Format::bytes(2'000));
    const QString size1k = QString::fromStdString(Format::bytes(1'000));
    struct Case {
        const char* what;
        std::vector<RunEntry> entries;
        std::vector<std::string> failures;
        std::vector<RunEntry> leftCopies;
        QString title;
        QString message;
        QString failureLine;
        QString leftCopiesLine;
        // Rows that leave this out expect the undo button. The two that set it to false have
        // neither moved files nor left copies, so there is nothing to undo.
        bool undo = true;
    };
    const QString none;
    // Used where files failed and none moved. A run that found no duplicates moved nothing either,
    // but has a friendlier text of its own.
    const QString nothingMoved =
        QStringLiteral("Kein doppeltes Bild wurde in den Ordner „Doppelte Bilder“ verschoben.");
    // Photos and sidecars are counted differently. In the second row a.jpg, a.xmp and b.jpg moved,
    // yet the message says 2 pictures and 1'000 + 1'000 = 2'000 bytes; the sidecar's 300 bytes are
    // left out. The failure line counts files instead, so b.jpg and b.xmp failing make 2. Left
    // copies count as failures too, and they alone are enough to offer the undo.
    const Case cases[] = {
        {"no duplicates",
         {},
         {},
         {},
         QStringLiteral("Fertig!"),
         QStringLiteral("Fertig! Es waren keine doppelten Fotos dabei – alles ist schon aufgeräumt."),
         none,
         none,
         false},
        {"all moved, with a sidecar",
         {moved("a.jpg"), moved("a.xmp", 300), moved("b.jpg")},
         {},
         {},
         QStringLiteral("Fertig!"),
         QStringLiteral("Fertig! 2 doppelte Bilder (") + size2k +
             QStringLiteral(") wurden in den Ordner „Doppelte Bilder“ verschoben."),
         none,
         none},
        {"some failed, a photo with its sidecar",
         {moved("a.jpg")},
         {"b.jpg: Eingabe-/Ausgabefehler", "b.xmp: Begleitdatei: Eingabe-/Ausgabefehler"},
         {},
         QStringLiteral("Teilweise erledigt"),
         QStringLiteral("1 doppeltes Bild (") + size1k +
             QStringLiteral(") wurde in den Ordner „Doppelte Bilder“ verschoben."),
         QStringLiteral("2 Datei(en) konnten nicht verschoben werden."),
         none},
        {"sidecars failing, their photos moved",
         {moved("a.jpg"), moved("b.jpg")},
         {"a.xmp: Begleitdatei: Kein Platz", "b.xmp: Begleitdatei: Kein Platz"},
         {},
         QStringLiteral("Teilweise erledigt"),
         QStringLiteral("2 doppelte Bilder (") + size2k +
             QStringLiteral(") wurden in den Ordner „Doppelte Bilder“ verschoben."),
         QStringLiteral("2 Datei(en) konnten nicht verschoben werden."),
         none},
        {"all failed, photos and a sidecar",
         {},
         {"a.jpg: Der Zielordner ist nicht mehr da", "a.xmp: Begleitdatei: Der Zielordner ist nicht mehr da",
          "b.jpg: Der Zielordner ist nicht mehr da"},
         {},
         QStringLiteral("Nicht erledigt"),
         nothingMoved,
         QStringLiteral("3 Datei(en) konnten nicht verschoben werden."),
         none,
         false},
        {"copies left, sources not removable",
         {},
         {"a.jpg: Kopie geschrieben, aber Quelle nicht entfernt: /Fotos/a.jpg",
          "b.jpg: Kopie geschrieben, aber Quelle nicht entfernt: /Fotos/b.jpg"},
         {moved("a.jpg"), moved("b.jpg")},
         QStringLiteral("Nicht erledigt"),
         nothingMoved,
         QStringLiteral("2 Datei(en) konnten nicht verschoben werden."),
         QStringLiteral("2 Kopie(n) liegen zusätzlich im Ordner „Doppelte Bilder“, weil die Quelle nicht "
                        "entfernt werden konnte; „Rückgängig machen“ entfernt sie.")},
        {"one copy left among moved photos",
         {moved("a.jpg")},
         {"b.jpg: Kopie geschrieben, aber Quelle nicht entfernt: /Fotos/b.jpg"},
         {moved("b.jpg")},
         QStringLiteral("Teilweise erledigt"),
         QStringLiteral("1 doppeltes Bild (") + size1k +
             QStringLiteral(") wurde in den Ordner „Doppelte Bilder“ verschoben."),
         QStringLiteral("1 Datei(en) konnten nicht verschoben werden."),
         QStringLiteral("1 Kopie(n) liegen zusätzlich im Ordner „Doppelte Bilder“, weil die Quelle nicht "
                        "entfernt werden konnte; „Rückgängig machen“ entfernt sie.")},
    };
    // Declared before the services and the model, so the directory is removed after both are gone.
    test::TempDir dir;
    AppServices services = test::fakeServices(dir.str());
    AppModel model(services);
    // One model serves all rows. That works because each row replaces both the last run and the
    // summary, so nothing of the row before shows through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunRecord record;
        record.destinationRoot = "/Fotos/Doppelte Bilder";
        record.sourceRoots = {"/Fotos"};
        record.entries = c.entries;
        record.failures = c.failures;
        record.leftCopies = c.leftCopies;
        model.setLastRun(record);
        // The summary is derived from the same record that was set as the last run, so the texts
        // and the undo offer speak of one run.
        model.setCompletedSummary(RunSummary::finished(record));
        const CardTexts card = cardOf(model);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.message, c.message);
        EXPECT_EQ(card.failures, c.failureLine);
        EXPECT_EQ(card.leftCopies, c.leftCopiesLine);
        EXPECT_EQ(card.undo, c.undo);
        // Asks the rule itself as well as the button, so the two cannot drift apart unnoticed.
        EXPECT_EQ(Assistant::canUndo(model), c.undo);
        // The warning belongs to the undo: it shows exactly in the rows where there is something
        // to lose by leaving.
        EXPECT_EQ(
            card.leaveNote,
            c.undo
                ? QStringLiteral(
                      "Nach „Weitere Fotos sortieren“ lässt sich dieser Lauf nicht mehr rückgängig machen.")
                : QString());
    }
}

// A run cut short tells the copies it left as well: its undo takes them away.
TEST(ResultCard, ARunCutShortTellsTheCopiesItLeft) {
    RunRecord record;
    record.entries = {moved("a.jpg"), moved("a.xmp", 300)};
    // Kept apart from the two moved entries, so the line must say 1 and not 3.
    record.leftCopies = {moved("b.jpg")};
    // The texts are asked for directly from the summary here, without a model or a view.
    const std::optional<RunSummary> summary = RunSummary::interruptedRun(record);
    EXPECT_EQ(Assistant::successTitle(summary), QStringLiteral("Unterbrochener Lauf"));
    EXPECT_EQ(
        Assistant::leftCopiesLine(summary),
        QStringLiteral("1 Kopie(n) liegen zusätzlich im Ordner „Doppelte Bilder“, weil die Quelle nicht "
                       "entfernt werden konnte; „Rückgängig machen“ entfernt sie."));
}

// Sources that cannot be removed (a folder the user may read but not change):
// the copies land in "Doppelte Bilder", the originals stay, and the card says
// so; undo then takes the copies away.
TEST(ResultCard, CopiesLeftBySourcesThatCannotBeRemovedAreToldAndUndone) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg");
    // Swaps the step that moves the files before the model is made, so the scan and the rest of
    // the run stay real. The lambda refers to the fixture, which outlives the model.
    fixture.services.execute = [&fixture](const SortPlan& plan,
                                          const FileExecutor::ProgressCallback& progress,
                                          RunEntrySink* journal, std::stop_token stop) {
        FileAccess::FaultInjectingFileSystem readOnlySources(
            FileAccess::real(),
            [&fixture](FileAccess::Operation op, const std::string& path, const std::string&) {
                // The duplicates folder lies inside the photos folder, so it has to be excluded by
                // name; otherwise removals there would be refused as well. The added slash keeps a
                // neighbouring folder whose name merely starts the same from matching.
                const bool source =
                    path.starts_with(fixture.photos + "/") && !path.starts_with(fixture.duplicates + "/");
                // A nonzero return makes the operation fail with that error, and 0 lets it go on
                // to the real file system. Copying therefore succeeds and just the removal of the
                // source is refused.
                return op == FileAccess::Operation::removeFile && source ? EACCES : 0;
            });
        return FileExecutor::execute(plan, progress, journal, stop, readOnlySources);
    };
    // The drive the photos lie on is named: undo removes a copy only there.
    test::NamedDisk disk(fixture.dir.str());
    auto model = fixture.makeModel(RunStore(fixture.runs, disk));
    model->startScan();
    model->waitForJobs();

    ASSERT_TRUE(model->lastRun());
    // A file whose source stayed does not count as moved: both files, the fixture's "a kopie.jpg"
    // and the added "b kopie.jpg", are listed as left copies instead.
    EXPECT_TRUE(model->lastRun()->entries.empty());
    EXPECT_EQ(model->lastRun()->leftCopies.size(), 2u);
    EXPECT_TRUE(fs::exists(fixture.photos + "/a kopie.jpg"));
    EXPECT_TRUE(fs::exists(fixture.duplicates + "/a kopie.jpg"));
    const CardTexts card = cardOf(*model);
    EXPECT_EQ(card.title, QStringLiteral("Nicht erledigt"));
    EXPECT_EQ(card.message,
              QStringLiteral("Kein doppeltes Bild wurde in den Ordner „Doppelte Bilder“ verschoben."));
    EXPECT_EQ(card.failures, QStringLiteral("2 Datei(en) konnten nicht verschoben werden."));
    EXPECT_EQ(
        card.leftCopies,
        QStringLiteral("2 Kopie(n) liegen zusätzlich im Ordner „Doppelte Bilder“, weil die Quelle nicht "
                       "entfernt werden konnte; „Rückgängig machen“ entfernt sie."));

    // The undo does not pass through the replaced execute step, so the refusal above does not
    // reach it.
    model->undo(*model->lastRun());
    model->waitForJobs();
    // The status speaks of copies removed, not of files moved back, because the originals had
    // stayed in place.
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 2 Kopien entfernt"));
    EXPECT_FALSE(fs::exists(fixture.duplicates + "/a kopie.jpg"));
    EXPECT_TRUE(fs::exists(fixture.photos + "/a kopie.jpg"));
}
