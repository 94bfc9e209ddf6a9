#pragma once
// What scripts/with-test-services.sh starts for the tests.

namespace kestrava::test {

// True when the script started a private keyring for this run: a Secret
// Service that does not answer is then a fault, not a reason to skip.
bool secretServiceStarted();

} // namespace kestrava::test
