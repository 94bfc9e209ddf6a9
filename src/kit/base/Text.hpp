#pragma once
// Unicode text helpers. Texts are UTF-8 byte strings. Keys for equality and
// order use the NFC form; I/O always uses the original bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrava::Text {

bool isValidUTF8(std::string_view s);

// Canonically composed form. Invalid UTF-8 is returned unchanged.
std::string nfc(std::string_view s);

// Equality by canonical equivalence, case-sensitive.
bool equal(std::string_view a, std::string_view b);

// Order by the code points of the NFC forms (UTF-8 byte order equals code point order).
int compare(std::string_view a, std::string_view b);
inline bool less(std::string_view a, std::string_view b) {
    return compare(a, b) < 0;
}

// Unicode lower-case mapping, independent of the process locale.
std::string lower(std::string_view s);

// Number of code points that are Unicode letters or digits; bytes that are no
// valid UTF-8 count as none.
std::size_t alphanumericCount(std::string_view s);

// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view s);
// The first n grapheme clusters (the whole text when it has fewer).
std::string prefixGraphemes(std::string_view s, std::size_t n);
// Length in bytes of the longest run of whole grapheme clusters at the start
// of s that takes at most maxBytes bytes: no character is split, and no accent
// of a decomposed letter is parted from its letter. Bytes that are no valid
// UTF-8 count as characters of their own.
std::size_t graphemePrefixBytes(std::string_view s, std::size_t maxBytes);

// The platform's "localized standard comparison": root-locale collator,
// numeric ordering, secondary strength (case-insensitive, accent-sensitive).
// Returns <0, 0 or >0. Use with a stable sort so equal texts keep their order.
int localizedStandardCompare(std::string_view a, std::string_view b);

// Unicode white space (incl. newlines and no-break spaces) trimmed at both ends.
std::string trim(std::string_view s);

// Every occurrence of `what` (not empty) replaced, left to right; replaced text is not searched again.
void replaceAll(std::string& text, std::string_view what, std::string_view with);

// Value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
int hexDigitValue(char c);

} // namespace kestrava::Text
