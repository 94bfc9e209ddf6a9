#pragma once
// Path texts. A standardized path is absolute, has "." and ".." resolved
// lexically, no trailing separator and keeps letter case. It is the identity
// of a file or folder throughout the engine.
#include <string>
#include <string_view>

namespace kestrava::Paths {

// Relative paths are taken against the current working folder.
std::string standardized(std::string_view path);

// "/a/b/c.jpg" -> "c.jpg"; "/" -> "/".
std::string lastComponent(std::string_view path);
// Text after the last dot of the last component, without the dot. A name that
// begins with its only dot (".hidden") or ends with a dot ("name.") has none.
std::string extension(std::string_view path);
// The last component without its extension (and its dot).
std::string stem(std::string_view path);
// "/a/b/c.jpg" -> "/a/b"; "/a" -> "/"; "/" -> "/".
std::string parent(std::string_view path);
// Appends a component (or a relative path) with one separator.
std::string join(std::string_view base, std::string_view component);
// True when `path` lies strictly below `folder` ("/x/ab" is not inside "/x/a").
bool isInside(std::string_view path, std::string_view folder);
// True when `path` equals `folder` or lies below it.
bool isSameOrInside(std::string_view path, std::string_view folder);

} // namespace kestrava::Paths
