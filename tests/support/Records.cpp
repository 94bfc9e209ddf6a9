// The shared builder of scanned images for the tests.
#include "support/Records.hpp"

#include "kit/base/Paths.hpp"
#include "kit/scan/FileIndexer.hpp"

namespace kestrava::test {

ScannedImage scannedImage(ScannedImage image) {
    if (image.url.empty())
        image.url = "/p/" + std::to_string(image.id) + ".jpg";
    if (image.sourceRoot.empty())
        image.sourceRoot = Paths::parent(image.url);
    if (image.relativePath.empty())
        image.relativePath = FileIndexer::relativePath(image.url, image.sourceRoot);
    return image;
}

} // namespace kestrava::test
