// Execution of a plan with its journal and run record, and undo of a logged
// run. Both run on a worker; the model learns of their end on the main thread.
#include "app/model/AppModel.hpp"

#include <QMetaObject>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <utility>

namespace kestrava::app {

namespace {

QString joinedLines(const std::vector<std::string>& lines, std::size_t limit) {
    QStringList shown;
    for (std::size_t i = 0; i < lines.size() && i < limit; ++i)
        shown.append(QString::fromStdString(lines[i]));
    return shown.join(QLatin1Char('\n'));
}

} // namespace

void AppModel::executePlan() {
    if (!m_plan || !m_plan->canExecute() || m_isExecuting)
        return;
    if (m_executedRunID && *m_executedRunID == m_plan->runID)
        return;
    // Never beside an undo, and nothing new once quitting has begun.
    if (m_isUndoing || m_isQuitting)
        return;
    // A start still waiting for its AI provider was meant for the files as
    // they were: it does not go on after this run.
    m_startCheckPending = false;
    setIsExecuting(true);
    ExecutionProgress first;
    first.total = std::count_if(m_plan->items.begin(), m_plan->items.end(),
                                [](const PlanItem& item) { return item.action != PlanAction::skip; });
    setExecution(first);
    setStatusMessage(std::nullopt);

    auto plan = std::make_shared<const SortPlan>(*m_plan);
    // Only quitting stops it, after the file in hand; the journal and the
    // record are finished on the worker, so no moved file goes unrecorded
    // even when the main thread never hears of the end.
    m_executionTask = m_jobs.start([this, plan, store = m_runStore,
                                    execute = m_services.execute](std::stop_token stop) {
        const FileExecutor::ProgressCallback progress = [this](const ExecutionProgress& report) {
            QMetaObject::invokeMethod(
                this,
                [this, report] {
                    if (m_isExecuting)
                        setExecution(report);
                },
                Qt::QueuedConnection);
        };
        try {
            auto run = std::make_shared<FileExecutor::JournaledRun>(
                FileExecutor::executeJournaled(*plan, store, progress, stop, execute));
            QMetaObject::invokeMethod(
                this, [this, plan, run] { finishExecution(*plan, std::move(*run)); }, Qt::QueuedConnection);
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            QMetaObject::invokeMethod(
                this, [this, message] { failExecution(message); }, Qt::QueuedConnection);
        }
    });
}

void AppModel::finishExecution(const SortPlan& plan, FileExecutor::JournaledRun run) {
    m_executionTask = {};
    if (!run.started()) {
        setIsExecuting(false);
        setExecution(std::nullopt);
        raiseAlert(QStringLiteral("Sortieren nicht möglich"),
                   QStringLiteral("Das Lauf-Protokoll konnte nicht angelegt werden: ") +
                       QString::fromStdString(run.journal.message()));
        runEnded();
        return;
    }
    const RunRecord& record = run.record;
    setLastRun(record);
    setExecutedRunID(plan.runID);
    // A run stopped by quitting is marked for the next start; a model that
    // is going away needs no history.
    if (!m_isQuitting)
        reloadHistory();
    setIsExecuting(false);
    setExecution(std::nullopt);
    // The card tells what moved, not what the plan meant to move.
    setCompletedSummary(RunSummary::finished(record));
    setCompletedDestination(plan.destinationRoot);
    const QString failed =
        QString::number(record.failures.size()) + QStringLiteral(" Datei(en) nicht bearbeitet");
    if (!run.saved) {
        // The journal stays behind and becomes the record at the next load
        // of the run log. The failed files are named here, since the alert
        // of their own would be replaced and the journal does not keep them.
        QString message = QStringLiteral("Der Lauf konnte nicht vollständig protokolliert werden: ") +
                          QString::fromStdString(run.saved.message());
        if (!record.failures.empty())
            message +=
                QStringLiteral("\n\n") + failed + QStringLiteral(":\n") + joinedLines(record.failures, 6);
        raiseAlert(QStringLiteral("Lauf-Protokoll nicht gespeichert"), message);
    } else if (!record.failures.empty()) {
        raiseAlert(failed, joinedLines(record.failures, 6));
    }
    setStatusMessage(QString::number(run.outcome.entries.size()) + QStringLiteral(" Datei(en) bearbeitet."));
    // The counts were taken before the run's photos left their folders; a
    // quit does not wait for a new walk.
    if (!record.entries.empty() && !m_isQuitting)
        countSourcesAgain();
    runEnded();
}

void AppModel::failExecution(const QString& message) {
    m_executionTask = {};
    setIsExecuting(false);
    setExecution(std::nullopt);
    // Whatever moved is in the journal, which this load recovers: the run
    // is offered for undo as one cut short. While quitting the journal stays
    // for the next start, which offers it.
    if (!m_isQuitting) {
        loadHistory(true);
        countSourcesAgain();
    }
    raiseAlert(QStringLiteral("Lauf-Protokoll nicht gespeichert"),
               QStringLiteral("Der Lauf konnte nicht vollständig protokolliert werden: ") + message);
    runEnded();
}

void AppModel::undo(const RunRecord& run) {
    if (m_isUndoing || m_isExecuting || m_isQuitting)
        return;
    // As for a run: a waiting start does not go on over the files put back.
    m_startCheckPending = false;
    setIsUndoing(true);
    setUndoStatus(UndoStatus{0, static_cast<std::int64_t>(run.entries.size() + run.leftCopies.size())});
    AppServices::Clock now = m_services.now;
    if (!now)
        now = [] { return std::chrono::steady_clock::now(); };
    m_undoTask = m_jobs.start([this, store = m_runStore, run, now](std::stop_token) {
        // A large undo reports every file: the window hears of it at most
        // once an interval, and of its end.
        auto last = now();
        const UndoProgress progress = [&](std::int64_t done, std::int64_t total) {
            const auto at = now();
            if (done < total && at - last < kUndoProgressInterval)
                return;
            last = at;
            QMetaObject::invokeMethod(
                this,
                [this, done, total] {
                    if (m_isUndoing)
                        setUndoStatus(UndoStatus{done, total});
                },
                Qt::QueuedConnection);
        };
        auto outcome = std::make_shared<UndoOutcome>();
        std::optional<std::int64_t> stillThere;
        try {
            *outcome = store.undo(run, progress);
            // The card then tells what is still to take back: with the
            // folder out of reach, each file that failed is still in it.
            if (!outcome->busy && !outcome->failed.empty())
                stillThere = outcome->destinationOutOfReach
                                 ? static_cast<std::int64_t>(outcome->failed.size())
                                 : store.filesAtDestination(run);
        } catch (const std::exception& e) {
            outcome->failed.push_back(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, run, outcome, stillThere] { finishUndo(run, *outcome, stillThere); },
            Qt::QueuedConnection);
    });
}

void AppModel::leaveLastRun(bool offerNext) {
    if (!m_lastRun)
        return;
    // An undo of it may still save its record; the mark goes after that.
    if (m_isUndoing) {
        m_leftDuringUndo = m_lastRun->id;
        return;
    }
    // A record that was never saved (or whose mark cannot be cleared) is
    // offered again at the next start.
    loadHistory(offerNext && !m_isQuitting, m_lastRun->id);
}

void AppModel::finishUndo(const RunRecord& run, const UndoOutcome& outcome,
                          std::optional<std::int64_t> stillThere) {
    m_undoTask = {};
    setIsUndoing(false);
    setUndoStatus(std::nullopt);
    const std::optional<Uuid> left = std::exchange(m_leftDuringUndo, std::nullopt);
    if (outcome.busy || outcome.journalFailure) {
        // Another window undoes the run, or the undo's journal could not be
        // begun: nothing was done here, and the card stays as it was.
        if (left && !m_isQuitting)
            loadHistory(true, left);
        raiseAlert(QStringLiteral("Rückgängig machen nicht möglich"),
                   outcome.busy
                       ? QStringLiteral(
                             "Dieser Lauf wird gerade in einem anderen Kestrava-Fenster rückgängig gemacht.")
                       : QStringLiteral("Das Protokoll des Rückgängigmachens lässt sich nicht anlegen: ") +
                             QString::fromStdString(*outcome.journalFailure));
        runEnded();
        return;
    }
    // Once the user is done with a run, the next one is offered.
    loadHistory((outcome.failed.empty() || left) && !m_isQuitting, left);
    QStringList parts;
    if (outcome.restored > 0)
        parts.append(QString::number(outcome.restored) + QStringLiteral(" zurückbewegt"));
    if (outcome.removed > 0)
        parts.append(QString::number(outcome.removed) + QStringLiteral(" Kopien entfernt"));
    if (!outcome.skipped.empty())
        parts.append(QString::number(outcome.skipped.size()) + QStringLiteral(" übersprungen"));
    if (!outcome.failed.empty())
        parts.append(QString::number(outcome.failed.size()) + QStringLiteral(" fehlgeschlagen"));
    setStatusMessage(QStringLiteral("Rückgängig gemacht: ") +
                     (parts.isEmpty() ? QStringLiteral("nichts zu tun") : parts.join(QStringLiteral(", "))));
    if (outcome.failed.empty()) {
        setCompletedSummary(std::nullopt);
        setCompletedDestination(std::nullopt);
        setLastRun(std::nullopt);
    } else {
        // The result card and its run stay, so the undo can be tried again
        // (what is already back is then skipped); the card now tells the
        // undo that did not finish and what it has still to take back.
        if (stillThere && m_completedSummary && m_lastRun && m_lastRun->id == run.id) {
            RunSummary rest = RunSummary::incompleteUndo(run, *stillThere);
            rest.fromRunLog = m_completedSummary->fromRunLog;
            setCompletedSummary(rest);
        }
        raiseAlert(QStringLiteral("Rückgängig teilweise fehlgeschlagen"), joinedLines(outcome.failed, 5));
    }
    // The counts were taken while the run's photos lay in the duplicates
    // folder; a quit does not wait for a new walk.
    if ((outcome.restored > 0 || outcome.removed > 0) && !m_isQuitting) {
        for (const ScanSource& source : m_sources)
            startCounting(source);
        startTotalCount();
    }
    runEnded();
}

void AppModel::runEnded() {
    if (m_isQuitting) {
        if (!isRunActive())
            emit readyToQuit();
        return;
    }
    if (m_rebuildAfterExecution && !m_isExecuting) {
        m_rebuildAfterExecution = false;
        rebuildPlan();
    }
}

} // namespace kestrava::app
