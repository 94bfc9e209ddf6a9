#pragma once
// What the result card tells of a run: the duplicates that actually moved,
// the files that did not and the copies left behind, read from the run's
// record, never from its plan.
#include "kit/sorting/RunLog.hpp"

#include <cstdint>
#include <optional>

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
    /// For a run whose undo was cut short: its files still in the duplicates
    /// folder, which the next undo takes back.
    std::optional<std::int64_t> stillInFolder;
    /// Copies a move wrote but whose source it could not remove: they lie in
    /// the duplicates folder as well until undo takes them away.
    std::int64_t leftCopies = 0;

    friend bool operator==(const RunSummary&, const RunSummary&) = default;

    /// A run that ended: what its record says moved and failed.
    static RunSummary finished(const RunRecord& record);
    /// A run cut short: what moved before it ended. The record's lines of a
    /// recovered journal are notes of the recovery, not files that failed.
    static RunSummary interruptedRun(const RunRecord& record);
    /// A run whose undo was cut short, with its files still in the folder.
    static RunSummary interruptedUndo(const RunRecord& record, std::int64_t stillInFolder);
};

} // namespace kestrava::app
