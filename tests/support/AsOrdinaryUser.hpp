#pragma once
// Folder permissions hold nobody back who runs as root, and the continuous
// integration runs the tests as root. A test of what permissions refuse runs
// its body as an ordinary user there.
#include <functional>

namespace kestrava::test {

// Runs `body` directly when the test does not run as root. As root, runs it
// in a forked child that has first become the user "nobody" (its own user
// and group, no other groups), so `body` makes every file it uses itself,
// in a fresh TempDir. What fails in the child fails the test, as does a
// child that dies.
void asOrdinaryUser(const std::function<void()>& body);

} // namespace kestrava::test
