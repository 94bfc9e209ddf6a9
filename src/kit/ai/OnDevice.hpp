#pragma once
// The on-device classifier: analyses a JPEG preview without network, server or
// key (scene labels from our own colour-and-layout labeller, text from
// Tesseract, faces from OpenCV) and turns the findings into a category, a
// confidence and up to five tags through CategoryTaxonomy.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kit/records/CategoryTaxonomy.hpp"
#include "kit/records/Intelligence.hpp"

namespace kestrava {

namespace OnDevice {

/// What one analysis pass finds in a picture, in the order the analyzer gives it.
struct Observations {
    std::vector<CategoryTaxonomy::Label> labels; ///< scene labels, best first, unfiltered
    std::vector<std::string> textRegions;        ///< best reading of each text region
    int faceCount = 0;
};

/// The three analyses behind one call, so the provider can be tested with
/// injected observations.
class ImageAnalyzing {
  public:
    virtual ~ImageAnalyzing() = default;
    /// Decodes the JPEG bytes and runs labels, text and faces over the same
    /// picture. Throws `IntelligenceError::invalidResponse` with one German
    /// line when the bytes are no readable JPEG or an analysis cannot run.
    virtual Observations analyze(std::span<const std::uint8_t> jpeg) const = 0;
};

/// The real analyzer (labeller, Tesseract deu+eng, OpenCV face cascade).
/// Safe to share between threads: engines are kept per thread.
std::shared_ptr<const ImageAnalyzing> makeImageAnalyzer();

/// Where the analyses find the data they load.
struct DataLocations {
    std::filesystem::path faceCascade; ///< the face detector's cascade file
    std::filesystem::path tessdata;    ///< folder of Tesseract's language data (deu and eng)
};

/// The installed data the real analyzer loads.
DataLocations installedDataLocations();

/// One German phrase per piece of data that is missing or cannot be loaded at
/// `locations`, each naming the file; empty when everything loads.
std::vector<std::string> missingData(const DataLocations& locations);

/// Most labels the classifier takes.
inline constexpr std::size_t kMaxLabels = 12;
/// The least confidence a label needs (strictly above, compared in 32-bit float).
inline constexpr float kMinLabelConfidence = 0.05f;
/// Most labels that become tags.
inline constexpr std::size_t kMaxTags = 5;

/// Steps after the analysis: label cut, text length, taxonomy, face override
/// and tags. Pure; exposed for the tests.
AIClassification classification(const Observations& observations, const ImageAIContext& context,
                                const std::string& providerName);

} // namespace OnDevice

/// The on-device provider (saved as `appleVision`). Immutable, usable from
/// several threads at once.
class OnDeviceProvider final : public IntelligenceProviding {
  public:
    /// With no analyzer given, the real one is used. `data` is what the
    /// connection test checks.
    explicit OnDeviceProvider(std::shared_ptr<const OnDevice::ImageAnalyzing> analyzer = nullptr,
                              OnDevice::DataLocations data = OnDevice::installedDataLocations());

    std::string displayName() const override;
    bool isLocal() const override;
    /// Fails with IntelligenceError invalidResponse when the preview cannot be
    /// decoded or analysed; otherwise always answers.
    AIClassification classify(std::span<const std::uint8_t> jpegData, const ImageAIContext& context,
                              std::stop_token stop) const override;
    /// Loads the face cascade and the language data once to see that they
    /// are there; fails with IntelligenceError missingModel naming what is not.
    std::string testConnection(std::stop_token stop) const override;

  private:
    std::shared_ptr<const OnDevice::ImageAnalyzing> m_analyzer;
    OnDevice::DataLocations m_data;
};

/// The provider the factory builds for `appleVision`.
std::shared_ptr<IntelligenceProviding> makeOnDeviceProvider();

} // namespace kestrava
