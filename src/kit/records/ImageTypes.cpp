// The fixed tables of the image formats and AI categories, and the file-type tests by extension.
#include "kit/records/ImageTypes.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/RawValues.hpp"
#include "kit/base/Text.hpp"

#include <algorithm>
#include <span>

namespace kestrava {
namespace {

// Extensions are lower case, without the dot.
constexpr std::string_view kRawExtensions[] = {
    "cr2", "cr3", "crw", "nef", "nrw", "nefx", "arw", "sr2", "srf", "axr", "dng", "raf", "orf", "rw2",
    "pef", "srw", "3fr", "fff", "mos", "iiq",  "mef", "x3f", "rwl", "dcr", "kdc", "erf", "mrw"};
// Extensions are compared with exactly these spellings, and fromFileExtension lower-cases its
// input first, so an upper-case entry in one of these lists would never match.
constexpr std::string_view kTiffExtensions[] = {"tif", "tiff"};
constexpr std::string_view kPngExtensions[] = {"png"};
constexpr std::string_view kHeicExtensions[] = {"heic", "heif", "hif"};
constexpr std::string_view kWebpExtensions[] = {"webp"};
constexpr std::string_view kJpegExtensions[] = {"jpg", "jpeg", "jpe", "jfif"};

constexpr std::string_view kTiffTypes[] = {"public.tiff"};
constexpr std::string_view kPngTypes[] = {"public.png"};
constexpr std::string_view kHeicTypes[] = {"public.heic", "public.heif"};
constexpr std::string_view kWebpTypes[] = {"org.webmproject.webp"};
constexpr std::string_view kJpegTypes[] = {"public.jpeg"};

// Each row ties one format to its names, its numbers and its two lookup lists. The spans own
// nothing; they point at the constant arrays above, which live as long as the program.
struct FormatRow {
    std::string_view raw, title;
    double priority, bytesPerPixel;
    std::span<const std::string_view> extensions;
    std::span<const std::string_view> typeIdentifiers; ///< RAW types are known by "raw-image" instead
};
// The rows must stand in the order of ImageFormat::Value, because the accessors use the enum value
// as the row index and formatListing turns a row index back into an enum value. Were the PNG and
// HEIC rows swapped, png (2) would report the title "HEIC". A seventh row also needs a new enum
// value, larger arrays in allCases and a wider mask than 0x3F in ImageFormatSet::all.
constexpr FormatRow kFormats[] = {
    {"raw", "RAW", 20, 2.0, kRawExtensions, {}},
    {"tiff", "TIFF", 17, 1.5, kTiffExtensions, kTiffTypes},
    {"png", "PNG", 16, 1.0, kPngExtensions, kPngTypes},
    {"heic", "HEIC", 12, 0.10, kHeicExtensions, kHeicTypes},
    {"webp", "WEBP", 10, 0.12, kWebpExtensions, kWebpTypes},
    {"jpeg", "JPG", 8, 0.22, kJpegExtensions, kJpegTypes},
};

// The format whose row lists `text` in `column`.
std::optional<ImageFormat> formatListing(std::string_view text,
                                         std::span<const std::string_view> FormatRow::*column) {
    // Rows are searched from the top, so text listed under two formats would go to the earlier
    // row.
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
        const auto& listed = kFormats[i].*column;
        if (std::find(listed.begin(), listed.end(), text) != listed.end())
            return ImageFormat(static_cast<ImageFormat::Value>(i));
    }
    return std::nullopt;
}

struct CategoryRow {
    std::string_view raw, title, symbol;
};
// Row order must match ImageCategory::Value, as the accessors index by it. The raw names and
// titles also decide which answers AIParsing::category accepts, so renaming one changes the
// parsing as well as the display.
constexpr CategoryRow kCategories[] = {
    {"people", "Personen", "person.2"},
    {"landscape", "Landschaft", "mountain.2"},
    {"documents", "Dokumente", "doc.text"},
    {"screenshots", "Screenshots", "rectangle.dashed"},
    {"animals", "Tiere", "pawprint"},
    {"food", "Essen", "fork.knife"},
    {"architecture", "Architektur", "building.2"},
    {"vehicles", "Fahrzeuge", "car"},
    {"other", "Sonstiges", "square.grid.2x2"},
};

} // namespace

std::string_view ImageFormat::rawValue() const {
    // The index is not checked; value has to be one of the six enumerators, 0 to 5.
    return kFormats[value].raw;
}
std::string_view ImageFormat::title() const {
    return kFormats[value].title;
}
double ImageFormat::priority() const {
    return kFormats[value].priority;
}
double ImageFormat::typicalBytesPerPixel() const {
    return kFormats[value].bytesPerPixel;
}

const std::array<ImageFormat, 6>& ImageFormat::allCases() {
    static constexpr std::array<ImageFormat, 6> all = casesOf<ImageFormat>(kFormats);
    return all;
}

std::optional<ImageFormat> ImageFormat::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

std::optional<ImageFormat> ImageFormat::fromFileExtension(std::string_view extension) {
    // "JPG" becomes "jpg", is found in row 5 and gives jpeg. Empty text equals no entry and gives
    // nothing.
    return formatListing(Text::lower(extension), &FormatRow::extensions);
}

std::optional<ImageFormat> ImageFormat::fromUTI(std::string_view uti) {
    // Listed identifiers are matched whole and case-sensitively. The RAW row lists none, so RAW
    // can only come from the substring test below, which accepts "raw-image" at any position.
    if (auto listed = formatListing(uti, &FormatRow::typeIdentifiers))
        return listed;
    if (uti.find("raw-image") != std::string_view::npos)
        return raw;
    return std::nullopt;
}

const std::unordered_set<std::string>& ImageFormat::rawExtensions() {
    // Filled on the first call from the RAW row, so an extension added to the table shows up here
    // too. Initialisation of a local static is thread-safe, and later calls return the same set.
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> extensions;
        for (std::string_view extension : kFormats[raw].extensions)
            extensions.emplace(extension);
        return extensions;
    }();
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
    // An unknown extension leaves f empty, and the test of f must come first so that an empty
    // optional is not dereferenced. A known format that is not enabled gives false as well.
    return f && enabled.contains(*f);
}

std::optional<ImageFormat> format(std::string_view path) {
    return ImageFormat::fromFileExtension(Paths::extension(path));
}

std::string sidecarBaseName(std::string_view path) {
    // Lower-casing lets an image and its sidecar meet under one key: IMG_7.CR2 and img_7.xmp both
    // give img_7.
    return Text::lower(Paths::stem(path));
}

} // namespace SupportedFiles

std::string_view ImageCategory::rawValue() const {
    return kCategories[value].raw;
}
std::string_view ImageCategory::title() const {
    return kCategories[value].title;
}
std::string_view ImageCategory::symbol() const {
    return kCategories[value].symbol;
}

const std::array<ImageCategory, 9>& ImageCategory::allCases() {
    static constexpr std::array<ImageCategory, 9> all = casesOf<ImageCategory>(kCategories);
    return all;
}

std::optional<ImageCategory> ImageCategory::fromRawValue(std::string_view raw) {
    // The match is case-sensitive, so a caller with free text has to lower-case it first, as
    // AIParsing::category does.
    return caseNamed(allCases(), raw);
}

} // namespace kestrava
