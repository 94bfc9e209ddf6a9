// The real analyzer of the on-device classifier: one decoded picture, three
// analyses over it.
#include "kit/ai/OnDevice.hpp"

#include <opencv2/imgproc.hpp>

#include "kit/ai/OnDeviceParts.hpp"

namespace kestrava::OnDevice {
namespace {

class ImageAnalyzer final : public ImageAnalyzing {
public:
    Observations analyze(std::span<const std::uint8_t> jpeg) const override {
        try {
            return analyzeDecoded(detail::decodePreview(jpeg));
        } catch (const cv::Exception& e) {
            throw AnalysisError("Die Bildanalyse ist fehlgeschlagen: " + e.err);
        }
    }

private:
    static Observations analyzeDecoded(const cv::Mat& rgb) {
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        Observations result;
        const std::vector<cv::Rect> faces = detail::detectFaces(grey);
        result.faceCount = static_cast<int>(faces.size());
        result.textRegions = detail::recognizeText(grey);
        result.labels = detail::sceneLabels(rgb, faces);
        return result;
    }
};

} // namespace

std::shared_ptr<const ImageAnalyzing> makeImageAnalyzer() { return std::make_shared<const ImageAnalyzer>(); }

} // namespace kestrava::OnDevice
