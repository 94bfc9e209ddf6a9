// The on-device provider: turns the observations of one analysis pass into a
// category, a confidence and tags.
#include "kit/ai/OnDevice.hpp"

#include <algorithm>

#include "kit/base/Text.hpp"

namespace kestrava {
namespace OnDevice {
namespace {

constexpr double kFaceOverrideConfidence = 0.6;
const char* const kDisplayName = "Lokale Bildanalyse";

std::vector<CategoryTaxonomy::Label> takenLabels(const std::vector<CategoryTaxonomy::Label>& all) {
    std::vector<CategoryTaxonomy::Label> labels;
    for (const CategoryTaxonomy::Label& label : all) {
        if (labels.size() == kMaxLabels)
            break;
        // Both sides 32-bit: 0.05f itself must not pass the cut.
        if (label.confidence > kMinLabelConfidence)
            labels.push_back(label);
    }
    return labels;
}

// Characters of the regions joined by one blank each.
std::int64_t textLength(const std::vector<std::string>& regions) {
    std::string joined;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (i > 0)
            joined += ' ';
        joined += regions[i];
    }
    return static_cast<std::int64_t>(Text::graphemeCount(joined));
}

} // namespace

AIClassification classification(const Observations& observations, const ImageAIContext& context,
                                const std::string& providerName) {
    const std::vector<CategoryTaxonomy::Label> labels = takenLabels(observations.labels);
    CategoryTaxonomy::Result result = CategoryTaxonomy::category(
        labels, context.hasCameraMetadata, context.aspectRatio(), textLength(observations.textRegions));

    if (observations.faceCount > 0 &&
        (result.category == ImageCategory::other || result.category == ImageCategory::documents)) {
        result.category = ImageCategory::people;
        result.confidence = std::max(result.confidence, kFaceOverrideConfidence);
    }

    std::vector<std::string> tags;
    for (std::size_t i = 0; i < labels.size() && i < kMaxTags; ++i)
        tags.push_back(labels[i].identifier);
    return AIClassification{result.category, result.confidence, std::move(tags), providerName};
}

} // namespace OnDevice

OnDeviceProvider::OnDeviceProvider(std::shared_ptr<const OnDevice::ImageAnalyzing> analyzer,
                                   OnDevice::DataLocations data)
    : m_analyzer(analyzer ? std::move(analyzer) : OnDevice::makeImageAnalyzer()), m_data(std::move(data)) {}

std::string OnDeviceProvider::displayName() const {
    return OnDevice::kDisplayName;
}

bool OnDeviceProvider::isLocal() const {
    return true;
}

AIClassification OnDeviceProvider::classify(std::span<const std::uint8_t> jpegData,
                                            const ImageAIContext& context, std::stop_token) const {
    // The analysis is short and runs to its end once started, like one
    // wave of the scan; cancellation is checked by the caller between images.
    return OnDevice::classification(m_analyzer->analyze(jpegData), context, displayName());
}

std::string OnDeviceProvider::testConnection(std::stop_token) const {
    // Without its data every analysis would fail; saying "available" then
    // would send the user into a scan that categorises nothing.
    const std::vector<std::string> missing = OnDevice::missingData(m_data);
    if (missing.empty())
        return "Lokale Bildanalyse ist verfügbar (offline).";
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0)
            list += i + 1 == missing.size() ? " und " : ", ";
        list += missing[i];
    }
    // The error writes "Modell nicht verfügbar: " before this; the line goes
    // on as one sentence.
    throw IntelligenceError::missingModel("der lokalen Bildanalyse fehlen " + list + ".");
}

std::shared_ptr<IntelligenceProviding> makeOnDeviceProvider() {
    return std::make_shared<OnDeviceProvider>();
}

} // namespace kestrava
