// The settings file: any text either gives no options or options that are
// written back and read again unchanged, and whose folder pattern never
// leaves the destination folder.
#include "FuzzCheck.hpp"

#include <cstdint>
#include <string_view>

#include "kit/ImageMetadata.hpp"
#include "kit/ScanOptions.hpp"

namespace {

using namespace kestrava;
using fuzz::check;

// Segments of a relative folder: none empty, none "." or "..".
void checkRelativeFolder(std::string_view folder) {
    check(!folder.empty(), "empty relative folder");
    check(folder.find('\0') == std::string_view::npos, "NUL in a relative folder");
    while (true) {
        const std::size_t slash = folder.find('/');
        const std::string_view segment = folder.substr(0, slash);
        check(!segment.empty() && segment != "." && segment != "..", "relative folder leaves its root");
        if (slash == std::string_view::npos)
            return;
        folder.remove_prefix(slash + 1);
    }
}

ImageMetadata sampleMetadata() {
    ImageMetadata m;
    m.pixelWidth = 4000;
    m.pixelHeight = 3000;
    m.format = ImageFormat::jpeg;
    m.fileSize = 1234;
    m.cameraMake = "Sony";
    // Text from the image must never be read as a token or a path.
    m.cameraModel = "../{year}/..";
    m.captureDate = Date(std::chrono::seconds(1718000000));
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto options = ScanOptions::fromJsonString(text);
    if (!options)
        return 0;

    const auto again = ScanOptions::fromJsonString(options->toJsonString());
    check(again.has_value(), "written options cannot be read back");
    check(*again == *options, "options change when written and read back");

    (void)options->aiLimit();
    const std::int64_t distance = options->hashMaxDistance();
    check(distance >= 0 && distance <= 64, "hash distance outside 0...64");

    static const ImageMetadata metadata = sampleMetadata();
    checkRelativeFolder(options->pathTemplate.preview());
    checkRelativeFolder(options->pathTemplate.relativeDirectory(metadata, std::nullopt));
    checkRelativeFolder(options->pathTemplate.relativeDirectory(metadata, ImageCategory::documents));
    return 0;
}
