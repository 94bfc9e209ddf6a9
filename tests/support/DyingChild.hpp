#pragma once
// A child process that dies where a test wants it to, as a crash or a kill
// would end the program.
#include <functional>

namespace kestrava::test {

// Kills the calling process with SIGKILL: no destructor, flush or exit handler runs.
[[noreturn]] void die();

// Runs `work` in a child process, which `work` ends with `die()`; fails the
// test when the child ended any other way.
void inChildThatDies(const std::function<void()>& work);

} // namespace kestrava::test
