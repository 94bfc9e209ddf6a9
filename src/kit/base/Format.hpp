#pragma once
// Display texts of the German interface. Numbers use "." as decimal point
// whatever the process locale; only byte counts are written the German way.
#include <cstdint>
#include <string>

namespace kestrava::Format {

// Decimal units (1 KB = 1000 bytes), KB to TB only, German separators; the
// unit follows the rounded number.
std::string bytes(std::int64_t count);
std::string bytesPerPixel(double value);
std::string megapixels(double value);
std::string percent(double value);
std::string duration(double seconds);
std::string exposure(double seconds);
std::string distance(double metres);

// Fixed-point text with the given number of decimals, "." as separator.
std::string fixed(double value, int decimals);

} // namespace kestrava::Format
