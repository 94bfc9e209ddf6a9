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

struct ImageFormat {
    enum Value : std::uint8_t { raw, tiff, png, heic, webp, jpeg };
    Value value = jpeg;

    constexpr ImageFormat() = default;
    constexpr ImageFormat(Value v) : value(v) {}
    friend constexpr bool operator==(ImageFormat a, ImageFormat b) { return a.value == b.value; }
    friend constexpr auto operator<=>(ImageFormat a, ImageFormat b) { return a.value <=> b.value; }

    std::string_view rawValue() const;
    std::string_view title() const;
    double priority() const;
    double typicalBytesPerPixel() const;
    bool isRaw() const { return value == raw; }

    static const std::array<ImageFormat, 6>& allCases();
    static std::optional<ImageFormat> fromRawValue(std::string_view raw);
    // Any letter case; the empty text names no format.
    static std::optional<ImageFormat> fromFileExtension(std::string_view extension);
    static std::optional<ImageFormat> fromUTI(std::string_view uti);

    // Lower-case extensions without a dot, built once and shared read-only.
    static const std::unordered_set<std::string>& rawExtensions();
    static const std::unordered_set<std::string>& sidecarExtensions();
};

// A set of formats, small enough for a bit mask.
class ImageFormatSet {
  public:
    ImageFormatSet() = default;
    ImageFormatSet(std::initializer_list<ImageFormat> formats) {
        for (ImageFormat f : formats)
            insert(f);
    }
    static ImageFormatSet all() { return ImageFormatSet(0x3F); }
    void insert(ImageFormat f) { m_bits |= bit(f); }
    void erase(ImageFormat f) { m_bits &= static_cast<std::uint8_t>(~bit(f)); }
    bool contains(ImageFormat f) const { return (m_bits & bit(f)) != 0; }
    bool empty() const { return m_bits == 0; }
    friend bool operator==(ImageFormatSet, ImageFormatSet) = default;

  private:
    explicit ImageFormatSet(std::uint8_t bits) : m_bits(bits) {}
    static std::uint8_t bit(ImageFormat f) { return static_cast<std::uint8_t>(1u << f.value); }
    std::uint8_t m_bits = 0;
};

// File-type tests on a path, by its extension.
namespace SupportedFiles {
bool isSidecar(std::string_view path);
bool isImage(std::string_view path, ImageFormatSet enabled);
std::optional<ImageFormat> format(std::string_view path);
// File name without its last extension, lower-cased: IMG_0001.CR2 -> img_0001.
std::string sidecarBaseName(std::string_view path);
} // namespace SupportedFiles

struct ImageCategory {
    enum Value : std::uint8_t {
        people,
        landscape,
        documents,
        screenshots,
        animals,
        food,
        architecture,
        vehicles,
        other
    };
    Value value = other;

    constexpr ImageCategory() = default;
    constexpr ImageCategory(Value v) : value(v) {}
    friend constexpr bool operator==(ImageCategory a, ImageCategory b) { return a.value == b.value; }
    friend constexpr auto operator<=>(ImageCategory a, ImageCategory b) { return a.value <=> b.value; }

    std::string_view rawValue() const;
    std::string_view title() const;
    std::string_view symbol() const;
    int sortIndex() const { return static_cast<int>(value); }

    static const std::array<ImageCategory, 9>& allCases();
    // Exact, case-sensitive match of the case name.
    static std::optional<ImageCategory> fromRawValue(std::string_view raw);
};

} // namespace kestrava
