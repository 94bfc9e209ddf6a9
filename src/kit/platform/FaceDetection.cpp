// OpenCV cascade face detection behind engine types.
#include "kit/platform/FaceDetection.hpp"

#include "kit/platform/FileAccess.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace kestrava::FaceDetection {
namespace {

// A grey picture is checked, its contrast is equalized and it is searched with a classifier that
// belongs to the calling thread; the hits come back as plain rectangles. Exceptions of OpenCV are
// caught at each load and search and become null, false or an absent result. `isAvailable` and
// `frontalFaces` use the same per-thread classifiers, so asking for availability also loads them.
std::unique_ptr<cv::CascadeClassifier> load(Cascade cascade) {
    try {
        auto classifier = std::make_unique<cv::CascadeClassifier>();
        if (classifier->load(cascadeFile(cascade).string()))
            return classifier;
    } catch (const cv::Exception&) {
    }
    return nullptr;
}

// A classifier keeps scratch state while it detects, so each thread has its own.
cv::CascadeClassifier* classifierForThisThread(Cascade cascade) {
    static std::once_flag once;
    // Turns off OpenCV's own threading, for the whole process and not just for this thread.
    std::call_once(once, [] { cv::setNumThreads(0); });
    thread_local std::unique_ptr<cv::CascadeClassifier> lbp = load(Cascade::lbp);
    // Loaded only when first asked for, whereas `lbp` is loaded on the thread's first call for
    // either cascade. A failed `haar` load stays null and is tried again on the next call.
    thread_local std::unique_ptr<cv::CascadeClassifier> haar;
    if (cascade == Cascade::lbp)
        return lbp.get();
    if (!haar)
        haar = load(Cascade::haar);
    return haar.get();
}

} // namespace

bool isAvailable(Cascade cascade) {
    return classifierForThisThread(cascade) != nullptr;
}

std::filesystem::path dataFolder() {
    return KESTRAVA_OPENCV_DATA_DIR;
}

std::filesystem::path cascadeFile(Cascade cascade) {
    return dataFolder() / (cascade == Cascade::lbp ? "lbpcascades/lbpcascade_frontalface_improved.xml"
                                                   : "haarcascades/haarcascade_frontalface_default.xml");
}

bool cascadeLoads(const std::filesystem::path& file) {
    // OpenCV logs a missing file to the console; that is no error here.
    auto values = FileAccess::real().resourceValuesFollowingLinks(file.string());
    if (!values || !values->isRegularFile)
        return false;
    try {
        // A classifier of its own, so the test leaves those of the threads untouched.
        cv::CascadeClassifier classifier;
        return classifier.load(file.string()) && !classifier.empty();
    } catch (const cv::Exception&) {
        return false;
    }
}

std::optional<std::vector<FaceRect>> frontalFaces(std::span<const std::uint8_t> grey, int width, int height,
                                                  Cascade cascade, FaceSearch search) {
    // `grey` must hold exactly one byte per pixel, rows without padding. The sides are widened
    // before multiplying so that the product does not overflow int.
    if (width < 1 || height < 1 ||
        grey.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return std::nullopt;
    cv::CascadeClassifier* classifier = classifierForThisThread(cascade);
    if (!classifier)
        return std::nullopt;
    try {
        // Wraps the caller's bytes without copying. The cast is needed because the constructor
        // takes a non-const pointer; the equalized picture goes into a separate matrix.
        const cv::Mat picture(height, width, CV_8UC1, const_cast<std::uint8_t*>(grey.data()));
        cv::Mat equalized;
        cv::equalizeHist(picture, equalized);
        // Smallest face searched for: 6 % of the shorter side, but at least 20 pixels. 640 x 480
        // gives 28; 300 x 200 would give 12 and is raised to 20.
        const int minSide = std::max(20, std::min(width, height) * 6 / 100);
        std::vector<cv::Rect> found;
        classifier->detectMultiScale(equalized, found, search.scaleStep, search.minNeighbours, 0,
                                     cv::Size(minSide, minSide));
        std::vector<FaceRect> faces;
        for (const cv::Rect& r : found)
            faces.push_back({r.x, r.y, r.width, r.height});
        // An empty list means that the search ran and found no face; a search that could not run
        // gives nullopt.
        return faces;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

} // namespace kestrava::FaceDetection
