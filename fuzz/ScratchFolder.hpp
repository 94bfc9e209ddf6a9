// A private folder for the fuzz targets that read from paths: made once per
// process under the temporary folder (mode 0700) and removed when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrava::fuzz {

/// Absolute path of the process's scratch folder, without links; aborts when
/// it cannot be made (a fuzz run without it would test nothing).
const std::string& scratchFolder();

/// Writes the bytes to `name` in the scratch folder, replacing what an earlier
/// input left there, and returns the file's path. Aborts when writing fails.
std::string writeScratchFile(std::string_view name, const std::uint8_t* data, std::size_t size);

} // namespace kestrava::fuzz
