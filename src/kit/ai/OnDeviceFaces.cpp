// Face detection for the on-device analysis: OpenCV's frontal-face cascade.
#include "kit/ai/OnDeviceParts.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "kit/ai/OnDevice.hpp"

namespace kestrava::OnDevice::detail {
namespace {

// The improved LBP cascade is fast and has fewer false hits than the classic one.
constexpr const char* kCascades[] = {
    KESTRAVA_OPENCV_DATA_DIR "/lbpcascades/lbpcascade_frontalface_improved.xml",
    KESTRAVA_OPENCV_DATA_DIR "/haarcascades/haarcascade_frontalface_default.xml",
};

std::unique_ptr<cv::CascadeClassifier> loadCascade() {
    for (const char* path : kCascades) {
        if (!std::filesystem::exists(path))
            continue;
        auto cascade = std::make_unique<cv::CascadeClassifier>();
        try {
            if (cascade->load(path))
                return cascade;
        } catch (const cv::Exception&) {
        }
    }
    return nullptr;
}

// A cascade object keeps scratch state while detecting, so each thread has its own.
cv::CascadeClassifier& cascadeForThisThread() {
    static std::once_flag once;
    // The scan runs its own workers; OpenCV's pool would only oversubscribe them.
    std::call_once(once, [] { cv::setNumThreads(0); });
    thread_local std::unique_ptr<cv::CascadeClassifier> cascade = loadCascade();
    if (!cascade)
        throw AnalysisError("Die Gesichtserkennung ist nicht verfügbar (OpenCV-Daten fehlen in " KESTRAVA_OPENCV_DATA_DIR
                            ").");
    return *cascade;
}

} // namespace

std::vector<cv::Rect> detectFaces(const cv::Mat& grey) {
    cv::CascadeClassifier& cascade = cascadeForThisThread();
    cv::Mat equalized;
    cv::equalizeHist(grey, equalized);
    const int shorter = std::min(grey.cols, grey.rows);
    const int minSide = std::max(20, shorter * 6 / 100);
    std::vector<cv::Rect> faces;
    try {
        cascade.detectMultiScale(equalized, faces, 1.1, 5, 0, cv::Size(minSide, minSide));
    } catch (const cv::Exception& e) {
        throw AnalysisError(std::string("Die Gesichtserkennung ist fehlgeschlagen: ") + e.err);
    }
    return faces;
}

} // namespace kestrava::OnDevice::detail
