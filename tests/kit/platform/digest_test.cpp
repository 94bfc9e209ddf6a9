// SHA-256 and Base64 of bytes: known answers, and a digest fed in pieces
// equals the digest of the whole.
#include "kit/platform/Digest.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrava {
namespace {

// The length comes from the view, not from a terminator, so a zero byte inside the text is kept:
// the three characters of "a\0b" become three bytes.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Digest, Sha256KnownAnswers) {
    struct Case {
        std::string_view input;
        std::string_view digest;
    };
    // The explicit length 3 matters in the last case; built from the bare literal, the view would
    // end at the zero byte and hold just "a".
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string_view("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Digest::sha256Hex(bytesOf(c.input)), std::string(c.digest)) << c.digest;
}

TEST(Digest, Sha256InPiecesEqualsOneShot) {
    std::vector<std::uint8_t> bytes(100'000);
    // The i / 7 term keeps the pattern from repeating every 256 bytes. For i = 7 the sum is 917 +
    // 1 = 918, stored as 0x96.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 7) & 0xFF);
    const auto whole = Digest::sha256Hex(bytes);
    ASSERT_TRUE(whole);
    // SHA-256 works on 64-byte blocks, so the sizes fall below, on and far above that boundary.
    // The last piece is cut to what remains: 34,464 bytes after one piece of 65,536.
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65'536}}) {
        Digest::Sha256 digest;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            digest.update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        EXPECT_EQ(digest.finalHex(), whole) << piece;
        // A digest that has ended gives nothing more.
        EXPECT_FALSE(digest.finalHex());
    }
    // A moved digest carries on where the other stopped.
    Digest::Sha256 first;
    // 500 bytes are seven blocks and 52 bytes over, so the move has to carry a partly filled block
    // as well.
    first.update(std::span(bytes).first(500));
    Digest::Sha256 second = std::move(first);
    second.update(std::span(bytes).subspan(500));
    EXPECT_EQ(second.finalHex(), whole);
}

TEST(Digest, Base64KnownAnswers) {
    // Lengths 0 to 6 meet each remainder of division by three, hence two, one or no padding signs.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [input, encoded] : cases)
        EXPECT_EQ(Digest::base64(bytesOf(input)), encoded) << input;
    // The bits split into 0, 15, 63 and 62, which reaches both signs that the URL-safe alphabet
    // replaces.
    EXPECT_EQ(Digest::base64(std::vector<std::uint8_t>{0x00, 0xFF, 0xFE}), "AP/+");
}

} // namespace
} // namespace kestrava
