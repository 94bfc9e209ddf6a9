#pragma once
// The pieces of the on-device analysis: preview decoding, the scene labeller,
// text recognition and face detection. Internal to the AI layer (and its
// benchmark); callers use OnDevice.hpp.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kit/base/FaceRect.hpp"
#include "kit/platform/ImageFilters.hpp"
#include "kit/records/CategoryTaxonomy.hpp"

namespace kestrava::OnDevice::detail {

/// Longest side the analyses work on; previews are made at most this large.
inline constexpr int kWorkingSize = 640;

/// Largest stored picture, in pixels, a preview may claim: far beyond any
/// preview, far below what a progressive JPEG of that size costs the image
/// layer's budget.
inline constexpr std::int64_t kMaxPreviewPixels = std::int64_t{4096} * 4096;

/// Decodes JPEG bytes in memory through the image layer into an 8-bit RGB
/// raster whose longer side is at most kWorkingSize. Throws IntelligenceError
/// (invalidResponse) for bytes that are no readable JPEG, claim more than
/// kMaxPreviewPixels or pass the image layer's limits.
Raster decodePreview(std::span<const std::uint8_t> jpeg);

/// True when the cascade file loads as a face detector's classifier.
bool faceCascadeLoads(const std::filesystem::path& cascade);

/// True when Tesseract starts with `language` from the `tessdata` folder.
bool textDataLoads(const std::filesystem::path& tessdata, const std::string& language);

/// The folder of Tesseract's installed language data.
std::filesystem::path installedTessdata();

/// Frontal faces in an 8-bit grey raster, through the engine's face detector.
/// Throws IntelligenceError (invalidResponse) when the cascade cannot be
/// loaded or detection fails.
std::vector<FaceRect> detectFaces(const Raster& grey);

/// The text lines Tesseract reads with enough confidence, each trimmed and
/// non-empty, top to bottom. Throws IntelligenceError (invalidResponse) when Tesseract cannot start.
std::vector<std::string> recognizeText(const Raster& grey);

/// Throws IntelligenceError (invalidResponse) "Die Bildanalyse ist
/// fehlgeschlagen: " and the filter's text.
[[noreturn]] void failAnalysis(const ImageFilters::Failure& failure);

/// A filter's output; a filter that could not run fails the analysis.
template <class T> T filtered(ImageFilters::Filtered<T> result) {
    if (!result)
        failAnalysis(result.status());
    return std::move(*result);
}

/// Scene labels from colour and layout statistics, highest confidence first.
/// A flat picture has none. Throws IntelligenceError (invalidResponse) when a
/// filter cannot run on `rgb`.
std::vector<CategoryTaxonomy::Label> sceneLabels(const Raster& rgb, const std::vector<FaceRect>& faces);

} // namespace kestrava::OnDevice::detail
