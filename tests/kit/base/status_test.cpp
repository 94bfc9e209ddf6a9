// The failure vocabulary: German errno texts, and a Result that refuses to be
// made from a success and to give the value of a failure. This file is built
// with assertions on (tests/CMakeLists.txt), whatever the build type.
#include "kit/base/Status.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

namespace kestrava {
namespace {

// A value type of this test alone, so no other file's copy of these
// templates (built without assertions) stands in for this one's.
struct Photo {
    std::string name;
};

static_assert(!std::is_constructible_v<Result<Photo>, Success>, "a Result is never made from a success");
static_assert(!std::is_convertible_v<Success, Result<Photo>>);
static_assert(std::is_constructible_v<Result<Photo>, Status>);

TEST(Status, ErrorTexts) {
    EXPECT_EQ(describeError(EACCES), "Keine Berechtigung für diesen Zugriff.");
    EXPECT_EQ(describeError(EXDEV), "Quelle und Ziel liegen auf verschiedenen Laufwerken.");
    EXPECT_FALSE(describeError(EBADF).empty());
    EXPECT_EQ(Status().message(), "");
    EXPECT_EQ(Status::failure(ENOSPC).message(), describeError(ENOSPC));

    // Names a FAT or exFAT volume cannot store, and every other value: German.
    EXPECT_EQ(describeError(EILSEQ),
              "Der Dateiname enthält Zeichen, die dieses Laufwerk nicht speichern kann.");
    EXPECT_EQ(describeError(ENOTBLK),
              std::string("Unerwarteter Systemfehler (") + std::strerror(ENOTBLK) + ").");
    EXPECT_EQ(describeError(4242), "Unerwarteter Systemfehler (Unknown error 4242).");
    for (int code = 1; code < 134; ++code)
        EXPECT_NE(describeError(code), std::strerror(code)) << code;
}

TEST(Status, ResultHoldsAValueOrAFailure) {
    Result<Photo> found(Photo{"a.jpg"});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->name, "a.jpg");
    EXPECT_TRUE(found.status().ok());

    Result<Photo> missing(Status::failure(ENOENT));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().code(), ENOENT);
    EXPECT_EQ(missing.valueOr(Photo{"b.jpg"}).name, "b.jpg");
    EXPECT_TRUE(Status::success().ok());
}

TEST(StatusDeathTest, ResultRefusesASuccessAndTheValueOfAFailure) {
    EXPECT_DEATH(Result<Photo>{Status()}, "cannot be built from a success");
    EXPECT_DEATH(
        {
            Result<Photo> missing(Status::failure(EIO));
            (void)missing->name;
        },
        "value of a failed Result");
}

// A step's own failure type without `ok()` is a failure by being there.
TEST(Status, ResultWithAFailureOfItsOwn) {
    struct Refusal {
        std::string reason;
    };
    Result<Photo, Refusal> refused(Refusal{"belegt"});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().reason, "belegt");
}

} // namespace
} // namespace kestrava
