// Plan records, the planner and the sidecar moves of a plan. Planning is
// pure: the disk is seen only through the request's existence test.
#include "kit/sorting/DestinationPlan.hpp"

#include "kit/base/RawValues.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kit/base/Format.hpp"
#include "kit/base/Hash.hpp"
#include "kit/base/NumberedName.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/sorting/DuplicatesFolder.hpp"

namespace kestrava {

namespace {

constexpr NamedCase kActions[] = {
    {"copy", "Kopieren"},
    {"move", "Verschieben"},
    {"quarantine", Planner::quarantineFolder},
    {"skip", "Unverändert"},
};

// The scan's file references as path texts, whatever type carries them.
template <class U> std::string pathText(const U& url) {
    return std::string(url);
}

// Key of a path in the sets of used targets: standardized, canonically composed.
std::string targetKey(std::string_view path) {
    return Text::nfc(Paths::standardized(path));
}

// The planner's candidates for a wanted name: 1 is the name itself, then
// "stem (n).ext" for 2 … 9999.
struct PlannedNames {
    std::string wanted;
    NumberedName::Pattern pattern;

    std::string operator()(int n) const {
        if (n == 1)
            return wanted;
        char digits[16];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
        return pattern.with(" (" + std::string(digits, end) + ")");
    }
};

// Walks the candidates from `start` (the candidates below it are known to be
// taken) to the first free one; 9999 is taken without asking.
template <class IsTaken>
NumberedName::Found firstFree(const PlannedNames& names, int start, IsTaken isTaken) {
    if (auto free = NumberedName::firstFree(std::clamp(start, 1, 9999), 9998, names, isTaken))
        return std::move(*free);
    return {names(9999), 9999};
}

} // namespace

// MARK: PlanAction

std::string_view PlanAction::rawValue() const {
    return kActions[value].raw;
}
std::string_view PlanAction::title() const {
    return kActions[value].title;
}

const std::array<PlanAction, 4>& PlanAction::allCases() {
    static constexpr std::array<PlanAction, 4> all = casesOf<PlanAction>(kActions);
    return all;
}

std::optional<PlanAction> PlanAction::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

// MARK: PlanIssue

std::string PlanIssue::message() const {
    switch (kind) {
    case Kind::destinationMissing:
        return "Kein Zielordner gewählt.";
    case Kind::destinationNotWritable:
        return "Der Zielordner ist nicht beschreibbar: " + text;
    case Kind::destinationInsideSource:
        return "Das Ziel liegt in einer Quelle (" + text +
               "). Eine erneute Prüfung würde die Kopien wiederfinden.";
    case Kind::sourceInsideDestination:
        return "Eine Quelle liegt im Zielordner (" + text +
               "). Bereits sortierte Dateien würden erneut gescannt.";
    case Kind::insufficientSpace:
        return "Nicht genug freier Speicher: " + Format::bytes(needed) + " benötigt, " +
               Format::bytes(available) + " frei.";
    case Kind::noImages:
        return "Die Prüfung hat keine Bilder gefunden.";
    case Kind::volumeMissing:
        return "Ein Laufwerk ist nicht mehr eingebunden: " + text;
    case Kind::destinationUnavailable:
        return "Der Zielordner ist nicht erreichbar: " + text;
    }
    return {};
}

bool PlanIssue::isBlocking() const {
    switch (kind) {
    case Kind::destinationInsideSource:
    case Kind::sourceInsideDestination:
    case Kind::noImages:
        return false;
    default:
        return true;
    }
}

// MARK: SortPlan

std::vector<PlanIssue> SortPlan::blockingIssues() const {
    std::vector<PlanIssue> out;
    std::copy_if(issues.begin(), issues.end(), std::back_inserter(out),
                 [](const PlanIssue& i) { return i.isBlocking(); });
    return out;
}

bool SortPlan::canExecute() const {
    if (items.empty())
        return false;
    return std::none_of(issues.begin(), issues.end(), [](const PlanIssue& i) { return i.isBlocking(); });
}

std::unordered_map<std::int64_t, PlanItem> SortPlan::byImageID() const {
    std::unordered_map<std::int64_t, PlanItem> out;
    out.reserve(items.size());
    for (const PlanItem& item : items)
        out.emplace(item.imageID, item);
    return out;
}

const PlanItem* SortPlan::item(std::int64_t imageID) const {
    auto it =
        std::find_if(items.begin(), items.end(), [&](const PlanItem& i) { return i.imageID == imageID; });
    return it == items.end() ? nullptr : &*it;
}

std::vector<std::string> SortPlan::relativeDestinations() const {
    if (!destinationRoot)
        return {};
    // The root's path text, as a folder URL gives it: no trailing separator.
    std::string_view root = *destinationRoot;
    while (root.size() > 1 && root.back() == '/')
        root.remove_suffix(1);
    const std::string prefix = std::string(root) + "/";
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const PlanItem& item : items) {
        // Every occurrence goes, scanning the original text left to right.
        const std::string& path = item.destination;
        std::string rel;
        std::size_t from = 0;
        for (std::size_t at = path.find(prefix); at != std::string::npos; at = path.find(prefix, from)) {
            rel.append(path, from, at - from);
            from = at + prefix.size();
        }
        rel.append(path, from);
        out.push_back(std::move(rel));
    }
    return out;
}

bool defaultFileExists(const std::string& path) {
    return FileAccess::real().exists(path);
}

std::optional<FileAccess::FileID> defaultFolderIdentity(const std::string& path) {
    auto values = FileAccess::real().resourceValuesFollowingLinks(path);
    if (!values || !values->isDirectory)
        return std::nullopt;
    return FileAccess::FileID{values->device, values->inode};
}

// MARK: Planner

namespace Planner {

namespace {

// A relative folder would be resolved against whatever the working folder
// happens to be; the application always names folders absolutely.
bool isAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

void checkDestination(const std::string& d, const PlanRequest& request, const std::vector<std::string>& roots,
                      std::vector<PlanIssue>& issues) {
    // A folder that is missing because the folder meant to hold it refuses
    // to be written in (a read-only share or drive) is there to be reached,
    // just not writable; only a missing place around it makes it unreachable.
    const bool exists = request.fileExists(d);
    const bool refusedInPlace =
        !exists && !request.destinationIsWritable && request.fileExists(Paths::parent(d));
    if (!exists && !refusedInPlace)
        issues.push_back(PlanIssue::destinationUnavailable(d));
    if (!request.destinationIsWritable)
        issues.push_back(PlanIssue::destinationNotWritable(d));
    const std::string dKey = Text::nfc(d);
    for (const std::string& root : roots) {
        const std::string p = Paths::standardized(root);
        const std::string pKey = Text::nfc(p);
        if (Paths::isSameOrInside(dKey, pKey))
            issues.push_back(PlanIssue::destinationInsideSource(p));
        if (Paths::isInside(pKey, dKey))
            issues.push_back(PlanIssue::sourceInsideDestination(p));
    }
}

struct ClusterMaps {
    std::unordered_map<std::int64_t, std::int64_t> keeperByCluster;
    std::unordered_map<std::int64_t, const DuplicateCluster*> clusterByImage;
    // Members that stay beside their cluster's keeper.
    std::unordered_set<std::int64_t> alsoStaying;
};

// A copy in a duplicates folder is never kept in place of one outside it:
// emptying that folder would lose the photo. Members inside stay where they
// are rather than go one folder deeper; of those outside, the best (members
// come best first) is the keeper. The user's choice of keeper holds, but when
// it lies inside, the best member outside stays beside it.
void settleCluster(const DuplicateCluster& cluster, std::optional<std::int64_t> chosen,
                   const std::unordered_map<std::int64_t, const ScannedImage*>& imageByID,
                   DuplicatesFolders& duplicates, ClusterMaps& maps) {
    std::optional<std::int64_t> bestOutside;
    std::vector<std::int64_t> inside;
    for (std::int64_t member : cluster.members) {
        auto it = imageByID.find(member);
        if (it == imageByID.end())
            continue;
        if (duplicates.contains(pathText(it->second->url)))
            inside.push_back(member);
        else if (!bestOutside)
            bestOutside = member;
    }
    std::int64_t keeper = chosen.value_or(cluster.keeperID);
    if (bestOutside && std::find(inside.begin(), inside.end(), keeper) != inside.end()) {
        if (chosen)
            maps.alsoStaying.insert(*bestOutside);
        else
            keeper = *bestOutside;
    }
    maps.keeperByCluster[cluster.id] = keeper;
    maps.alsoStaying.insert(inside.begin(), inside.end());
}

ClusterMaps mapClusters(const PlanRequest& request, DuplicatesFolders& duplicates) {
    std::unordered_map<std::int64_t, const ScannedImage*> imageByID;
    imageByID.reserve(request.images.size());
    for (const ScannedImage& image : request.images)
        imageByID.emplace(image.id, &image);
    // Every folder of the members first: a duplicates folder met on one way
    // is then known on every other way to it.
    std::vector<std::string> members;
    for (const DuplicateCluster& cluster : request.clusters) {
        if (request.excludedClusters.contains(cluster.id))
            continue;
        for (std::int64_t member : cluster.members) {
            if (auto it = imageByID.find(member); it != imageByID.end())
                members.push_back(pathText(it->second->url));
        }
    }
    duplicates.survey(members);
    ClusterMaps maps;
    maps.keeperByCluster.reserve(request.clusters.size());
    for (const DuplicateCluster& cluster : request.clusters) {
        if (request.excludedClusters.contains(cluster.id))
            continue;
        std::optional<std::int64_t> chosen;
        if (auto it = request.keeperOverrides.find(cluster.id); it != request.keeperOverrides.end()) {
            const auto& members = cluster.members;
            if (std::find(members.begin(), members.end(), it->second) != members.end())
                chosen = it->second;
        }
        settleCluster(cluster, chosen, imageByID, duplicates, maps);
        for (std::int64_t member : cluster.members)
            maps.clusterByImage[member] = &cluster;
    }
    return maps;
}

// `unique` starting at a number: the candidates below it are known to be taken.
std::pair<std::string, int> uniqueFrom(const std::string& wanted, int start,
                                       std::unordered_set<std::string>& used, const FileExistsTest& exists) {
    std::string key;
    auto chosen =
        firstFree({wanted, NumberedName::Pattern::of(wanted)}, start, [&](const std::string& candidate) {
            key = targetKey(candidate);
            return used.contains(key) || exists(candidate);
        });
    // The last number is taken untested, so its key was never made.
    used.insert(chosen.number == 9999 ? targetKey(chosen.path) : std::move(key));
    return {std::move(chosen.path), chosen.number};
}

// The duplicate targets chosen so far, and per wanted name the number its
// next search starts from: names below it are taken already.
struct TargetNames {
    std::unordered_set<std::string> used;
    std::unordered_map<std::string, int> nextNumber;

    std::string choose(const std::string& wanted, const FileExistsTest& exists) {
        int& next = nextNumber.try_emplace(targetKey(wanted), 1).first->second;
        auto [chosen, n] = uniqueFrom(wanted, next, used, exists);
        next = std::min(n + 1, 9999);
        return chosen;
    }
};

PlanItem planImage(const ScannedImage& image, const PlanRequest& request, const std::string& destination,
                   const ClusterMaps& maps, TargetNames& targets, PlanSummary& summary) {
    PlanItem item;
    item.imageID = image.id;
    item.source = pathText(image.url);
    item.destination = item.source;
    item.action = PlanAction::skip;
    if (request.options.pathTemplate.includeCategory)
        item.category = image.category;
    item.sha256 = image.sha256;
    item.fileSize = image.metadata.fileSize;
    item.modificationDate = image.metadata.modificationDate;

    auto found = maps.clusterByImage.find(image.id);
    if (found == maps.clusterByImage.end()) {
        ++summary.keeperCount;
        ++summary.skipCount;
        return item;
    }
    const DuplicateCluster& cluster = *found->second;
    item.clusterID = cluster.id;
    if (maps.keeperByCluster.at(cluster.id) == image.id) {
        item.isKeeper = true;
        ++summary.keeperCount;
        ++summary.skipCount;
        return item;
    }
    ++summary.duplicateCount;
    if (request.options.transferMode == TransferMode::copy || maps.alsoStaying.contains(image.id)) {
        ++summary.skipCount;
        return item;
    }
    const std::string wanted = Paths::join(destination, Paths::lastComponent(item.source));
    item.destination = targets.choose(wanted, request.fileExists);
    item.action = PlanAction::quarantine;
    ++summary.quarantineCount;
    summary.bytesToWrite += item.fileSize;
    summary.duplicateBytes += item.fileSize;
    return item;
}

std::optional<PlanIssue> checkSpace(const PlanRequest& request, const PlanSummary& summary) {
    if (summary.bytesToWrite <= 0 || !request.availableBytes)
        return std::nullopt;
    // A margin of 5 % for file-system overhead.
    const auto needed =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(summary.bytesToWrite) * 1.05));
    if (*request.availableBytes >= needed)
        return std::nullopt;
    return PlanIssue::insufficientSpace(needed, *request.availableBytes);
}

} // namespace

std::vector<std::string> uniqueRoots(const std::vector<ScannedImage>& images) {
    std::vector<std::string> roots;
    std::unordered_set<std::string> seen;
    for (const ScannedImage& image : images) {
        std::string root = pathText(image.sourceRoot);
        // By the bytes: two folders whose names differ only in their Unicode
        // normalization are two folders, and undo needs both.
        if (seen.insert(Paths::standardized(root)).second)
            roots.push_back(std::move(root));
    }
    return roots;
}

std::string unique(const std::string& wanted, std::unordered_set<std::string>& used,
                   const FileExistsTest& exists) {
    return uniqueFrom(wanted, 1, used, exists).first;
}

SortPlan makePlan(const PlanRequest& request, std::stop_token stop) {
    SortPlan plan;
    plan.runID = request.runID;
    plan.mode = request.options.transferMode;
    plan.options = request.options;
    plan.sourceRoots = uniqueRoots(request.images);
    plan.summary.scannedImages = static_cast<std::int64_t>(request.images.size());
    plan.summary.clusterCount = static_cast<std::int64_t>(request.clusters.size());

    if (request.images.empty())
        plan.issues.push_back(PlanIssue::noImages());
    if (!request.destination) {
        plan.issues.push_back(PlanIssue::destinationMissing());
        return plan;
    }
    if (!isAbsolute(*request.destination)) {
        plan.issues.push_back(PlanIssue::destinationUnavailable(*request.destination));
        return plan;
    }
    // The one spelling of the destination that the targets, the run record
    // and undo share, whether it was written with a trailing "/" or not.
    const std::string destination = Paths::standardized(*request.destination);
    checkDestination(destination, request, plan.sourceRoots, plan.issues);
    if (request.folderIdentity)
        plan.destinationIdentity = request.folderIdentity(destination);

    DuplicatesFolders duplicates(request.fileSystem ? *request.fileSystem : FileAccess::real(), destination,
                                 plan.destinationIdentity);
    const ClusterMaps maps = mapClusters(request, duplicates);
    std::vector<const ScannedImage*> order;
    order.reserve(request.images.size());
    for (const ScannedImage& image : request.images)
        order.push_back(&image);
    std::stable_sort(order.begin(), order.end(),
                     [](const ScannedImage* a, const ScannedImage* b) { return a->id < b->id; });

    std::vector<PlanItem> items;
    items.reserve(order.size());
    TargetNames targets;
    for (const ScannedImage* image : order) {
        if (stop.stop_requested())
            break;
        items.push_back(planImage(*image, request, destination, maps, targets, plan.summary));
    }

    if (auto issue = checkSpace(request, plan.summary))
        plan.issues.push_back(std::move(*issue));

    items = attachSidecars(std::move(items), request.images, request.options, request.fileExists, stop);
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].id = static_cast<std::int64_t>(i);

    plan.items = std::move(items);
    plan.destinationRoot = destination;
    plan.keeperOverrides = request.keeperOverrides;
    plan.excludedClusters = request.excludedClusters;
    return plan;
}

// MARK: Sidecars

namespace {

// One listing of a sidecar by an image.
struct SidecarListing {
    std::string key; // the sidecar's path text, canonically composed
    std::int64_t imageID = 0;
    const SidecarAttachment* attachment = nullptr;
};

// The item a sidecar listed by several images goes with, or null when it stays.
const PlanItem* sharedSidecarOwner(const std::vector<std::int64_t>& ids, const std::vector<PlanItem>& items,
                                   const std::unordered_map<std::int64_t, std::size_t>& itemByImage) {
    const PlanItem* first = nullptr;
    for (std::int64_t id : ids) {
        auto it = itemByImage.find(id);
        if (it == itemByImage.end())
            return nullptr;
        if (items[it->second].action != PlanAction::skip) {
            first = &items[it->second];
            break;
        }
    }
    if (!first)
        return nullptr;
    if (first->action == PlanAction::copy)
        return first;
    // A moving image takes the sidecar only when no image that uses it stays.
    for (std::int64_t id : ids) {
        auto it = itemByImage.find(id);
        if (it != itemByImage.end() && !items[it->second].action.isMoving())
            return nullptr;
    }
    return first;
}

} // namespace

std::vector<PlanItem> attachSidecars(std::vector<PlanItem> items, const std::vector<ScannedImage>& images,
                                     const ScanOptions& options, const FileExistsTest& fileExists,
                                     std::stop_token stop) {
    if (!options.includeSidecars)
        return items;
    std::unordered_map<std::int64_t, std::size_t> itemByImage;
    itemByImage.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        itemByImage[items[i].imageID] = i;

    // Visited in ascending path order so that the same scan always gives the
    // same plan; a stable sort keeps each sidecar's listings in the order met.
    std::vector<SidecarListing> listings;
    for (const ScannedImage& image : images)
        for (const SidecarAttachment& attachment : image.sidecarAttachments)
            listings.push_back({Text::nfc(pathText(attachment.url)), image.id, &attachment});
    if (listings.empty())
        return items;
    std::stable_sort(listings.begin(), listings.end(),
                     [](const SidecarListing& a, const SidecarListing& b) { return a.key < b.key; });

    std::unordered_set<std::string> usedTargets;
    std::unordered_map<std::int64_t, std::vector<SidecarMove>> movesByImage;
    std::vector<std::int64_t> ids;
    for (std::size_t first = 0, last = 0; first < listings.size(); first = last) {
        if (stop.stop_requested())
            break;
        ids.clear();
        for (last = first; last < listings.size() && listings[last].key == listings[first].key; ++last)
            ids.push_back(listings[last].imageID);
        const SidecarAttachment& attachment = *listings[last - 1].attachment; // the last one met
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // Listed by two images it is shared, whatever the stored flag says:
        // otherwise it could leave with one image while the other stays.
        const bool shared = attachment.isShared || ids.size() > 1;
        const PlanItem* owner = nullptr;
        if (shared) {
            owner = sharedSidecarOwner(ids, items, itemByImage);
        } else if (auto it = itemByImage.find(ids.front()); it != itemByImage.end()) {
            if (items[it->second].action != PlanAction::skip)
                owner = &items[it->second];
        }
        if (owner)
            appendSidecar(pathText(attachment.url), *owner, usedTargets, movesByImage, fileExists);
    }

    if (movesByImage.empty())
        return items;
    for (PlanItem& item : items) {
        if (auto it = movesByImage.find(item.imageID); it != movesByImage.end())
            item.sidecars = it->second; // copied: a later item of the same image gets them too
    }
    return items;
}

void appendSidecar(const std::string& sidecar, const PlanItem& item,
                   std::unordered_set<std::string>& usedTargets,
                   std::unordered_map<std::int64_t, std::vector<SidecarMove>>& movesByImage,
                   const FileExistsTest& fileExists) {
    // The image's new name with the sidecar's own extension.
    NumberedName::Pattern pattern{Paths::parent(item.destination), Paths::stem(item.destination),
                                  Paths::extension(sidecar)};
    auto sidecarKey = [](const std::string& path) { return Text::lower(targetKey(path)); };
    std::string chosen = firstFree({pattern.with(""), pattern}, 1, [&](const std::string& candidate) {
                             return usedTargets.contains(sidecarKey(candidate)) || fileExists(candidate);
                         }).path;
    usedTargets.insert(sidecarKey(chosen));
    if (Text::equal(Paths::standardized(chosen), Paths::standardized(sidecar)))
        return;
    movesByImage[item.imageID].push_back(SidecarMove{sidecar, std::move(chosen)});
}

} // namespace Planner

} // namespace kestrava

// MARK: Hashing

std::size_t std::hash<kestrava::SidecarMove>::operator()(const kestrava::SidecarMove& m) const noexcept {
    std::size_t seed = std::hash<std::string>{}(m.source);
    kestrava::hashCombine(seed, std::hash<std::string>{}(m.destination));
    return seed;
}

std::size_t std::hash<kestrava::PlanItem>::operator()(const kestrava::PlanItem& item) const noexcept {
    using kestrava::hashCombine;
    std::size_t seed = std::hash<std::int64_t>{}(item.id);
    hashCombine(seed, std::hash<std::int64_t>{}(item.imageID));
    hashCombine(seed, std::hash<std::string>{}(item.source));
    hashCombine(seed, std::hash<std::string>{}(item.destination));
    hashCombine(seed, item.action.value);
    hashCombine(seed, item.clusterID ? std::hash<std::int64_t>{}(*item.clusterID) : 0x5bd1e995U);
    hashCombine(seed, item.isKeeper);
    hashCombine(seed, item.category ? item.category->value + 1U : 0U);
    hashCombine(seed, item.sha256 ? std::hash<std::string>{}(*item.sha256) : 0x5bd1e995U);
    hashCombine(seed, std::hash<std::int64_t>{}(item.fileSize));
    for (const kestrava::SidecarMove& move : item.sidecars)
        hashCombine(seed, std::hash<kestrava::SidecarMove>{}(move));
    return seed;
}

std::size_t std::hash<kestrava::PlanIssue>::operator()(const kestrava::PlanIssue& issue) const noexcept {
    using kestrava::hashCombine;
    std::size_t seed = static_cast<std::size_t>(issue.kind);
    hashCombine(seed, std::hash<std::string>{}(issue.text));
    hashCombine(seed, std::hash<std::int64_t>{}(issue.needed));
    hashCombine(seed, std::hash<std::int64_t>{}(issue.available));
    return seed;
}

std::size_t std::hash<kestrava::PlanSummary>::operator()(const kestrava::PlanSummary& s) const noexcept {
    using kestrava::hashCombine;
    std::size_t seed = 0;
    for (std::int64_t value : {s.scannedImages, s.clusterCount, s.keeperCount, s.duplicateCount, s.copyCount,
                               s.moveCount, s.quarantineCount, s.skipCount, s.bytesToWrite, s.duplicateBytes})
        hashCombine(seed, std::hash<std::int64_t>{}(value));
    return seed;
}
