// Unicode comparison, normalization and grapheme cutting with ICU, on UTF-8 byte strings.
#include "kit/base/Text.hpp"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace kestrava::Text {
namespace {

// Bytes are either walked in place with ICU's U8 macros or converted to UTF-16, worked on and
// converted back. `nfc` is the base of `equal` and `compare`, and pure ASCII takes short cuts past
// ICU. The collator and the grapheme iterator are created once per thread and may be null, in
// which case their users fall back to a simpler answer. The grapheme functions share one iterator
// per thread, so each sets its own text before moving it.
icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Collators and break iterators are cloned per thread: cheap to keep, and no
// locking on the hot path.
icu::Collator* collator() {
    thread_local std::unique_ptr<icu::Collator> coll = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !c)
            return std::unique_ptr<icu::Collator>();
        // Secondary strength ignores case but not accents: "a" equals "A" and differs from "á".
        c->setStrength(icu::Collator::SECONDARY);
        // Runs of digits compare by their numeric value, so "img2" comes before "img10".
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return c;
    }();
    return coll.get();
}

icu::BreakIterator* graphemeIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? std::unique_ptr<icu::BreakIterator>() : std::move(b);
    }();
    return it.get();
}

} // namespace

bool isValidUTF8(std::string_view s) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        UChar32 c;
        // U8_NEXT moves `i` past what it read and gives a negative `c` for an ill-formed sequence.
        // Empty text never enters the loop and is valid.
        U8_NEXT(p, i, n, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string nfc(std::string_view s) {
    // ASCII is already in NFC. Invalid bytes must leave here, because the conversion to UTF-16
    // would put replacement characters in their place and different broken texts could become
    // equal.
    if (isAscii(s) || !isValidUTF8(s))
        return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(s);
    icu::UnicodeString u = fromUtf8(s);
    // Text that is already composed is returned from its original bytes, without a conversion
    // back.
    if (norm->isNormalized(u, status) && U_SUCCESS(status))
        return std::string(s);
    // ICU functions do nothing when they are handed a failed status, so a failure of the check
    // above must be cleared first.
    status = U_ZERO_ERROR;
    // For example, "e" followed by U+0301, three bytes, becomes U+00E9, two bytes.
    icu::UnicodeString out = norm->normalize(u, status);
    return U_FAILURE(status) ? std::string(s) : toUtf8(out);
}

bool equal(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    // Both sides must be ASCII for this short cut. One ASCII side is not enough: the Kelvin sign
    // U+212A normalizes to the plain letter "K".
    if (isAscii(a) && isAscii(b))
        return false;
    return nfc(a) == nfc(b);
}

int compare(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b))
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    const std::string na = nfc(a), nb = nfc(b);
    // `std::string` compares its bytes as unsigned values, which UTF-8 needs for code point order.
    // The result is reduced to -1, 0 or 1.
    return na.compare(nb) < 0 ? -1 : (na == nb ? 0 : 1);
}

std::string lower(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    if (!isValidUTF8(s))
        return std::string(s);
    icu::UnicodeString u = fromUtf8(s);
    // The byte length can change: U+0130 takes two bytes and becomes "i" plus U+0307, three bytes.
    // Offsets into the input therefore do not carry over to the result.
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::size_t alphanumericCount(std::string_view s) {
    std::size_t count = 0;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        // The test for a negative `c` keeps ill-formed bytes out of the count; the bool adds 0 or
        // 1.
        count += c >= 0 && u_isalnum(c);
    }
    return count;
}

std::size_t graphemeCount(std::string_view s) {
    icu::BreakIterator* it = graphemeIterator();
    if (!it)
        return s.size();
    icu::UnicodeString u = fromUtf8(s);
    it->setText(u);
    std::size_t count = 0;
    // The iterator starts at boundary 0, so each further boundary closes one cluster. "e", U+0301,
    // "x" has the boundaries 2 and 3 and counts 2; empty text gives DONE at once and counts 0.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next())
        ++count;
    return count;
}

std::string prefixGraphemes(std::string_view s, std::size_t n) {
    icu::BreakIterator* it = graphemeIterator();
    icu::UnicodeString u = fromUtf8(s);
    if (!it)
        return toUtf8(u.tempSubString(0, static_cast<int32_t>(n)));
    it->setText(u);
    std::size_t count = 0;
    int32_t end = 0;
    // `end` holds the last boundary accepted, in UTF-16 units. With n = 0 it stays 0 and the
    // result is empty.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE && count < n; p = it->next()) {
        end = p;
        ++count;
    }
    return toUtf8(u.tempSubString(0, end));
}

std::size_t graphemePrefixBytes(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes)
        return s.size();
    // On the bytes themselves (UTF-8 text), so the boundaries are byte offsets.
    UErrorCode status = U_ZERO_ERROR;
    // The UText only refers to the bytes of `s` and must be closed on every path, which is why the
    // returns come after `utext_close`.
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    icu::BreakIterator* it = graphemeIterator();
    int32_t end = icu::BreakIterator::DONE;
    if (U_SUCCESS(status) && it) {
        it->setText(text, status);
        // The first boundary past the room, then the one before it. Asked
        // for the boundary before maxBytes + 1, ICU would first step back to
        // the start of a character that begins at maxBytes and then pass
        // over that start, though the text up to it fits.
        if (U_SUCCESS(status) && it->following(static_cast<int32_t>(maxBytes)) != icu::BreakIterator::DONE)
            end = it->previous();
    }
    utext_close(text);
    if (U_SUCCESS(status) && it)
        return end == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(end);
    // Without ICU's iterator: at least never inside a character.
    std::size_t cut = maxBytes;
    // `s` is longer than maxBytes here, so `s[cut]` is in range. Bytes of the form 10xxxxxx
    // continue a character; the cut moves back until it stands before a first byte.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    icu::Collator* c = collator();
    if (!c)
        return compare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status))
        return compare(a, b);
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

namespace {
// Length of the run of Unicode white space at the start or the end of s.
std::size_t whiteSpaceRun(std::string_view s, bool fromEnd) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = fromEnd ? n : 0;
    while (fromEnd ? i > 0 : i < n) {
        UChar32 c;
        int32_t next = i;
        if (fromEnd)
            U8_PREV(bytes, 0, next, c);
        else
            U8_NEXT(bytes, next, n, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        // `i` advances only once the character is known to be white space, so the one that ends
        // the run is not counted.
        i = next;
    }
    return static_cast<std::size_t>(fromEnd ? n - i : i);
}
} // namespace

std::string trim(std::string_view s) {
    s.remove_prefix(whiteSpaceRun(s, false));
    // Measured after the front has been cut: text of white space alone is empty by now and is not
    // removed twice.
    s.remove_suffix(whiteSpaceRun(s, true));
    return std::string(s);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    // An empty `what` would be found at every position and the loop would never end.
    if (what.empty())
        return;
    // The search goes on behind the inserted text, so replacing "a" by "aa" ends. Neither view may
    // point into `text`, which changes under them.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace kestrava::Text
