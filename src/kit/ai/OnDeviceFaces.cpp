// Face detection for the on-device analysis, on the engine's face detector.
#include "kit/ai/OnDeviceParts.hpp"

#include <opencv2/objdetect.hpp>

#include "kit/ai/OnDevice.hpp"
#include "kit/platform/FaceDetection.hpp"

namespace kestrava::OnDevice::detail {
namespace {

// Here a found face decides a category, so a false one costs more than in the
// scan's face quality: finer size steps and one more agreeing hit.
constexpr FaceDetection::FaceSearch kCountingSearch{1.1, 5};

} // namespace

bool faceCascadeLoads(const std::filesystem::path& cascade) {
    // OpenCV logs a missing file to the console; that is no error here.
    std::error_code error;
    if (!std::filesystem::is_regular_file(cascade, error))
        return false;
    try {
        cv::CascadeClassifier classifier;
        return classifier.load(cascade.string()) && !classifier.empty();
    } catch (const cv::Exception&) {
        return false;
    }
}

std::vector<cv::Rect> detectFaces(const cv::Mat& grey) {
    if (grey.empty())
        return {};
    CV_Assert(grey.type() == CV_8UC1);
    const cv::Mat pixels = grey.isContinuous() ? grey : grey.clone();
    const auto found = FaceDetection::frontalFaces({pixels.data, pixels.total()}, pixels.cols, pixels.rows,
                                                   FaceDetection::Cascade::lbp, kCountingSearch);
    if (!found) {
        if (!FaceDetection::isAvailable())
            throw AnalysisError("Die Gesichtserkennung ist nicht verfügbar (OpenCV-Daten fehlen in " KESTRAVA_OPENCV_DATA_DIR
                                ").");
        throw AnalysisError("Die Gesichtserkennung ist fehlgeschlagen.");
    }
    std::vector<cv::Rect> faces;
    faces.reserve(found->size());
    for (const FaceRect& f : *found)
        faces.emplace_back(f.x, f.y, f.width, f.height);
    return faces;
}

} // namespace kestrava::OnDevice::detail
