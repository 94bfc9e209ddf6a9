#pragma once
// Records as the tests build them: a test names the fields it cares about
// with designated initializers, and these helpers fill in what follows from
// them.
#include "kit/records/ScanModels.hpp"

namespace kestrava::test {

// The image as given, its place completed where the test leaves it empty:
// the url "/p/<id>.jpg", the source folder the url's folder, the relative
// path the url's path below the source folder. Nothing else is set; its
// quality stays as given (score it with `QualityRanker::score`).
//
//     test::scannedImage({.id = 1, .url = "/s/a.jpg", .metadata = {.fileSize = 10}})
ScannedImage scannedImage(ScannedImage image);

} // namespace kestrava::test
