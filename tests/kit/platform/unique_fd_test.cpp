// The descriptor owner: the destructor closes, a move empties the source, a
// move-assignment closes the descriptor it held before.
#include "kit/platform/FileAccess.hpp"
#include "kit/platform/UniqueFd.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrava {
namespace {

// Gives a harmless descriptor that needs no file of its own; the tests need nothing but its
// number.
int openNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Asking for the descriptor's flags changes nothing and fails on a number that is not open. The
// system hands out freed numbers again, so a check for closing is only meaningful if nothing was
// opened in between.
bool isOpen(int fd) {
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, DestructorCloses) {
    const int fd = openNull();
    ASSERT_TRUE(isOpen(fd));
    { UniqueFd owner(fd); }
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, MoveEmptiesTheSource) {
    const int fd = openNull();
    UniqueFd first(fd);
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), fd);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(second.get(), -1);
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(isOpen(fd));
}

// Both descriptors are opened before either is closed, so their numbers differ. Otherwise the new
// one could get the old number and the old one would seem open.
TEST(UniqueFd, MoveAssignClosesTheOldDescriptor) {
    const int old = openNull();
    const int fresh = openNull();
    UniqueFd owner(old);
    owner = UniqueFd(fresh);
    EXPECT_FALSE(isOpen(old));
    EXPECT_TRUE(isOpen(fresh));
    EXPECT_EQ(owner.get(), fresh);
}

TEST(UniqueFd, ReleaseAndCloseHandTheDescriptorOn) {
    const int fd = openNull();
    UniqueFd owner(fd);
    // release() gives the number back without closing it, so the test holds it alone until reset()
    // returns it to the owner.
    EXPECT_EQ(owner.release(), fd);
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(isOpen(fd));
    owner.reset(fd);
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(owner.close(), 0); // nothing held any more
    // Any negative number counts as empty and is stored as -1.
    EXPECT_EQ(UniqueFd(-5).get(), -1);
}

// The file layer's owners hold a UniqueFd: moving one hands its descriptors on.
TEST(UniqueFd, OpenFilesAndLocksMoveTheirDescriptors) {
    test::TempDir dir;
    test::writeFile(dir / "a.jpg", "bytes");
    auto opened = FileAccess::real().openFileBelow(dir.path().string(), dir / "a.jpg");
    ASSERT_TRUE(opened.ok());
    const int fd = opened->descriptor();
    const int folder = opened->folderDescriptor();
    FileAccess::OpenFile moved = std::move(*opened);
    EXPECT_EQ(opened->descriptor(), -1);
    EXPECT_EQ(opened->folderDescriptor(), -1);
    EXPECT_EQ(moved.descriptor(), fd);
    // Assigning an empty OpenFile must close both descriptors the old value held, the file's and
    // its folder's.
    moved = FileAccess::OpenFile();
    EXPECT_FALSE(isOpen(fd));
    EXPECT_FALSE(isOpen(folder));
}

} // namespace
} // namespace kestrava
