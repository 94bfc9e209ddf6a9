// The German display texts: fixed decimals, byte counts, megapixels, percentages, durations and exposures.
#include "kit/base/Format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace kestrava::Format {

// Turns measured numbers into short display texts of a number and its unit. Fractional values are
// rounded by one fixed-point conversion that ignores the locale. Byte counts pick their unit from
// the rounded text and are then rewritten with German separators, while the other texts keep the
// decimal point. Durations and exposures answer input outside their range with a fallback text
// instead of an error.
std::string fixed(double value, int decimals) {
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so with sign and point there is room for
    // 89 decimals; callers must stay within that.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

namespace {

// "1234.50" -> "1.234,5": trailing zeros dropped, German separators.
std::string german(std::string text) {
    // Zeros may go only after a decimal point; without this check "100" would shrink to "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    const std::size_t point = text.find('.');
    const std::size_t digitsEnd = point == std::string::npos ? text.size() : point;
    if (point != std::string::npos)
        text[point] = ',';
    // Skipping the sign keeps "-123" from becoming "-.123". Dots go in from the right, so
    // positions further left stay valid: "1234567" becomes "1234.567", then "1.234.567".
    const std::size_t digitsBegin = text.front() == '-' ? 1 : 0;
    for (std::size_t i = digitsEnd; i > digitsBegin + 3; i -= 3)
        text.insert(i - 3, 1, '.');
    return text;
}

// Digits before the decimal point, sign not counted.
std::size_t integerDigits(const std::string& text) {
    // Without a point, find gives npos, which the minimum turns into the text's length.
    const std::size_t end = std::min(text.find('.'), text.size());
    return end - (text.front() == '-' ? 1 : 0);
}

struct ByteUnit {
    double size;
    int decimals; // the adaptive style: none for KB, one for MB, two from GB up
    const char* name;
};
constexpr ByteUnit kByteUnits[] = {{1e3, 0, "KB"}, {1e6, 1, "MB"}, {1e9, 2, "GB"}, {1e12, 2, "TB"}};

} // namespace

std::string bytes(std::int64_t count) {
    const double v = static_cast<double>(count);
    // The unit goes by the rounded number, so 999,999 bytes read "1 MB", not "1000 KB".
    for (std::size_t i = 0;; ++i) {
        const ByteUnit& unit = kByteUnits[i];
        double scaled = v / unit.size;
        if (i == 0) {
            scaled = std::round(scaled);
            if (scaled == 0 && count != 0)
                scaled = count > 0 ? 1 : -1; // a non-empty file never shows as 0 KB
        }
        const std::string text = fixed(scaled, unit.decimals);
        // 999,960,000 bytes round to "1000.0" in MB, which has four digits, so the next round
        // writes "1 GB". TB has no successor and takes any number of digits, which also ends the
        // loop.
        if (integerDigits(text) > 3 && i + 1 < std::size(kByteUnits))
            continue;
        return german(text) + " " + unit.name;
    }
}

std::string bytesPerPixel(double value) {
    return fixed(value, 2) + " B/px";
}

std::string megapixels(double value) {
    if (value >= 10)
        return fixed(value, 0) + " MP";
    if (value >= 1)
        return fixed(value, 1) + " MP";
    return fixed(value, 2) + " MP";
}

std::string percent(double value) {
    return fixed(value, 1) + " %";
}

std::string duration(double seconds) {
    // Negated so that NaN lands here along with zero and negative values.
    if (!(seconds >= 1))
        return "< 1 s";
    if (seconds < 60)
        return fixed(seconds, 0) + " s";
    // Must come before the casts below, since converting a double that int64 cannot hold is
    // undefined.
    if (!std::isfinite(seconds) ||
        seconds / 60 >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return "< 1 s";
    const auto minutes = static_cast<std::int64_t>(seconds / 60);
    // Both parts are cut, not rounded: 125.9 gives "2 min 5 s". From one hour on the seconds are
    // left out, so 3725 reads "1 h 02 min".
    const auto rest = static_cast<std::int64_t>(std::fmod(seconds, 60));
    if (minutes <= 59)
        return std::to_string(minutes) + " min " + std::to_string(rest) + " s";
    const std::int64_t mm = minutes % 60;
    return std::to_string(minutes / 60) + " h " + (mm < 10 ? "0" : "") + std::to_string(mm) + " min";
}

std::string exposure(double seconds) {
    if (seconds >= 1)
        return fixed(seconds, 1) + " s";
    double v = seconds;
    // Zero, negative values and NaN are raised to this floor too, which keeps the division finite
    // and makes "1/10000 s" the shortest text. 0.004 gives "1/250 s".
    if (!(v >= 0.0001))
        v = 0.0001;
    const double reciprocal = std::round(1.0 / v); // std::round rounds half away from zero
    return "1/" + fixed(reciprocal, 0) + " s";
}

std::string distance(double metres) {
    return fixed(metres, 0) + " m";
}

} // namespace kestrava::Format
