/*
 * Forks a child that runs the given work and must end by SIGKILL, which the parent reads from the
 * wait status; work that simply returns ends in exit code 1 and fails the test.
 */
#include "support/DyingChild.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrava::test {

void die() {
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

void inChildThatDies(const std::function<void()>& work) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        ::_exit(1); // it was to die before the end
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child did not die where it was to";
}

} // namespace kestrava::test
