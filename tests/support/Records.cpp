// The shared builders of scanned images and plan items for the tests.
#include "support/Records.hpp"

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "support/TempDir.hpp"

namespace kestrava::test {

// The order matters: the source folder is derived from the url, and the relative path from both.
// With id 1 and nothing else, the url is "/p/1.jpg" and the source folder "/p".
ScannedImage scannedImage(ScannedImage image) {
    if (image.url.empty())
        image.url = "/p/" + std::to_string(image.id) + ".jpg";
    if (image.sourceRoot.empty())
        image.sourceRoot = Paths::parent(image.url);
    if (image.relativePath.empty())
        image.relativePath = FileIndexer::relativePath(image.url, image.sourceRoot);
    return image;
}

// The plan needs at least one source root and a destination root that is set.
void addQuarantineItem(SortPlan& plan, const std::string& name) {
    PlanItem item;
    // The size before appending serves as id, so the first item gets 0 and ids match positions if
    // items are only added here.
    item.id = item.imageID = static_cast<std::int64_t>(plan.items.size());
    item.source = plan.sourceRoots.front() + "/" + name;
    item.destination = plan.destinationRoot.value() + "/" + name;
    item.action = PlanAction::quarantine;
    item.sha256 = FileHasher::sha256(item.source);
    item.fileSize = static_cast<std::int64_t>(readFile(item.source).size());
    plan.items.push_back(item);
}

} // namespace kestrava::test
