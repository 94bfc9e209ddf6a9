#pragma once
// The six image formats, the sidecar extensions, the file-type tests and the
// nine AI categories.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kestrava {

/// One of the six image formats the scan reads, with its fixed table row.
struct ImageFormat {
    /// The formats, in the order of their table rows.
    enum Value : std::uint8_t {
        raw,  ///< camera RAW files of any maker
        tiff, ///< TIFF
        png,  ///< PNG
        heic, ///< HEIC and HEIF
        webp, ///< WebP
        jpeg, ///< JPEG
    };
    Value value = jpeg; ///< the format

    /// JPEG.
    constexpr ImageFormat() = default;
    /// The format `v`.
    constexpr ImageFormat(Value v) : value(v) {}
    /// Same format.
    friend constexpr bool operator==(ImageFormat a, ImageFormat b) { return a.value == b.value; }
    /// Ordered as the table rows.
    friend constexpr auto operator<=>(ImageFormat a, ImageFormat b) { return a.value <=> b.value; }

    /// The stored name ("raw", "tiff", "png", "heic", "webp", "jpeg").
    std::string_view rawValue() const;
    /// The name shown ("RAW", "TIFF", "PNG", "HEIC", "WEBP", "JPG").
    std::string_view title() const;
    /// Rank of the format in the quality score (RAW 20 down to JPEG 8).
    double priority() const;
    /// Bytes per pixel a file of good quality has in this format.
    double typicalBytesPerPixel() const;
    /// Whether this is RAW.
    bool isRaw() const { return value == raw; }

    /// All six formats in table order.
    static const std::array<ImageFormat, 6>& allCases();
    /// The format of a stored name; absent for any other text.
    static std::optional<ImageFormat> fromRawValue(std::string_view raw);
    /// The format of an extension without its dot, in any letter case; the
    /// empty text and unknown extensions name no format.
    static std::optional<ImageFormat> fromFileExtension(std::string_view extension);
    /// The format of a type identifier ("public.jpeg"; any "raw-image" type is
    /// RAW); absent for any other.
    static std::optional<ImageFormat> fromUTI(std::string_view uti);

    /// The RAW extensions, lower case without a dot, built once and shared read-only.
    static const std::unordered_set<std::string>& rawExtensions();
    /// The sidecar extensions, lower case without a dot, built once and shared read-only.
    static const std::unordered_set<std::string>& sidecarExtensions();
};

/// A set of formats, small enough for a bit mask.
class ImageFormatSet {
  public:
    /// The empty set.
    ImageFormatSet() = default;
    /// The set of the formats listed.
    ImageFormatSet(std::initializer_list<ImageFormat> formats) {
        for (ImageFormat f : formats)
            insert(f);
    }
    /// All six formats.
    static ImageFormatSet all() { return ImageFormatSet(0x3F); }
    /// Adds a format; one already in the set stays.
    void insert(ImageFormat f) { m_bits |= bit(f); }
    /// Removes a format; one not in the set is no error.
    void erase(ImageFormat f) { m_bits &= static_cast<std::uint8_t>(~bit(f)); }
    /// Whether the format is in the set.
    bool contains(ImageFormat f) const { return (m_bits & bit(f)) != 0; }
    /// Whether no format is in the set.
    bool empty() const { return m_bits == 0; }
    /// Same formats.
    friend bool operator==(ImageFormatSet, ImageFormatSet) = default;

  private:
    explicit ImageFormatSet(std::uint8_t bits) : m_bits(bits) {}
    static std::uint8_t bit(ImageFormat f) { return static_cast<std::uint8_t>(1u << f.value); }
    std::uint8_t m_bits = 0;
};

// File-type tests on a path, by its extension.
namespace SupportedFiles {
/// Whether the path's extension, in any letter case, is a sidecar's.
bool isSidecar(std::string_view path);
/// Whether the path's extension names a format in `enabled`.
bool isImage(std::string_view path, ImageFormatSet enabled);
/// The format the path's extension names; absent for any other extension.
std::optional<ImageFormat> format(std::string_view path);
/// File name without its last extension, lower-cased: IMG_0001.CR2 -> img_0001.
std::string sidecarBaseName(std::string_view path);
} // namespace SupportedFiles

/// One of the nine categories an AI provider sorts a picture into.
struct ImageCategory {
    /// The categories, in the order they are listed.
    enum Value : std::uint8_t {
        people,       ///< "Personen"
        landscape,    ///< "Landschaft"
        documents,    ///< "Dokumente"
        screenshots,  ///< "Screenshots"
        animals,      ///< "Tiere"
        food,         ///< "Essen"
        architecture, ///< "Architektur"
        vehicles,     ///< "Fahrzeuge"
        other         ///< "Sonstiges"
    };
    Value value = other; ///< the category

    /// Other.
    constexpr ImageCategory() = default;
    /// The category `v`.
    constexpr ImageCategory(Value v) : value(v) {}
    /// Same category.
    friend constexpr bool operator==(ImageCategory a, ImageCategory b) { return a.value == b.value; }
    /// Ordered as listed.
    friend constexpr auto operator<=>(ImageCategory a, ImageCategory b) { return a.value <=> b.value; }

    /// The stored name, the case name ("people" … "other").
    std::string_view rawValue() const;
    /// The German name shown ("Personen" … "Sonstiges").
    std::string_view title() const;
    /// The name of the category's symbol.
    std::string_view symbol() const;
    /// Position in the list, 0 to 8.
    int sortIndex() const { return static_cast<int>(value); }

    /// All nine categories in list order.
    static const std::array<ImageCategory, 9>& allCases();
    /// Exact, case-sensitive match of the case name; absent for any other text.
    static std::optional<ImageCategory> fromRawValue(std::string_view raw);
};

} // namespace kestrava
