#pragma once
// The folder-pattern setting and its expansion into a relative folder path
// for one image ("{year}/{category}" -> "2024/Personen").
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kit/records/ImageTypes.hpp"

namespace kestrava {

struct ImageMetadata;

struct PathTemplate {
    std::string pattern;
    bool includeCategory = false;

    friend bool operator==(const PathTemplate&, const PathTemplate&) = default;

    /// The names a pattern may use, each written in braces: "{year}".
    static const std::array<std::string_view, 5>& tokens();

    /// The trimmed pattern ("{year}" when blank), with "/{category}" appended
    /// when the category is asked for and the pattern does not name it.
    std::string effectivePattern() const;

    /// Relative folder path for one image: segments joined by "/", never
    /// empty and never starting or ending with "/"; "Unsortiert" when every
    /// segment comes out empty. Dates are read in the local time zone. Text
    /// from the image (the camera model) is never expanded as a token.
    std::string relativeDirectory(const ImageMetadata& metadata, std::optional<ImageCategory> category) const;

    /// The expansion for a built-in sample image (Sony ILCE-7M4, 10 June 2024),
    /// with category people when the category is asked for.
    std::string preview() const;
};

} // namespace kestrava
