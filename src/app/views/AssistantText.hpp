#pragma once
// What the main window shows, derived from the model without widgets: which
// page, the texts of the steps, the progress bar's position and status line,
// and the result sentence. The views show these values; the tests check them
// as tables.
#include "app/model/RunSummary.hpp"
#include "kit/records/ScanModels.hpp"
#include "kit/records/ScanSource.hpp"
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/FileOps.hpp"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::app {
class AppModel;
}

namespace kestrava::app::Assistant {

/// The model's state of a sorting run, as the main window reads it.
struct RunState {
    bool isScanning = false;
    std::optional<ScanProgress> progress;
    bool isPlanning = false;
    bool isExecuting = false;
    std::optional<ExecutionProgress> execution;
    bool hasCompletedSummary = false;
    bool hasLastRun = false;
    /// Quitting waits for an execution or an undo to end.
    bool isQuitting = false;

    static RunState of(const AppModel& model);
};

/// The main window's content below its header.
enum class Page { steps, progress, success };

/// A scan, a plan or an execution is under way.
bool isWorking(const RunState& run);
/// Progress while working or while quitting waits for the run; the result
/// after an execution until its outcome is cleared; else the three steps.
Page page(const RunState& run);
/// The progress card offers "Abbrechen" while the scan or the planning runs,
/// never while only the execution runs or while quitting.
bool canCancel(const RunState& run);

/// "1 Ordner ausgewählt", "3 Ordner ausgewählt" (digits without grouping).
QString sourceTitle(std::size_t sourceCount);
/// A count as the German interface writes it, grouped ("12.345") whatever
/// the process's locale.
QString groupedCount(std::int64_t count);
/// "Fotos werden gezählt…" while counting; "…" without a total; else the
/// grouped total and " Fotos gefunden".
QString sourceDetail(bool isCounting, std::optional<std::int64_t> total);
/// The sources' names in list order, joined by ", ".
QString folderNamesLine(const std::vector<ScanSource>& sources);
/// The counting error of the first source in list order that has one.
std::optional<QString> countErrorLine(const std::vector<ScanSource>& sources,
                                      const std::map<std::string, QString>& errors);
/// The checkbox reads checked only when there are sources and every one
/// includes its subfolders.
bool includesSubfolders(const std::vector<ScanSource>& sources);
/// "Doppelte Bilder landen in: " and the duplicates folder; none without one.
std::optional<QString> pathLine(const std::optional<std::string>& duplicatesFolder);

/// The progress card's label of a scan phase.
QString phaseLabel(ScanProgress::Phase phase);
/// The bar's position from 0 to 1; none for a running (indeterminate) bar,
/// also while quitting waits.
std::optional<double> overallFraction(const RunState& run);
/// The line under the bar; while quitting, the request to wait.
QString statusLine(const RunState& run);
/// The result card's title: "Fertig!", "Teilweise erledigt" when files
/// failed, "Nicht erledigt" when every file failed and none moved,
/// "Unterbrochener Lauf" for a run or an undo cut short, "Rückgängig machen
/// nicht abgeschlossen" for a run whose undo ended with failures.
QString successTitle(const std::optional<RunSummary>& summary);
/// Whether the result card carries the warning symbol instead of the check
/// mark: the run did not do all it set out to, or its scan passed over
/// folders it could not read (`passedOver`).
bool successWarns(const std::optional<RunSummary>& summary, bool passedOver = false);
/// The result card's sentence: the duplicates that moved, with their size.
/// `passedOver`: the scan could not enter some folders, so finding no
/// duplicate does not mean that everything is tidy.
QString successMessage(const std::optional<RunSummary>& summary, bool passedOver = false);
/// "<f> Datei(en) konnten nicht verschoben werden." when files failed.
std::optional<QString> failureLine(const std::optional<RunSummary>& summary);
/// "<k> Kopie(n) liegen zusätzlich im Ordner „Doppelte Bilder“, …" when a
/// move left copies whose source it could not remove.
std::optional<QString> leftCopiesLine(const std::optional<RunSummary>& summary);
/// What the result card says of the folders its scan could not enter; none
/// for a card from the run log, whose scan is not the one in hand.
std::optional<QString> passedOverLine(const AppModel& model);
/// The recovery's notes on files it left in the duplicates folder, one per
/// line; none without any.
std::optional<QString> recoveryNotesText(const std::optional<RunSummary>& summary);
/// Whether the result card offers "Rückgängig machen": its run has moved
/// something (or left copies) and is not undone.
bool cardOffersUndo(const std::optional<RunRecord>& lastRun);
/// Whether "Rückgängig machen" may be pressed now, on the card or through
/// the menu: the result card shows and offers it, and no undo runs.
bool canUndo(const AppModel& model);
/// "Wird rückgängig gemacht … (<n> von <m>)".
QString undoLine(std::int64_t done, std::int64_t total);
/// What leaving a card that can still be undone means.
QString leaveNote();
/// The folder the result card opens: the completed run's duplicates folder,
/// else the current one; none without either.
std::optional<std::string> folderToOpen(const std::optional<std::string>& completedDestination,
                                        const std::optional<std::string>& duplicatesFolder);

} // namespace kestrava::app::Assistant
