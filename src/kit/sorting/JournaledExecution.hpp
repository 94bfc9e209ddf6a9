#pragma once
// Carrying out a plan as a logged run: the journal is started before the first
// file moves, hears of every file as it is placed, and is finished into the
// run record. A run whose journal cannot be started moves nothing; a run whose
// record cannot be saved leaves its journal behind, and the next load of the
// run log turns it into the record.
#include "kit/platform/FileAccess.hpp"
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/FileOps.hpp"
#include "kit/sorting/RunLog.hpp"

#include <functional>
#include <stop_token>

namespace kestrava::FileExecutor {

/// The executor a journaled run uses: `FileExecutor::execute` or a stand-in
/// with its form. It must hand every file to the journal it is given.
using Executor =
    std::function<ExecutionOutcome(const SortPlan&, const ProgressCallback&, RunEntrySink*, std::stop_token)>;

/// What a journaled run did.
struct JournaledRun {
    /// Why the journal could not be started; then nothing was executed, and
    /// `outcome` and `record` are empty.
    FileAccess::Status journal;
    ExecutionOutcome outcome;
    /// The run record: a new id, the time the executor returned, the plan's
    /// mode and roots, the mount points of the roots on drives of their own
    /// and of the drives inside them that the plan takes files from
    /// (`RunStore::mountPointsOf`), the plan's identity of the duplicates
    /// folder and the UUIDs of the file systems of that folder, of the roots
    /// and of those drives, where the system names them, the outcome's
    /// entries and left copies, one line
    /// "file name: message" per failure, and `interrupted` when a stop ended
    /// the run before its last item.
    RunRecord record;
    /// Why the record could not be saved (the journal then stays).
    FileAccess::Status saved;

    bool started() const { return journal.ok(); }
};

/// Starts the journal of a new run in `store`, executes `plan` with it as the
/// entry sink (through `executor`, by default `execute` on the store's file
/// system), and finishes it into the run record. A stop ends the execution
/// after the file in hand; the record is finished all the same, marked as
/// interrupted when items were left.
JournaledRun executeJournaled(const SortPlan& plan, const RunStore& store,
                              const ProgressCallback& progress = {}, std::stop_token stop = {},
                              const Executor& executor = {});

} // namespace kestrava::FileExecutor
