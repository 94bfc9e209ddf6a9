// The main window's page, step texts, progress and result sentence, derived from the model.
#include "app/views/AssistantText.hpp"

#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/base/Format.hpp"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace kestrava::app::Assistant {

// Turns the state of a sorting run into the page, texts and bar position the main window shows,
// without touching a widget. RunState::of copies the model's flags and progress into a plain
// value, and page, canCancel, overallFraction and statusLine decide from that copy alone, with
// quitting overriding the other states. The functions for the result card work from the optional
// RunSummary instead, where the order of the tests settles which condition wins when several hold.
// Nothing here changes the model, and only passedOverLine and canUndo read it beyond that copy.
RunState RunState::of(const AppModel& model) {
    RunState run;
    run.isScanning = model.scan().isScanning();
    run.progress = model.scan().progress();
    run.isPlanning = model.isPlanning();
    run.isExecuting = model.isExecuting();
    run.execution = model.execution();
    run.hasCompletedSummary = model.completedSummary().has_value();
    run.hasLastRun = model.lastRun().has_value();
    run.isQuitting = model.isQuitting();
    return run;
}

bool isWorking(const RunState& run) {
    return run.isScanning || run.isPlanning || run.isExecuting;
}

Page page(const RunState& run) {
    // Quitting ends the application once the run in hand is safe; until
    // then the window says why it stays, also during an undo.
    if (isWorking(run) || run.isQuitting)
        return Page::progress;
    // Both are needed: a summary without a last run, or a last run without a summary, shows the
    // steps.
    if (run.hasCompletedSummary && run.hasLastRun)
        return Page::success;
    return Page::steps;
}

bool canCancel(const RunState& run) {
    return (run.isScanning || run.isPlanning) && !run.isQuitting;
}

QString sourceTitle(std::size_t sourceCount) {
    // "Ordner" is the same in singular and plural, so one wording serves every count.
    return QString::number(sourceCount) + QStringLiteral(" Ordner ausgewählt");
}

QString groupedCount(std::int64_t count) {
    // The texts around it are German, so is the number.
    static const QLocale german(QLocale::German, QLocale::Germany);
    // The 64-bit conversion keeps large counts whole: 1234567 becomes "1.234.567".
    return german.toString(static_cast<qlonglong>(count));
}

QString sourceDetail(bool isCounting, std::optional<std::int64_t> total) {
    // Counting is tested first, so a total that is already known stays hidden until the count
    // ends.
    if (isCounting)
        return QStringLiteral("Fotos werden gezählt…");
    // Tests for a missing total, not for zero: a total of 0 goes on to read "0 Fotos gefunden".
    if (!total)
        return QStringLiteral("…");
    return groupedCount(*total) + QStringLiteral(" Fotos gefunden");
}

QString folderNamesLine(const std::vector<ScanSource>& sources) {
    QStringList names;
    for (const ScanSource& source : sources)
        names.append(QtPaths::toQt(source.name()));
    return names.join(QStringLiteral(", "));
}

std::optional<QString> countErrorLine(const std::vector<ScanSource>& sources,
                                      const std::map<std::string, QString>& errors) {
    // Walks the sources rather than the map, whose order is that of the ids. An error whose id
    // belongs to no listed source is passed over.
    for (const ScanSource& source : sources)
        if (const auto error = errors.find(source.id()); error != errors.end())
            return error->second;
    return std::nullopt;
}

bool includesSubfolders(const std::vector<ScanSource>& sources) {
    // all_of is true for an empty range, so without the first test the box would read checked with
    // no sources at all.
    return !sources.empty() && std::all_of(sources.begin(), sources.end(),
                                           [](const ScanSource& s) { return s.includeSubfolders; });
}

std::optional<QString> pathLine(const std::optional<std::string>& duplicatesFolder) {
    if (!duplicatesFolder)
        return std::nullopt;
    return QStringLiteral("Doppelte Bilder landen in: ") + QtPaths::toQt(*duplicatesFolder);
}

QString phaseLabel(ScanProgress::Phase phase) {
    switch (phase.value) {
    case ScanProgress::Phase::indexing:
        return QStringLiteral("Suche deine Fotos");
    case ScanProgress::Phase::metadata:
        return QStringLiteral("Lese deine Fotos");
    case ScanProgress::Phase::hashing:
        return QStringLiteral("Suche doppelte Fotos");
    case ScanProgress::Phase::perceptual:
        return QStringLiteral("Vergleiche ähnliche Fotos");
    case ScanProgress::Phase::matching:
        return QStringLiteral("Gruppiere doppelte Fotos");
    case ScanProgress::Phase::categorizing:
        return QStringLiteral("Ordne Kategorien zu");
    case ScanProgress::Phase::done:
        return QStringLiteral("Fertig");
    }
    // Reached only by a value the switch does not list; the label is then empty.
    return {};
}

std::optional<double> overallFraction(const RunState& run) {
    // The execution stops after the file in hand: no position to show.
    if (run.isQuitting)
        return std::nullopt;
    // A total of 0 would divide by zero, so it falls through to the tests below. Otherwise the bar
    // shows the execution's own share, not a continuation of the scan: 3 of 12 files gives 0.25.
    if (run.isExecuting && run.execution && run.execution->total > 0)
        return std::min(
            static_cast<double>(run.execution->completed) / static_cast<double>(run.execution->total), 1.0);
    // Planning reports no progress of its own; its fixed position lies just above the scan's
    // ceiling of 0.86, so the bar still moves forward when planning follows the scan.
    if (run.isPlanning)
        return 0.88;
    // Capped below the planning position: a scan at 0.95 shows as 0.86. A finished scan gives no
    // position, so the bar runs indeterminate until planning or an execution supplies one.
    if (run.progress && run.progress->phase != ScanProgress::Phase::done)
        return std::min(run.progress->overallFraction(), 0.86);
    return std::nullopt;
}

QString statusLine(const RunState& run) {
    if (run.isQuitting)
        return AppModel::quittingMessage();
    // A scan without progress yet falls through, in the end to the bare "…". The numbers here are
    // not grouped, unlike those of groupedCount.
    if (run.isScanning && run.progress)
        return phaseLabel(run.progress->phase) + QStringLiteral("… (") +
               QString::number(run.progress->processed) + QStringLiteral(" von ") +
               QString::number(run.progress->total) + QStringLiteral(")");
    if (run.isPlanning)
        return QStringLiteral("Bereite die Sortierung vor…");
    if (run.isExecuting && run.execution)
        return QStringLiteral("Verschiebe doppelte Fotos nach „Doppelte Bilder“… (") +
               QString::number(run.execution->completed) + QStringLiteral(" von ") +
               QString::number(run.execution->total) + QStringLiteral(")");
    return QStringLiteral("…");
}

namespace {

bool hasFailures(const std::optional<RunSummary>& summary) {
    // An interrupted run never counts as failed, even with a failedCount above 0, so the
    // interruption has its own title and sentence and failureLine stays silent.
    return summary && !summary->interrupted && summary->failedCount > 0;
}

// "1 doppeltes Bild (…) wurde …" or "<n> doppelte Bilder (…) wurden …".
QString movedSentence(const RunSummary& summary) {
    // Both uses in successMessage come after a test for a count below 1, so the plural form below
    // gets 2 or more.
    const QString size = QString::fromStdString(Format::bytes(summary.duplicateBytes));
    if (summary.quarantineCount == 1)
        return QStringLiteral("1 doppeltes Bild (") + size +
               QStringLiteral(") wurde in den Ordner „Doppelte Bilder“ verschoben.");
    return QString::number(summary.quarantineCount) + QStringLiteral(" doppelte Bilder (") + size +
           QStringLiteral(") wurden in den Ordner „Doppelte Bilder“ verschoben.");
}

} // namespace

QString successTitle(const std::optional<RunSummary>& summary) {
    // Tested first, so an unfinished undo names the card even if the run was also interrupted or
    // had failures.
    if (summary && summary->undoIncomplete)
        return QStringLiteral("Rückgängig machen nicht abgeschlossen");
    if (summary && summary->interrupted)
        return QStringLiteral("Unterbrochener Lauf");
    if (hasFailures(summary))
        return summary->movedFiles < 1 ? QStringLiteral("Nicht erledigt")
                                       : QStringLiteral("Teilweise erledigt");
    return QStringLiteral("Fertig!");
}

bool successWarns(const std::optional<RunSummary>& summary, bool passedOver) {
    // Folders passed over raise the warning without a summary too, while successTitle knows
    // nothing of them: the card can read "Fertig!" beside the warning symbol.
    return passedOver ||
           (summary && (summary->interrupted || summary->undoIncomplete || hasFailures(summary)));
}

QString successMessage(const std::optional<RunSummary>& summary, bool passedOver) {
    // Comes before every other sentence, and depends on the number being present, not on its being
    // above 0.
    if (summary && summary->stillInFolder)
        return QString::number(*summary->stillInFolder) +
               QStringLiteral(" Datei(en) liegen noch im Ordner „Doppelte Bilder“.");
    if (summary && summary->interrupted)
        return QString::number(summary->movedFiles) +
               QStringLiteral(
                   " Datei(en) wurden vor der Unterbrechung in den Ordner „Doppelte Bilder“ verschoben.");
    // With failures the card does not say "Fertig!", nor that there was
    // nothing to move.
    if (hasFailures(summary))
        return summary->quarantineCount < 1
                   ? QStringLiteral("Kein doppeltes Bild wurde in den Ordner „Doppelte Bilder“ verschoben.")
                   : movedSentence(*summary);
    // A missing summary reads like a run that moved nothing.
    if (!summary || summary->quarantineCount < 1)
        return passedOver
                   ? QStringLiteral("Fertig! In den lesbaren Ordnern waren keine doppelten Fotos dabei.")
                   : QStringLiteral(
                         "Fertig! Es waren keine doppelten Fotos dabei – alles ist schon aufgeräumt.");
    return QStringLiteral("Fertig! ") + movedSentence(*summary);
}

std::optional<QString> failureLine(const std::optional<RunSummary>& summary) {
    if (!hasFailures(summary))
        return std::nullopt;
    return QString::number(summary->failedCount) +
           QStringLiteral(" Datei(en) konnten nicht verschoben werden.");
}

std::optional<QString> leftCopiesLine(const std::optional<RunSummary>& summary) {
    if (!summary || summary->leftCopies < 1)
        return std::nullopt;
    return QString::number(summary->leftCopies) +
           QStringLiteral(" Kopie(n) liegen zusätzlich im Ordner „Doppelte Bilder“, weil die Quelle nicht "
                          "entfernt werden konnte; „Rückgängig machen“ entfernt sie.");
}

std::optional<QString> passedOverLine(const AppModel& model) {
    const std::optional<RunSummary>& summary = model.completedSummary();
    // An interrupted run is left out as well as one from the run log. Without a summary the
    // model's answer passes through.
    if (summary && (summary->interrupted || summary->fromRunLog))
        return std::nullopt;
    return model.passedOverFolders();
}

std::optional<QString> recoveryNotesText(const std::optional<RunSummary>& summary) {
    // An empty list gives no text rather than an empty one, so the caller can tell that there is
    // nothing to show.
    if (!summary || summary->recoveryNotes.empty())
        return std::nullopt;
    QStringList lines;
    for (const std::string& note : summary->recoveryNotes)
        lines.append(QString::fromStdString(note));
    return lines.join(QLatin1Char('\n'));
}

bool cardOffersUndo(const std::optional<RunRecord>& lastRun) {
    return lastRun && lastRun->undoable();
}

bool canUndo(const AppModel& model) {
    // Asks page afresh, so quitting rules out an undo too: the page is then progress, even with a
    // result at hand.
    return page(RunState::of(model)) == Page::success && cardOffersUndo(model.lastRun()) &&
           !model.isUndoing();
}

QString undoLine(std::int64_t done, std::int64_t total) {
    return QStringLiteral("Wird rückgängig gemacht … (") + QString::number(done) + QStringLiteral(" von ") +
           QString::number(total) + QStringLiteral(")");
}

QString leaveNote() {
    return QStringLiteral(
        "Nach „Weitere Fotos sortieren“ lässt sich dieser Lauf nicht mehr rückgängig machen.");
}

std::optional<std::string> folderToOpen(const std::optional<std::string>& completedDestination,
                                        const std::optional<std::string>& duplicatesFolder) {
    // The completed run's folder wins even when the current duplicates folder is a different one.
    if (completedDestination)
        return completedDestination;
    return duplicatesFolder;
}

} // namespace kestrava::app::Assistant
