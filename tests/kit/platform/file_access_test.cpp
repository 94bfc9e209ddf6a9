// Contract of the file layer on real temporary folders: nothing is ever
// replaced, copies are complete or absent, the walk survives bad folders.
#include "kit/base/Uuid.hpp"
#include "kit/platform/FileAccess.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrava::FileAccess {
namespace {

using test::attributes;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A folder that cannot be listed yields one impossible name instead of an empty vector, so a check
// for an empty folder cannot pass by mistake. The callers compare against names in sorted order
// and so rely on listDirectory returning them that way.
std::vector<std::string> namesIn(const std::string& folder) {
    auto names = real().listDirectory(folder);
    return names ? *names : std::vector<std::string>{"<unlistable>"};
}

// Sets the user attributes a desktop keeps; false when the file system refuses them.
bool tag(const std::string& path) {
    // value.size() leaves out the terminating zero, so the stored bytes are exactly the text. Flag
    // 0 creates an attribute or replaces it. A refusal stops the loop but leaves attributes
    // already set in place.
    for (const auto& [name, value] : std::map<std::string, std::string>{{"user.xdg.tags", "Urlaub,Familie"},
                                                                        {"user.xdg.comment", "Am Strand"},
                                                                        {"user.baloo.rating", "8"}}) {
        if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

// The target is refused by an atomic step in the kernel or by a fallback, and a caller must not be
// able to tell which one ran: each case expects the same codes and the same folder contents.
TEST(FileAccessTest, RenameAndMoveNeverReplace) {
    // Every rename path (renameat2, link fallback, placeholder fallback) and
    // the move must refuse a taken target, an existing file or a dangling link.
    struct Case {
        const char* name;
        int renameat2Error;
        int linkError;
    };
    // An error of 0 lets the real step run. EINVAL from renameat2 stands for a file system without
    // the no-replace flag and sends the code on to link; EPERM from link as well leaves the
    // placeholder as the last way.
    const Case cases[] = {{"renameat2", 0, 0}, {"link", EINVAL, 0}, {"placeholder", EINVAL, EPERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook is asked before a step: 0 lets it go ahead, any other value is taken as the
        // errno of that step. It captures the case by reference, which holds because fs lives no
        // longer than one turn of the loop.
        RealFileSystem fs([&](RealFileSystem::Step step, const std::string&) {
            if (step == RealFileSystem::Step::renameat2)
                return c.renameat2Error;
            if (step == RealFileSystem::Step::link)
                return c.linkError;
            return 0;
        });
        TempDir dir;
        writeFile(dir / "a.jpg", "source");
        writeFile(dir / "b.jpg", "target");
        // A lookup that follows links finds nothing at this name and would take it for free, yet a
        // rename onto it would destroy the link.
        ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.jpg").c_str()), 0);

        // The same source is used for four refused attempts, so each refusal must also leave a.jpg
        // where it is or the next one would report ENOENT.
        for (const char* target : {"b.jpg", "dangling.jpg"}) {
            EXPECT_EQ(fs.renameNoReplace(dir / "a.jpg", dir / target).code(), EEXIST) << target;
            EXPECT_EQ(fs.moveItem(dir / "a.jpg", dir / target).code(), EEXIST) << target;
        }
        EXPECT_EQ(readFile(dir / "a.jpg"), "source");
        EXPECT_EQ(readFile(dir / "b.jpg"), "target");
        EXPECT_TRUE(fs.resourceValues(dir / "dangling.jpg")->isSymbolicLink);
        EXPECT_TRUE(fs.exists(dir / "dangling.jpg"));

        // The counterpart to the refusals: a free name is accepted, the old name goes away, and
        // the exact listing shows that no placeholder or second link stays behind.
        ASSERT_TRUE(fs.renameNoReplace(dir / "a.jpg", dir / "c.jpg").ok());
        EXPECT_FALSE(fs.exists(dir / "a.jpg"));
        EXPECT_EQ(readFile(dir / "c.jpg"), "source");
        EXPECT_EQ(namesIn(dir.str()), (std::vector<std::string>{"b.jpg", "c.jpg", "dangling.jpg"}));

        // The same within a folder held open.
        auto held = fs.openFolder(dir.str());
        ASSERT_TRUE(held.ok());
        // Here the names are relative to the open folder, not paths. The source is c.jpg because
        // a.jpg was renamed to it above.
        for (const char* target : {"b.jpg", "dangling.jpg"})
            EXPECT_EQ(fs.renameNoReplaceIn(*held, "c.jpg", target).code(), EEXIST) << target;
        EXPECT_EQ(readFile(dir / "b.jpg"), "target");
        ASSERT_TRUE(fs.renameNoReplaceIn(*held, "c.jpg", "d.jpg").ok());
        EXPECT_EQ(namesIn(dir.str()), (std::vector<std::string>{"b.jpg", "d.jpg", "dangling.jpg"}));
    }
}

TEST(FileAccessTest, CopyKeepsModeAndModificationTimeAndRefusesTakenTarget) {
    TempDir dir;
    std::string big(3 << 20, 'x'); // more than one copy chunk
    big[12345] = 'y';
    writeFile(dir / "a.jpg", big);
    // The mode is set explicitly because the umask shapes the one a new file gets. 0640 also
    // differs from the common default 0644, so a copy made with default permissions is noticed.
    ASSERT_EQ(::chmod((dir / "a.jpg").c_str(), 0640), 0);
    // The first entry is the access time, the second the modification time. They differ, so a copy
    // that mixes them up fails, and the odd nanoseconds are there to expose a time cut to whole
    // seconds.
    const struct timespec times[2] = {{1600000000, 0}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.jpg").c_str(), times, 0), 0);

    ASSERT_TRUE(real().copyFile(dir / "a.jpg", dir / "b.jpg").ok());
    EXPECT_EQ(readFile(dir / "b.jpg"), big);
    auto src = real().resourceValues(dir / "a.jpg");
    auto dst = real().resourceValues(dir / "b.jpg");
    ASSERT_TRUE(src && dst);
    EXPECT_EQ(dst->mode, 0640u);
    EXPECT_EQ(dst->modificationDate, src->modificationDate);
    EXPECT_EQ(dst->fileSize, static_cast<std::int64_t>(big.size()));

    // A taken target must keep its own bytes; the error code alone would not show that it had been
    // truncated before the refusal.
    writeFile(dir / "c.jpg", "other");
    EXPECT_EQ(real().copyFile(dir / "a.jpg", dir / "c.jpg").code(), EEXIST);
    EXPECT_EQ(readFile(dir / "c.jpg"), "other");
    // Both bad sources aim at the same free name, so the single check at the end shows that
    // neither attempt created the target before looking at its source.
    EXPECT_EQ(real().copyFile(dir / "missing.jpg", dir / "d.jpg").code(), ENOENT);
    EXPECT_EQ(real().copyFile(dir.str(), dir / "d.jpg").code(), EISDIR);
    EXPECT_FALSE(real().exists(dir / "d.jpg"));
}

TEST(FileAccessTest, CopyAndMoveCarryExtendedAttributes) {
    TempDir dir;
    writeFile(dir / "a.jpg", "bytes");
    // User attributes depend on the file system under the temporary folder, so a refusal skips the
    // test instead of failing it. errno still has to be the one setxattr left when the message is
    // built.
    if (!tag(dir / "a.jpg"))
        GTEST_SKIP() << "the temporary folder's file system refuses user attributes: "
                     << std::strerror(errno);
    // An access ACL granting user 1234 read access (POSIX ACL attribute, version 2).
    struct Entry {
        // Two 16-bit fields and one 32-bit field make 8 bytes without padding, so the array can be
        // copied as raw bytes. The blob is the 4-byte version and five entries, 44 bytes in all.
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t version = 2;
    // Just the entry for user 1234 names somebody; the others carry ~0U in the id field. The
    // entries stand in ascending order of their tag, as the kernel expects them.
    const Entry acl[] = {{0x01, 6, ~0U}, {0x02, 4, 1234}, {0x04, 4, ~0U}, {0x10, 4, ~0U}, {0x20, 0, ~0U}};
    std::string blob(reinterpret_cast<const char*>(&version), sizeof version);
    blob.append(reinterpret_cast<const char*>(acl), sizeof acl);
    // The ACL is optional: where it is refused, the test goes on with the user attributes alone.
    // The count below then ties its presence in the original to this result, so a copy is compared
    // with the ACL whenever one was set.
    const bool withAcl =
        ::setxattr((dir / "a.jpg").c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
    const auto original = attributes(dir / "a.jpg");
    ASSERT_EQ(original.at("user.xdg.tags"), "Urlaub,Familie");
    EXPECT_EQ(original.count("system.posix_acl_access"), withAcl ? 1u : 0u);

    ASSERT_TRUE(real().copyFile(dir / "a.jpg", dir / "copy.jpg").ok());
    EXPECT_EQ(attributes(dir / "copy.jpg"), original);

    auto isPart = [](const std::string& path) { return path.find(".kestrava-part") != std::string::npos; };
    // Just renames whose reported path is not a part file fail with EXDEV. The move must then copy
    // into a part file, and the rename that gives the part file its final name still goes through;
    // failing that one too would make the move impossible.
    RealFileSystem acrossVolumes([&](RealFileSystem::Step step, const std::string& path) {
        return step == RealFileSystem::Step::renameat2 && !isPart(path) ? EXDEV : 0;
    });
    ASSERT_TRUE(real().createDirectories(dir / "b").ok());
    // The copy is moved, not the original, so a.jpg is still there to compare the mode with. The
    // attributes have by now passed through two copies in a row.
    ASSERT_TRUE(acrossVolumes.moveItem(dir / "copy.jpg", dir / "b/copy.jpg").ok());
    EXPECT_EQ(attributes(dir / "b/copy.jpg"), original);
    EXPECT_EQ(real().resourceValues(dir / "b/copy.jpg")->mode, real().resourceValues(dir / "a.jpg")->mode);
}

TEST(FileAccessTest, OpenFileBelowFollowsNoLinkBelowItsRoot) {
    // 0 lets the real openat2 run; ENOSYS makes it look like a kernel without that call, so the
    // path is opened component by component. Both ways must give the same error for each path in
    // the table.
    for (int openat2Error : {0, ENOSYS}) {
        SCOPED_TRACE(openat2Error ? "component walk" : "openat2");
        RealFileSystem fs([&](RealFileSystem::Step step, const std::string&) {
            return step == RealFileSystem::Step::openat2 ? openat2Error : 0;
        });
        TempDir dir;
        const std::string root = dir / "Fotos";
        writeFile(root + "/2024/a.jpg", "photo");
        // This file lies beside the root, and both links inside the root lead to it: one straight
        // to the file, one to its folder. Whatever opens it has left the root.
        writeFile(dir / "privat/key", "secret");
        ASSERT_EQ(::symlink((dir / "privat/key").c_str(), (root + "/key.jpg").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "privat").c_str(), (root + "/linked").c_str()), 0);
        ASSERT_EQ(::symlink(root.c_str(), (dir / "Album").c_str()), 0);
        // Opening a FIFO for reading normally blocks until a writer comes. None ever does here, so
        // an open that waits would hang the test.
        ASSERT_EQ(::mkfifo((root + "/fifo.jpg").c_str(), 0600), 0);

        auto opened = fs.openFileBelow(root, root + "/2024/a.jpg");
        ASSERT_TRUE(opened.ok()) << opened.status().message();
        EXPECT_EQ(opened->path(), root + "/2024/a.jpg");
        EXPECT_EQ(opened->values().fileSize, 5);
        EXPECT_TRUE(opened->values().isSameFile(*real().resourceValues(root + "/2024/a.jpg")));
        // A root that is itself a link to a folder is taken as chosen; its
        // written form does not matter.
        EXPECT_TRUE(fs.openFileBelow(dir / "Album/", dir / "Album/2024/./a.jpg").ok());

        // ELOOP covers a link as the last component and one in the middle. EINVAL is about the
        // written path: outside the root, containing "..", or the root itself. The Album entry
        // leads to a file inside the root, but is not written below it, so it is refused too.
        const std::pair<std::string, int> refused[] = {
            {root + "/key.jpg", ELOOP},
            {root + "/linked/key", ELOOP},
            {root + "/2024", EISDIR},
            {root + "/fifo.jpg", EPERM},
            {root + "/2024/missing.jpg", ENOENT},
            {root + "/nowhere/a.jpg", ENOENT},
            {dir / "privat/key", EINVAL},
            {root + "/../privat/key", EINVAL},
            {dir / "Album/2024/a.jpg", EINVAL},
            {root, EINVAL},
        };
        for (const auto& [path, code] : refused)
            EXPECT_EQ(fs.openFileBelow(root, path).status().code(), code) << path;
        // Following the root link does not extend to links inside it. The path is written below
        // its root, so it passes that check and fails at the link: ELOOP, not EINVAL.
        EXPECT_EQ(fs.openFileBelow(dir / "Album", dir / "Album/linked/key").status().code(), ELOOP);
        EXPECT_EQ(readFile(dir / "privat/key"), "secret");
    }
}

TEST(FileAccessTest, OpenFileIsCopiedWholeAndRemovedOnlyWhileItHoldsItsName) {
    TempDir dir;
    writeFile(dir / "Fotos/sub/a.jpg", "photo a");
    writeFile(dir / "Fotos/sub/b.jpg", "photo b");
    // Both files are opened before the folder is moved, since the later steps test what an already
    // open file still refers to.
    auto a = real().openFileBelow(dir / "Fotos", dir / "Fotos/sub/a.jpg");
    auto b = real().openFileBelow(dir / "Fotos", dir / "Fotos/sub/b.jpg");
    ASSERT_TRUE(a.ok() && b.ok());

    ASSERT_TRUE(real().copyOpenFile(*a, dir / "copy1.jpg").ok());
    ASSERT_TRUE(real().copyOpenFile(*a, dir / "copy2.jpg").ok()); // again from the beginning
    EXPECT_EQ(readFile(dir / "copy2.jpg"), "photo a");
    // The refused name holds an earlier copy of the same file; equal content is no reason to
    // accept a taken target.
    EXPECT_EQ(real().copyOpenFile(*a, dir / "copy1.jpg").code(), EEXIST);

    // The folder is renamed and a link takes its place: the removal still
    // takes the entry that was opened, never what the link now shows.
    ASSERT_EQ(::rename((dir / "Fotos/sub").c_str(), (dir / "Fotos/moved").c_str()), 0);
    // From here on, Fotos/sub/a.jpg leads to the file in elsewhere. A removal that used the
    // remembered path again would delete "outside".
    writeFile(dir / "elsewhere/a.jpg", "outside");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "Fotos/sub").c_str()), 0);
    ASSERT_TRUE(real().removeOpenFile(*a).ok());
    EXPECT_FALSE(real().exists(dir / "Fotos/moved/a.jpg"));
    EXPECT_EQ(readFile(dir / "elsewhere/a.jpg"), "outside");
    // The entry is gone from the folder that was opened, hence ENOENT, although the old path still
    // reaches a file through the link.
    EXPECT_EQ(real().removeOpenFile(*a).code(), ENOENT);

    // A file put under the opened name is another file: it stays.
    ASSERT_EQ(::unlink((dir / "Fotos/moved/b.jpg").c_str()), 0);
    // The opened b still holds the old inode, so the new file cannot be given the same number.
    // That makes the identity comparison behind ESTALE dependable here.
    writeFile(dir / "Fotos/moved/b.jpg", "new b");
    EXPECT_EQ(real().removeOpenFile(*b).code(), ESTALE);
    EXPECT_EQ(readFile(dir / "Fotos/moved/b.jpg"), "new b");
}

TEST(FileAccessTest, ReadersOpenOnlyRegularFilesAndReadThemWhole) {
    TempDir dir;
    // Three whole chunks of 1 MiB and a short one, each byte telling its place.
    std::string bytes((3 << 20) + 5, '\0');
    // i * 7 alone repeats every 256 bytes and would make the whole chunks identical. The i / 4099
    // term makes them differ, so a chunk read twice or out of order shows up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4099);
    writeFile(dir / "Fotos/a.jpg", bytes);
    ASSERT_EQ(::symlink((dir / "Fotos/a.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "Fotos").c_str(), (dir / "Album").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);

    auto opened = real().openFile(dir / "link.jpg");
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    // The path stays as it was asked for, while the values describe the file the link leads to.
    // Unlike openFileBelow, this call follows links.
    EXPECT_EQ(opened->path(), dir / "link.jpg");
    EXPECT_TRUE(opened->values().isSameFile(*real().resourceValues(dir / "Fotos/a.jpg")));
    EXPECT_EQ(opened->values().fileSize, static_cast<std::int64_t>(bytes.size()));
    // Whatever flags the opening needed to get past a FIFO, the descriptor handed out has to be in
    // blocking mode.
    EXPECT_EQ(::fcntl(opened->descriptor(), F_GETFL) & O_NONBLOCK, 0);
    // Opened without its folder, it cannot be removed through it.
    EXPECT_EQ(real().removeOpenFile(*opened).code(), EBADF);
    EXPECT_TRUE(real().exists(dir / "Fotos/a.jpg"));

    std::string read;
    std::size_t pieces = 0;
    // The path goes through a linked folder. Each piece is a view that is copied into the string
    // at once, so the test does not depend on its bytes staying valid after the callback.
    ASSERT_TRUE(real()
                    .readChunks(dir / "Album/a.jpg",
                                [&](std::span<const std::uint8_t> piece) {
                                    EXPECT_LE(piece.size(), std::size_t{1} << 20);
                                    read.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                    ++pieces;
                                })
                    .ok());
    EXPECT_EQ(read, bytes);
    // This follows from the size limit: three pieces of 1 MiB carry at most 3,145,728 bytes, five
    // fewer than the file has.
    EXPECT_GE(pieces, 4u);

    // A FIFO is refused without blocking; nothing is handed on for a refused file.
    const std::pair<std::string, int> refused[] = {
        {dir / "Fotos", EISDIR}, {dir / "fifo.jpg", EPERM}, {dir / "missing.jpg", ENOENT}, {"", ENOENT}};
    // The callback reports a failure if it is called at all, so an error that came after a first
    // piece would not pass.
    for (const auto& [path, code] : refused) {
        EXPECT_EQ(real().openFile(path).status().code(), code) << path;
        EXPECT_EQ(real().readChunks(path, [](std::span<const std::uint8_t>) { ADD_FAILURE(); }).code(), code)
            << path;
    }

    // A wrapper that fails the open fails the whole read.
    FaultInjectingFileSystem failing(real(), [](Operation op, const std::string&, const std::string&) {
        return op == Operation::openFile ? EIO : 0;
    });
    EXPECT_EQ(
        failing.readChunks(dir / "Fotos/a.jpg", [](std::span<const std::uint8_t>) { ADD_FAILURE(); }).code(),
        EIO);

    // Album leads to Fotos, ".." goes back to the temporary folder, and link.jpg leads to
    // Fotos/a.jpg. The expected value is resolved as well, since the temporary folder may itself
    // lie behind a link.
    EXPECT_EQ(real().resolvedPath(dir / "Album/../link.jpg").valueOr(""),
              *real().resolvedPath(dir.str()) + "/Fotos/a.jpg");
    EXPECT_EQ(real().resolvedPath(dir / "Album/missing.jpg").status().code(), ENOENT);
    EXPECT_FALSE(real().resourceValues(dir / "Fotos/a.jpg")->blockDevice);
}

TEST(FileAccessTest, FailedCopyLeavesNoPartialFile) {
    // Writing and syncing fail at different moments: at the sync the data has already been
    // written, so there is a complete-looking file that still has to be cleared away.
    for (auto failing : {RealFileSystem::Step::copyWrite, RealFileSystem::Step::copySync}) {
        RealFileSystem fs(
            [&](RealFileSystem::Step step, const std::string&) { return step == failing ? EIO : 0; });
        TempDir dir;
        writeFile(dir / "a.jpg", std::string(100, 'a'));
        Status st = fs.copyFile(dir / "a.jpg", dir / "b.jpg");
        EXPECT_EQ(st.code(), EIO);
        // The text is compared word for word, so a change to the German message for EIO has to be
        // made here too.
        EXPECT_EQ(st.message(), "Ein Ein-/Ausgabefehler ist aufgetreten.");
        EXPECT_EQ(namesIn(dir.str()), std::vector<std::string>{"a.jpg"});

        auto source = fs.openFile(dir / "a.jpg");
        auto held = fs.openFolder(dir.str());
        ASSERT_TRUE(source.ok() && held.ok());
        // The same fault on the other copying path, where the file is created directly under the
        // given name in the open folder. The cleanup has to remove that name.
        EXPECT_EQ(fs.copyOpenFileInto(*source, *held, "b.jpg").status().code(), EIO);
        EXPECT_EQ(namesIn(dir.str()), std::vector<std::string>{"a.jpg"});
    }
}

TEST(FileAccessTest, AHeldFolderIsWrittenWhereverItHasGone) {
    TempDir dir;
    writeFile(dir / "Fotos/a.jpg", "photo a");
    ASSERT_EQ(::mkdir((dir / "Ziel").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
    auto root = real().openFolder(dir / "Ziel");
    ASSERT_TRUE(root.ok());
    struct stat st {};
    // The identity is taken from the path while it still leads to the opened folder; after the
    // rename below it would show another one. An inode number is unique just within its device, so
    // the two are compared as a pair.
    ASSERT_EQ(::stat((dir / "Ziel").c_str(), &st), 0);
    EXPECT_EQ(root->path(), dir / "Ziel");
    EXPECT_EQ((FileID{root->values().device, root->values().inode}), (FileID{st.st_dev, st.st_ino}));

    // Renamed away, and a link to another folder put at its path.
    ASSERT_EQ(::rename((dir / "Ziel").c_str(), (dir / "Weg").c_str()), 0);
    // The path Ziel now leads to elsewhere, while the open folder is the one called Weg.
    // Everything written through root must appear in Weg, and elsewhere must stay empty.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "Ziel").c_str()), 0);
    auto source = real().openFileBelow(dir / "Fotos", dir / "Fotos/a.jpg");
    ASSERT_TRUE(source.ok());
    // The caller picks the temporary name and gives the file its final one with a separate rename.
    // The result describes the new file, so it can be recognised later without trusting its name.
    auto copied = real().copyOpenFileInto(*source, *root, ".part");
    ASSERT_TRUE(copied.ok());
    ASSERT_EQ(::stat((dir / "Weg/.part").c_str(), &st), 0);
    EXPECT_EQ((FileID{copied->device, copied->inode}), (FileID{st.st_dev, st.st_ino}));
    EXPECT_EQ(real().copyOpenFileInto(*source, *root, ".part").status().code(), EEXIST);
    ASSERT_TRUE(real().renameNoReplaceIn(*root, ".part", "a.jpg").ok());
    // Syncing the file covers its contents; the new name is an entry of the folder, which needs a
    // sync of its own to outlast a crash.
    EXPECT_TRUE(real().syncFolder(*root).ok());
    EXPECT_EQ(readFile(dir / "Weg/a.jpg"), "photo a");
    EXPECT_TRUE(namesIn(dir / "elsewhere").empty());
    // The entry under its name there is the copy; a link there is not followed.
    auto atName = real().resourceValuesIn(*root, "a.jpg");
    ASSERT_TRUE(atName);
    // A rename keeps the inode, so the values returned by the copy still match under the new name.
    EXPECT_TRUE(atName->isSameFile(*copied));
    ASSERT_EQ(::symlink("a.jpg", (dir / "Weg/b.jpg").c_str()), 0);
    EXPECT_TRUE(real().resourceValuesIn(*root, "b.jpg")->isSymbolicLink);
    EXPECT_FALSE(real().resourceValuesIn(*root, "missing.jpg"));
    // Seen from Weg, this path leads to an existing file, so the empty result comes from refusing
    // the name and not from a missing file.
    EXPECT_FALSE(real().resourceValuesIn(*root, "../Fotos/a.jpg"));
    ASSERT_EQ(::unlink((dir / "Weg/b.jpg").c_str()), 0);

    // Names only, never a way out of the folder.
    EXPECT_EQ(real().copyOpenFileInto(*source, *root, "../x.jpg").status().code(), EINVAL);
    EXPECT_EQ(real().renameNoReplaceIn(*root, "a.jpg", "../x.jpg").code(), EINVAL);
    EXPECT_EQ(real().removeFileIn(*root, "..").code(), EINVAL);

    // Folders below it are made and opened there; a link below it is never followed.
    auto inner = real().makeFoldersBelow(*root, "x/y");
    ASSERT_TRUE(inner.ok());
    // The path is put together from the one the folder was opened with, so it still says Ziel
    // although the new folders lie in Weg. It serves as a label; using it to reach the folder
    // would go through the link.
    EXPECT_EQ(inner->path(), dir / "Ziel/x/y");
    EXPECT_TRUE(real().folderExists(dir / "Weg/x/y"));
    // Folders that already exist are opened, not refused, so the call can be repeated.
    EXPECT_TRUE(real().makeFoldersBelow(*root, "x/y").ok());
    EXPECT_EQ(real().removeFileIn(*root, "x").code(), EISDIR);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "Weg/link").c_str()), 0);
    EXPECT_EQ(real().makeFoldersBelow(*root, "link/z").status().code(), ELOOP);
    // x exists and x/../y would stay inside the folder, but ".." is refused wherever it stands and
    // wherever it leads.
    EXPECT_EQ(real().makeFoldersBelow(*root, "x/../y").status().code(), EINVAL);
    // Checked again because the refused link/z must not have created z behind the link before
    // failing.
    EXPECT_TRUE(namesIn(dir / "elsewhere").empty());
    // An empty path means the folder itself: it is opened again with the same path and inode, and
    // nothing is created.
    auto again = real().makeFoldersBelow(*root, "");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->path(), root->path());
    EXPECT_EQ(again->values().inode, root->values().inode);

    ASSERT_TRUE(real().removeFileIn(*root, "a.jpg").ok());
    EXPECT_FALSE(real().exists(dir / "Weg/a.jpg"));
    EXPECT_EQ(real().removeFileIn(*root, "a.jpg").code(), ENOENT);

    // The folder's path is followed when it is opened; anything but a folder is refused.
    auto linked = real().openFolder(dir / "Ziel");
    ASSERT_TRUE(linked.ok());
    ASSERT_EQ(::stat((dir / "elsewhere").c_str(), &st), 0);
    EXPECT_EQ(linked->values().inode, st.st_ino);
    EXPECT_EQ(real().openFolder(dir / "Fotos/a.jpg").status().code(), ENOTDIR);
    EXPECT_EQ(real().openFolder(dir / "missing").status().code(), ENOENT);
}

TEST(FileAccessTest, AtomicWriteNeverLeavesAHalfFile) {
    // The three steps fail in the order they are reached: while writing, while syncing, and at the
    // rename that would put the new content in place. Until that rename succeeds, the old file has
    // to be readable in full.
    for (auto failing : {RealFileSystem::Step::atomicWrite, RealFileSystem::Step::atomicSync,
                         RealFileSystem::Step::atomicRename}) {
        RealFileSystem fs(
            [&](RealFileSystem::Step step, const std::string&) { return step == failing ? ENOSPC : 0; });
        TempDir dir;
        writeFile(dir / "run.json", "old");
        EXPECT_EQ(fs.writeFileAtomically(dir / "run.json", "new content").code(), ENOSPC);
        EXPECT_EQ(readFile(dir / "run.json"), "old");
        // The exact listing matters as much as the old content: the temporary file must be removed
        // after each of the failures.
        EXPECT_EQ(namesIn(dir.str()), std::vector<std::string>{"run.json"});
    }
    TempDir dir;
    writeFile(dir / "run.json", "old");
    // Unlike renameNoReplace and the copies, this call is meant to replace an existing file. It
    // also creates a missing one, even with empty content.
    ASSERT_TRUE(real().writeFileAtomically(dir / "run.json", "new content").ok());
    ASSERT_TRUE(real().writeFileAtomically(dir / "fresh.json", "").ok());
    EXPECT_EQ(readFile(dir / "run.json"), "new content");
    EXPECT_EQ(namesIn(dir.str()), (std::vector<std::string>{"fresh.json", "run.json"}));
}

TEST(FileAccessTest, MoveAcrossFileSystemsCopiesSyncsAndUnlinks) {
    // A forced EXDEV takes the cross-device path on any machine.
    auto isPart = [](const std::string& path) { return path.find(".kestrava-part") != std::string::npos; };
    RealFileSystem forced([&](RealFileSystem::Step step, const std::string& path) {
        return step == RealFileSystem::Step::renameat2 && !isPart(path) ? EXDEV : 0;
    });
    TempDir dir;
    writeFile(dir / "a/photo.jpg", "bytes");
    ASSERT_TRUE(real().createDirectories(dir / "b").ok());
    // The source may be unlinked just after its copy has reached the final name. The listing below
    // shows that the part file became photo.jpg and was not left beside it.
    ASSERT_TRUE(forced.moveItem(dir / "a/photo.jpg", dir / "b/photo.jpg").ok());
    EXPECT_FALSE(real().exists(dir / "a/photo.jpg"));
    EXPECT_EQ(readFile(dir / "b/photo.jpg"), "bytes");
    EXPECT_EQ(namesIn(dir / "b"), std::vector<std::string>{"photo.jpg"});

    // A copy that fails halfway leaves the source alone and no part file.
    RealFileSystem broken([&](RealFileSystem::Step step, const std::string& path) {
        // EXDEV is needed first, since without it the plain rename would succeed and the failing
        // sync would never be reached.
        if (step == RealFileSystem::Step::renameat2 && !isPart(path))
            return EXDEV;
        return step == RealFileSystem::Step::copySync ? EIO : 0;
    });
    // The photo is moved back towards the folder it came from, which is empty by now, so anything
    // found there would be a remnant of this attempt.
    EXPECT_EQ(broken.moveItem(dir / "b/photo.jpg", dir / "a/photo.jpg").code(), EIO);
    EXPECT_EQ(readFile(dir / "b/photo.jpg"), "bytes");
    EXPECT_TRUE(namesIn(dir / "a").empty());

    // And across real file systems when this machine has a tmpfs beside the temporary folder.
    struct stat tmp {
    }, shm{};
    // Different device numbers are what make a rename fail with EXDEV by itself. The skip comes
    // last, so the forced cases above have run on every machine.
    if (::stat(dir.str().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move across";
    // This folder lies outside TempDir, so the test has to clean it up itself. The UUID keeps runs
    // at the same time apart.
    std::string other = "/dev/shm/kestrava-test-" + makeUuidString();
    ASSERT_TRUE(real().createDirectories(other).ok());
    // The bare rename reports EXDEV and does not fall back to copying; that is left to moveItem.
    // The source therefore still exists for the next call.
    EXPECT_EQ(real().renameNoReplace(dir / "b/photo.jpg", other + "/photo.jpg").code(), EXDEV);
    EXPECT_TRUE(real().moveItem(dir / "b/photo.jpg", other + "/photo.jpg").ok());
    EXPECT_FALSE(real().exists(dir / "b/photo.jpg"));
    EXPECT_EQ(readFile(other + "/photo.jpg"), "bytes");
    EXPECT_EQ(namesIn(other), std::vector<std::string>{"photo.jpg"});
    (void)real().removeFile(other + "/photo.jpg");
    ::rmdir(other.c_str());
}

TEST(FileAccessTest, WalkSkipsHiddenEntriesAndGoesOnPastUnreadableFolders) {
    TempDir dir;
    writeFile(dir / "a.jpg", "");
    writeFile(dir / ".hidden.jpg", "");
    writeFile(dir / ".cache/in-hidden.jpg", "");
    writeFile(dir / "locked/x.jpg", "");
    writeFile(dir / "skipped/y.jpg", "");
    writeFile(dir / "z/deep/b.jpg", "");
    // The link leads to a folder of the same tree. Entering it would list deep and b.jpg twice,
    // and a link to a parent would never end.
    ASSERT_EQ(::symlink((dir / "z").c_str(), (dir / "link").c_str()), 0);

    // Tests run as root, so "unreadable" has to be injected.
    FaultInjectingFileSystem fs(real(), [&](Operation op, const std::string& path, const std::string&) {
        return op == Operation::listDirectory && path == dir / "locked" ? EACCES : 0;
    });
    std::vector<std::string> seen;
    Status st = fs.walk(dir.str(), [&](const WalkEntry& e) {
        // One sign per level, so b.jpg in z/deep has depth 2 and becomes ">>b.jpg". The root
        // itself is not reported. The link gets no slash because its values describe the link and
        // not the folder behind it.
        seen.push_back(std::string(e.depth, '>') + e.name + (e.values && e.values->isDirectory ? "/" : ""));
        return e.name == "skipped" ? WalkStep::skipDescendants : WalkStep::enter;
    });
    ASSERT_TRUE(st.ok());
    // locked/ is reported although its contents cannot be listed, and the walk goes on to the next
    // name. skipped/ looks the same but for another reason: it could be read, and the callback
    // declined.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"a.jpg", "link", "locked/", "skipped/", "z/", ">deep/", ">>b.jpg"}));

    seen.clear();
    // stop ends the whole walk, not just the current folder, and still counts as success: skipped
    // and z are never reported.
    ASSERT_TRUE(fs.walk(dir.str(), [&](const WalkEntry& e) {
                      seen.push_back(e.name);
                      return e.name == "locked" ? WalkStep::stop : WalkStep::enter;
                  }).ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"a.jpg", "link", "locked"}));

    // An unreadable folder further down is passed over, but the root has nothing to fall back on,
    // so its error becomes the result.
    EXPECT_EQ(fs.walk(dir / "missing", [](const WalkEntry&) { return WalkStep::enter; }).code(), ENOENT);
    EXPECT_EQ(fs.walk(dir / "locked", [](const WalkEntry&) { return WalkStep::enter; }).code(), EACCES);
    // A root given as a link to a folder is walked.
    EXPECT_TRUE(fs.walk(dir / "link", [](const WalkEntry&) { return WalkStep::enter; }).ok());
}

TEST(FileAccessTest, ExistenceFoldersAndRemoval) {
    TempDir dir;
    writeFile(dir / "f.jpg", "x");
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    // The link points to the temporary folder itself, so folderlink/n/m below is the same folder
    // as n/m.
    ASSERT_EQ(::symlink(dir.str().c_str(), (dir / "folderlink").c_str()), 0);

    // exists looks at the entry itself and so sees a dangling link; folderExists follows it and
    // finds nothing. The two resourceValues calls below differ in the same way.
    EXPECT_TRUE(real().exists(dir / "dangling"));
    EXPECT_FALSE(real().folderExists(dir / "dangling"));
    EXPECT_TRUE(real().folderExists(dir / "folderlink"));
    EXPECT_FALSE(real().resourceValues(dir / "folderlink")->isDirectory);
    EXPECT_TRUE(real().resourceValuesFollowingLinks(dir / "folderlink")->isDirectory);
    EXPECT_FALSE(real().resourceValues(dir / "missing"));

    // Intermediate folders, also through a link to a folder; a file in the way fails.
    EXPECT_TRUE(real().createDirectories(dir / "folderlink/n/m").ok());
    EXPECT_TRUE(real().folderExists(dir / "n/m"));
    EXPECT_TRUE(real().createDirectories(dir / "n/m").ok());
    // The codes tell where the file stands: in the middle of the path it cannot be entered, at the
    // end it occupies the name itself.
    EXPECT_EQ(real().createDirectories(dir / "f.jpg/sub").code(), ENOTDIR);
    EXPECT_EQ(real().createDirectories(dir / "f.jpg").code(), EEXIST);

    // Removal takes exactly one regular file, never a folder or what a link points to.
    EXPECT_EQ(real().removeFile(dir / "n").code(), EISDIR);
    // The link is neither a folder nor a regular file, so it is refused with EPERM, not the EISDIR
    // its target would give.
    EXPECT_EQ(real().removeFile(dir / "folderlink").code(), EPERM);
    EXPECT_EQ(real().removeFile(dir / "missing").code(), ENOENT);
    EXPECT_TRUE(real().removeFile(dir / "f.jpg").ok());
    EXPECT_FALSE(real().exists(dir / "f.jpg"));
    EXPECT_TRUE(real().folderExists(dir / "n/m"));

    EXPECT_TRUE(real().isWritable(dir.str()));
    EXPECT_FALSE(real().isWritable(dir / "missing"));
    auto space = real().volumeSpace(dir.str());
    ASSERT_TRUE(space);
    EXPECT_GT(space->totalBytes, 0);
    EXPECT_FALSE(real().volumeSpace(dir / "missing"));
}

TEST(FileAccessTest, IdentityAndChangeTime) {
    TempDir dir;
    writeFile(dir / "a.jpg", "A");
    writeFile(dir / "b.jpg", "A");
    // A hard link is a second name for the same inode, whereas b.jpg has the same content in an
    // inode of its own. Identity must not be concluded from equal bytes.
    ASSERT_EQ(::link((dir / "a.jpg").c_str(), (dir / "zweiter Name.jpg").c_str()), 0);
    const ResourceValues a = *real().resourceValues(dir / "a.jpg");
    EXPECT_TRUE(a.isSameFile(*real().resourceValues(dir / "zweiter Name.jpg")));
    EXPECT_EQ(a.fileID(), real().resourceValues(dir / "zweiter Name.jpg")->fileID());
    EXPECT_FALSE(a.isSameFile(*real().resourceValues(dir / "b.jpg")));
    // Without an identity nothing is the same file, not even itself.
    EXPECT_FALSE(ResourceValues().isSameFile(ResourceValues()));
    EXPECT_EQ(ResourceValues().fileID(), std::nullopt);

    // An old modification time set on a copy leaves its change time at the copy's.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // utimensat can set the access and modification times but not the change time, which the
    // kernel sets to the moment of this call. That makes the change time usable where a copy
    // carries an old modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "b.jpg").c_str(), old, 0), 0);
    const ResourceValues b = *real().resourceValues(dir / "b.jpg");
    ASSERT_TRUE(b.statusChangeDate && b.modificationDate);
    // The margin of 8,760 hours lies far below the real distance, so small clock differences do
    // not matter.
    EXPECT_GT(*b.statusChangeDate, *b.modificationDate + std::chrono::hours(24 * 365));
}

// The one recursive removal takes only a folder that carries its maker's
// mark, and never follows a link: not the folder's own name, not one inside.
TEST(FileAccessTest, MarkedFolderIsRemovedWithoutFollowingLinks) {
    TempDir dir;
    writeFile(dir / "outside/keep.jpg", "x");
    writeFile(dir / "lib/.mark", "");
    writeFile(dir / "lib/Fotos/a.jpg", "a");
    writeFile(dir / "lib/Fotos/Archiv/b.jpg", "b");
    // One link leads to a folder and one to a file, at different depths. Each must be removed as
    // an entry, and the file in outside shows whether one was followed.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "lib/Fotos/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside/keep.jpg").c_str(), (dir / "lib/Fotos/Archiv/link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "lib").c_str(), (dir / "liblink").c_str()), 0);
    writeFile(dir / "unmarked/c.jpg", "c");
    writeFile(dir / "unmarked/Fotos/.mark", ""); // a mark lower down does not count
    ASSERT_EQ(::mkdir((dir / "dirmark").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "dirmark/.mark").c_str(), 0700), 0);

    // The mark has to be a regular file directly in the folder: here one lies a level too low and
    // the other is a folder.
    EXPECT_EQ(real().removeMarkedFolder(dir / "unmarked", ".mark").code(), EPERM);
    EXPECT_EQ(real().removeMarkedFolder(dir / "dirmark", ".mark").code(), EPERM);
    EXPECT_EQ(real().removeMarkedFolder(dir / "liblink", ".mark").code(), ENOTDIR);
    // With a trailing slash a path lookup follows a link even where it is told not to, so this
    // spelling needs its own check.
    EXPECT_EQ(real().removeMarkedFolder(dir / "liblink/", ".mark").code(), ENOTDIR);
    // The path does lead to the real mark, so the refusal is about the form of the name: a mark is
    // one plain name, not a path.
    EXPECT_EQ(real().removeMarkedFolder(dir / "lib", "../lib/.mark").code(), EINVAL);
    EXPECT_EQ(real().removeMarkedFolder(dir / "missing", ".mark").code(), ENOENT);
    // The refusals are checked before the removal that succeeds, so a folder emptied in part
    // before an error cannot go unnoticed.
    EXPECT_EQ(readFile(dir / "unmarked/c.jpg"), "c");
    EXPECT_TRUE(real().exists(dir / "dirmark/.mark"));
    EXPECT_TRUE(real().exists(dir / "lib/Fotos/a.jpg"));

    EXPECT_TRUE(real().removeMarkedFolder(dir / "lib", ".mark").ok());
    EXPECT_FALSE(real().exists(dir / "lib"));
    EXPECT_EQ(readFile(dir / "outside/keep.jpg"), "x");
    EXPECT_EQ(namesIn(dir / "outside"), std::vector<std::string>{"keep.jpg"});
}

TEST(FileAccessTest, PrivateFolderAppendAndLock) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0777), 0);
    // A folder that already exists is tightened to 0700, not just accepted with the mode it has.
    ASSERT_TRUE(real().createPrivateDirectory(dir / "shared").ok());
    EXPECT_EQ(real().resourceValues(dir / "shared")->mode, 0700u);
    ASSERT_TRUE(real().createPrivateDirectory(dir / "p/q").ok());
    EXPECT_EQ(real().resourceValues(dir / "p/q")->mode, 0700u);
    ASSERT_EQ(::symlink((dir / "p/q").c_str(), (dir / "planted").c_str()), 0);
    // The link leads to a folder that already has the right mode, so it is refused for being a
    // link and nothing else.
    EXPECT_EQ(real().createPrivateDirectory(dir / "planted").code(), EPERM);

    // The first call creates the file, the second adds to its end.
    ASSERT_TRUE(real().appendToFile(dir / "journal", "a\n").ok());
    ASSERT_TRUE(real().appendToFile(dir / "journal", "b\n").ok());
    EXPECT_EQ(*real().readFile(dir / "journal"), "a\nb\n");

    auto lock = real().lockFile(dir / "journal");
    ASSERT_TRUE(lock && lock->isHeld());
    // The second attempt comes from the same process and must still be refused, at once and
    // without waiting.
    EXPECT_EQ(real().lockFile(dir / "journal").status().code(), EWOULDBLOCK);
    // The move hands over the lock, so it must be released just once. Assigning an empty FileLock
    // gives up the one held before, which lets the last attempt succeed.
    FileLock moved = std::move(*lock);
    EXPECT_FALSE(lock->isHeld());
    moved = FileLock();
    EXPECT_TRUE(real().lockFile(dir / "journal").ok());
}

TEST(FileAccessTest, PartFileNamesAreTheOnlyOnesRecognised) {
    const std::string part = partFilePath("/Bilder/Doppelte Bilder");
    ASSERT_TRUE(part.starts_with("/Bilder/Doppelte Bilder/."));
    // isPartFileName judges a bare name, so the folder is cut off first.
    const std::string name = part.substr(part.rfind('/') + 1);
    EXPECT_TRUE(isPartFileName(name)) << name;
    // Two calls for the same folder must differ, or copies running side by side would meet on one
    // part file.
    EXPECT_NE(partFilePath("/x"), partFilePath("/x"));
    EXPECT_TRUE(isPartFileName(".0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.kestrava-part"));
    // Each name breaks one part of the form: lower-case digits, no UUID, no leading dot, something
    // after the suffix, nothing before it. Being strict keeps a user's own file from being taken
    // for a leftover.
    for (const char* other :
         {".0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.kestrava-part", ".kein-uuid.kestrava-part",
          "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.kestrava-part",
          ".0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.kestrava-part.jpg", ".kestrava-part"})
        EXPECT_FALSE(isPartFileName(other)) << other;
}

TEST(FileAccessTest, StandardFolders) {
    struct SavedEnv {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        SavedEnv() {
            // Each variable the test changes has to be in this list, or its new value would leak
            // into later tests of the process.
            for (const char* name : {"XDG_DATA_HOME", "HOME", "TMPDIR"}) {
                const char* v = std::getenv(name);
                // The value is copied because setenv may invalidate the pointer from getenv.
                // nullopt records a variable that was not set, which differs from one set to an
                // empty text.
                saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            }
        }
        ~SavedEnv() {
            // Running in the destructor, the restoring also happens when the test is left early.
            for (const auto& [name, value] : saved)
                value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    } restore;
    ::setenv("XDG_DATA_HOME", "/xdg/data/", 1);
    // The trailing slash is dropped, so callers can append "/name" without doubling it.
    EXPECT_EQ(dataHome(), "/xdg/data");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/nutzer", 1);
    // A relative XDG_DATA_HOME is ignored as if it were not set, and the folder below HOME is
    // used.
    EXPECT_EQ(dataHome(), "/home/nutzer/.local/share");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(temporaryDirectory(), "/var/tmp");
    ::setenv("TMPDIR", "", 1);
    // An empty TMPDIR counts as not set; taken literally, it would turn "/name" into a path at the
    // root.
    EXPECT_EQ(temporaryDirectory(), "/tmp");
}

} // namespace
} // namespace kestrava::FileAccess
