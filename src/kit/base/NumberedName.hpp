#pragma once
// Free names for a file whose name is taken: "IMG_1 (2).jpg" for the
// planner's and the executor's targets, "IMG_1-wiederhergestellt-1.jpg" for
// undo. One search walks the numbered names of a pattern to the first free one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::NumberedName {

/// The longest file name, in bytes, that the file systems of Linux take
/// (NAME_MAX).
inline constexpr std::size_t kMaxNameBytes = 255;

/// A file name taken apart for its numbered variants.
struct Pattern {
    std::string folder;
    std::string stem;
    std::string extension; ///< without the dot; may be empty

    /// The folder, stem and extension of `path` (`Paths::parent`, `stem`, `extension`).
    static Pattern of(std::string_view path);
    /// folder + "/" + stem + suffix, then "." + extension when there is one.
    /// A name that would pass `kMaxNameBytes` gets the longest start of the
    /// stem that fits, cut between whole characters; when not even one
    /// character of the stem fits, the name is made whole (and is too long).
    std::string with(std::string_view suffix) const;
};

/// A free name and its number.
struct Found {
    std::string path;
    int number = 0;
};

/// The first number n from `first` to `last` whose name `nameOf(n)` is not
/// taken by `isTaken`, with that name; nothing when every one is taken or
/// the range is empty. Each name is made and tested once, in order.
template <class NameOf, class IsTaken>
std::optional<Found> firstFree(int first, int last, const NameOf& nameOf, const IsTaken& isTaken) {
    for (int n = first; n <= last; ++n) {
        std::string candidate = nameOf(n);
        if (!isTaken(candidate))
            return Found{std::move(candidate), n};
    }
    return std::nullopt;
}

} // namespace kestrava::NumberedName
