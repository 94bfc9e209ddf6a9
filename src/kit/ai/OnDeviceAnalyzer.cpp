// The real analyzer of the on-device classifier: one picture decoded by the
// image layer, three analyses over it.
#include "kit/ai/OnDevice.hpp"

#include <algorithm>
#include <string>

#include "kit/ai/OnDeviceParts.hpp"
#include "kit/analysis/Hashing.hpp"
#include "kit/platform/FaceDetection.hpp"
#include "kit/platform/ImageAccess.hpp"

namespace kestrava::OnDevice {
namespace detail {

Raster decodePreview(std::span<const std::uint8_t> jpeg) {
    if (jpeg.empty())
        throw IntelligenceError::invalidResponse("Die Vorschau ist leer.");
    // Only JPEG previews are analysed; other formats never reach the decoders.
    if (jpeg.size() < 3 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF)
        throw IntelligenceError::invalidResponse("Die Vorschau ist kein JPEG-Bild.");
    // The image layer's decoders keep a memory budget and pixel caps, so a
    // small file claiming a huge picture is refused instead of allocated.
    // A progressive file keeps every coefficient of its stored size while it
    // decodes, and the layer's budget is made for whole photos; a preview is
    // held to far less before any pixel is decoded.
    const std::optional<ImageProperties> stored = ImageAccess::jpegProperties(jpeg);
    if (!stored || !stored->pixelWidth || !stored->pixelHeight)
        throw IntelligenceError::invalidResponse("Die Vorschau ist kein lesbares JPEG-Bild.");
    if (*stored->pixelWidth > kMaxPreviewPixels / std::max<std::int64_t>(*stored->pixelHeight, 1))
        throw IntelligenceError::invalidResponse("Die Vorschau ist zu groß (" +
                                                 std::to_string(*stored->pixelWidth) + " × " +
                                                 std::to_string(*stored->pixelHeight) + " Pixel).");
    const std::optional<Picture> picture = ImageDecoder::jpegThumbnail(jpeg, kWorkingSize);
    if (!picture)
        throw IntelligenceError::invalidResponse("Die Vorschau ist kein lesbares JPEG-Bild.");
    // Previews are opaque: premultiplied RGBA is plain RGBA here.
    Raster rgb{picture->width, picture->height, 3, std::vector<std::uint8_t>(picture->rgba.size() / 4 * 3)};
    for (std::size_t from = 0, to = 0; from < picture->rgba.size(); from += 4, to += 3)
        std::copy_n(&picture->rgba[from], 3, &rgb.bytes[to]);
    return rgb;
}

void failAnalysis(const ImageFilters::Failure& failure) {
    throw IntelligenceError::invalidResponse("Die Bildanalyse ist fehlgeschlagen: " + failure.text);
}

} // namespace detail

namespace {

class ImageAnalyzer final : public ImageAnalyzing {
  public:
    Observations analyze(std::span<const std::uint8_t> jpeg) const override {
        return analyzeDecoded(detail::decodePreview(jpeg));
    }

  private:
    static Observations analyzeDecoded(const Raster& rgb) {
        const Raster grey = detail::filtered(ImageFilters::grey(rgb));
        Observations result;
        const std::vector<FaceRect> faces = detail::detectFaces(grey);
        result.faceCount = static_cast<int>(faces.size());
        result.textRegions = detail::recognizeText(grey);
        result.labels = detail::sceneLabels(rgb, faces);
        return result;
    }
};

} // namespace

DataLocations installedDataLocations() {
    // The cascade the engine's face detector loads.
    return {FaceDetection::cascadeFile(FaceDetection::Cascade::lbp), detail::installedTessdata()};
}

std::vector<std::string> missingData(const DataLocations& locations) {
    std::vector<std::string> missing;
    if (!detail::faceCascadeLoads(locations.faceCascade))
        missing.push_back("die Daten der Gesichtserkennung (" + locations.faceCascade.string() + ")");
    for (const char* language : {"deu", "eng"}) {
        if (!detail::textDataLoads(locations.tessdata, language))
            missing.push_back(std::string("die Tesseract-Sprachdaten ") + language + " (" +
                              (locations.tessdata / (std::string(language) + ".traineddata")).string() + ")");
    }
    return missing;
}

std::shared_ptr<const ImageAnalyzing> makeImageAnalyzer() {
    return std::make_shared<const ImageAnalyzer>();
}

} // namespace kestrava::OnDevice
