#pragma once
// Small test pictures written with the codec libraries themselves, so the
// image tests need no sample files.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/analysis/Picture.hpp"

namespace kestrava::test {

// A picture of 8 × 6 coarse random blocks chosen by `seed`: its perceptual
// hashes are decided by content, not by rounding noise, and survive resizing
// and re-encoding. `brightness` scales every block.
Picture blockPicture(int width, int height, int seed, double brightness = 1.0);

// A deterministic picture with four differently coloured quadrants and a
// gradient, so rotations and mirrors are told apart. Opaque.
Picture quadrantPicture(int width, int height);
// A soft drawn face (oval, eyes, brows, nose, mouth) on a dark 400 × 400
// grey frame, which OpenCV's frontal-face cascades find. Opaque.
Picture drawnFace();
// The picture as stored by a camera that tags it with orientation 6 or 8:
// turning the result by the code gives the input back.
Picture storedForOrientation(const Picture& upright, int orientation);
// Mean absolute difference of the colour channels; pictures must match in size.
double meanDifference(const Picture& a, const Picture& b);

void writeJpeg(const std::string& path, const Picture& picture, int quality = 95, bool progressive = false);
void writePng(const std::string& path, const Picture& picture); // 8-bit RGBA
void writeGrey16Png(const std::string& path, int width, int height, std::uint16_t value);
void writeTiff(const std::string& path, const Picture& picture, int orientation = 1);
void writeWebp(const std::string& path, const Picture& picture);
// A TIFF whose directory claims width × height 8-bit RGB pixels in strips of
// 16 rows but holds only the first strip: a few kilobytes on disk.
void writeHeaderOnlyTiff(const std::string& path, std::uint32_t width, std::uint32_t height);
// A valid lossless WebP of one colour at any size up to 16383 × 16383: every
// prefix code has a single symbol, so the pixels take no bits and the file
// stays about 32 bytes, while a decoder holds width × height 32-bit pixels.
std::string flatLosslessWebp(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// False when libheif has no HEVC encoder. The orientation becomes the file's
// rotation box; the picture is stored as given.
bool writeHeic(const std::string& path, const Picture& picture, int orientation = 1);
// A minimal uncompressed 16-bit RGGB DNG written with libtiff.
void writeDng(const std::string& path, int width, int height, const std::map<std::string, std::string>& tags);

// Sets EXIF tags with Exiv2 ("Exif.Image.Make" -> "Canon"); numeric tags take
// Exiv2's text form ("100 200", "28/10"). Values that start with "u16:" are
// written as unsigned shorts.
void setExif(const std::string& path, const std::map<std::string, std::string>& tags);
// Adds an XMP property and a JPEG comment with Exiv2.
void setXmpAndComment(const std::string& path, const std::string& text);

} // namespace kestrava::test
