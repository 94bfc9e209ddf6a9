#pragma once
// What the live file system's files share: values of an entry from statx,
// whole writes and the names in an open folder. Internal to the platform layer.
#include "kit/platform/FileAccess.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::FileAccess::RealParts {

/// statx of `path` relative to `folder` (or of `folder` itself with AT_EMPTY_PATH).
std::optional<ResourceValues> statxValues(int folder, const char* path, int flags);
/// The values of the entry at `path`; absent for an empty path or a failed statx.
std::optional<ResourceValues> statValues(const std::string& path, bool followLinks);
/// Writes all bytes, resuming after short writes and EINTR. Returns errno or 0.
int writeAll(int fd, const char* data, std::size_t size);
/// A name of an entry in a folder, never a path leading out of it.
bool isPlainName(const std::string& name);
/// The names in an open folder (without "." and ".."), read from its start;
/// the descriptor is taken over. 0 or the errno of the failed read.
int namesIn(UniqueFd folder, std::vector<std::string>& names);

} // namespace kestrava::FileAccess::RealParts
