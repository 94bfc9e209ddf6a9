// What the run log's files share: the JSON coding of records and entries, the
// kinds of journal lines, and the file checks of undo and recovery. Internal
// to the run log.
#pragma once

#include "kit/sorting/RunLog.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava {
namespace RunRecordCoding {

nlohmann::json entryToJson(const RunEntry& e);
nlohmann::json recordToJson(const RunRecord& r);
/// Strict as `decode`; nothing for an entry that is not readable.
std::optional<RunEntry> entryFromJson(const nlohmann::json& j);
/// The text of `j`, every "/" written as "\/"; nothing when a text is not UTF-8.
std::optional<std::string> dump(const nlohmann::json& j, int indent);

} // namespace RunRecordCoding

namespace RunLogParts {

inline constexpr std::string_view kJournalSuffix = ".journal";
inline constexpr std::string_view kPlaced = "placed";
inline constexpr std::string_view kWithdrawn = "withdrawn";
// A placed move whose copy stayed beside its source: a left copy.
inline constexpr std::string_view kLeftCopy = "leftCopy";
// The part file a placed entry was copied to, so recovery can tell whether
// its rename happened.
inline constexpr std::string_view kPartPath = "partPath";

bool endsWith(std::string_view text, std::string_view suffix);
/// `FileHasher::sha256` of the file, read through `fs`.
std::optional<std::string> sha256(FileAccess::FileSystem& fs, const std::string& path);
bool isRegularFile(FileAccess::FileSystem& fs, const std::string& path);
/// Both are regular files with the same bytes (by size, then by digest).
bool holdSameBytes(FileAccess::FileSystem& fs, const std::string& a, const std::string& b);
/// A root as a record names it, standardized ("/x/y/" is "/x/y"); empty when
/// it is not an absolute path.
std::string standardizedRoot(const std::string& root);
/// An absolute path without NUL, "." or ".." components and trailing "/".
bool isNormalizedAbsolute(const std::string& path);

} // namespace RunLogParts
} // namespace kestrava
