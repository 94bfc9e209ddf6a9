// The real analyzer of the on-device classifier: one picture decoded by the
// image layer, three analyses over it.
#include "kit/ai/OnDevice.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "kit/ai/OnDeviceParts.hpp"
#include "kit/platform/ImageAccess.hpp"

namespace kestrava::OnDevice {
namespace detail {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

cv::Mat decodePreview(std::span<const std::uint8_t> jpeg) {
    if (jpeg.empty())
        throw AnalysisError("Die Vorschau ist leer.");
    // Only JPEG previews are analysed; other formats never reach the decoders.
    if (jpeg.size() < 3 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF)
        throw AnalysisError("Die Vorschau ist kein JPEG-Bild.");
    // The image layer's decoders keep a memory budget and pixel caps, so a
    // small file claiming a huge picture is refused instead of allocated.
    // They read files; an anonymous in-memory file stands in for one.
    const Descriptor file(::memfd_create("kestrava-preview", MFD_CLOEXEC));
    if (file.get() < 0 || !writeAll(file.get(), jpeg))
        throw AnalysisError("Die Vorschau konnte nicht zwischengespeichert werden.");
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());
    // A progressive file keeps every coefficient of its stored size while it
    // decodes, and the layer's budget is made for whole photos; a preview is
    // held to far less before any pixel is decoded.
    const std::optional<ImageProperties> stored = ImageAccess::properties(path);
    if (!stored || !stored->pixelWidth || !stored->pixelHeight)
        throw AnalysisError("Die Vorschau ist kein lesbares JPEG-Bild.");
    if (*stored->pixelWidth > kMaxPreviewPixels / std::max<std::int64_t>(*stored->pixelHeight, 1))
        throw AnalysisError("Die Vorschau ist zu groß (" + std::to_string(*stored->pixelWidth) + " × " +
                            std::to_string(*stored->pixelHeight) + " Pixel).");
    const std::optional<Picture> picture = ImageAccess::thumbnail(path, kWorkingSize);
    if (!picture)
        throw AnalysisError("Die Vorschau ist kein lesbares JPEG-Bild.");
    // Previews are opaque: premultiplied RGBA is plain RGBA here.
    const cv::Mat rgba(picture->height, picture->width, CV_8UC4, const_cast<std::uint8_t*>(picture->rgba.data()));
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

} // namespace detail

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

DataLocations installedDataLocations() {
    // The cascade the engine's face detector loads.
    return {KESTRAVA_OPENCV_DATA_DIR "/lbpcascades/lbpcascade_frontalface_improved.xml", KESTRAVA_TESSDATA_DIR};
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

std::shared_ptr<const ImageAnalyzing> makeImageAnalyzer() { return std::make_shared<const ImageAnalyzer>(); }

} // namespace kestrava::OnDevice
