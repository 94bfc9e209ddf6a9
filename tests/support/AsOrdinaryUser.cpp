// A test body run as the user "nobody" when the tests run as root. A forked
// child, not a new process: the test binary already lies in memory, while
// the build folder it came from may be closed to that user.
#include "support/AsOrdinaryUser.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrava::test {

namespace {

// The defaults serve systems whose user database has no entry for the name.
struct User {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

User nobody() {
    if (const passwd* entry = ::getpwnam("nobody"))
        return {entry->pw_uid, entry->pw_gid};
    return {};
}

// The order matters: once the user id is no longer root's, the process may not change its groups
// any more. Real, effective and saved ids are all set, so the body cannot switch back to root.
bool become(const User& user) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0 && ::geteuid() == user.uid &&
           ::getegid() == user.gid;
}

// Paths the child inherits from root that the user may not reach: the
// temporary folder (TMPDIR) and the working folder.
void reachableSurroundings() {
    // access() checks with the real user id, so this must run after the change of user to give
    // that user's answer.
    std::error_code ec;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
    if (ec || ::access(temporary.c_str(), W_OK | X_OK) != 0)
        ::setenv("TMPDIR", "/tmp", 1);
    if (::access(".", X_OK) != 0 && ::chdir("/") != 0)
        std::perror("chdir /");
}

// One result part as bytes: its type, line, file and message.
void append(std::string& out, const ::testing::TestPartResult& part) {
    // Numbers are four bytes in the machine's own order, which suffices between a process and its
    // fork. Texts carry their length in front, so they may hold line breaks: "ab" takes 4 + 2
    // bytes.
    const auto number = [&out](std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); };
    const auto text = [&](const char* value) {
        const std::string bytes = value ? value : "";
        number(static_cast<std::uint32_t>(bytes.size()));
        out += bytes;
    };
    number(static_cast<std::uint32_t>(part.type()));
    number(static_cast<std::uint32_t>(part.line_number()));
    text(part.file_name());
    text(part.message());
}

void writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // A pipe may take fewer bytes than offered, so the rest is offered again from where the
        // last write ended.
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

std::string readAll(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that every write end is closed, which is why the parent closes its own copy
        // before reading.
        if (got <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

[[noreturn]] void runInChild(const User& user, const std::function<void()>& body, int report, pid_t parent) {
    ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    const ::testing::TestResult& result = *tests.current_test_info()->result();
    // The fork copied the results recorded so far. Only parts from this index on are sent, or the
    // parent would record the earlier ones twice.
    const int before = result.total_part_count();
    // The parent tells what fails here, once.
    tests.listeners().Release(tests.listeners().default_result_printer());
    if (!become(user)) {
        // Recorded as a part like any failure of the body, so it reaches the parent through the
        // pipe while the exit status stays 0.
        ADD_FAILURE() << "could not become the user nobody: " << std::strerror(errno);
    } else {
        // Set after the change of user, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the line above took effect, no signal will come; a changed
        // parent id reveals that case.
        if (::getppid() != parent)
            ::_exit(1);
        reachableSurroundings();
        // An exception must not leave this function, or it would unwind into the child's copy of
        // the test runner.
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception as nobody: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "exception as nobody";
        }
    }
    std::string parts;
    for (int i = before; i < result.total_part_count(); ++i)
        append(parts, result.GetTestPartResult(i));
    writeAll(report, parts);
    // _exit leaves buffered output unwritten, so the buffers are emptied by hand first.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    ::_exit(0);
}

} // namespace

void asOrdinaryUser(const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    const User user = nobody();
    int pipe[2];
    // Close-on-exec keeps a program started by the body from holding the write end open, which
    // would leave the parent waiting for the end of the data.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // Output still buffered would be written twice.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        runInChild(user, body, pipe[1], parent);
    }
    ::close(pipe[1]);
    // Read before waiting: a child with more to report than the pipe holds blocks until someone
    // reads, and a parent already in waitpid would never do so.
    const std::string parts = readAll(pipe[0]);
    ::close(pipe[0]);
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    ASSERT_EQ(waited, child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the test's body as nobody ended "
                      << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                              : "with status " + std::to_string(WEXITSTATUS(status)));
        return;
    }

    // The child's results, as this test's own.
    std::size_t at = 0;
    // The position moves on even when the data is too short, so the loop below ends in any case; a
    // missing number reads as 0.
    const auto number = [&]() -> std::uint32_t {
        std::uint32_t value = 0;
        if (at + 4 <= parts.size())
            std::memcpy(&value, parts.data() + at, 4);
        at += 4;
        return value;
    };
    const auto text = [&]() {
        const std::size_t size = number();
        // substr throws when its start lies beyond the end, hence the check; a size that is too
        // large is merely cut.
        std::string value = at <= parts.size() ? parts.substr(at, size) : std::string();
        at += size;
        return value;
    };
    while (at < parts.size()) {
        const auto type = static_cast<::testing::TestPartResult::Type>(number());
        const int line = static_cast<int>(number());
        const std::string file = text();
        const std::string message = text();
        // GTEST_SKIP also returns from this function, so the replay ends with it.
        if (type == ::testing::TestPartResult::kSkip)
            GTEST_SKIP() << message;
        // Both kinds are added as non-fatal failures, so the parts that follow are still replayed.
        if (type == ::testing::TestPartResult::kFatalFailure ||
            type == ::testing::TestPartResult::kNonFatalFailure)
            ADD_FAILURE_AT(file.empty() ? "unknown" : file.c_str(), line) << "as nobody: " << message;
    }
}

} // namespace kestrava::test
