// Expansion of the folder pattern into a relative folder path.
#include "kit/records/PathTemplate.hpp"

#include <charconv>
#include <chrono>
#include <ctime>
#include <vector>

#include "kit/base/Text.hpp"
#include "kit/records/ImageMetadata.hpp"

namespace kestrava {
namespace {

// Turns a pattern such as "{year}/{month}" into a relative folder path for one image. The pattern
// is first completed by effectivePattern, then split at its slashes, and only then are the tokens
// replaced and each piece sanitised. Because of that order, a slash inside a value cannot add a
// folder level. Unknown tokens stay as plain text, and preview runs the same path on a made-up
// image.
constexpr std::array<std::string_view, 5> kTokens{"year", "month", "day", "category", "camera"};
constexpr std::size_t kMaxSegmentLength = 60;

// printf's "%0*d" without a locale.
std::string padded(int value, int width) {
    char digits[16];
    // Negating in unsigned arithmetic also works for the smallest int, whose positive counterpart
    // doesn't fit an int.
    const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    std::string text(digits, end);
    // The minus sign takes one place of the width: padded(7, 2) gives "07" and padded(-5, 4) gives
    // "-005".
    const int zeros = width - static_cast<int>(text.size()) - (value < 0 ? 1 : 0);
    if (zeros > 0)
        text.insert(0, static_cast<std::size_t>(zeros), '0');
    return value < 0 ? "-" + text : text;
}

// Makes one folder name: no separators, no leading dots (so never "." or
// ".." and never hidden), at most 60 user-perceived characters.
std::string sanitize(std::string_view raw) {
    std::string text = Text::trim(raw);
    Text::replaceAll(text, "/", "-");
    Text::replaceAll(text, ":", "-");
    const std::size_t firstNonDot = text.find_first_not_of('.');
    // Text made only of dots becomes empty, which relativeDirectory then skips; ".raw" becomes
    // "raw".
    text.erase(0, firstNonDot == std::string::npos ? text.size() : firstNonDot);
    return Text::prefixGraphemes(text, kMaxSegmentLength);
}

struct CalendarDay {
    int year = 1970;
    int month = 1;
    int day = 1;
};

CalendarDay localDay(Date date) {
    // Rounds down rather than towards zero, so half a second before the epoch counts as second -1
    // and stays on the earlier day.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // If the conversion fails, the default day 1970-01-01 is used. The local time zone decides the
    // day, so one image can land in different day folders on machines in different zones.
    if (localtime_r(&time, &parts) == nullptr)
        return {};
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::vector<std::string> segments(std::string_view pattern) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find('/', start);
        if (end == std::string_view::npos)
            end = pattern.size();
        // Skips the empty pieces of leading, doubled or trailing slashes: "/a//b/" gives "a" and
        // "b".
        if (end > start)
            result.emplace_back(pattern.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

ImageMetadata sampleImage() {
    ImageMetadata sample;
    sample.pixelWidth = 6000;
    sample.pixelHeight = 4000;
    sample.format = ImageFormat::jpeg;
    sample.fileSize = 8'000'000;
    sample.captureDate = Date{std::chrono::seconds{1'718'000'000}};
    sample.cameraMake = "Sony";
    sample.cameraModel = "ILCE-7M4";
    sample.orientation = 1;
    return sample;
}

} // namespace

const std::array<std::string_view, 5>& PathTemplate::tokens() {
    // These names carry no braces. The replacement table in relativeDirectory spells them out with
    // braces, so a new token has to be added in both places.
    return kTokens;
}

std::string PathTemplate::effectivePattern() const {
    std::string result = Text::trim(pattern);
    if (result.empty())
        result = "{year}";
    // "{year}" becomes "{year}/{category}"; a pattern that already places the token keeps its own
    // position.
    if (includeCategory && result.find("{category}") == std::string::npos)
        result += "/{category}";
    return result;
}

std::string PathTemplate::relativeDirectory(const ImageMetadata& metadata,
                                            std::optional<ImageCategory> category) const {
    const CalendarDay day = localDay(metadata.sortDate());
    const std::string camera = sanitize(metadata.cameraModel.value_or("Unbekannt"));
    // The camera model comes from the file; replaced last, a token written
    // inside it stays plain text.
    const std::array<std::pair<std::string_view, std::string>, 5> values{{
        {"{year}", padded(day.year, 4)},
        {"{month}", padded(day.month, 2)},
        {"{day}", padded(day.day, 2)},
        {"{category}", std::string(category.value_or(ImageCategory::other).title())},
        {"{camera}", camera},
    }};

    std::string result;
    // Each segment is a copy because the replacements change it in place.
    for (std::string segment : segments(effectivePattern())) {
        for (const auto& [token, value] : values)
            Text::replaceAll(segment, token, value);
        // Sanitising after the replacement covers the fixed text and the values together, so the
        // 60-character limit applies to the finished folder name.
        const std::string cleaned = sanitize(segment);
        if (cleaned.empty())
            continue;
        if (!result.empty())
            result += '/';
        result += cleaned;
    }
    // Covers patterns that leave nothing, such as "..", so the result is never empty.
    return result.empty() ? "Unsortiert" : result;
}

std::string PathTemplate::preview() const {
    // With includeCategory off, a "{category}" written in the pattern still expands, to
    // "Sonstiges" instead of "Personen".
    return relativeDirectory(
        sampleImage(), includeCategory ? std::optional<ImageCategory>(ImageCategory::people) : std::nullopt);
}

} // namespace kestrava
