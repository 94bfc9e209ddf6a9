#pragma once
// Matches sidecar files (XMP, AAE, DOP, PP3) to the images they belong to,
// by file name only: either the image's full name plus an extension
// (specific) or the image's stem plus an extension (by stem, shared when
// several images of the folder have that stem).
#include "kit/records/ScanModels.hpp"

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrava::SidecarMatcher {

/// Keyed by the image's standardized path; an image without sidecars has no
/// key. Each list is sorted by file name in the file browser's order (case
/// ignored, digit runs by value), equal names in the order found. Names are
/// compared lower-cased, folders with their case, since on this system two
/// folders differing in case are two folders. A sidecar whose folder and name
/// are spelled exactly as the image's is matched first; only when there is
/// none do canonically composed spellings match, so each of two names that
/// differ only in normalization keeps its own sidecars. A sidecar is shared
/// when two or more images found it by their stem. Never fails.
std::unordered_map<std::string, std::vector<SidecarAttachment>>
attachments(std::span<const std::string> images, std::span<const std::string> sidecars);

} // namespace kestrava::SidecarMatcher
