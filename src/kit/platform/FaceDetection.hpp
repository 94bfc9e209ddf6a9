// Frontal faces in a grey picture, found with one of OpenCV's cascade
// classifiers. Every thread keeps its own classifier; OpenCV's own thread pool
// is switched off, since the scan's workers already run in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "kit/base/FaceRect.hpp"

namespace kestrava {
namespace FaceDetection {

enum class Cascade {
    lbp,  ///< the improved LBP frontal-face cascade: the one the scan uses
    haar, ///< the classic Haar frontal-face cascade, several times slower
};

/// How thoroughly to look: the factor between successive face sizes tried, and
/// how many overlapping hits it takes to count as a face (more: fewer false
/// faces, fewer faint real ones).
struct FaceSearch {
    double scaleStep = 1.2;
    int minNeighbours = 4;
};

/// Faces in a width × height grey raster (rows top to bottom). Absent when the
/// cascade cannot be loaded or the detector fails; an empty list when it finds
/// no face. Faces smaller than 6 % of the shorter side (at least 20 pixels)
/// are not looked for.
std::optional<std::vector<FaceRect>> frontalFaces(std::span<const std::uint8_t> grey, int width, int height,
                                                  Cascade cascade = Cascade::lbp, FaceSearch search = {});

/// True when this thread's classifier for the cascade could be loaded.
bool isAvailable(Cascade cascade = Cascade::lbp);

/// The folder of OpenCV's installed cascade files.
std::filesystem::path dataFolder();

/// The installed file of a cascade (in `dataFolder()`).
std::filesystem::path cascadeFile(Cascade cascade);

/// True when the file is a regular file that loads as a cascade classifier.
bool cascadeLoads(const std::filesystem::path& file);

} // namespace FaceDetection
} // namespace kestrava
