#pragma once
// The records that carry a sorting run from a scan result to the disk: the
// planner's request, the plan with one item per image, the sidecar files
// that follow an image, the problems found while planning and the counters.
// Paths are path texts (absolute, as the scan recorded them).
#include "kit/platform/FileAccessTypes.hpp"
#include "kit/records/ImageTypes.hpp"
#include "kit/records/ScanModels.hpp"
#include "kit/records/ScanOptions.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrava {

namespace FileAccess {
class FileSystem;
}

/// What happens to one file. The planner produces only `quarantine` and
/// `skip`; `copy` and `move` are understood by the executor and by undo.
struct PlanAction {
    enum Value : std::uint8_t { copy, move, quarantine, skip };
    Value value = skip;

    constexpr PlanAction() = default;
    constexpr PlanAction(Value v) : value(v) {}
    friend constexpr bool operator==(PlanAction a, PlanAction b) { return a.value == b.value; }
    /// `move` and `quarantine`: the file leaves its place.
    constexpr bool isMoving() const { return value == move || value == quarantine; }

    /// "copy", "move", "quarantine", "skip": the stored form.
    std::string_view rawValue() const;
    /// "Kopieren", "Verschieben", "Doppelte Bilder", "Unverändert".
    std::string_view title() const;
    static const std::array<PlanAction, 4>& allCases();
    /// Exactly the four raw texts, case-sensitive; anything else gives nothing.
    static std::optional<PlanAction> fromRawValue(std::string_view raw);
};

/// JSON form: the raw text as a single string (for `json` and `ordered_json`).
/// It is read back with `Json::asCase<PlanAction>`, which gives nothing for
/// anything but one of the four raw texts.
template <class BasicJson> void to_json(BasicJson& j, PlanAction action) {
    j = std::string(action.rawValue());
}

/// One sidecar file that follows its image.
struct SidecarMove {
    std::string source;      ///< where the scan found the sidecar
    std::string destination; ///< its planned new place

    friend bool operator==(const SidecarMove&, const SidecarMove&) = default;
};

/// One planned file operation.
struct PlanItem {
    std::int64_t id = 0;      ///< position in `SortPlan::items`
    std::int64_t imageID = 0; ///< the `ScannedImage::id`
    std::string source;       ///< the image file
    std::string destination;  ///< target for `quarantine`; `source` for `skip`
    PlanAction action;
    std::optional<std::int64_t> clusterID; ///< absent outside a (planned) cluster
    bool isKeeper = false;
    std::optional<ImageCategory> category; ///< only when the folder pattern asks for categories
    std::optional<std::string> sha256;
    std::int64_t fileSize = 0;
    std::vector<SidecarMove> sidecars;
    /// The source's modification time at the scan; with it `fileSize` is the
    /// scanned size too, and the executor leaves a changed source alone.
    std::optional<Date> modificationDate;

    friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

/// A problem found while planning: a German message and a blocking flag.
/// Build one with the named constructors; equality compares the kind and
/// the payload.
struct PlanIssue {
    enum class Kind : std::uint8_t {
        destinationMissing,
        destinationNotWritable,
        destinationInsideSource,
        sourceInsideDestination,
        insufficientSpace,
        noImages,
        volumeMissing,
        destinationUnavailable,
    };

    Kind kind = Kind::noImages;
    std::string text;           ///< folder path, or volume name for `volumeMissing`
    std::int64_t needed = 0;    ///< `insufficientSpace` only
    std::int64_t available = 0; ///< `insufficientSpace` only

    static PlanIssue destinationMissing() { return {Kind::destinationMissing, {}, 0, 0}; }
    static PlanIssue destinationNotWritable(std::string path) {
        return {Kind::destinationNotWritable, std::move(path), 0, 0};
    }
    static PlanIssue destinationInsideSource(std::string path) {
        return {Kind::destinationInsideSource, std::move(path), 0, 0};
    }
    static PlanIssue sourceInsideDestination(std::string path) {
        return {Kind::sourceInsideDestination, std::move(path), 0, 0};
    }
    static PlanIssue insufficientSpace(std::int64_t needed, std::int64_t available) {
        return {Kind::insufficientSpace, {}, needed, available};
    }
    static PlanIssue noImages() { return {Kind::noImages, {}, 0, 0}; }
    static PlanIssue volumeMissing(std::string name) { return {Kind::volumeMissing, std::move(name), 0, 0}; }
    static PlanIssue destinationUnavailable(std::string path) {
        return {Kind::destinationUnavailable, std::move(path), 0, 0};
    }

    /// The German sentence shown to the user; byte counts via `Format::bytes`.
    std::string message() const;
    bool isBlocking() const;
    /// The message text: issues that read alike share an id.
    std::string id() const { return message(); }

    friend bool operator==(const PlanIssue&, const PlanIssue&) = default;
};

/// The counters of one plan, all 0 in a new summary.
struct PlanSummary {
    std::int64_t scannedImages = 0;
    std::int64_t clusterCount = 0;   ///< excluded clusters included
    std::int64_t keeperCount = 0;    ///< keepers and images of no planned cluster
    std::int64_t duplicateCount = 0; ///< cluster members that are not the keeper
    std::int64_t copyCount = 0;      ///< always 0 from the planner
    std::int64_t moveCount = 0;      ///< always 0 from the planner
    std::int64_t quarantineCount = 0;
    std::int64_t skipCount = 0;
    std::int64_t bytesToWrite = 0;   ///< file sizes of the `quarantine` items (space check)
    std::int64_t duplicateBytes = 0; ///< the same sum, shown on the result card

    friend bool operator==(const PlanSummary&, const PlanSummary&) = default;
};

/// The planner's result.
struct SortPlan {
    std::vector<PlanItem> items;                ///< ascending image id, `id` = position
    std::vector<PlanIssue> issues;              ///< in the order found
    std::optional<std::string> destinationRoot; ///< the request's destination, standardized
    /// The destination folder's identity (device and inode) when the plan was
    /// made: the executor writes into that folder only. Absent when it could
    /// not be read.
    std::optional<FileAccess::FileID> destinationIdentity;
    std::string runID;
    TransferMode mode = TransferMode::move;
    ScanOptions options;
    PlanSummary summary;
    std::vector<std::string> sourceRoots;                 ///< distinct, first-seen order
    std::map<std::int64_t, std::int64_t> keeperOverrides; ///< cluster id -> image id
    std::set<std::int64_t> excludedClusters;

    /// The blocking issues, in plan order.
    std::vector<PlanIssue> blockingIssues() const;
    /// Nothing blocks and there is at least one item (items that stay count).
    bool canExecute() const;
    /// Image id to item; when two items share an image id the first one wins.
    std::unordered_map<std::int64_t, PlanItem> byImageID() const;
    /// The first item with that image id, or null.
    const PlanItem* item(std::int64_t imageID) const;
    /// Each item's destination with every occurrence of the root path + "/"
    /// removed; empty without a root.
    std::vector<std::string> relativeDestinations() const;
};

/// The file layer's "is this name taken" test: anything at the path,
/// a dangling link included.
bool defaultFileExists(const std::string& path);
/// The identity of the folder at a path (links followed); absent when no
/// folder is there.
std::optional<FileAccess::FileID> defaultFolderIdentity(const std::string& path);

/// The planner's input.
struct PlanRequest {
    std::vector<ScannedImage> images; ///< distinct ids
    std::vector<DuplicateCluster> clusters;
    std::optional<std::string> destination; ///< the duplicates folder itself
    ScanOptions options;
    std::string runID;
    std::map<std::int64_t, std::int64_t> keeperOverrides; ///< cluster id -> image id
    std::set<std::int64_t> excludedClusters;
    std::optional<std::int64_t> availableBytes; ///< absent switches the space check off
    bool destinationIsWritable = false;         ///< as the caller found it
    /// Whether anything is at a path. The planner's only look at the disk;
    /// must be callable from any thread.
    std::function<bool(const std::string&)> fileExists = defaultFileExists;
    /// The identity of the folder at a path, noted in the plan for the
    /// destination; must be callable from any thread. Empty: none is noted.
    std::function<std::optional<FileAccess::FileID>(const std::string&)> folderIdentity =
        defaultFolderIdentity;
    /// Where the planner looks at the folders the images lie in, to tell
    /// which are duplicates folders; null: the live file system.
    FileAccess::FileSystem* fileSystem = nullptr;
};

namespace Planner {

/// Name of the duplicates folder, and the title of the `quarantine` action;
/// a scan never enters a folder of this name.
inline constexpr std::string_view quarantineFolder = "Doppelte Bilder";

using FileExistsTest = std::function<bool(const std::string&)>;

/// Turns a request into a plan. Never fails: every problem becomes an issue.
/// Reads the disk only through `request.fileExists`, for the identity of
/// the destination `request.folderIdentity`, and for the folders of the
/// images `request.fileSystem`; creates nothing.
/// A copy in a duplicates folder (`DuplicatesFolders::contains`: one named
/// so as its volume compares names, or the destination, also when reached
/// through a link or a bind mount) is never kept in place of a member
/// outside such folders: the best member outside is the keeper, and the
/// members inside stay where they are. A keeper override
/// holds; when it names a copy inside, the best member outside stays too.
/// A relative destination is refused as unavailable, and the plan then has
/// no items, as without a destination.
/// When `stop` is requested the image walk ends early and the plan holds
/// what was planned so far.
SortPlan makePlan(const PlanRequest& request, std::stop_token stop = {});

/// The distinct source roots of the images (by the bytes of the standardized
/// path), first seen first, each as the first image gave it.
std::vector<std::string> uniqueRoots(const std::vector<ScannedImage>& images);

/// A target that no used target and no existing file has: the wanted path,
/// else "name (2).ext", "name (3).ext" … up to "name (9999).ext", which is
/// taken untested. The choice is added to `used` (standardized, NFC keys).
std::string unique(const std::string& wanted, std::unordered_set<std::string>& used,
                   const FileExistsTest& exists);

/// Fills in the sidecar moves of the items (same number, same order).
/// Unchanged when the options leave sidecars out.
std::vector<PlanItem> attachSidecars(std::vector<PlanItem> items, const std::vector<ScannedImage>& images,
                                     const ScanOptions& options, const FileExistsTest& fileExists,
                                     std::stop_token stop = {});

/// Names the target of one sidecar beside its item's destination (the
/// item's base name, the sidecar's last extension), collision-free against
/// `usedTargets` (lower-cased) and existing files, and records the move
/// unless the sidecar is already there.
void appendSidecar(const std::string& sidecar, const PlanItem& item,
                   std::unordered_set<std::string>& usedTargets,
                   std::unordered_map<std::int64_t, std::vector<SidecarMove>>& movesByImage,
                   const FileExistsTest& fileExists);

} // namespace Planner

} // namespace kestrava

template <> struct std::hash<kestrava::PlanAction> {
    std::size_t operator()(kestrava::PlanAction a) const noexcept { return a.value; }
};
template <> struct std::hash<kestrava::SidecarMove> {
    std::size_t operator()(const kestrava::SidecarMove& m) const noexcept;
};
template <> struct std::hash<kestrava::PlanItem> {
    std::size_t operator()(const kestrava::PlanItem& item) const noexcept;
};
template <> struct std::hash<kestrava::PlanIssue> {
    std::size_t operator()(const kestrava::PlanIssue& issue) const noexcept;
};
template <> struct std::hash<kestrava::PlanSummary> {
    std::size_t operator()(const kestrava::PlanSummary& s) const noexcept;
};
