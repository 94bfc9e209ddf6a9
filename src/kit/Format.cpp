/*
 * Turns numbers into the short texts shown to users. The functions pick a unit or a precision by
 * magnitude and leave the digits to fixed, which formats independently of the locale. Byte counts
 * also pass through withUnit, which drops trailing zeros and writes a decimal comma, while the
 * other texts keep the point.
 */
#include "kit/Format.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrava::Format {

std::string fixed(double value, int decimals) {
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so the buffer has ample room for the 0
    // to 2 decimals used in this namespace.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

namespace {

std::string withUnit(double value, int decimals, const char* unit) {
    std::string text = fixed(value, decimals);
    // Zeros are cut only after a decimal point, otherwise "100" would shrink to "1". "1.50"
    // becomes "1,5" and "2.00" becomes "2".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    for (char& c : text)
        if (c == '.')
            c = ',';
    return text + " " + unit;
}

} // namespace

std::string bytes(std::int64_t count) {
    const double v = static_cast<double>(count);
    // The magnitude picks the unit, so negative counts scale like positive ones.
    const double a = std::fabs(v);
    // The adaptive style shows no decimals for KB, one for MB and two from GB up.
    if (a < 1e6) {
        double kb = std::round(v / 1e3);
        if (kb == 0 && count != 0)
            kb = count > 0 ? 1 : -1; // a non-empty file never shows as 0 KB
        return withUnit(kb, 0, "KB");
    }
    if (a < 1e9)
        return withUnit(v / 1e6, 1, "MB");
    if (a < 1e12)
        return withUnit(v / 1e9, 2, "GB");
    return withUnit(v / 1e12, 2, "TB");
}

std::string bytesPerPixel(double value) { return fixed(value, 2) + " B/px"; }

std::string megapixels(double value) {
    if (value >= 10)
        return fixed(value, 0) + " MP";
    if (value >= 1)
        return fixed(value, 1) + " MP";
    return fixed(value, 2) + " MP";
}

std::string percent(double value) { return fixed(value, 1) + " %"; }

std::string duration(double seconds) {
    // The negated comparison also catches NaN, which would fail every later comparison.
    if (!(seconds >= 1))
        return "< 1 s";
    if (seconds < 60)
        return fixed(seconds, 0) + " s";
    if (!std::isfinite(seconds) || seconds / 60 >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return "< 1 s";
    // The range check above must come first, because casting too large a double to an integer is
    // undefined. 3725 s gives 62 minutes, hence "1 h 02 min" with the seconds dropped.
    const auto minutes = static_cast<std::int64_t>(seconds / 60);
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
    // NaN, zero and negative values end up here too, so the shortest text is "1/10000 s" and the
    // division is never by zero.
    if (!(v >= 0.0001))
        v = 0.0001;
    const double reciprocal = std::round(1.0 / v); // std::round rounds half away from zero
    return "1/" + fixed(reciprocal, 0) + " s";
}

std::string distance(double metres) { return fixed(metres, 0) + " m"; }

} // namespace kestrava::Format
