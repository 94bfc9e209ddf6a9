#pragma once
// Records as the tests build them: a test names the fields it cares about
// with designated initializers, and these helpers fill in what follows from
// them.
#include "kit/records/ScanModels.hpp"
#include "kit/sorting/DestinationPlan.hpp"

#include <string>

namespace kestrava::test {

// The image as given, its place completed where the test leaves it empty:
// the url "/p/<id>.jpg", the source folder the url's folder, the relative
// path the url's path below the source folder. Nothing else is set; its
// quality stays as given (score it with `QualityRanker::score`).
//
//     test::scannedImage({.id = 1, .url = "/s/a.jpg", .metadata = {.fileSize = 10}})
ScannedImage scannedImage(ScannedImage image);

// Appends to `plan` the item that moves "<first source root>/<name>" to
// "<destination root>/<name>" as a duplicate, with the file's checksum and
// size as they are on disk now (none and 0 for a file that is not there).
void addQuarantineItem(SortPlan& plan, const std::string& name);

} // namespace kestrava::test
