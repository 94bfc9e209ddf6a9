#include "kit/records/ImageTypes.hpp"

#include "kit/base/RawValues.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

namespace kestrava {
namespace {

struct FormatRow {
    std::string_view raw, title;
    double priority, bytesPerPixel;
};
constexpr FormatRow kFormats[] = {
    {"raw", "RAW", 20, 2.0},   {"tiff", "TIFF", 17, 1.5}, {"png", "PNG", 16, 1.0},
    {"heic", "HEIC", 12, 0.10}, {"webp", "WEBP", 10, 0.12}, {"jpeg", "JPG", 8, 0.22},
};

struct CategoryRow {
    std::string_view raw, title, symbol;
};
constexpr CategoryRow kCategories[] = {
    {"people", "Personen", "person.2"},        {"landscape", "Landschaft", "mountain.2"},
    {"documents", "Dokumente", "doc.text"},    {"screenshots", "Screenshots", "rectangle.dashed"},
    {"animals", "Tiere", "pawprint"},          {"food", "Essen", "fork.knife"},
    {"architecture", "Architektur", "building.2"}, {"vehicles", "Fahrzeuge", "car"},
    {"other", "Sonstiges", "square.grid.2x2"},
};

} // namespace

std::string_view ImageFormat::rawValue() const { return kFormats[value].raw; }
std::string_view ImageFormat::title() const { return kFormats[value].title; }
double ImageFormat::priority() const { return kFormats[value].priority; }
double ImageFormat::typicalBytesPerPixel() const { return kFormats[value].bytesPerPixel; }

const std::array<ImageFormat, 6>& ImageFormat::allCases() {
    static const std::array<ImageFormat, 6> all = {raw, tiff, png, heic, webp, jpeg};
    return all;
}

std::optional<ImageFormat> ImageFormat::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

std::optional<ImageFormat> ImageFormat::fromFileExtension(std::string_view extension) {
    const std::string ext = Text::lower(extension);
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif")
        return jpeg;
    if (ext == "png")
        return png;
    if (ext == "heic" || ext == "heif" || ext == "hif")
        return heic;
    if (ext == "webp")
        return webp;
    if (ext == "tif" || ext == "tiff")
        return tiff;
    if (rawExtensions().count(ext))
        return raw;
    return std::nullopt;
}

std::optional<ImageFormat> ImageFormat::fromUTI(std::string_view uti) {
    if (uti == "public.jpeg")
        return jpeg;
    if (uti == "public.png")
        return png;
    if (uti == "public.heic" || uti == "public.heif")
        return heic;
    if (uti == "org.webmproject.webp")
        return webp;
    if (uti == "public.tiff")
        return tiff;
    if (uti.find("raw-image") != std::string_view::npos)
        return raw;
    return std::nullopt;
}

const std::unordered_set<std::string>& ImageFormat::rawExtensions() {
    static const std::unordered_set<std::string> set = {
        "cr2", "cr3", "crw", "nef", "nrw", "nefx", "arw", "sr2", "srf", "axr", "dng", "raf", "orf", "rw2",
        "pef", "srw", "3fr", "fff", "mos", "iiq", "mef", "x3f", "rwl", "dcr", "kdc", "erf", "mrw"};
    return set;
}

const std::unordered_set<std::string>& ImageFormat::sidecarExtensions() {
    static const std::unordered_set<std::string> set = {"xmp", "aae", "dop", "pp3"};
    return set;
}

namespace SupportedFiles {

bool isSidecar(std::string_view path) {
    return ImageFormat::sidecarExtensions().count(Text::lower(Paths::extension(path))) > 0;
}

bool isImage(std::string_view path, ImageFormatSet enabled) {
    auto f = format(path);
    return f && enabled.contains(*f);
}

std::optional<ImageFormat> format(std::string_view path) {
    return ImageFormat::fromFileExtension(Paths::extension(path));
}

std::string sidecarBaseName(std::string_view path) { return Text::lower(Paths::stem(path)); }

} // namespace SupportedFiles

std::string_view ImageCategory::rawValue() const { return kCategories[value].raw; }
std::string_view ImageCategory::title() const { return kCategories[value].title; }
std::string_view ImageCategory::symbol() const { return kCategories[value].symbol; }

const std::array<ImageCategory, 9>& ImageCategory::allCases() {
    static const std::array<ImageCategory, 9> all = {people, landscape, documents, screenshots, animals,
                                                     food,   architecture, vehicles, other};
    return all;
}

std::optional<ImageCategory> ImageCategory::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

} // namespace kestrava
