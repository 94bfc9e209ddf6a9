#pragma once
// What the result card tells of a run: the duplicates that actually moved,
// the files that did not and the copies left behind, read from the run's
// record, never from its plan.
#include "kit/sorting/RunLog.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::app {

struct RunSummary {
    /// Photos moved into the duplicates folder; their sidecar files are not counted.
    std::int64_t quarantineCount = 0;
    /// The sizes of those photos.
    std::int64_t duplicateBytes = 0;
    /// Files (photos and sidecars) that could not be moved.
    std::int64_t failedCount = 0;
    /// The run was cut short (by a crash, or stopped by quitting) and is
    /// offered at the next start.
    bool interrupted = false;
    /// Every file moved, sidecars included: the card of a run cut short
    /// counts files, as its undo does.
    std::int64_t movedFiles = 0;
    /// For a run whose undo was cut short or ended with failures: its files
    /// still in the duplicates folder, which the next undo takes back.
    std::optional<std::int64_t> stillInFolder;
    /// Copies a move wrote but whose source it could not remove: they lie in
    /// the duplicates folder as well until undo takes them away.
    std::int64_t leftCopies = 0;
    /// An undo of the run ended with entries it failed or refused.
    bool undoIncomplete = false;
    /// The card comes from the run log (at a start, or once the user left
    /// the card before it), not from the scan in hand.
    bool fromRunLog = false;
    /// What the recovery of a run cut short left behind in the duplicates
    /// folder, one line per file: "<file name>: Lauf abgebrochen – …".
    std::vector<std::string> recoveryNotes;

    friend bool operator==(const RunSummary&, const RunSummary&) = default;

    /// A run that ended: what its record says moved and failed.
    static RunSummary finished(const RunRecord& record);
    /// A run cut short: what moved before it ended. The record's lines of a
    /// recovered journal are notes of the recovery, not files that failed.
    static RunSummary interruptedRun(const RunRecord& record);
    /// A run whose undo was cut short, with its files still in the folder.
    static RunSummary interruptedUndo(const RunRecord& record, std::int64_t stillInFolder);
    /// A run whose undo ended with failures or refusals, with its files
    /// still in the folder.
    static RunSummary incompleteUndo(const RunRecord& record, std::int64_t stillInFolder);
    /// The card of a run the run log offers, `atDestination` of its files
    /// still in its duplicates folder: as after the run, or as after the
    /// run or the undo that was cut short, or the undo that ended with
    /// failures.
    static RunSummary offered(const RunRecord& record, std::int64_t atDestination);
    /// Whether a failure line of a record is a recovery's note on a file it
    /// left in the duplicates folder.
    static bool isRecoveryNote(const std::string& line);
};

} // namespace kestrava::app
