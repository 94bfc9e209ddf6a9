// One image file through what a scan does with it: its metadata without pixels,
// then, for a file the scan keeps, the thumbnail and the fingerprints taken
// from it. Built once per format;
// the file name's extension (KESTRAVA_FUZZ_FILE_NAME) picks the reader's path.
#include "FuzzCheck.hpp"
#include "ScratchFolder.hpp"

#include <cstdint>

#include "kit/analysis/Hashing.hpp"
#include "kit/platform/ImageAccess.hpp"
#include "kit/records/ImageMetadata.hpp"

#ifndef KESTRAVA_FUZZ_FILE_NAME
#error "KESTRAVA_FUZZ_FILE_NAME names the scratch file, e.g. \"input.jpg\""
#endif

namespace {

using namespace kestrava;
using fuzz::check;

// The scan's thumbnail size.
constexpr int kThumbnailSize = 512;
// Larger pictures are skipped, as libvips' thumbnail fuzzer does: under the
// sanitizers they take seconds each and find nothing smaller ones would not.
// Headers beyond the image layer's own cap still go to the decoders, which
// must refuse them without allocating.
constexpr std::int64_t kMaxFuzzPixels = 1024 * 1024;

bool isSkipped(const ImageMetadata& metadata) {
    const std::int64_t width = metadata.pixelWidth, height = metadata.pixelHeight;
    return width > kMaxFuzzPixels / height && width <= ImageAccess::kMaxDecodedPixels / height;
}

void checkPicture(const Picture& picture) {
    check(picture.width >= 1 && picture.height >= 1 && picture.width <= kThumbnailSize &&
              picture.height <= kThumbnailSize,
          "thumbnail outside 1...512 pixels per side");
    check(picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4,
          "thumbnail bytes do not match its size");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ImageAccess::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::writeScratchFile(KESTRAVA_FUZZ_FILE_NAME, data, size);

    // The scan decodes only files whose metadata it could read.
    const auto metadata = ImageMetadataReader::read(path);
    if (!metadata)
        return 0;
    check(metadata->pixelWidth >= 1 && metadata->pixelHeight >= 1, "metadata with an empty pixel size");
    check(metadata->orientation >= 1 && metadata->orientation <= 8, "orientation outside 1...8");
    if (isSkipped(*metadata))
        return 0;

    const auto picture = ImageDecoder::thumbnail(path, kThumbnailSize);
    if (!picture)
        return 0;
    checkPicture(*picture);
    (void)DHash::hash(*picture);
    (void)PHash::hash(*picture);
    (void)Sharpness::score(*picture);
    return 0;
}
